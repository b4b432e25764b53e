#pragma once
// Coordinates as Gerber and Excellon files write them: digits with an implied decimal point,
// some leading or trailing zeros left out, in inches or millimetres.

#include <optional>
#include <string_view>

namespace varnock::fab {

struct CoordinateFormat {
    int integerDigits = 2;
    int decimalDigits = 4;
    bool trailingOmitted = false;  // digits are aligned on the left
    double scale = 25.4;           // mm per unit
};

// A coordinate in mm: an optional sign, then digits in `format` (or a number with an explicit
// decimal point). Nothing for anything else, or beyond any board (a kilometre).
std::optional<double> ReadCoordinate(std::string_view digits, const CoordinateFormat& format);

}  // namespace varnock::fab
