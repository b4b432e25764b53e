#pragma once
// A Gerber aperture definition (%AD): "D10C,0.25", "D11R,1.5X0.8", "D12O,…", "D13P,2X6X30",
// "D14MACRO,…". The standard shapes give their size; anything else (a macro, a size that is
// no number) gives the code an Unknown aperture.

#include <optional>
#include <string_view>

#include "fabrication/gerber.h"

namespace varnock::fab {

struct ApertureDefinition {
    int code = 0;  // the D code, 10 or more
    Aperture aperture;
};

// The definition after "AD", its sizes in units of `scale` mm; nothing without a D code.
std::optional<ApertureDefinition> ReadApertureDefinition(std::string_view definition, double scale);

}  // namespace varnock::fab
