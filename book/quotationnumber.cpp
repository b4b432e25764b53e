/*
 * Parses and writes quotation numbers with one anchored pattern that captures the base number, its
 * year, its sequence and an optional revision. ReadQuotationNumber trims the text and accepts a
 * revision, while ReadKeptNumber does neither. NumberOf pads the sequence to at least six digits.
 * ShownNumber leaves out the suffix for the first revision, and ExactNumber always writes it.
 */
#include "book/quotationnumber.h"

#include <QRegularExpression>

namespace varnock::book {

namespace {

std::optional<QuotationNumber> Read(const QString& text, bool revisionAllowed) {
    static const QRegularExpression pattern(
        QStringLiteral("^(Q(\\d{4})-(\\d{6,9}))(?:-r(\\d{1,6}))?$"));
    const auto match = pattern.match(text);
    if (!match.hasMatch()) {
        return std::nullopt;
    }
    QuotationNumber read{match.captured(1), match.captured(2).toInt(),
                         match.captured(3).toLongLong(), 0};
    if (!match.captured(4).isEmpty()) {
        read.revision = match.captured(4).toInt();
        // "Q2026-000123-r0" matches the pattern but is refused here, and so is any revision given
        // to ReadKeptNumber.
        if (!revisionAllowed || read.revision < 1) {
            return std::nullopt;
        }
    }
    return read;
}

}  // namespace

std::optional<QuotationNumber> ReadQuotationNumber(const QString& text) {
    return Read(text.trimmed(), true);
}

std::optional<QuotationNumber> ReadKeptNumber(const QString& text) {
    return Read(text, false);
}

QString NumberOf(int year, qint64 sequence) {
    // Padding is a minimum: sequence 42 gives Q2026-000042, while 1234567 stays seven digits,
    // which the pattern's 6 to 9 still reads back.
    return QStringLiteral("Q%1-%2").arg(year).arg(sequence, 6, 10, QLatin1Char('0'));
}

QString ShownNumber(const QString& number, int revision) {
    return revision > 1 ? ExactNumber(number, revision) : number;
}

QString ExactNumber(const QString& number, int revision) {
    return QStringLiteral("%1-r%2").arg(number).arg(revision);
}

}  // namespace varnock::book
