#include "pointgrid.h"

namespace varnock::fab {

PointGrid::PointGrid(const std::vector<Point>& points) : m_points(points) {
    for (Point p : points) {
        m_extent.Add(p);
    }
    m_counts.assign(size_t(kCells + 1) * (kCells + 1), 0);
    for (Point p : points) {
        ++At(ColumnOf(p.x) + 1, RowOf(p.y) + 1);
    }
    // Sums from the first cell: the count of any block of cells is four look-ups. Each row is
    // summed along, then the sums of the rows below are added.
    for (int r = 1; r <= kCells; ++r) {
        std::uint32_t along = 0;
        for (int c = 1; c <= kCells; ++c) {
            along += At(c, r);
            At(c, r) = along;
        }
        for (int c = 1; c <= kCells; ++c) {
            At(c, r) += At(c, r - 1);
        }
    }
}

size_t PointGrid::Count(const Extent& box, double slack) const {
    const double minX = box.minX - slack, maxX = box.maxX + slack;
    const double minY = box.minY - slack, maxY = box.maxY + slack;
    size_t count = 0;
    for (Point p : m_points) {
        count += p.x >= minX && p.x <= maxX && p.y >= minY && p.y <= maxY;
    }
    return count;
}

size_t PointGrid::Bound(const Extent& box, double slack) const {
    if (box.empty || m_points.empty()) {
        return 0;
    }
    const int c0 = ColumnOf(box.minX - slack), c1 = ColumnOf(box.maxX + slack);
    const int r0 = RowOf(box.minY - slack), r1 = RowOf(box.maxY + slack);
    return At(c1 + 1, r1 + 1) - At(c0, r1 + 1) - At(c1 + 1, r0) + At(c0, r0);
}

}  // namespace varnock::fab
