#pragma once
// What a scan read, kept for drawing it: each file's paths with the role it was given, the
// loop taken as the board with its cut-outs and drilled circles, the loops set aside around
// it, and the drill files. Filled by the summariser; the picture is drawn from it alone.

#include <optional>
#include <string>
#include <vector>

#include "fabrication/excellon.h"
#include "fabrication/gerber.h"
#include "fabrication/outline.h"

namespace varnock::fab {

enum class LayerSide { None, Top, Bottom, Inner };

struct DrawnGerber {
    std::string file;
    int role = 0;  // a FileRole
    LayerSide side = LayerSide::None;
    bool setAside = false;  // another revision's, an older set's, or a drawing sheet's frame
    GerberFile gerber;
};

struct DrawnDrill {
    std::string file;
    bool setAside = false;
    bool positionsKnown = true;  // false: the digits' format could not be established
    DrillFile drill;
    std::vector<Loop> edges;  // routed loops around the board: its edge, not slots
};

struct BoardDrawing {
    std::vector<DrawnGerber> gerbers;
    std::vector<DrawnDrill> drills;
    std::optional<Loop> board;                 // the loop taken as the board's edge
    std::string boardFile;                     // the file it came from
    std::vector<Loop> cutouts;                 // milled openings counted in the CNC length
    std::vector<Loop> holes;                   // drilled holes drawn in the outline, not milled
    std::vector<Loop> frames;                  // larger loops around the board, set aside
    std::vector<std::string> setAsideFolders;  // another revision's folders
};

}  // namespace varnock::fab
