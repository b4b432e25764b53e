#include "outline.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <numbers>
#include <optional>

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

// The same piece drawn twice (the same ends, either way round, and the same arc): the board's
// edge is often drawn again with another aperture.
bool SamePiece(const Segment& a, const Segment& b) {
    const auto same = [](Point p, Point q) { return p.x == q.x && p.y == q.y; };
    if (a.arc != b.arc) {
        return false;
    }
    const bool forward = same(a.from, b.from) && same(a.to, b.to);
    const bool backward = same(a.from, b.to) && same(a.to, b.from);
    if (!a.arc) {
        return forward || backward;
    }
    return same(a.centre, b.centre) &&
           ((forward && a.clockwise == b.clockwise) || (backward && a.clockwise != b.clockwise));
}

// A line's direction: its angle in [0, π) and the unit vector at that angle.
struct Direction {
    double angle, ux, uy;
};

Direction LineDirection(double dx, double dy) {
    double angle = std::atan2(dy, dx);
    if (angle < 0) {
        angle += std::numbers::pi;
    }
    if (angle >= std::numbers::pi) {
        angle -= std::numbers::pi;
    }
    return {angle, std::cos(angle), std::sin(angle)};
}

// Level and upright lines are common in drawings, and their directions depend only on the signs
// of their steps (as the arc tangent's do): those are worked out once.
Direction Along(double dx, double dy) {
    static const Direction level[4] = {LineDirection(1, 0.0), LineDirection(1, -0.0),
                                       LineDirection(-1, 0.0), LineDirection(-1, -0.0)};
    static const Direction upright[2] = {LineDirection(0, 1), LineDirection(0, -1)};
    if (dy == 0 && !std::isnan(dx)) {
        return level[(std::signbit(dx) ? 2 : 0) + (std::signbit(dy) ? 1 : 0)];
    }
    if (dx == 0 && !std::isnan(dy)) {
        return upright[dy < 0 ? 1 : 0];
    }
    return LineDirection(dx, dy);
}

// Straight pieces that lie along a longer one (the edge drawn again in parts, with another
// aperture) add nothing to the outline and would split its loop: they are dropped. Pieces are
// grouped by the line they lie on, then compared as intervals along it.
std::vector<Segment> WithoutCoveredPieces(std::vector<Segment> pieces) {
    struct Span {
        double angle, offset, start, end;
        size_t index;
    };
    std::vector<Span> spans;
    for (size_t k = 0; k < pieces.size(); ++k) {
        const Segment& s = pieces[k];
        const double dx = s.to.x - s.from.x, dy = s.to.y - s.from.y;
        const double length = std::hypot(dx, dy);
        if (s.arc || length == 0) {
            continue;
        }
        const auto [angle, ux, uy] = Along(dx, dy);
        const double offset = s.from.x * uy - s.from.y * ux;
        double a = s.from.x * ux + s.from.y * uy, b = s.to.x * ux + s.to.y * uy;
        if (a > b) {
            std::swap(a, b);
        }
        // Lines within a nanometre and a nanoradian are one line.
        spans.push_back({std::round(angle * 1e9), std::round(offset * 1e6), a, b, k});
    }
    std::sort(spans.begin(), spans.end(), [](const Span& p, const Span& q) {
        if (p.angle != q.angle)
            return p.angle < q.angle;
        if (p.offset != q.offset)
            return p.offset < q.offset;
        if (p.start != q.start)
            return p.start < q.start;
        return p.end > q.end;  // the longer first, so that it covers the shorter
    });
    std::vector<bool> covered(pieces.size(), false);
    constexpr double kSlack = 1e-6;  // mm
    for (size_t k = 0; k < spans.size();) {
        size_t line = k;
        double reach = spans[k].end;
        for (++k; k < spans.size() && spans[k].angle == spans[line].angle &&
                  spans[k].offset == spans[line].offset;
             ++k) {
            if (spans[k].end <= reach + kSlack) {
                covered[spans[k].index] = true;
            } else {
                reach = spans[k].end;
            }
        }
    }
    std::vector<Segment> kept;
    kept.reserve(pieces.size());
    for (size_t k = 0; k < pieces.size(); ++k) {
        if (!covered[k]) {
            kept.push_back(pieces[k]);
        }
    }
    return kept;
}

