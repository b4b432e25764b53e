#pragma once
// A focused reader of Excellon drill files: the slots a board's slot length is made of (G85
// slots and routed paths between M15 and M16), the number of holes, and the X2 file function.
// Drill coordinates are never used for the board's size: their digit formats are too often
// ambiguous.

#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "fabrication/gerber.h"

namespace varnock::fab {

struct DrillFile {
    std::vector<Segment> slotPieces;  // G85 slots and routed pieces, in mm
    double slotLength = 0;            // their total length, start to end
    long long holes = 0;              // drilled hits, repeats included
    std::string fileFunction;         // from a "; #@! TF.FileFunction," comment
    bool metric = false;
};

struct DrillError {
    enum class Kind {
        BadNumber,  // a coordinate that is not a number, or beyond any board
        TooLarge,   // more hits or slots than a board has
    } kind;
    size_t offset = 0;
};

// Reads one drill file, keeping at most `slotLimit` slot pieces (else TooLarge).
std::variant<DrillFile, DrillError> ReadExcellon(std::string_view text,
                                                 size_t slotLimit = kMaxGerberPieces);

}  // namespace varnock::fab
