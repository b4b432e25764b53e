#include "quotation.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "output/sheet.h"
#include "output/summary.h"
#include "pricing/boxes.h"
#include "pricing/controls.h"
#include "pricing/engine.h"
#include "quoting/fabricationjson.h"
#include "quoting/jsonwriter.h"
#include "quoting/linesjson.h"

namespace varnock::quoting {

Quotation QuoteBoard(const BoxTexts& texts, const PriceList& list,
                     const std::optional<SheetRequest>& sheet, bool withLines) {
    Quotation result;
    QuoteBoardInto(result, texts, list, sheet, withLines);
    return result;
}

void QuoteBoardInto(Quotation& result, const BoxTexts& texts, const PriceList& list,
                    const std::optional<SheetRequest>& sheet, bool withLines) {
    result.form.Reset();
    result.lines.clear();
    result.sheetWritten = false;
    for (const auto& [control, text] : texts) {
        result.form.setControlText(control, text);
    }
    QuoteRecord record;
    MessageList sink;
    result.finished =
        ComputeQuote(record, result.form, sink, list, &result.trace) == QuoteOutcome::Finished;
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

void AppendQuoteJson(std::string& out, const Quotation& result, QByteArrayView rawId,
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

}  // namespace varnock::quoting