std::uint64_t ExactKey(Point p) {
    std::uint64_t x = 0, y = 0;
    static_assert(sizeof(double) == sizeof(std::uint64_t));
    const double px = p.x == 0 ? 0.0 : p.x, py = p.y == 0 ? 0.0 : p.y;  // -0 is 0
    std::memcpy(&x, &px, sizeof x);
    std::memcpy(&y, &py, sizeof y);
    return (x * 0x9E3779B97F4A7C15ULL) ^ (y + 0x7F4A7C159E3779B9ULL + (x << 6) + (x >> 2));
}

// Keys to small numbers, in a flat table (linear probing) of numbers, the keys kept by number:
// the indexes below are built once per outline and hold one entry per end.
class KeyNumbers {
public:
    explicit KeyNumbers(size_t most) {
        size_t capacity = 16;
        while (capacity < most + most / 2 + 1) {
            capacity *= 2;
        }
        m_slots.assign(capacity, kNone);
        m_keys.reserve(most);
        m_shift = 64 - std::countr_zero(capacity);
    }

    // The number of `key`, or kNone.
    std::uint32_t Find(std::uint64_t key) const {
        for (size_t k = Home(key);; k = (k + 1) & (m_slots.size() - 1)) {
            const std::uint32_t n = m_slots[k];
            if (n == kNone || m_keys[n] == key) {
                return n;
            }
        }
    }

    // The number of `key`, given the next free number when it has none yet. At most `most`
    // keys are added.
    std::uint32_t Add(std::uint64_t key) {
        for (size_t k = Home(key);; k = (k + 1) & (m_slots.size() - 1)) {
            const std::uint32_t n = m_slots[k];
            if (n == kNone) {
                m_slots[k] = std::uint32_t(m_keys.size());
                m_keys.push_back(key);
                return m_slots[k];
            }
            if (m_keys[n] == key) {
                return n;
            }
        }
    }

    std::uint32_t size() const { return std::uint32_t(m_keys.size()); }

    static constexpr std::uint32_t kNone = UINT32_MAX;

private:
    size_t Home(std::uint64_t key) const {
        return size_t((key * 0x9E3779B97F4A7C15ULL) >> m_shift);
    }

    std::vector<std::uint32_t> m_slots;  // key numbers, or kNone
    std::vector<std::uint64_t> m_keys;   // by number
    int m_shift = 0;
};

// Pieces' ends by key, each key's ends latest piece first (which of several equal continuations
// is taken depends on this order), from which ends are taken out as their pieces are used. A key's
// ends lie side by side; a taken end is skipped through links that are shortened as they are
// followed, so many ends at one point cost no more than a few.
class EndIndex {
public:
    // `keys` holds two keys a piece, in piece order: its start's and its end's.
    explicit EndIndex(const std::vector<std::uint64_t>& keys) : m_numbers(keys.size()) {
        std::vector<std::uint32_t> number(keys.size());
        for (size_t k = 0; k < keys.size(); ++k) {
            number[k] = m_numbers.Add(keys[k]);
        }
        m_first.assign(size_t(m_numbers.size()) + 1, 0);
        for (std::uint32_t n : number) {
            ++m_first[n + 1];
        }
        for (size_t n = 1; n < m_first.size(); ++n) {
            m_first[n] += m_first[n - 1];
        }
        std::vector<std::uint32_t> fill(m_first.begin(), m_first.end() - 1);
        m_pieces.resize(keys.size());
        m_place.resize(keys.size());
        for (size_t k = keys.size(); k-- > 0;) {
            const std::uint32_t at = fill[number[k]]++;
            m_pieces[at] = std::uint32_t(k / 2);
            m_place[k] = at;
        }
        m_skip.resize(keys.size() + 1);
        for (size_t k = 0; k < m_skip.size(); ++k) {
            m_skip[k] = std::uint32_t(k);
        }
    }

