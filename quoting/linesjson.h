#pragma once
// The nine quotation lines as a JSON array, composed straight in UTF-8 from the texts of the
// boxes they quote, already encoded for JSON. The constant parts come from QuoteLines itself,
// so the two cannot differ.

#include <QStringView>
#include <array>
#include <string>
#include <string_view>

#include "output/summary.h"
#include "quoting/jsonwriter.h"

namespace varnock::quoting {

// A text already encoded as JSON string contents: either bytes elsewhere, or bytes written
// earlier into the appender the lines go to (at `offset`, `length` long).
struct EncodedText {
    std::string_view elsewhere;
    size_t offset = 0;
    size_t length = 0;
};

// The JSON encodings of a snapshot's texts, in the order of QuoteSnapshot::Fields(), and the
// three texts the lines' wording depends on.
struct EncodedSnapshot {
    std::array<EncodedText, QuoteSnapshot::kFieldCount> fields;
    QStringView layers;
    QStringView outline;
    QStringView orderType;
};

// Appends ["…", …] with the nine quotation lines of the snapshot.
void AppendQuoteLinesJson(JsonAppender& json, const EncodedSnapshot& snapshot);

}  // namespace varnock::quoting
