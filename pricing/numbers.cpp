#include "numbers.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <system_error>

namespace varnock {

namespace {

constexpr qsizetype kMaxReadLength = 399;

bool IsCSpace(QChar c) {
    const char16_t u = c.unicode();
    return u == u' ' || u == u'\t' || u == u'\n' || u == u'\v' || u == u'\f' || u == u'\r';
}

bool IsDigit(QChar c) {
    return c.unicode() >= u'0' && c.unicode() <= u'9';
}

}  // namespace

QString FormatNumber(double value, int precision) {
    char buffer[64];
    // Whole numbers below the exponent threshold print as plain integers; this is the common
    // case (0 in most boxes) and much cheaper than the general conversion. Below 1e6 the
    // threshold is not reached with six or more significant digits.
    if (precision >= 6 && value == std::trunc(value) && std::fabs(value) < 1e6 &&
        !(value == 0 && std::signbit(value))) {
        const auto result = std::to_chars(buffer, buffer + sizeof buffer, std::int64_t(value));
        return QString::fromLatin1(buffer, result.ptr - buffer);
    }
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

    // The mantissa's digits, kept as ASCII for from_chars, which takes no '+' sign of its own.
    char digits[kMaxReadLength];
    size_t digitCount = 0;
    qsizetype integerDigits = 0;
    bool seenPoint = false;
    for (; i < n; ++i) {
        if (IsDigit(text[i])) {
            digits[digitCount++] = char(text[i].unicode());
            if (!seenPoint) {
                ++integerDigits;
            }
        } else if (text[i] == u'.' && !seenPoint) {
            seenPoint = true;
        } else {
            break;
        }
    }
    if (digitCount == 0) {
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

    // digits, '.', digits, 'e', exponent
    char ascii[kMaxReadLength + 32];
    char* end = std::copy(digits, digits + integerDigits, ascii);
    *end++ = '.';
    end = std::copy(digits + integerDigits, digits + digitCount, end);
    *end++ = 'e';
    end = std::to_chars(end, ascii + sizeof ascii, exponent).ptr;

    double value = 0;
    const auto result = std::from_chars(ascii, end, value);
    if (result.ec == std::errc::result_out_of_range) {
        // Too small for a double reads as zero, as the C library does; too large is no number.
        const long long firstNonZero =
            std::find_if(digits, digits + digitCount, [](char c) { return c != '0'; }) - digits;
        const long long magnitude = exponent + integerDigits - 1 - firstNonZero;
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
