#pragma once
// A focused reader of Gerber (RS-274X) files: what a board's outline and extents need, not a
// renderer. It follows the format's units and coordinate forms and returns the drawn and
// regioned paths as centre lines in millimetres, each stroke and flash with the aperture it was
// made with (the standard shapes' sizes; macros are not expanded).

#include <cstddef>
#include <cstdint>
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

// A standard aperture's shape and size in mm; a macro's or an undefined one's is Unknown.
struct Aperture {
    enum class Shape { Unknown, Circle, Rectangle, Obround, Polygon } shape = Shape::Unknown;
    double width = 0;     // a circle's or polygon's outer diameter, a rectangle's or obround's X
    double height = 0;    // a rectangle's or obround's Y
    int vertices = 0;     // a polygon's, 3 to 12
    double rotation = 0;  // a polygon's, degrees
};

struct GerberFile {
    std::vector<Segment> draws;                 // D01 strokes with any aperture
    std::vector<std::vector<Segment>> regions;  // G36…G37 contours
    std::vector<Point> flashes;                 // D03 positions
    // The apertures of the file, the first Unknown: those a stroke or flash was made with are
    // given by index, one for each draw and each flash.
    std::vector<Aperture> apertures{Aperture{}};
    std::vector<std::uint32_t> drawApertures;
    std::vector<std::uint32_t> flashApertures;
    Extent extent;             // of all centre lines, flashes included
    std::string fileFunction;  // the X2 .FileFunction value, e.g. "Profile,NP"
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
