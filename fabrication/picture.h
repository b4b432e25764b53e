#pragma once
// A picture of what a scan read, as SVG: the top and the bottom of the board in a board
// maker's colours (solder mask green, copper under it, gold where the mask opens, white
// legend, black drills), and over the top view the loop taken as the board with its length
// and width dimensioned, the milled cut-outs and slots numbered, the loops and files set aside
// drawn faint with a label, and copper outside the board marked. Every element a finding
// measured has a stable id (PictureIds), so that a finding can point at its drawing.
//
// Bounded: path pieces are merged on a coarser grid until they fit a stroke budget, and the
// whole document is kept under a byte limit.

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "fabrication/board.h"

namespace varnock::fab {

// Ids of the elements a finding can point at.
namespace picture_id {
inline constexpr std::string_view kOutlineTop = "outline-top";
inline constexpr std::string_view kOutlineBottom = "outline-bottom";
inline constexpr std::string_view kLength = "dim-length";
inline constexpr std::string_view kWidth = "dim-width";
inline constexpr std::string_view kCutouts = "cutouts";
inline constexpr std::string_view kSlots = "slots";
inline constexpr std::string_view kFrames = "frames";
inline constexpr std::string_view kSetAside = "set-aside";
inline constexpr std::string_view kOutsideCopper = "outside-copper";
inline constexpr std::string_view kCopperTop = "copper-top";
inline constexpr std::string_view kCopperBottom = "copper-bottom";
inline constexpr std::string_view kDrills = "drills";
}  // namespace picture_id

// One finding as the text alternative lists it, and the ids of what it measured.
struct PictureFinding {
    std::string text;  // "板面长/mm：100（来自 …）"
    std::vector<std::string> elements;
};

// Words the picture shows, in the user's language; the picture itself knows none.
struct PictureTexts {
    std::string title;
    std::vector<PictureFinding> findings;
    std::vector<std::string> warnings;  // listed in the text alternative after the findings
    std::string top, bottom;            // the views' captions
    std::string length, width;          // before a dimension's number ("长", "宽")
    std::string cutout, slot;           // before a cut-out's or slot's number
    std::string frame;                  // beside a loop set aside around the board
    std::string setAside;               // before the names of files set aside
    std::string outsideCopper;          // beside the copper outside the board, with its count
    std::string simplified;             // said when pieces were merged to fit the budget
    std::string noBoard;                // said when no loop was taken as the board
    // A file's name as it may be shown (decoded, without control characters).
    std::function<std::string(std::string_view)> fileName;
};

struct PictureLimits {
    size_t maxBytes = 2'000'000;
    size_t maxPieces = 40'000;  // path pieces and flashes drawn, all layers together
};

// The picture of `summary` (empty when the summary keeps no drawing).
std::string DrawPicture(const BoardSummary& summary, const PictureTexts& texts,
                        const PictureLimits& limits = {});

}  // namespace varnock::fab
