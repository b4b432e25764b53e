#pragma once
// A focused reader of Excellon drill files: the slots a board's slot length is made of (G85
// slots and routed paths between M15 and M16), the number of holes, and the X2 file function.
// Drill coordinates are never used for the board's size: their digit formats are too often
// ambiguous.

#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "fabrication/geometry.h"
#include "fabrication/gerber.h"  // the pieces limit

namespace varnock::fab {

// One drilled hit: where, and the diameter of its tool (0 when the header gives none).
struct DrillHit {
    Point at;
    double diameter = 0;
};

struct DrillFile {
    std::vector<Segment> slotPieces;  // G85 slots and routed pieces, in mm
    double slotLength = 0;            // their total length, start to end
    long long holes = 0;              // drilled hits, repeats included
    std::vector<DrillHit> hits;       // hits written out (not repeats), at most the piece limit
    std::string fileFunction;         // from a "; #@! TF.FileFunction," comment
    bool metric = false;
    // Whether the digits of a coordinate could mean more than one number: some were written
    // without a decimal point while the file declares neither its zero form (LZ, TZ) nor its
    // digit counts (000.000, FILE_FORMAT). The reading then used the common default.
    bool formatUnknown = false;
    int longestDigits = 0;  // the most digits a coordinate was written with
};

// How to read a drill file's coordinates written without a decimal point, when its own header
// does not say (see DrillFile::formatUnknown).
struct DrillDigits {
    int integerDigits = 2;
    int decimalDigits = 4;
    bool trailingOmitted = false;
};

struct DrillError {
    enum class Kind {
        BadNumber,  // a coordinate that is not a number, or beyond any board
        TooLarge,   // more hits or slots than a board has
    } kind;
    size_t offset = 0;
};

// Reads one drill file, keeping at most `slotLimit` slot pieces and hits (else TooLarge).
// `assumed` reads undeclared digits in another form than the default.
std::variant<DrillFile, DrillError> ReadExcellon(std::string_view text,
                                                 size_t slotLimit = kMaxGerberPieces,
                                                 const DrillDigits* assumed = nullptr);

}  // namespace varnock::fab
