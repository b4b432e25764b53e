#pragma once
// A focused reader of Gerber (RS-274X) files: what a board's outline and extents need, not a
// renderer. It follows the format's units and coordinate forms and returns the drawn and
// regioned paths as centre lines in millimetres; aperture shapes are not expanded.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "fabrication/geometry.h"

namespace varnock::fab {

enum class GerberNote {
    StepAndRepeat,   // %SR with more than one copy: a panel
    IncludeIgnored,  // %IF is never followed
    Incremental,     // deprecated incremental coordinates
    UnknownCommand,  // a command this reader does not know was skipped
    Truncated,       // the file ends without M02
};

struct GerberFile {
    std::vector<Segment> draws;                 // D01 strokes with any aperture
    std::vector<std::vector<Segment>> regions;  // G36…G37 contours
    std::vector<Point> flashes;                 // D03 positions
    Extent extent;                              // of all centre lines, flashes included
    std::string fileFunction;                   // the X2 .FileFunction value, e.g. "Profile,NP"
    std::vector<GerberNote> notes;
};

// Why a file could not be read, and the byte offset where the reader stopped.
struct GerberError {
    enum class Kind {
        NoFormat,   // coordinates before %FS
        BadFormat,  // an %FS or %MO it cannot use
        BadNumber,  // not a number of the declared format, or beyond any board (1 km)
        BadArc,     // an arc whose centre cannot be found
        TooLarge,   // more path pieces than a board has
    } kind;
    size_t offset = 0;
};

// Most strokes, contour pieces and flashes one reading keeps (about 60 bytes each): far beyond
// any board, within memory.
inline constexpr size_t kMaxGerberPieces = 2'000'000;

// Reads one Gerber file, keeping at most `pieceLimit` pieces (else TooLarge). Never reads
// anything but `text`.
std::variant<GerberFile, GerberError> ReadGerber(std::string_view text,
                                                 size_t pieceLimit = kMaxGerberPieces);

}  // namespace varnock::fab
