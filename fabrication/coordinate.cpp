#include "coordinate.h"

#include <charconv>
#include <cmath>

namespace varnock::fab {

namespace {

constexpr double kMaxCoordinate = 1e6;  // mm: a kilometre is no board

}  // namespace

std::optional<double> ReadCoordinate(std::string_view digits, const CoordinateFormat& format) {
    bool negative = false;
    if (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) {
        negative = digits[0] == '-';
        digits.remove_prefix(1);
    }
    if (digits.empty() || digits.size() > 18 || digits[0] == '+' || digits[0] == '-') {
        return std::nullopt;
    }
    double value = 0;
    // Plain digits, as nearly every coordinate is, are summed here; anything else goes to
    // from_chars, which refuses what is no number.
    long long whole = 0;
    bool plain = true;
    for (const char c : digits) {
        if (c < '0' || c > '9') {
            plain = false;
            break;
        }
        whole = whole * 10 + (c - '0');
    }
    if (!plain && digits.find('.') != std::string_view::npos) {
        const auto r = std::from_chars(digits.data(), digits.data() + digits.size(), value);
        if (r.ec != std::errc() || r.ptr != digits.data() + digits.size()) {
            return std::nullopt;
        }
    } else {
        if (!plain) {
            return std::nullopt;
        }
        int decimals = format.decimalDigits;
        if (format.trailingOmitted) {
            // Pad the digits on the right to the full width.
            decimals -= format.integerDigits + format.decimalDigits - int(digits.size());
        }
        // Powers of ten from a table: this runs for every coordinate of every file.
        static constexpr double kPowers[] = {1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6, 1e7,
                                             1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14};
        value = decimals >= 0 && decimals < 15 ? double(whole) / kPowers[decimals]
                                               : double(whole) / std::pow(10.0, decimals);
    }
    value = (negative ? -value : value) * format.scale;
    if (!(std::fabs(value) <= kMaxCoordinate)) {
        return std::nullopt;
    }
    return value;
}

}  // namespace varnock::fab
