#pragma once
// What an import shares between reading an export's lines and writing them into the book: the
// ranges a line's numbers are checked against, and the check with the price list's text
// hashed once for all the quotations it priced. Not part of the book's interface.

#include <QString>

#include "book/book.h"

namespace varnock::book {

inline constexpr int kLastRevision = 999999;
inline constexpr int kMostValidDays = 3650;

// A number as a line gave it, without the locale: a whole one in full (2147483648, not
// 2.14748e+09), any other the shortest text that reads back the same.
QString NumberText(double value);

// Why a line's revision or valid days cannot be kept, naming the value given; empty when it can.
QString RevisionProblem(double value);
QString ValidDaysProblem(double value);

// ImportProblem, given the SHA-256 (lower-case hex) of the price list's text instead of the
// text itself.
QString ImportProblemHashed(const KeptQuotation& kept, const QString& priceListSha256,
                            const PriceList& list);

}  // namespace varnock::book
