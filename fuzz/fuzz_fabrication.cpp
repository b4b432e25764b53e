// The Gerber and Excellon readers on any bytes: each returns a file or an error, never crashes
// or hangs, and what it returns is finite.

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "fabrication/excellon.h"
#include "fabrication/gerber.h"
#include "fabrication/outline.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace varnock::fab;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto drill = ReadExcellon(text);
    if (const auto* file = std::get_if<DrillFile>(&drill)) {
        if (!(file->slotLength >= 0) || !std::isfinite(file->slotLength) || file->holes < 0) {
            std::fprintf(stderr, "slot length or hole count out of range\n");
            std::abort();
        }
    }
    const auto result = ReadGerber(text);
    const auto* file = std::get_if<GerberFile>(&result);
    if (!file) {
        return 0;
    }
    const Extent& e = file->extent;
    if (!e.empty && !(std::isfinite(e.minX) && std::isfinite(e.maxX) && std::isfinite(e.minY) &&
                      std::isfinite(e.maxY) && e.minX <= e.maxX && e.minY <= e.maxY)) {
        std::fprintf(stderr, "extent not finite or inverted\n");
        std::abort();
    }
    // Loops are built from the pieces, each used once at most, after merging pieces drawn
    // twice: never more pieces than were drawn.
    size_t used = 0;
    for (const Loop& loop : ClosedLoops(file->draws)) {
        if (!(loop.length >= 0) || !(loop.area >= 0)) {
            std::fprintf(stderr, "loop with negative or NaN length or area\n");
            std::abort();
        }
        used += loop.pieces.size();
        (void)IsPlainRectangle(loop);
    }
    if (used > file->draws.size()) {
        std::fprintf(stderr, "loops hold more pieces than were drawn\n");
        std::abort();
    }
    return 0;
}
