#pragma once
// A board outline from the pieces of path that draw it: closed loops, their lengths and areas,
// and whether the board is a plain rectangle.

#include <atomic>
#include <vector>

#include "fabrication/geometry.h"

namespace varnock::fab {

struct Loop {
    std::vector<Segment> pieces;  // in path order
    double length = 0;            // total edge length, mm
    double area = 0;              // enclosed area, mm²
    Extent extent;
};

// Chains `pieces` into closed loops: a piece continues where another ends exactly, or else at
// the nearest end within 0.01 mm; a piece drawn twice counts once; pieces that close no loop
// are left out. Loops come largest area first. Near-linear in the number of pieces, however
// many ends share a point. Stops early (with no loops) when `cancel` is set.
std::vector<Loop> ClosedLoops(const std::vector<Segment>& pieces,
                              const std::atomic<bool>* cancel = nullptr);

// A plain rectangle with square corners: four straight sides (each may be drawn in several
// pieces in line), each at a right angle to the next.
bool IsPlainRectangle(const Loop& loop);

}  // namespace varnock::fab
