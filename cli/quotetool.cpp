#include "quotetool.h"

#include <QCommandLineParser>
#include <algorithm>
#include <array>
#include <cstring>
#include <string>
#include <variant>
#include <vector>

#include "cli/batch.h"
#include "cli/gerbercli.h"
#include "cli/jsonwriter.h"
#include "cli/linesjson.h"
#include "cli/streams.h"
#include "cli/whatifcli.h"
#include "output/fabricationtext.h"
#include "output/sheet.h"
#include "output/summary.h"
#include "pricing/boxes.h"
#include "pricing/controls.h"
#include "pricing/engine.h"
#include "pricing/texts.h"

namespace varnock::cli {

QuoteResult QuoteBoard(const BoxTexts& texts, const std::optional<SheetRequest>& sheet,
                       bool withLines) {
    QuoteResult result;
    QuoteBoardInto(result, texts, sheet, withLines);
    return result;
}

void QuoteBoardInto(QuoteResult& result, const BoxTexts& texts,
                    const std::optional<SheetRequest>& sheet, bool withLines) {
    result.form.Reset();
    result.lines.clear();
    result.sheetWritten = false;
    for (const auto& [control, text] : texts) {
        result.form.setControlText(control, text);
    }
    QuoteRecord record;
    MessageList sink;
    result.finished = ComputeQuote(record, result.form, sink) == QuoteOutcome::Finished;
    if (result.finished && withLines) {
        result.lines = QuoteLines(QuoteSnapshot::Read(result.form));
    }
    if (sheet) {
        const SheetServices services{
            [&] { return sheet->now; },
            [&](const QString&) -> std::optional<QString> { return sheet->path; }};
        result.sheetWritten =
            GenerateSheet(record, result.form, sink, services) == SheetOutcome::Written;
    }
    result.state = record.m_quoteState;
    result.messages = std::move(sink.messages);
}

namespace {

// A reported box as JSON, encoded once: `"key":"` (after a comma but for the first), and the
// text of a fresh form (string contents, without quotes) with where that text lives.
struct FieldJson {
    int control;
    std::string prefix;
    std::string freshValue;
    const QChar* freshData;
    qsizetype freshSize;
    std::string freshField;  // prefix, fresh value and closing quote together
};

struct FieldsJson {
    std::vector<FieldJson> fields;
    std::array<size_t, 17> ofSnapshot;  // the field of each text of a quotation snapshot
    size_t prefixBytes = 0;             // of all the fields' prefixes
};

const FieldsJson& ReportedFields() {
    static const FieldsJson made = [] {
        FieldsJson json;
        const HeadlessForm fresh;
        for (const Box& box : Boxes()) {
            if (box.key.isEmpty()) {
                continue;
            }
            const QString& text = fresh.text(box.control);
            FieldJson field{
                box.control, json.fields.empty() ? "" : ",", {}, text.constData(), text.size(), {}};
            AppendJsonString(field.prefix, box.key);
            field.prefix += ":\"";
            AppendJsonString(field.freshValue, text);
            field.freshValue = field.freshValue.substr(1, field.freshValue.size() - 2);
            field.freshField = field.prefix + field.freshValue + '"';
            json.prefixBytes += field.prefix.size();
            json.fields.push_back(std::move(field));
        }
        const auto snapshot = QuoteSnapshot::Fields();
        for (size_t k = 0; k < snapshot.size(); ++k) {
            for (size_t f = 0; f < json.fields.size(); ++f) {
                if (json.fields[f].control == snapshot[k].control) {
                    json.ofSnapshot[k] = f;
                }
            }
        }
        return json;
    }();
    return made;
}

char* Put(char* w, std::string_view text) {
    std::memcpy(w, text.data(), text.size());
    return w + text.size();
}

// Room for a text as JSON string contents.
size_t Room(QStringView text) {
    return kJsonBytesPerUnit * size_t(text.size());
}

}  // namespace

void AppendQuoteJson(std::string& out, const QuoteResult& result, QByteArrayView rawId,
                     const fab::BoardSummary* fabrication) {
    // The answer is written through a pointer into a buffer with room for the worst case, then
    // appended at once. Each box's text is encoded once, for "fields" and for the lines that
    // quote it.
    const FieldsJson& json = ReportedFields();
    const size_t count = json.fields.size();
    thread_local std::vector<char> buffer;
    thread_local std::vector<std::string_view> values;
    values.resize(count);

    size_t room = 64 + size_t(rawId.size()) + json.prefixBytes + Room(result.state) +
                  QuoteLinesJsonConstantBytes();
    for (const QString& message : result.messages) {
        room += 3 + Room(message);
    }
    for (size_t f = 0; f < count; ++f) {
        // Twice: once in "fields", once in the lines.
        room += 2 * (1 + std::max(json.fields[f].freshValue.size(),
                                  Room(result.form.text(json.fields[f].control))));
    }
    if (buffer.size() < room) {
        buffer.resize(std::max(room, buffer.size() * 2));
    }

    char* w = buffer.data();
    *w++ = '{';
    if (!rawId.isEmpty()) {
        w = Put(w, "\"id\":");
        w = Put(w, std::string_view(rawId.data(), size_t(rawId.size())));
        *w++ = ',';
    }
    w = Put(w, "\"state\":\"");
    w = WriteJsonContent(w, result.state);
    w = Put(w, "\",\"messages\":[");
    for (qsizetype m = 0; m < result.messages.size(); ++m) {
        w = Put(w, m ? ",\"" : "\"");
        w = WriteJsonContent(w, result.messages[m]);
        *w++ = '"';
    }
    w = Put(w, "],\"fields\":{");
    for (size_t f = 0; f < count; ++f) {
        const FieldJson& field = json.fields[f];
        const QString& text = result.form.text(field.control);
        if (text.constData() == field.freshData && text.size() == field.freshSize) {
            values[f] = field.freshValue;
            w = Put(w, field.freshField);
        } else {
            w = Put(w, field.prefix);
            char* const start = w;
            w = WriteJsonContent(w, text);
            values[f] = std::string_view(start, size_t(w - start));
            *w++ = '"';
        }
    }
    w = Put(w, "},\"lines\":");
    if (result.finished) {
        EncodedSnapshot snapshot;
        for (size_t k = 0; k < snapshot.fields.size(); ++k) {
            snapshot.fields[k] = values[json.ofSnapshot[k]];
        }
        snapshot.layers = result.form.text(ctl::Layers);
        snapshot.outline = result.form.text(ctl::Outline);
        snapshot.orderType = result.form.text(ctl::OrderType);
        w = WriteQuoteLinesJson(w, snapshot);
    } else {
        w = Put(w, "[]");
    }
    out.append(buffer.data(), size_t(w - buffer.data()));
    if (fabrication) {
        out += ",\"fabrication\":";
        AppendFabricationJson(out, *fabrication);
    }
    out += '}';
}

namespace {

constexpr int kDefaultExploration = 1000;
constexpr int kMaxExploration = 100000;

}  // namespace

std::variant<QDateTime, QString> ReadLocalTime(QStringView text) {
    const QDate date = QDate::fromString(text.left(10), u"yyyy-MM-dd");
    const QTime time = QTime::fromString(text.mid(11), u"HH:mm:ss");
    if (text.size() != 19 || text[10] != u'T' || !date.isValid() || !time.isValid()) {
        return Concat(u"--now wants YYYY-MM-DDTHH:MM:SS, not ", text);
    }
    const QDateTime local(date, time);
    if (!local.isValid() || local.date() != date || local.time() != time) {
        return Concat(u"--now names ", text,
                      u", a local time that does not exist here: the clocks skip it when "
                      u"daylight-saving time begins");
    }
    return local;
}

int Run(const QStringList& arguments, QIODevice& in, QIODevice& out, QIODevice& err) {
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Prices printed-circuit-board orders as the Varnock Tiravel window does.\n"
        "Each field option is the text typed into one box of the window; a field not given\n"
        "keeps the text of a freshly opened window.\n"
        "--quantities and --explore take the field options too.\n"
        "--gerber fills the fields from the board's Gerber and drill files first; field\n"
        "options given beside it win.\n"
        "Exit status: 0 every quotation finished (and its sheet was written); 1 a quotation\n"
        "stopped or its sheet was not written; 2 unusable options or batch lines; 3 standard\n"
        "input could not be read or standard output not written."));
    parser.addHelpOption();
    parser.addVersionOption();
    for (const Box& box : Boxes()) {
        if (!box.option.isEmpty()) {
            parser.addOption({box.option.toString(), Concat(u"Text of the \"", box.key, u"\" box."),
                              QStringLiteral("text")});
        }
    }
    const QCommandLineOption json(QStringLiteral("json"),
                                  QStringLiteral("Print the quotation as one JSON object."));
    const QCommandLineOption sheet(
        QStringLiteral("sheet"),
        QStringLiteral("Also write the quotation sheet of a finished quotation to <path>."),
        QStringLiteral("path"));
    const QCommandLineOption now(
        QStringLiteral("now"),
        QStringLiteral("Date and time of the sheet, YYYY-MM-DDTHH:MM:SS (default: now)."),
        QStringLiteral("time"));
    const QCommandLineOption batch(
        QStringLiteral("batch"),
        QStringLiteral("Read boards as JSON Lines from standard input; write one JSON object "
                       "per line."));
    const QCommandLineOption quantities(
        QStringLiteral("quantities"),
        QStringLiteral("Price the board at each of these quantities (e.g. 5,10,20) under the "
                       "three order types."),
        QStringLiteral("list"));
    const QCommandLineOption explore(
        QStringLiteral("explore"),
        QStringLiteral("Price quantities 1 to N (the one argument, default 1000) under the "
                       "three order types and say where a price stays flat, drops, or another "
                       "order type is cheaper."));
    const QCommandLineOption explain(
        QStringLiteral("explain"),
        QStringLiteral("Explain the price: what it is made of, and what the total would be if "
                       "one choice held another entry of its list."));
    const QCommandLineOption gerber(
        QStringLiteral("gerber"),
        QStringLiteral("Fill the fields from the board's fabrication files: a zip archive, a "
                       "folder or one Gerber file (size, layers, outline, CNC and slot "
                       "lengths, file name)."),
        QStringLiteral("path"));
    parser.addOptions({json, sheet, now, batch, quantities, explore, explain, gerber});

    const auto fail = [&](const QString& text) {
        err.write(Concat(text, u'\n').toUtf8());
        return int(kUnusable);
    };
    // A negative count after --explore would otherwise be read as short options ("-5").
    for (qsizetype i = 0; i + 1 < arguments.size(); ++i) {
        if (arguments[i] == u"--explore" && arguments[i + 1].startsWith(u'-') &&
            arguments[i + 1].size() > 1 &&
            (arguments[i + 1][1].isDigit() || arguments[i + 1][1] == u'.')) {
            return fail(QStringLiteral("--explore takes a number of quantities from 1 to %1")
                            .arg(kMaxExploration));
        }
    }
    if (!parser.parse(QStringList{QStringLiteral("varnock-quote")} + arguments)) {
        return fail(parser.errorText());
    }
    // An option given twice would silently lose its first value.
    for (const QString& name : parser.optionNames()) {
        if (parser.values(name).size() > 1) {
            return fail(Concat(u"--", name, u" is given more than once; give it once"));
        }
    }
    if (parser.isSet(QStringLiteral("help"))) {
        return WriteOutput(out, err, parser.helpText().toUtf8()) ? kFinished : kStreamFailed;
    }
    if (parser.isSet(QStringLiteral("version"))) {
        return WriteOutput(out, err, "varnock-quote " VARNOCK_VERSION "\n") ? kFinished
                                                                            : kStreamFailed;
    }
    QStringList positional = parser.positionalArguments();
    int exploreTo = kDefaultExploration;
    if (parser.isSet(explore) && !positional.isEmpty()) {
        bool ok = false;
        exploreTo = positional.takeFirst().toInt(&ok);
        if (!ok || exploreTo < 1 || exploreTo > kMaxExploration) {
            return fail(QStringLiteral("--explore takes a number of quantities from 1 to %1")
                            .arg(kMaxExploration));
        }
    }
    if (!positional.isEmpty()) {
        return fail(Concat(u"unexpected argument: ", positional.front()));
    }

    if (parser.isSet(batch) && parser.isSet(gerber)) {
        return fail(QStringLiteral("--batch takes no other option: each line is a board"));
    }
    // The files' values come first, so that a field option given beside them wins.
    BoxTexts texts;
    std::optional<fab::BoardSummary> fabrication;
    if (parser.isSet(gerber)) {
        auto scanned = ScanGerber(parser.value(gerber));
        if (const auto* problem = std::get_if<QString>(&scanned)) {
            return fail(*problem);
        }
        fabrication = std::move(std::get<fab::BoardSummary>(scanned));
        texts = FabricationFill(*fabrication);
        if (!parser.isSet(json)) {
            err.write(FabricationReport(*fabrication).toUtf8());
        }
    }
    for (const Box& box : Boxes()) {
        if (!box.option.isEmpty() && parser.isSet(box.option.toString())) {
            texts.append({box.control, parser.value(box.option.toString())});
        }
    }
    if (parser.isSet(batch)) {
        if (!texts.isEmpty() || parser.isSet(sheet) || parser.isSet(now) || parser.isSet(json)) {
            return fail(QStringLiteral("--batch takes no other option: each line is a board"));
        }
        return RunBatch(in, out, err);
    }

    if (parser.isSet(quantities) || parser.isSet(explore) || parser.isSet(explain)) {
        if (parser.isSet(quantities) + parser.isSet(explore) + parser.isSet(explain) +
                parser.isSet(sheet) + parser.isSet(now) >
            1) {
            return fail(QStringLiteral(
                "--quantities, --explore, --explain and --sheet are each a run of their own"));
        }
        if (parser.isSet(explain)) {
            return RunExplain(texts, parser.isSet(json), out, err);
        }
        return parser.isSet(quantities)
                   ? RunQuantities(texts, parser.value(quantities), parser.isSet(json), out, err)
                   : RunExplore(texts, exploreTo, parser.isSet(json), out, err);
    }

    std::optional<SheetRequest> sheetRequest;
    if (parser.isSet(sheet)) {
        QDateTime time = QDateTime::currentDateTime();
        if (parser.isSet(now)) {
            auto given = ReadLocalTime(parser.value(now));
            if (const auto* error = std::get_if<QString>(&given)) {
                return fail(*error);
            }
            time = std::get<QDateTime>(given);
        }
        sheetRequest = SheetRequest{parser.value(sheet), time};
    } else if (parser.isSet(now)) {
        return fail(QStringLiteral("--now goes with --sheet"));
    }

    const QuoteResult result = QuoteBoard(texts, sheetRequest);
    std::string output;
    if (parser.isSet(json)) {
        AppendQuoteJson(output, result, {}, fabrication ? &*fabrication : nullptr);
        output += '\n';
    } else {
        for (const QString& message : result.messages) {
            err.write(Concat(message, u'\n').toUtf8());
        }
        for (const QString& line : result.lines) {
            output += Concat(line, u'\n').toStdString();
        }
    }
    if (!WriteOutput(out, err, output)) {
        return kStreamFailed;
    }
    const bool done = result.finished && (!sheetRequest || result.sheetWritten);
    return done ? kFinished : kStopped;
}

}  // namespace varnock::cli
