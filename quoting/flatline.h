#pragma once
// A fast reader for the common batch line: one flat JSON object whose values are plain strings
// and numbers. Anything else (escapes, nested values, duplicate or unknown keys, malformed
// text) is left to Qt's JSON parser, so that what the tool answers never depends on which
// reader took the line.

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <optional>

#include "quoting/quotation.h"

namespace varnock::quoting {

// Reads any batch line into box texts and the raw text of its id, with Qt's JSON parser;
// returns the error text when the line cannot be used.
std::optional<QString> ReadGeneralLine(QByteArrayView line, BoxTexts& texts, QByteArray& rawId);

// Reads `line` into box texts and the raw text of its id, exactly as the general reader would.
// Returns false, with `texts` and `rawId` in an unspecified state, when the line is not of the
// simple kind.
bool ReadFlatLine(QByteArrayView line, BoxTexts& texts, QByteArray& rawId);

}  // namespace varnock::quoting
