#pragma once
// Points counted by cells of a grid over their extent, so that a box that holds too few of
// them is known without looking at each one.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "fabrication/geometry.h"

namespace varnock::fab {

class PointGrid {
public:
    explicit PointGrid(const std::vector<Point>& points);

    // How many points lie in `box` grown by `slack` (one look at each point).
    size_t Count(const Extent& box, double slack) const;

    // At most how many points lie in `box` grown by `slack` (cheap).
    size_t Bound(const Extent& box, double slack) const;

    size_t size() const { return m_points.size(); }

private:
    static constexpr int kCells = 256;

    int Index(double v, double low, double high) const {
        if (!(high > low)) {
            return 0;
        }
        const double cell = (v - low) / (high - low) * kCells;
        return int(std::clamp(cell, 0.0, double(kCells - 1)));
    }
    int ColumnOf(double x) const { return Index(x, m_extent.minX, m_extent.maxX); }
    int RowOf(double y) const { return Index(y, m_extent.minY, m_extent.maxY); }
    std::uint32_t& At(int c, int r) { return m_counts[size_t(r) * (kCells + 1) + size_t(c)]; }
    std::uint32_t At(int c, int r) const { return m_counts[size_t(r) * (kCells + 1) + size_t(c)]; }

    const std::vector<Point>& m_points;
    Extent m_extent;
    std::vector<std::uint32_t> m_counts;  // the points number at most a few million
};

}  // namespace varnock::fab
