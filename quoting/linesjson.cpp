#include "linesjson.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "quoting/jsonwriter.h"
#include "pricing/texts.h"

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
            AppendJsonString(constant, QStringView(line).sliced(start, i - start));
            parts.push_back(
                {constant.substr(1, constant.size() - 2), end ? -1 : int(c - kFirstMark)});
            start = i + 1;
        }
    }
    return lines;
}

struct Compiled {
    std::array<Lines, 12> lines;
    size_t constantBytes = 0;  // of the longest wording, brackets, quotes and commas included
};

const Compiled& AllLines() {
    static const Compiled all = [] {
        Compiled made;
        for (int k = 0; k < 12; ++k) {
            Lines& lines = made.lines[size_t(k)];
            lines = Compile({bool(k & 1), Outline(k >> 2), bool(k & 2)});
            size_t bytes = 2 + 3 * lines.size();
            for (const auto& line : lines) {
                for (const Part& part : line) {
                    bytes += part.constant.size();
                }
            }
            made.constantBytes = std::max(made.constantBytes, bytes);
        }
        return made;
    }();
    return all;
}

char* Put(char* w, std::string_view text) {
    std::memcpy(w, text.data(), text.size());
    return w + text.size();
}

}  // namespace

size_t QuoteLinesJsonConstantBytes() {
    return AllLines().constantBytes;
}

char* WriteQuoteLinesJson(char* w, const EncodedSnapshot& s) {
    const LineShape shape = ShapeOfLines(s.layers, s.outline, s.orderType);
    const Lines& lines = AllLines().lines[size_t(int(shape.singleSided) | int(shape.filmFee) << 1 |
                                                 int(shape.outline) << 2)];
    *w++ = '[';
    for (size_t l = 0; l < lines.size(); ++l) {
        if (l) {
            *w++ = ',';
        }
        *w++ = '"';
        for (const Part& part : lines[l]) {
            w = Put(w, part.constant);
            if (part.field >= 0) {
                w = Put(w, s.fields[size_t(part.field)]);
            }
        }
        *w++ = '"';
    }
    *w++ = ']';
    return w;
}

}  // namespace varnock::quoting
