#pragma once
// The quotation number, its format written once: Q, the year, a dash and the year's sequence
// in six digits or more (Q2026-000123); a revision is named by -r and its number
// (Q2026-000123-r2), and the first revision is shown without it.

#include <QString>
#include <optional>

namespace varnock::book {

struct QuotationNumber {
    QString number;  // Q2026-000123
    int year = 0;
    qint64 sequence = 0;
    int revision = 0;  // 0: none named
};

// Reads "Q2026-000123" or "Q2026-000123-r2" (spaces around it are left out), or nothing when
// it is not a quotation number.
std::optional<QuotationNumber> ReadQuotationNumber(const QString& text);
// Reads a number as the book keeps it: exactly "Q2026-000123", no revision.
std::optional<QuotationNumber> ReadKeptNumber(const QString& text);
// The number of a year's sequence.
QString NumberOf(int year, qint64 sequence);
// How a revision is shown: the bare number for the first, "-rN" after it from the second on.
QString ShownNumber(const QString& number, int revision);
// The revision itself, whichever it is: "-rN" always.
QString ExactNumber(const QString& number, int revision);

}  // namespace varnock::book
