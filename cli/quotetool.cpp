#include "quotetool.h"

#include <QCommandLineParser>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QThread>
#include <algorithm>
#include <array>
#include <charconv>
#include <string>
#include <thread>
#include <vector>

#include "output/sheet.h"
#include "output/summary.h"
#include "pricing/controls.h"
#include "pricing/engine.h"
#include "pricing/texts.h"

namespace varnock::cli {

namespace {

const std::array<Field, 29> kFields{{
    {u"material", u"material", ctl::Material},
    {u"thickness", u"thickness", ctl::Thickness},
    {u"layers", u"layers", ctl::Layers},
    {u"finish", u"finish", ctl::Finish},
    {u"via", u"via", ctl::Via},
    {u"silkLayers", u"silk-layers", ctl::SilkLayers},
    {u"silkInk", u"silk-ink", ctl::SilkInk},
    {u"maskInk", u"mask-ink", ctl::MaskInk},
    {u"line", u"line", ctl::Line},
    {u"hole", u"hole", ctl::Hole},
    {u"outline", u"outline", ctl::Outline},
    {u"orderType", u"order-type", ctl::OrderType},
    {u"length", u"length", ctl::BoardLength},
    {u"width", u"width", ctl::BoardWidth},
    {u"cnc", u"cnc", ctl::CncLength},
    {u"slot", u"slot", ctl::SlotLength},
    {u"quantity", u"quantity", ctl::Quantity},
    {u"fileName", u"file-name", ctl::FileName},
    {u"fileFormat", u"file-format", ctl::FileFormat},
    {u"pricePerCm2", {}, ctl::PricePerCm2},
    {u"unitPrice", {}, ctl::UnitPrice},
    {u"filmFee", {}, ctl::FilmFee},
    {u"total", {}, ctl::Total},
    {u"orderArea", {}, ctl::OrderArea},
    {u"costPerCm2", {}, ctl::CostPerCm2},
    {u"costPerPcs", {}, ctl::CostPerPcs},
    {u"totalCost", {}, ctl::TotalCost},
    {u"balance", {}, ctl::Balance},
    {u"rateSum", {}, ctl::RateSum},
}};

enum ExitStatus { kFinished = 0, kStopped = 1, kUnusable = 2 };

const Field* FindField(QStringView key) {
    for (const Field& f : kFields) {
        if (f.key == key) {
            return &f;
        }
    }
    return nullptr;
}

// Shortest text that reads back as the same double.
QString NumberText(double value) {
    char buffer[32];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    return QString::fromLatin1(buffer, result.ptr - buffer);
}

// ---- Compact JSON writing, faster than building QJsonObjects for every board -----------------

// Appends `text` as a JSON string, encoding UTF-16 to UTF-8 on the way. Writes through a
// pointer into room made beforehand: at most 6 bytes per UTF-16 unit, plus the quotes.
void AppendJsonString(std::string& out, QStringView text) {
    static const char kHex[] = "0123456789abcdef";
    const size_t start = out.size();
    out.resize(start + 6 * size_t(text.size()) + 2);
    char* w = out.data() + start;
    *w++ = '"';
    const char16_t* p = text.utf16();
    const char16_t* end = p + text.size();
    for (; p < end; ++p) {
        const char32_t u = *p;
        if (u < 0x80) {
            if (u >= 0x20 && u != u'"' && u != u'\\') {
                *w++ = char(u);
                continue;
            }
            *w++ = '\\';
            switch (u) {
                case u'"':
                case u'\\':
                    *w++ = char(u);
                    break;
                case u'\n':
                    *w++ = 'n';
                    break;
                case u'\r':
                    *w++ = 'r';
                    break;
                case u'\t':
                    *w++ = 't';
                    break;
                default:
                    *w++ = 'u';
                    *w++ = '0';
                    *w++ = '0';
                    *w++ = kHex[u >> 4];
                    *w++ = kHex[u & 0xF];
            }
        } else if (u < 0x800) {
            *w++ = char(0xC0 | (u >> 6));
            *w++ = char(0x80 | (u & 0x3F));
        } else if (QChar::isHighSurrogate(u) && p + 1 < end && QChar::isLowSurrogate(p[1])) {
            const char32_t c = QChar::surrogateToUcs4(char16_t(u), p[1]);
            ++p;
            *w++ = char(0xF0 | (c >> 18));
            *w++ = char(0x80 | ((c >> 12) & 0x3F));
            *w++ = char(0x80 | ((c >> 6) & 0x3F));
            *w++ = char(0x80 | (c & 0x3F));
        } else {
            const char32_t c = QChar::isSurrogate(u) ? 0xFFFD : u;  // a lone surrogate
            *w++ = char(0xE0 | (c >> 12));
            *w++ = char(0x80 | ((c >> 6) & 0x3F));
            *w++ = char(0x80 | (c & 0x3F));
        }
    }
    *w++ = '"';
    out.resize(size_t(w - out.data()));
}

void AppendJsonStrings(std::string& out, const QStringList& texts) {
    out += '[';
    for (qsizetype i = 0; i < texts.size(); ++i) {
        if (i) {
            out += ',';
        }
        AppendJsonString(out, texts[i]);
    }
    out += ']';
}

void AppendJsonValue(std::string& out, const QJsonValue& value) {
    switch (value.type()) {
        case QJsonValue::String:
            AppendJsonString(out, value.toString());
            break;
        case QJsonValue::Double:
            out += NumberText(value.toDouble()).toStdString();
            break;
        case QJsonValue::Bool:
            out += value.toBool() ? "true" : "false";
            break;
        case QJsonValue::Object:
            out += QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact).toStdString();
            break;
        case QJsonValue::Array:
            out += QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact).toStdString();
            break;
        default:
            out += "null";
    }
}

