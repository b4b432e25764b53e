/*
 * Turns a fabrication summary from fab::ScanBoard into JSON members for an answer and into plain
 * lines for standard error. ScanGerber gives either the summary or a problem's message.
 * AppendFabricationJson and AppendFabricationPicture append to the caller's string, and a `first`
 * flag decides whether each list item needs a leading comma. Each writer works out
 * FabricationFindings again from the same summary, so all three outputs describe the same
 * findings.
 */
#include "fabricationjson.h"

#include <QFile>
#include <charconv>

#include "output/fabricationtext.h"
#include "pricing/boxes.h"
#include "pricing/texts.h"
#include "quoting/jsonwriter.h"

namespace varnock::quoting {

std::variant<fab::BoardSummary, QString> ScanGerber(const QString& path) {
    // QFile::encodeName gives the path in the file system's encoding before it is handed to the
    // scanner.
    auto scanned = fab::ScanBoard({QFile::encodeName(path).toStdString()});
    if (auto* problem = std::get_if<fab::ReadProblem>(&scanned)) {
        return ProblemText(*problem);
    }
    return std::move(std::get<fab::BoardSummary>(scanned));
}

namespace {

// Names from the scanner are std::string, and QString::fromStdString reads them as UTF-8 before
// they are escaped.
void AppendUtf8String(std::string& out, const std::string& text) {
    AppendJsonString(out, QString::fromStdString(text));
}

}  // namespace

// "fields" holds only findings whose control has a box with a key. "sources" also needs an origin,
// so it may hold fewer members than "fields". "layerCount" is written only when the summary knows
// the layers.
void AppendFabricationJson(std::string& out, const fab::BoardSummary& summary) {
    const QList<FabricationFinding> findings = FabricationFindings(summary);
    out += "{\"name\":";
    AppendUtf8String(out, summary.name);
    out += ",\"fields\":{";
    bool first = true;
    for (const FabricationFinding& finding : findings) {
        if (const Box* box = FindBox(finding.control); box && !box->key.isEmpty()) {
            out += first ? "" : ",";
            first = false;
            AppendJsonString(out, box->key);
            out += ':';
            AppendJsonString(out, finding.value);
        }
    }
    out += "},\"sources\":{";
    first = true;
    for (const FabricationFinding& finding : findings) {
        const Box* box = FindBox(finding.control);
        if (!box || box->key.isEmpty() || !finding.origin) {
            continue;
        }
        out += first ? "" : ",";
        first = false;
        AppendJsonString(out, box->key);
        out += ":{\"file\":";
        AppendUtf8String(out, finding.origin->file);
        out += ",\"rule\":";
        AppendJsonString(out, RuleId(finding.origin->rule));
        out += '}';
    }
    out += '}';
    if (summary.layers) {
        char digits[16];
        const auto end = std::to_chars(digits, digits + sizeof digits, summary.layers->value).ptr;
        out += ",\"layerCount\":";
        out.append(digits, end);
    }
    out += ",\"files\":[";
    first = true;
    for (const fab::FileReport& file : summary.files) {
        out += first ? "{\"name\":" : ",{\"name\":";
        first = false;
        AppendUtf8String(out, file.name);
        out += ",\"role\":";
        AppendJsonString(out, RoleId(file.role));
        out += '}';
    }
    out += "],\"warnings\":";
    AppendJsonStrings(out, WarningTexts(summary));
    out += '}';
}

// Findings that measured no picture elements are left out, and "key" appears only when the
// finding's box has one; so each entry opens with either a key and a comma or directly with
// "item".
bool AppendFabricationPicture(std::string& out, const fab::BoardSummary& summary) {
    const QByteArray svg = FabricationPicture(summary);
    if (svg.isEmpty()) {
        return false;
    }
    out += "\"picture\":{\"svg\":";
    AppendJsonString(out, QString::fromUtf8(svg));
    out += ",\"findings\":[";
    bool first = true;
    for (const FabricationFinding& finding : FabricationFindings(summary)) {
        const QStringList elements = PictureElements(finding);
        if (elements.isEmpty()) {
            continue;
        }
        out += first ? "{" : ",{";
        first = false;
        const Box* box = FindBox(finding.control);
        if (box && !box->key.isEmpty()) {
            out += "\"key\":";
            AppendJsonString(out, box->key);
            out += ',';
        }
        out += "\"item\":";
        AppendJsonString(out, finding.item);
        out += ",\"elements\":";
        AppendJsonStrings(out, elements);
        out += '}';
    }
    out += "]}";
    return true;
}

// One line per finding, with a full-width space before its source, then one line per warning
// marked 注意.
QString FabricationReport(const fab::BoardSummary& summary) {
    QString report;
    for (const FabricationFinding& finding : FabricationFindings(summary)) {
        report += Concat(finding.item, u"：", finding.value, u"　来自 ", finding.source, u'\n');
    }
    for (const QString& warning : WarningTexts(summary)) {
        report += Concat(u"注意：", warning, u'\n');
    }
    return report;
}

}  // namespace varnock::quoting
