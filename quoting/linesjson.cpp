/*
 * Turns a quote snapshot into its quotation lines as a JSON array without formatting any text per
 * board. For each of the twelve combinations of the three wording choices, Compile renders the
 * lines once, with private-use mark characters standing in for the field texts, and cuts them at
 * the marks into encoded constant parts. AppendQuoteLinesJson picks the set that fits a snapshot's
 * shape and interleaves those constants with the field encodings it is given.
 */
#include "linesjson.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "pricing/texts.h"
#include "quoting/jsonwriter.h"

namespace varnock::quoting {

namespace {

// Characters of the private-use area stand for the snapshot's texts while the lines are cut
// into constant parts and texts.
constexpr char16_t kFirstMark = 0xE000;

// One line: constant JSON text, then the field it is followed by (-1 after the last part).
struct Part {
    std::string constant;
    int field = -1;
};

using Lines = std::vector<std::vector<Part>>;

using Outline = LineShape::Outline;

QString Mark(size_t field) {
    return QString(QChar(char16_t(kFirstMark + field)));
}

// The lines of one shape, composed from representative texts of that shape.
Lines Compile(const LineShape& shape) {
    QuoteSnapshot marks;
    const auto fields = QuoteSnapshot::Fields();
    for (size_t k = 0; k < fields.size(); ++k) {
        marks.*fields[k].member = Mark(k);
    }
    if (shape.singleSided) {
        marks.layers = text::kSingleSided.toString();
    }
    if (shape.outline != Outline::Other) {
        marks.outline =
            (shape.outline == Outline::Rectangular ? text::kRectangular : text::kNonRectangular)
                .toString();
    }
    if (shape.filmFee) {
        marks.orderType = text::kSample.toString();
    }
    Lines lines;
    for (const QString& line : QuoteLines(marks)) {
        std::vector<Part>& parts = lines.emplace_back();
        qsizetype start = 0;
        for (qsizetype i = 0; i <= line.size(); ++i) {
            const bool end = i == line.size();
            const char16_t c = end ? 0 : line[i].unicode();
            if (!end && (c < kFirstMark || c >= kFirstMark + fields.size())) {
                continue;
            }
            std::string constant;
            // Each piece is encoded as a whole JSON string, and its two quotes are stripped in the
            // next step.
            AppendJsonString(constant, QStringView(line).sliced(start, i - start));
            parts.push_back(
                {constant.substr(1, constant.size() - 2), end ? -1 : int(c - kFirstMark)});
            start = i + 1;
        }
    }
    return lines;
}

const std::array<Lines, 12>& AllLines() {
    static const auto all = [] {
        std::array<Lines, 12> made;
        for (int k = 0; k < 12; ++k) {
            // Bit 0 is single-sided, bit 1 the film fee and bits 2 and up the outline, matching
            // the index in AppendQuoteLinesJson; k from 0 to 11 covers three outline values.
            made[size_t(k)] = Compile({bool(k & 1), Outline(k >> 2), bool(k & 2)});
        }
        return made;
    }();
    return all;
}

}  // namespace

void AppendQuoteLinesJson(JsonAppender& json, const EncodedSnapshot& s) {
    const LineShape shape = ShapeOfLines(s.layers, s.outline, s.orderType);
    const Lines& lines = AllLines()[size_t(int(shape.singleSided) | int(shape.filmFee) << 1 |
                                           int(shape.outline) << 2)];
    json.put('[');
    for (size_t l = 0; l < lines.size(); ++l) {
        if (l) {
            json.put(',');
        }
        json.put('"');
        for (const Part& part : lines[l]) {
            json.put(part.constant);
            if (part.field >= 0) {
                const EncodedText& text = s.fields[size_t(part.field)];
                // A non-null view means the bytes live elsewhere; otherwise the text was written
                // earlier into this same appender and is copied by its offset.
                if (text.elsewhere.data()) {
                    json.put(text.elsewhere);
                } else {
                    json.repeat(text.offset, text.length);
                }
            }
        }
        json.put('"');
    }
    json.put(']');
}

}  // namespace varnock::quoting