    // Calls `visit(piece)` for each end left under `key`, in order, until it returns true.
    template <class Visit>
    void Each(std::uint64_t key, Visit visit) {
        const std::uint32_t n = m_numbers.Find(key);
        if (n == KeyNumbers::kNone) {
            return;
        }
        const std::uint32_t end = m_first[n + 1];
        for (std::uint32_t at = Left(m_first[n]); at < end; at = Left(at + 1)) {
            if (visit(size_t(m_pieces[at]))) {
                return;
            }
        }
    }

    // Takes out both ends of `piece`.
    void Take(size_t piece) {
        m_skip[m_place[2 * piece]] = m_place[2 * piece] + 1;
        m_skip[m_place[2 * piece + 1]] = m_place[2 * piece + 1] + 1;
    }

private:
    // The first end left at or after `at`.
    std::uint32_t Left(std::uint32_t at) {
        while (m_skip[at] != at) {
            m_skip[at] = m_skip[m_skip[at]];
            at = m_skip[at];
        }
        return at;
    }

    KeyNumbers m_numbers;
    std::vector<std::uint32_t> m_first;   // by key number: where its ends begin
    std::vector<std::uint32_t> m_pieces;  // the ends' pieces, grouped by key
    std::vector<std::uint32_t> m_place;   // by end: where it lies in m_pieces
    std::vector<std::uint32_t> m_skip;    // by place: itself, or a later place to look at
};

}  // namespace

