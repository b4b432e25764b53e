#include "outline.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <optional>
#include <unordered_map>

namespace varnock::fab {

namespace {

constexpr double kJoin = 0.01;  // mm: ends closer than this meet

bool Near(Point a, Point b) {
    return std::fabs(a.x - b.x) <= kJoin && std::fabs(a.y - b.y) <= kJoin;
}

std::int64_t Cell(double v) {
    // Far beyond any board, but inside the range of the conversion.
    return std::int64_t(std::floor(std::clamp(v, -1e12, 1e12) / kJoin));
}

std::uint64_t Key(std::int64_t cx, std::int64_t cy) {
    return (std::uint64_t(cx) * 0x9E3779B97F4A7C15ULL) ^ std::uint64_t(cy);
}

Segment Reversed(const Segment& s) {
    Segment r = s;
    r.from = s.to;
    r.to = s.from;
    r.clockwise = !s.clockwise;
    return r;
}

// Points along a piece, its start excluded, for the area.
void Trace(const Segment& s, std::vector<Point>& points) {
    if (!s.arc) {
        points.push_back(s.to);
        return;
    }
    const double r = std::hypot(s.from.x - s.centre.x, s.from.y - s.centre.y);
    const double start = std::atan2(s.from.y - s.centre.y, s.from.x - s.centre.x);
    const double sweep = r > 0 ? Length(s) / r : 0;
    const int steps = std::max(4, int(std::ceil(sweep / (std::numbers::pi / 64))));
    for (int k = 1; k <= steps; ++k) {
        const double a = start + (s.clockwise ? -1 : 1) * sweep * k / steps;
        points.push_back(Point{s.centre.x + r * std::cos(a), s.centre.y + r * std::sin(a)});
    }
}

double Area(const std::vector<Segment>& pieces) {
    std::vector<Point> points{pieces.front().from};
    for (const Segment& s : pieces) {
        Trace(s, points);
    }
    double twice = 0;
    for (size_t k = 0; k + 1 < points.size(); ++k) {
        twice += points[k].x * points[k + 1].y - points[k + 1].x * points[k].y;
    }
    return std::fabs(twice) / 2;
}

}  // namespace

std::vector<Loop> ClosedLoops(const std::vector<Segment>& pieces) {
    // Ends by grid cell, so that joining stays fast for thousands of pieces.
    std::unordered_multimap<std::uint64_t, size_t> ends;
    for (size_t k = 0; k < pieces.size(); ++k) {
        for (Point p : {pieces[k].from, pieces[k].to}) {
            ends.emplace(Key(Cell(p.x), Cell(p.y)), k);
        }
    }
    std::vector<bool> used(pieces.size(), false);
    const auto next = [&](Point at) -> std::optional<size_t> {
        for (std::int64_t dx = -1; dx <= 1; ++dx) {
            for (std::int64_t dy = -1; dy <= 1; ++dy) {
                const auto [first, last] = ends.equal_range(Key(Cell(at.x) + dx, Cell(at.y) + dy));
                for (auto it = first; it != last; ++it) {
                    const Segment& s = pieces[it->second];
                    if (!used[it->second] && (Near(s.from, at) || Near(s.to, at))) {
                        return it->second;
                    }
                }
            }
        }
        return std::nullopt;
    };

    std::vector<Loop> loops;
    for (size_t start = 0; start < pieces.size(); ++start) {
        if (used[start]) {
            continue;
        }
        used[start] = true;
        Loop loop;
        loop.pieces.push_back(pieces[start]);
        const Point origin = pieces[start].from;
        bool closed = Near(pieces[start].to, origin) && pieces[start].arc;  // a full circle
        while (!closed) {
            const Point at = loop.pieces.back().to;
            if (loop.pieces.size() > 1 && Near(at, origin)) {
                closed = true;
                break;
            }
            const auto found = next(at);
            if (!found) {
                break;
            }
            used[*found] = true;
            const Segment& s = pieces[*found];
            loop.pieces.push_back(Near(s.from, at) ? s : Reversed(s));
        }
        if (!closed) {
            continue;
        }
        for (const Segment& s : loop.pieces) {
            loop.length += Length(s);
            loop.extent.Add(s);
        }
        loop.area = Area(loop.pieces);
        loops.push_back(std::move(loop));
    }
    std::sort(loops.begin(), loops.end(),
              [](const Loop& a, const Loop& b) { return a.area > b.area; });
    return loops;
}

bool IsPlainRectangle(const Loop& loop) {
    if (loop.pieces.size() != 4) {
        return false;
    }
    for (size_t k = 0; k < 4; ++k) {
        const Segment& a = loop.pieces[k];
        const Segment& b = loop.pieces[(k + 1) % 4];
        if (a.arc || b.arc) {
            return false;
        }
        const double ax = a.to.x - a.from.x, ay = a.to.y - a.from.y;
        const double bx = b.to.x - b.from.x, by = b.to.y - b.from.y;
        const double la = std::hypot(ax, ay), lb = std::hypot(bx, by);
        if (la < kJoin || lb < kJoin || std::fabs(ax * bx + ay * by) > 1e-6 * la * lb) {
            return false;
        }
    }
    return true;
}

}  // namespace varnock::fab
