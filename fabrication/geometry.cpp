/*
 * Measures path pieces and bounds them. Length uses Radius and Sweep for arcs. Extent::Add widens
 * a box by a segment's ends and, for arcs, by the axis points the arc passes.
 */
#include "geometry.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace varnock::fab {

namespace {

constexpr double kPi = std::numbers::pi;
constexpr double kTolerance = 1e-6;  // mm

}  // namespace

double Sweep(const Segment& s) {
    const double a0 = std::atan2(s.from.y - s.centre.y, s.from.x - s.centre.x);
    const double a1 = std::atan2(s.to.y - s.centre.y, s.to.x - s.centre.x);
    double sweep = s.clockwise ? a0 - a1 : a1 - a0;
    // A start equal to the end gives a sweep of 0 here, and so a full turn, 2π.
    while (sweep <= kTolerance) {
        sweep += 2 * kPi;
    }
    while (sweep > 2 * kPi + kTolerance) {
        sweep -= 2 * kPi;
    }
    return sweep;
}

double Radius(const Segment& s) {
    return std::hypot(s.from.x - s.centre.x, s.from.y - s.centre.y);
}

double Length(const Segment& s) {
    if (!s.arc) {
        return std::hypot(s.to.x - s.from.x, s.to.y - s.from.y);
    }
    return Radius(s) * Sweep(s);
}

void Extent::Add(const Segment& s) {
    Add(s.from);
    Add(s.to);
    if (!s.arc) {
        return;
    }
    // The points at 0°, 90°, 180° and 270° that the arc passes.
    const double r = Radius(s);
    const double start = std::atan2(s.from.y - s.centre.y, s.from.x - s.centre.x);
    const double sweep = Sweep(s);
    for (int k = 0; k < 4; ++k) {
        const double axis = k * kPi / 2;
        // The angle travelled from the start to this axis in the arc's direction. A
        // counter-clockwise arc from 0° to 90° reaches only the 0° and 90° axes.
        double along = s.clockwise ? start - axis : axis - start;
        while (along < 0) {
            along += 2 * kPi;
        }
        while (along >= 2 * kPi) {
            along -= 2 * kPi;
        }
        if (along <= sweep) {
            Add(Point{s.centre.x + r * std::cos(axis), s.centre.y + r * std::sin(axis)});
        }
    }
}

}  // namespace varnock::fab