std::vector<Loop> ClosedLoops(const std::vector<Segment>& input, const std::atomic<bool>* cancel) {
    // Pieces drawn twice are taken once. Duplicates have identical ends, so they are found
    // through the exact end index in linear time.
    std::vector<Segment> pieces;
    pieces.reserve(input.size());
    {
        // By key: the latest piece kept under it; by piece: the one kept before it under its key.
        KeyNumbers seen(input.size());
        std::vector<std::uint32_t> latest, before;
        latest.reserve(input.size());
        before.reserve(input.size());
        for (const Segment& s : input) {
            const std::uint64_t key = ExactKey(s.from) ^ (ExactKey(s.to) * 3);
            const std::uint64_t reverse = ExactKey(s.to) ^ (ExactKey(s.from) * 3);
            bool duplicate = false;
            for (std::uint64_t k : {key, reverse}) {
                const std::uint32_t n = seen.Find(k);
                for (std::uint32_t at = n == KeyNumbers::kNone ? KeyNumbers::kNone : latest[n];
                     at != KeyNumbers::kNone && !duplicate; at = before[at]) {
                    duplicate = SamePiece(pieces[at], s);
                }
            }
            if (!duplicate) {
                const std::uint32_t n = seen.Add(key);
                if (n == latest.size()) {
                    latest.push_back(KeyNumbers::kNone);
                }
                before.push_back(latest[n]);
                latest[n] = std::uint32_t(pieces.size());
                pieces.push_back(s);
            }
        }
    }

    pieces = WithoutCoveredPieces(std::move(pieces));

    // Each piece's two ends, indexed exactly (consecutive pieces of a path share their end
    // point to the bit) and by grid cell (for ends that only come close). An end is taken out
    // of both indexes when its piece is used.
    std::vector<std::uint64_t> exactKeys(pieces.size() * 2), cellKeys(pieces.size() * 2);
    for (size_t k = 0; k < pieces.size(); ++k) {
        exactKeys[2 * k] = ExactKey(pieces[k].from);
        exactKeys[2 * k + 1] = ExactKey(pieces[k].to);
        cellKeys[2 * k] = Key(Cell(pieces[k].from.x), Cell(pieces[k].from.y));
        cellKeys[2 * k + 1] = Key(Cell(pieces[k].to.x), Cell(pieces[k].to.y));
    }
    EndIndex exact(exactKeys), cells(cellKeys);
    std::vector<bool> used(pieces.size(), false);
    const auto use = [&](size_t k) {
        used[k] = true;
        exact.Take(k);
        cells.Take(k);
    };
    const auto exactly = [](Point a, Point b) { return a.x == b.x && a.y == b.y; };
    // The piece that continues at `at`: one that starts or ends exactly there, else the one
    // with the nearest end within the join distance.
    const auto next = [&](Point at) -> std::optional<size_t> {
        std::optional<size_t> found;
        exact.Each(ExactKey(at), [&](size_t k) {
            if (exactly(pieces[k].from, at) || exactly(pieces[k].to, at)) {
                found = k;
            }
            return found.has_value();
        });
        if (found) {
            return found;
        }
        std::optional<size_t> best;
        double bestDistance = 0;
        const std::int64_t cx = Cell(at.x), cy = Cell(at.y);
        for (std::int64_t dx = -1; dx <= 1; ++dx) {
            for (std::int64_t dy = -1; dy <= 1; ++dy) {
                cells.Each(Key(cx + dx, cy + dy), [&](size_t k) {
                    const Segment& s = pieces[k];
                    for (Point end : {s.from, s.to}) {
                        if (!Near(end, at)) {
                            continue;
                        }
                        const double d = std::hypot(end.x - at.x, end.y - at.y);
                        if (!best || d < bestDistance) {
                            best = k;
                            bestDistance = d;
                        }
                    }
                    return false;
                });
            }
        }
        return best;
    };

    std::vector<Loop> loops;
    for (size_t start = 0; start < pieces.size(); ++start) {
        if (used[start]) {
            continue;
        }
        if (cancel && (start & 0xFFF) == 0 && cancel->load(std::memory_order_relaxed)) {
            return {};
        }
        use(start);
        Loop loop;
        loop.pieces.push_back(pieces[start]);
        const Point origin = pieces[start].from;
        bool closed = exactly(pieces[start].to, origin) && pieces[start].arc;  // a full circle
        while (!closed) {
            const Point at = loop.pieces.back().to;
            // Back at the start: exactly, or, when no piece continues exactly, within the join
            // distance. (Pieces shorter than the join distance must not close a loop early.)
            if (loop.pieces.size() > 1 && exactly(at, origin)) {
                closed = true;
                break;
            }
            const auto found = next(at);
            const bool foundExactly =
                found && (exactly(pieces[*found].from, at) || exactly(pieces[*found].to, at));
            if (loop.pieces.size() > 1 && !foundExactly && Near(at, origin)) {
                closed = true;
                break;
            }
            if (!found) {
                break;
            }
            use(*found);
            const Segment& s = pieces[*found];
            const double toFrom = std::hypot(s.from.x - at.x, s.from.y - at.y);
            const double toTo = std::hypot(s.to.x - at.x, s.to.y - at.y);
            loop.pieces.push_back(toFrom <= toTo ? s : Reversed(s));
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
    // Straight pieces in line with each other are one side, however many steps drew it.
    std::vector<Segment> sides;
    for (const Segment& s : loop.pieces) {
        if (s.arc) {
            return false;
        }
        const double dx = s.to.x - s.from.x, dy = s.to.y - s.from.y;
        if (std::hypot(dx, dy) == 0) {
            continue;
        }
        if (!sides.empty()) {
            Segment& last = sides.back();
            const double lx = last.to.x - last.from.x, ly = last.to.y - last.from.y;
            const double cross = lx * dy - ly * dx;
            if (std::fabs(cross) <= 1e-9 * std::hypot(lx, ly) * std::hypot(dx, dy) &&
                lx * dx + ly * dy > 0) {
                last.to = s.to;
                continue;
            }
        }
        sides.push_back(s);
    }
    // The last side may continue the first.
    if (sides.size() > 4) {
        const Segment& first = sides.front();
        const Segment& last = sides.back();
        const double fx = first.to.x - first.from.x, fy = first.to.y - first.from.y;
        const double lx = last.to.x - last.from.x, ly = last.to.y - last.from.y;
        if (std::fabs(lx * fy - ly * fx) <= 1e-9 * std::hypot(lx, ly) * std::hypot(fx, fy) &&
            lx * fx + ly * fy > 0) {
            sides.front().from = last.from;
            sides.pop_back();
        }
    }
    if (sides.size() != 4) {
        return false;
    }
    for (size_t k = 0; k < 4; ++k) {
        const Segment& a = sides[k];
        const Segment& b = sides[(k + 1) % 4];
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
