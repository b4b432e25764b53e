#pragma once
// The nine quotation lines as a JSON array, composed straight in UTF-8 from the texts of the
// boxes they quote, already encoded for JSON. The constant parts come from QuoteLines itself,
// so the two cannot differ.

#include <QStringView>
#include <array>
#include <string>
#include <string_view>

#include "output/summary.h"

namespace varnock::quoting {

// The JSON encodings (string contents, without quotes) of a snapshot's texts, in the order of
// QuoteSnapshot::Fields(), and the three texts the lines' wording depends on.
struct EncodedSnapshot {
    std::array<std::string_view, 17> fields;
    QStringView layers;
    QStringView outline;
    QStringView orderType;
};

// The most bytes the constant parts of the lines take, whatever their wording.
size_t QuoteLinesJsonConstantBytes();

// Writes ["…", …] with the nine quotation lines of the snapshot at `w`, which has room for
// QuoteLinesJsonConstantBytes() and every field of the snapshot; returns the end.
char* WriteQuoteLinesJson(char* w, const EncodedSnapshot& snapshot);

}  // namespace varnock::quoting
