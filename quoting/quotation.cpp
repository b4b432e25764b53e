/*
 * Prices one board on a headless form and writes the result as one compact JSON object.
 * QuoteBoardInto resets a reused Quotation, applies the box texts, runs ComputeQuote, and can also
 * compose the lines and write the sheet. AppendQuoteJson emits the state, the messages, every
 * keyed box and the lines. Each box text is encoded once, and where it sits is recorded in a
 * per-thread table, so that AppendQuoteLinesJson can reuse the same bytes. ReportedFields builds
 * the per-box prefixes and the encodings of a fresh form's texts once per process.
 */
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
    // Every output member is cleared first; otherwise a stopped quotation, or a board with no
    // sheet requested, would keep the previous board's values.
    result.form.Reset();
    result.lines.clear();
    result.sheetWritten = false;
    result.sheetBytes.clear();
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
            [&](const QString&) -> std::optional<QString> { return sheet->path; },
            [&](const QString& path, const QByteArray& bytes) {
                // The bytes are kept only when WriteSheetFile reports no problem, so sheetBytes
                // stays empty after a failed write.
                auto problem = WriteSheetFile(path, bytes);
                if (!problem) {
                    result.sheetBytes = bytes;
                }
                return problem;
            }};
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
    bool shopOnly = false;   // left out of the public shape
};

// size_t(-1) marks a snapshot text that has no reported field; values.at turns it into a
// std::out_of_range exception.
constexpr std::array<size_t, QuoteSnapshot::kFieldCount> MissingFields() {
    std::array<size_t, QuoteSnapshot::kFieldCount> missing{};
    missing.fill(size_t(-1));
    return missing;
}

struct FieldsJson {
    std::vector<FieldJson> fields;
    // The field of each text of a quotation snapshot (checked where it is used: a text with no
    // field would be a fault of the box table).
    std::array<size_t, QuoteSnapshot::kFieldCount> ofSnapshot = MissingFields();
};

const FieldsJson& ReportedFields() {
    static const FieldsJson made = [] {
        FieldsJson json;
        // A fresh form supplies the text each box shows before any input; the data pointers are
        // kept so untouched boxes can be recognised later.
        const HeadlessForm fresh;
        for (const Box& box : Boxes()) {
            if (box.key.isEmpty()) {
                continue;
            }
            const QString& text = fresh.text(box.control);
            // Only the first keyed box gets an empty prefix; every later one begins with a comma.
            FieldJson field{
                box.control, json.fields.empty() ? "" : ",", {}, text.constData(), text.size(),
                {},          IsShopOnly(box.control)};
            AppendJsonString(field.prefix, box.key);
            field.prefix += ":\"";
            AppendJsonString(field.freshValue, text);
            // The quotes that AppendJsonString added are cut off, which leaves only the string
            // contents.
            field.freshValue = field.freshValue.substr(1, field.freshValue.size() - 2);
            field.freshField = field.prefix + field.freshValue + '"';
            json.fields.push_back(std::move(field));
        }
        const auto snapshot = QuoteSnapshot::Fields();
        for (size_t k = 0; k < snapshot.size(); ++k) {
            for (size_t f = 0; f < json.fields.size(); ++f) {
                if (json.fields[f].control == snapshot[k].control) {
                    // There is no break, so if two keyed boxes shared a control, the later one
                    // would win.
                    json.ofSnapshot[k] = f;
                }
            }
        }
        return json;
    }();
    return made;
}

}  // namespace

bool IsShopOnly(int control) {
    return control == ctl::CostPerCm2 || control == ctl::CostPerPcs || control == ctl::TotalCost ||
           control == ctl::Balance;
}

void AppendQuoteJson(JsonAppender& json, const Quotation& result, QByteArrayView rawId,
                     Shape shape) {
    // Each box's text is encoded once, for "fields" and for the lines that quote it; a text
    // still as a fresh form shows it was encoded when the program started.
    const FieldsJson& fields = ReportedFields();
    // The table is resized rather than rebuilt, so a batch reuses one per thread; entry f belongs
    // to fields.fields[f].
    thread_local std::vector<EncodedText> values;
    values.resize(fields.fields.size());

    json.put('{');
    // rawId is copied byte for byte, so an id such as 1.0 or a very large integer comes back
    // exactly as it was sent.
    if (!rawId.isEmpty()) {
        json.put("\"id\":");
        json.put(std::string_view(rawId.data(), size_t(rawId.size())));
        json.put(',');
    }
    json.put("\"state\":\"");
    json.putContent(result.state);
    json.put("\",\"messages\":[");
    for (qsizetype m = 0; m < result.messages.size(); ++m) {
        json.put(m ? ",\"" : "\"");
        json.putContent(result.messages[m]);
        json.put('"');
    }
    json.put("],\"fields\":{");
    for (size_t f = 0; f < fields.fields.size(); ++f) {
        const FieldJson& field = fields.fields[f];
        if (field.shopOnly && shape == Shape::Public) {
            // This entry is left empty, so a line that quotes a shop-only box in the public shape
            // repeats zero bytes.
            values[f] = {};
            continue;
        }
        const QString& text = result.form.text(field.control);
        // The comparison uses the data pointer and the length, not the content; an equal text held
        // in another buffer is simply encoded again, to the same bytes.
        if (text.constData() == field.freshData && text.size() == field.freshSize) {
            values[f] = {field.freshValue, 0, 0};
            json.put(field.freshField);
        } else {
            json.put(field.prefix);
            // The offset and length of the encoded text in the appender are recorded so the lines
            // can repeat those bytes.
            const size_t start = json.size();
            json.putContent(text);
            values[f] = {{}, start, json.size() - start};
            json.put('"');
        }
    }
    json.put("},\"lines\":");
    // A stopped quotation gets an empty lines array.
    if (result.finished) {
        EncodedSnapshot snapshot;
        for (size_t k = 0; k < snapshot.fields.size(); ++k) {
            snapshot.fields[k] = values.at(fields.ofSnapshot[k]);
        }
        snapshot.layers = result.form.text(ctl::Layers);
        snapshot.outline = result.form.text(ctl::Outline);
        snapshot.orderType = result.form.text(ctl::OrderType);
        AppendQuoteLinesJson(json, snapshot);
    } else {
        json.put("[]");
    }
    json.put('}');
}

void AppendQuoteJson(std::string& out, const Quotation& result, QByteArrayView rawId,
                     const fab::BoardSummary* fabrication, Shape shape) {
    thread_local JsonAppender json;
    json.clear();
    AppendQuoteJson(json, result, rawId, shape);
    std::string_view answer = json.view();
    if (!fabrication) {
        out += answer;
        return;
    }
    // The fabrication member goes before the closing brace.
    answer.remove_suffix(1);
    // The appender overload always ends with '}', so that byte is dropped to put the new member
    // inside the object.
    out += answer;
    out += ",\"fabrication\":";
    AppendFabricationJson(out, *fabrication);
    out += '}';
}

}  // namespace varnock::quoting
