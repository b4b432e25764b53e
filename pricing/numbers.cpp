#include "numbers.h"

#include <charconv>
#include <string>
#include <system_error>

namespace varnock {

namespace {

constexpr qsizetype kMaxReadLength = 399;

bool IsCSpace(QChar c) {
    const char16_t u = c.unicode();
    return u == u' ' || u == u'\t' || u == u'\n' || u == u'\v' || u == u'\f' || u == u'\r';
}

bool IsDigit(QChar c) { return c.unicode() >= u'0' && c.unicode() <= u'9'; }

}  // namespace

QString FormatNumber(double value, int precision) {
    char buffer[64];
    const auto result =
        std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::general, precision);
    return QString::fromLatin1(buffer, result.ptr - buffer);
}

std::optional<double> ReadNumber(QStringView text) {
    text = text.left(kMaxReadLength);
    qsizetype i = 0;
    const qsizetype n = text.size();
    while (i < n && IsCSpace(text[i])) {
        ++i;
    }
    bool negative = false;
    if (i < n && (text[i] == u'+' || text[i] == u'-')) {
        negative = text[i] == u'-';
        ++i;
    }

    // The mantissa, kept as ASCII for from_chars, which takes no '+' sign of its own.
    std::string digits;
    qsizetype integerDigits = 0;
    bool seenPoint = false;
    for (; i < n; ++i) {
        if (IsDigit(text[i])) {
            digits.push_back(char(text[i].unicode()));
            if (!seenPoint) {
                ++integerDigits;
            }
        } else if (text[i] == u'.' && !seenPoint) {
            seenPoint = true;
        } else {
            break;
        }
    }
    if (digits.empty()) {
        return std::nullopt;
    }

    // An exponent counts only when at least one digit follows the 'e' and its sign.
    long long exponent = 0;
    if (i < n && (text[i] == u'e' || text[i] == u'E')) {
        qsizetype j = i + 1;
        bool negativeExponent = false;
        if (j < n && (text[j] == u'+' || text[j] == u'-')) {
            negativeExponent = text[j] == u'-';
            ++j;
        }
        if (j < n && IsDigit(text[j])) {
            for (; j < n && IsDigit(text[j]); ++j) {
                // Saturate: anything this large is far beyond the range of a double.
                if (exponent < 1'000'000) {
                    exponent = exponent * 10 + (text[j].unicode() - u'0');
                }
            }
            if (negativeExponent) {
                exponent = -exponent;
            }
        }
    }

    std::string ascii = digits.substr(0, size_t(integerDigits));
    ascii += '.';
    ascii += digits.substr(size_t(integerDigits));
    ascii += 'e';
    ascii += std::to_string(exponent);

    double value = 0;
    const auto result = std::from_chars(ascii.data(), ascii.data() + ascii.size(), value);
    if (result.ec == std::errc::result_out_of_range) {
        // Too small for a double reads as zero, as the C library does; too large is no number.
        const size_t firstNonZero = digits.find_first_not_of('0');
        const long long magnitude = exponent + integerDigits - 1 - (long long)firstNonZero;
        if (magnitude >= 0) {
            return std::nullopt;
        }
        value = 0.0;
    } else if (result.ec != std::errc()) {
        return std::nullopt;
    }
    return negative ? -value : value;
}

}  // namespace varnock