void AppendErrorJson(std::string& out, qsizetype line, const QString& error) {
    out += "{\"line\":";
    out += std::to_string(line);
    out += ",\"error\":";
    AppendJsonString(out, error);
    out += '}';
}

// Reads one batch line into box texts and an optional id; returns the error text when the
// line cannot be used.
std::optional<QString> ParseBatchLine(const QByteArray& line, BoxTexts& texts,
                                      std::optional<QJsonValue>& id) {
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(line, &parseError);
    if (parseError.error != QJsonParseError::NoError) {
        return Concat(u"not JSON: ", parseError.errorString());
    }
    if (!document.isObject()) {
        return QStringLiteral("not a JSON object");
    }
    const QJsonObject object = document.object();
    for (auto it = object.begin(); it != object.end(); ++it) {
        if (it.key() == u"id") {
            id = it.value();
            continue;
        }
        const Field* field = FindField(it.key());
        if (!field) {
            return Concat(u"unknown field \"", it.key(), u"\"");
        }
        if (it.value().isString()) {
            texts.append({field->control, it.value().toString()});
        } else if (it.value().isDouble()) {
            texts.append({field->control, NumberText(it.value().toDouble())});
        } else {
            return Concat(u"field \"", it.key(), u"\" must be a string or a number");
        }
    }
    return std::nullopt;
}

}  // namespace

std::span<const Field> Fields() {
    return kFields;
}

