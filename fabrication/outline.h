#pragma once
// A board outline from the pieces of path that draw it: closed loops, their lengths and areas,
// and whether the board is a plain rectangle.

#include <vector>

#include "fabrication/gerber.h"

namespace varnock::fab {

struct Loop {
    std::vector<Segment> pieces;  // in path order
    double length = 0;            // total edge length, mm
    double area = 0;              // enclosed area, mm²
    Extent extent;
};

// Chains `pieces` into closed loops, ends meeting within 0.01 mm; pieces that close no loop
// are left out. Loops come largest area first.
std::vector<Loop> ClosedLoops(const std::vector<Segment>& pieces);

// A plain rectangle with square corners: four straight sides, each at a right angle to the
// next.
bool IsPlainRectangle(const Loop& loop);

}  // namespace varnock::fab
