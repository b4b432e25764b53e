#pragma once
// The picture's paths: pieces, loops, contours, flashes and holes as SVG path data, snapped to
// a grid whose step grows until they fit the picture's budget.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "fabrication/excellon.h"
#include "fabrication/geometry.h"
#include "fabrication/gerber.h"

namespace varnock::fab::svg {

// Keys seen, in a flat table (open addressing): the pictures' dedupes insert one key per piece,
// and a node per key costs more than the drawing itself.
class KeySet {
public:
    explicit KeySet(size_t expected) {
        size_t size = 16;
        while (size < expected * 2) {
            size *= 2;
        }
        m_slots.assign(size, 0);
    }
    // True when `key` was not in the set.
    bool insert(std::uint64_t key) {
        key = key == 0 ? 1 : key;  // 0 marks an empty slot
        if (m_count * 2 >= m_slots.size()) {
            Grow();
        }
        size_t at = size_t(Mix(key)) & (m_slots.size() - 1);
        while (m_slots[at] != 0) {
            if (m_slots[at] == key) {
                return false;
            }
            at = (at + 1) & (m_slots.size() - 1);
        }
        m_slots[at] = key;
        ++m_count;
        return true;
    }
    bool contains(std::uint64_t key) const {
        key = key == 0 ? 1 : key;
        size_t at = size_t(Mix(key)) & (m_slots.size() - 1);
        while (m_slots[at] != 0) {
            if (m_slots[at] == key) {
                return true;
            }
            at = (at + 1) & (m_slots.size() - 1);
        }
        return false;
    }

private:
    static std::uint64_t Mix(std::uint64_t k) {
        k ^= k >> 33;
        k *= 0xff51afd7ed558ccdULL;
        k ^= k >> 33;
        return k;
    }
    void Grow() {
        std::vector<std::uint64_t> old = std::move(m_slots);
        m_slots.assign(old.size() * 2, 0);
        m_count = 0;
        for (std::uint64_t key : old) {
            if (key != 0) {
                insert(key);
            }
        }
    }
    std::vector<std::uint64_t> m_slots;
    size_t m_count = 0;
};

struct Grid {
    double step = 0.01;
    std::int64_t Snap(double v) const {
        return std::int64_t(std::llround(std::clamp(v, -1e9, 1e9) / step));
    }
};

std::uint64_t Key(std::int64_t a, std::int64_t b, std::int64_t c, std::int64_t d);

// What goes into one view: pieces of path drawn as strokes, closed contours filled, flashes.
struct Layer {
    std::vector<const Segment*> strokes;
    std::vector<double> strokeWidths;  // mm, one for each stroke; 0: its aperture's unknown
    std::vector<const std::vector<Segment>*> regions;
    std::vector<Point> flashes;
    std::vector<const Aperture*> flashShapes;  // one for each flash
};

size_t PiecesOf(const Layer& layer);

// An arc's path command, its numbers in units of `unit` mm.
void Arc(std::string& d, const Segment& s, double unit = 1);

// Pieces as path data in units of the grid's step (drawn under a scale(step) transform), each
// snapped to the grid; pieces that vanish or repeat on it are left out. Counts what it draws
// into `drawn`.
std::string StrokePath(const std::vector<const Segment*>& pieces, const Grid& grid, size_t& drawn,
                       bool emit = true);

// A closed loop in mm. A loop of more pieces than kMostLoopPieces is thinned: a piece's end is
// kept only when it leaves the cell of the last end kept (cells of 1/kMostLoopPieces of the
// loop's size) or is one of the loop's extremes, so that its extent stays exact.
std::string LoopPath(const std::vector<Segment>& pieces);

// Closed contours, filled.
std::string RegionPath(const std::vector<const std::vector<Segment>*>& regions, const Grid& grid,
                       size_t& drawn, bool emit = true);

// Flashes as short strokes `size` mm long.
std::string FlashPath(const std::vector<Point>& flashes, const Grid& grid, double size,
                      size_t& drawn, bool emit = true);

// Flashes of one aperture as filled shapes of its size: circles, rectangles, obrounds and
// regular polygons (`aperture` of a known shape and a width above 0).
std::string ShapePath(const std::vector<Point>& flashes, const Aperture& aperture, const Grid& grid,
                      size_t& drawn);

// Drill hits as filled circles of their diameter.
std::string HolePath(const std::vector<DrillHit>& hits, const Grid& grid, size_t& drawn);

}  // namespace varnock::fab::svg