QuoteResult QuoteBoard(const BoxTexts& texts, const std::optional<SheetRequest>& sheet) {
    QuoteResult result;
    for (const auto& [control, text] : texts) {
        result.form.setControlText(control, text);
    }
    QuoteRecord record;
    MessageList sink;
    if (ComputeQuote(record, result.form, sink) == QuoteOutcome::Finished) {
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
    result.messages = sink.messages;
    return result;
}

void AppendQuoteJson(std::string& out, const QuoteResult& result,
                     const std::optional<QJsonValue>& id) {
    out += "{";
    if (id) {
        out += "\"id\":";
        AppendJsonValue(out, *id);
        out += ',';
    }
    out += "\"state\":";
    AppendJsonString(out, result.state);
    out += ",\"messages\":";
    AppendJsonStrings(out, result.messages);
    out += ",\"fields\":{";
    bool first = true;
    for (const Field& field : kFields) {
        if (!first) {
            out += ',';
        }
        first = false;
        AppendJsonString(out, field.key);
        out += ':';
        AppendJsonString(out, result.form.controlText(field.control));
    }
    out += "},\"lines\":";
    AppendJsonStrings(out, result.lines);
    out += '}';
}

QByteArray QuoteJson(const QuoteResult& result, const std::optional<QJsonValue>& id) {
    std::string out;
    AppendQuoteJson(out, result, id);
    return QByteArray::fromStdString(out);
}

namespace {

// Prices a run of batch lines into `output`; returns the worst exit status among them.
int PriceLines(std::span<const QByteArrayView> lines, qsizetype firstLineNumber,
               std::string& output) {
    int status = kFinished;
    qsizetype lineNumber = firstLineNumber;
    for (QByteArrayView line : lines) {
        const qsizetype number = lineNumber++;
        if (line.trimmed().isEmpty()) {
            continue;
        }
        BoxTexts texts;
        std::optional<QJsonValue> id;
        if (const auto error = ParseBatchLine(line.toByteArray(), texts, id)) {
            AppendErrorJson(output, number, *error);
            status = kUnusable;
        } else {
            const QuoteResult result = QuoteBoard(texts, std::nullopt);
            AppendQuoteJson(output, result, id);
            if (result.lines.isEmpty() && status == kFinished) {
                status = kStopped;
            }
        }
        output += '\n';
    }
    return status;
}

}  // namespace

int RunBatch(QIODevice& in, QIODevice& out) {
    // Lines are read in large chunks; each chunk's lines are shared out among the cores and
    // their answers written back in input order.
    const int workers = std::max(1, QThread::idealThreadCount());
    std::vector<std::string> outputs(static_cast<size_t>(workers));
    int status = kFinished;
    qsizetype lineNumber = 1;
    QByteArray pending;
    bool atEnd = false;
    while (!atEnd) {
        const QByteArray chunk = in.read(1 << 22);
        atEnd = chunk.isEmpty() && (in.atEnd() || !in.waitForReadyRead(-1));
        pending += chunk;
        std::vector<QByteArrayView> lines;
        qsizetype start = 0;
        for (qsizetype end; (end = pending.indexOf('\n', start)) >= 0; start = end + 1) {
            lines.push_back(QByteArrayView(pending).sliced(start, end - start));
        }
        if (atEnd && start < pending.size()) {
            lines.push_back(QByteArrayView(pending).sliced(start));
            start = pending.size();
        }

        const size_t share = (lines.size() + size_t(workers) - 1) / size_t(workers);
        std::vector<int> statuses(size_t(workers), kFinished);
        std::vector<std::thread> threads;
        for (size_t w = 0; w < size_t(workers); ++w) {
            const size_t first = std::min(lines.size(), w * share);
            const size_t count = std::min(lines.size() - first, share);
            outputs[w].clear();
            const auto work = [&, w, first, count] {
                statuses[w] = PriceLines(std::span(lines).subspan(first, count),
                                         lineNumber + qsizetype(first), outputs[w]);
            };
            if (w + 1 == size_t(workers)) {
                work();
            } else {
                threads.emplace_back(work);
            }
        }
        for (std::thread& thread : threads) {
            thread.join();
        }
        for (size_t w = 0; w < size_t(workers); ++w) {
            out.write(outputs[w].data(), qint64(outputs[w].size()));
            status = std::max(status, statuses[w]);
        }
        lineNumber += qsizetype(lines.size());
        pending.remove(0, start);
    }
    return status;
}

int Run(const QStringList& arguments, QIODevice& in, QIODevice& out, QIODevice& err) {
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Prices printed-circuit-board orders as the Varnock Tiravel window does.\n"
        "Each field option is the text typed into one box of the window; a field not given\n"
        "keeps the text of a freshly opened window."));
    parser.addHelpOption();
    for (const Field& field : kFields) {
        if (!field.option.isEmpty()) {
            parser.addOption({field.option.toString(),
                              Concat(u"Text of the \"", field.key, u"\" box."),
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
    parser.addOptions({json, sheet, now, batch});

    const auto fail = [&](const QString& text) {
        err.write(Concat(text, u'\n').toUtf8());
        return int(kUnusable);
    };
    if (!parser.parse(QStringList{QStringLiteral("varnock-quote")} + arguments)) {
        return fail(parser.errorText());
    }
    if (parser.isSet(QStringLiteral("help"))) {
        out.write(parser.helpText().toUtf8());
        return kFinished;
    }
    if (!parser.positionalArguments().isEmpty()) {
        return fail(Concat(u"unexpected argument: ", parser.positionalArguments().front()));
    }

    BoxTexts texts;
    for (const Field& field : kFields) {
        if (!field.option.isEmpty() && parser.isSet(field.option.toString())) {
            texts.append({field.control, parser.value(field.option.toString())});
        }
    }
    if (parser.isSet(batch)) {
        if (!texts.isEmpty() || parser.isSet(sheet) || parser.isSet(now) || parser.isSet(json)) {
            return fail(QStringLiteral("--batch takes no other option: each line is a board"));
        }
        return RunBatch(in, out);
    }

    std::optional<SheetRequest> sheetRequest;
    if (parser.isSet(sheet)) {
        QDateTime time = QDateTime::currentDateTime();
        if (parser.isSet(now)) {
            time = QDateTime::fromString(parser.value(now), QStringLiteral("yyyy-MM-ddTHH:mm:ss"));
            if (!time.isValid()) {
                return fail(Concat(u"--now wants YYYY-MM-DDTHH:MM:SS, not ", parser.value(now)));
            }
        }
        sheetRequest = SheetRequest{parser.value(sheet), time};
    } else if (parser.isSet(now)) {
        return fail(QStringLiteral("--now goes with --sheet"));
    }

    const QuoteResult result = QuoteBoard(texts, sheetRequest);
    if (parser.isSet(json)) {
        out.write(QuoteJson(result, std::nullopt) + '\n');
    } else {
        for (const QString& message : result.messages) {
            err.write(Concat(message, u'\n').toUtf8());
        }
        for (const QString& line : result.lines) {
            out.write(Concat(line, u'\n').toUtf8());
        }
    }
    const bool done = !result.lines.isEmpty() && (!sheetRequest || result.sheetWritten);
    return done ? kFinished : kStopped;
}

}  // namespace varnock::cli
