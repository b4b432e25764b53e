#pragma once
// Numbers as the edit boxes show and read them. Both directions are independent of the
// user's locale: Qt sets the C locale from the environment, so printf/strtod are not used.

#include <QString>
#include <QStringView>
#include <optional>

namespace varnock {

// Precision of the display format for the double boxes and for the ordered area.
inline constexpr int kDoubleDigits = 15;
inline constexpr int kFloatDigits = 6;

// The text of `value` in the form of the C format "%.*g" with `precision` significant digits:
// trailing zeros and a trailing point dropped, exponent form when the decimal exponent is below
// -4 or at least `precision`.
QString FormatNumber(double value, int precision = kDoubleDigits);

// Reads the number at the start of a box's text (at most its first 399 characters): leading
// white space skipped, an optional sign, digits with at most one '.', an optional exponent;
// whatever follows is ignored. Returns nothing when the text does not begin with a number or
// the number is too large for a double. "inf", "nan" and hexadecimal forms are not numbers.
std::optional<double> ReadNumber(QStringView text);

}  // namespace varnock
