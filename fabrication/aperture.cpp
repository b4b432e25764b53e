/*
 * Parses the text of one Gerber aperture definition, after "AD", into its D code and an Aperture.
 * The code reads the code's digits, then the shape name up to the first comma, then up to four
 * numbers separated by 'X'. Sizes are multiplied by `scale`. A definition whose shape or numbers
 * fit none of circle, rectangle, obround or polygon still returns its code, with a
 * default-constructed Aperture.
 */
#include "aperture.h"

#include <charconv>
#include <cmath>

namespace varnock::fab {

std::optional<ApertureDefinition> ReadApertureDefinition(std::string_view definition,
                                                         double scale) {
    if (definition.empty() || definition[0] != 'D') {
        return std::nullopt;
    }
    size_t at = 1;
    // The index stops at 12, so at most eleven digits are taken. An overflowing code makes
    // from_chars fail below, and so does "D" with no digits, because it gives an empty range.
    while (at < definition.size() && at < 12 && definition[at] >= '0' && definition[at] <= '9') {
        ++at;
    }
    int code = -1;
    if (std::from_chars(definition.data() + 1, definition.data() + at, code).ec != std::errc() ||
        code < 10) {
        return std::nullopt;
    }
    const size_t comma = definition.find(',', at);
    // The shape name for "D11R,1.5X0.8" is "R". With no comma it is everything after the digits,
    // such as "MACRO".
    const std::string_view shape = definition.substr(
        at, comma == std::string_view::npos ? std::string_view::npos : comma - at);
    double values[4] = {0, 0, 0, 0};
    size_t count = 0;
    if (comma != std::string_view::npos) {
        std::string_view rest = definition.substr(comma + 1);
        while (!rest.empty() && count < 4) {
            const size_t x = rest.find('X');
            const std::string_view number = rest.substr(0, x);
            double value = 0;
            const auto r = std::from_chars(number.data(), number.data() + number.size(), value);
            // Any of these ends the list, while numbers already read are kept: trailing
            // characters, a magnitude above 1e6, or NaN (which fails the negated comparison).
            if (r.ec != std::errc() || r.ptr != number.data() + number.size() ||
                !(std::fabs(value) <= 1e6)) {
                break;
            }
            values[count++] = value;
            if (x == std::string_view::npos) {
                break;
            }
            rest.remove_prefix(x + 1);
        }
    }
    Aperture aperture;
    if (shape == "C" && count >= 1 && values[0] >= 0) {
        aperture = {Aperture::Shape::Circle, values[0] * scale, values[0] * scale, 0, 0};
    } else if ((shape == "R" || shape == "O") && count >= 2 && values[0] >= 0 && values[1] >= 0) {
        aperture = {shape == "R" ? Aperture::Shape::Rectangle : Aperture::Shape::Obround,
                    values[0] * scale, values[1] * scale, 0, 0};
    } else if (shape == "P" && count >= 2 && values[0] >= 0 && values[1] >= 3 && values[1] <= 12) {
        aperture = {Aperture::Shape::Polygon, values[0] * scale, values[0] * scale, int(values[1]),
                    count >= 3 ? values[2] : 0};
    }
    return ApertureDefinition{code, aperture};
}

}  // namespace varnock::fab
