// The picture's paths as SVG path data.

#include "fabrication/svgpaths.h"

#include <numbers>
#include <optional>

#include "fabrication/svgtext.h"

namespace varnock::fab::svg {

// Folds four integers into one 64-bit hash using the FNV-1a offset basis and prime. Each round
// takes one whole 64-bit value rather than one byte. Argument order changes the result, which is
// why StrokePath puts the smaller end first.
std::uint64_t Key(std::int64_t a, std::int64_t b, std::int64_t c, std::int64_t d) {
    std::uint64_t h = 1469598103934665603ULL;
    for (std::int64_t v : {a, b, c, d}) {
        h = (h ^ std::uint64_t(v)) * 1099511628211ULL;
    }
    return h;
}

// Counts one piece per stroke and one per flash, plus every segment of every region contour. An
// empty layer gives 0.
size_t PiecesOf(const Layer& layer) {
    size_t n = layer.strokes.size() + layer.flashes.size();
    for (const auto* region : layer.regions) {
        n += region->size();
    }
    return n;
}

// An arc's path command, its numbers in units of `unit` mm.
void Arc(std::string& d, const Segment& s, double unit) {
    // The radius is measured from the start point to the centre. The end point is not consulted,
    // so if the two ends sit at slightly different distances, the start's distance is used.
    const double r = std::hypot(s.from.x - s.centre.x, s.from.y - s.centre.y);
    // Length(s) over the radius is compared with pi below to pick the large-arc flag. A zero
    // radius gives 0, so no division happens.
    const double sweep = r > 0 ? Length(s) / r : 0;
    // In the board's own coordinates (y up), counter-clockwise is the positive direction.
    const char* flag = s.clockwise ? " 0 " : " 1 ";
    // Writes one SVG elliptical arc with equal radii and no rotation, with every number divided by
    // `unit`; with unit 0.01, a 1.5 mm radius is written as 150.
    const auto command = [&](Point to, bool large) {
        d += 'A';
        Num(d, r / unit);
        d += ' ';
        Num(d, r / unit);
        d += large ? " 0 1" : " 0 0";
        d += flag;
        Num(d, to.x / unit);
        d += ' ';
        Num(d, to.y / unit);
    };
    // Exactly equal unsnapped ends mark a full circle. SVG draws nothing for an arc whose ends
    // coincide, so the circle is split at the start mirrored through the centre, giving two 180
    // degree halves.
    if (s.from.x == s.to.x && s.from.y == s.to.y) {
        // A full circle: two halves.
        command(Point{2 * s.centre.x - s.from.x, 2 * s.centre.y - s.from.y}, false);
        command(s.to, false);
        return;
    }
    // Example: r = 1 and Length 4 give 4, which is above pi, so the large-arc flag is set.
    command(s.to, sweep > std::numbers::pi);
}

std::string StrokePath(const std::vector<const Segment*>& pieces, const Grid& grid, size_t& drawn,
                       bool emit) {
    std::string d;
    // The table is sized for every piece up front, so it rarely has to grow inside the loop.
    KeySet seen(pieces.size());
    if (emit) {
        // Text space is reserved only when emitting; a counting pass (emit false) builds no text
        // at all.
        d.reserve(pieces.size() * 20);
    }
    // Holds the snapped end of the last piece written. It stays empty until then, so the first
    // piece written always opens with M.
    std::optional<std::pair<std::int64_t, std::int64_t>> pen;
    for (const Segment* s : pieces) {
        // Positions are in grid units: with step 0.01, 1.234 mm snaps to llround(123.4) = 123.
        const std::int64_t fx = grid.Snap(s->from.x), fy = grid.Snap(s->from.y);
        const std::int64_t tx = grid.Snap(s->to.x), ty = grid.Snap(s->to.y);
        // A full circle is judged on the exact ends, before snapping, so it is kept even though
        // its snapped ends coincide.
        const bool circle = s->arc && s->from.x == s->to.x && s->from.y == s->to.y;
        // A piece that is not a circle and whose ends land in one cell would draw nothing at this
        // scale, so it is skipped and not counted.
        if (fx == tx && fy == ty && !circle) {
            continue;
        }
        // Either way round, a piece is one key.
        const bool forward = std::pair{fx, fy} <= std::pair{tx, ty};
        const std::uint64_t key = forward ? Key(fx, fy, tx, ty) : Key(tx, ty, fx, fy);
        // A circle's key has its low bit flipped. A key already seen means an identical snapped
        // piece was already taken.
        if (!seen.insert(key ^ (circle ? 1 : 0))) {
            continue;
        }
        // The count is taken before the emit check, so a counting pass and a drawing pass give the
        // same total.
        ++drawn;
        if (!emit) {
            continue;
        }
        // A move is written only when this piece does not start where the pen stands, so chains of
        // touching pieces become one subpath.
        if (!pen || pen->first != fx || pen->second != fy) {
            d += 'M';
            Int(d, fx);
            d += ' ';
            Int(d, fy);
        }
        // Arcs with a radius of one grid step or less are written as straight lines to the snapped
        // end; larger ones go through Arc, scaled to grid units.
        const double r = s->arc ? std::hypot(s->from.x - s->centre.x, s->from.y - s->centre.y) : 0;
        if (s->arc && r > grid.step) {
            Arc(d, *s, grid.step);
        } else {
            d += 'L';
            Int(d, tx);
            d += ' ';
            Int(d, ty);
        }
        // The pen rests on the snapped end even after an arc, whose own end Arc writes unsnapped.
        pen = std::pair{tx, ty};
    }
    return d;
}

std::string LoopPath(const std::vector<Segment>& pieces) {
    constexpr size_t kMostLoopPieces = 4000;
    std::string d;
    // An empty loop gives empty text rather than a lone Z.
    if (pieces.empty()) {
        return d;
    }
    Extent extent;
    for (const Segment& s : pieces) {
        extent.Add(s);
    }
    const bool thin = pieces.size() > kMostLoopPieces;
    // Sets the thinning cell: the larger side over 1000 (that is, 4000 / 4), but never below 0.01
    // mm. For example, a loop 200 mm wide gets 0.2 mm cells.
    const Grid grid{
        std::max(0.01, std::max(extent.Width(), extent.Height()) / double(kMostLoopPieces / 4))};
    // Each of the four extremes is kept once (on a straight side every end is one).
    bool seen[4] = {false, false, false, false};
    // Returns true only the first time a point lies on a side of the extent not met before.
    // Equality is exact, so only ends lying exactly on the extent count.
    const auto extreme = [&](Point p) {
        const bool at[4] = {p.x == extent.minX, p.x == extent.maxX, p.y == extent.minY,
                            p.y == extent.maxY};
        bool first = false;
        for (int k = 0; k < 4; ++k) {
            if (at[k] && !seen[k]) {
                seen[k] = first = true;
            }
        }
        return first;
    };
    // The loop opens at the first piece's start, in mm, and is one subpath. Each piece is
    // therefore drawn from wherever the previous piece ended.
    d += 'M';
    Num(d, pieces.front().from.x);
    d += ' ';
    Num(d, pieces.front().from.y);
    // Starts as the cell of the first start, so a first end in that same cell is dropped unless it
    // is an extreme.
    std::pair<std::int64_t, std::int64_t> last{grid.Snap(pieces.front().from.x),
                                               grid.Snap(pieces.front().from.y)};
    for (const Segment& s : pieces) {
        if (thin) {
            const std::pair cell{grid.Snap(s.to.x), grid.Snap(s.to.y)};
            // An end in the same cell as the last kept end is dropped, unless it touches an extent
            // side met here for the first time.
            if (cell == last && !extreme(s.to)) {
                continue;
            }
            last = cell;
        }
        // Thinned loops draw even arcs as straight lines to their ends. Otherwise arcs are written
        // in mm, using unit 1.
        if (s.arc && !thin) {
            Arc(d, s);
        } else {
            d += 'L';
            Num(d, s.to.x);
            d += ' ';
            Num(d, s.to.y);
        }
    }
    d += 'Z';
    return d;
}

std::string RegionPath(const std::vector<const std::vector<Segment>*>& regions, const Grid& grid,
                       size_t& drawn, bool emit) {
    std::string d;
    for (const auto* region : regions) {
        if (region->empty()) {
            continue;
        }
        // Each contour is built separately and appended only if it keeps at least two ends, so
        // contours that collapse on the grid leave no trace.
        std::string one;
        std::optional<std::pair<std::int64_t, std::int64_t>> last;
        size_t kept = 0;
        for (const Segment& s : *region) {
            const std::int64_t tx = grid.Snap(s.to.x), ty = grid.Snap(s.to.y);
            // An end in the same cell as the previous kept end adds nothing at this scale. The
            // first piece of a contour is always kept.
            if (last && last->first == tx && last->second == ty) {
                continue;
            }
            // In a counting pass this only tracks cells and counts, writing nothing.
            if (!emit) {
                last = std::pair{tx, ty};
                ++kept;
                continue;
            }
            // The contour opens at the snapped start of its first kept piece.
            if (!last) {
                one += 'M';
                Int(one, grid.Snap(s.from.x));
                one += ' ';
                Int(one, grid.Snap(s.from.y));
            }
            one += 'L';
            Int(one, tx);
            one += ' ';
            Int(one, ty);
            last = std::pair{tx, ty};
            ++kept;
        }
        // drawn grows by the number of kept ends in both passes, so the two passes match; for
        // example, a triangle whose three ends fall in distinct cells adds 3.
        if (kept >= 2) {
            if (!emit) {
                drawn += kept;
                continue;
            }
            d += one;
            d += 'Z';
            drawn += kept;
        }
    }
    return d;
}

std::string FlashPath(const std::vector<Point>& flashes, const Grid& grid, double size,
                      size_t& drawn, bool emit) {
    std::string d;
    KeySet seen(flashes.size());
    for (Point p : flashes) {
        const std::int64_t x = grid.Snap(p.x), y = grid.Snap(p.y);
        // Flashes that land in the same cell are drawn and counted once.
        if (!seen.insert(Key(x, y, 0, 0))) {
            continue;
        }
        ++drawn;
        if (!emit) {
            continue;
        }
        // Each flash becomes a horizontal segment size/step grid units long, centred on the flash;
        // for example, size 0.5 and step 0.01 give M x-25 y h50.
        d += 'M';
        Num(d, double(x) - size / grid.step / 2);
        d += ' ';
        Int(d, y);
        d += 'h';
        Num(d, size / grid.step);
    }
    return d;
}

std::string ShapePath(const std::vector<Point>& flashes, const Aperture& aperture, const Grid& grid,
                      size_t& drawn) {
    std::string d;
    KeySet seen(flashes.size());
    // Aperture sizes are converted to grid units so they match the snapped centres.
    const double w = aperture.width / grid.step, h = aperture.height / grid.step;
    for (Point p : flashes) {
        const std::int64_t x = grid.Snap(p.x), y = grid.Snap(p.y);
        if (!seen.insert(Key(x, y, 0, 0))) {
            continue;
        }
        ++drawn;
        switch (aperture.shape) {
            case Aperture::Shape::Circle:
            // An unknown shape is drawn as a circle with the aperture's width as its diameter.
            case Aperture::Shape::Unknown: {
                const double r = w / 2;
                // A circle is drawn as two relative half arcs, from the left edge 2r to the right
                // and then 2r back.
                d += 'M';
                Num(d, double(x) - r);
                d += ' ';
                Int(d, y);
                d += 'a';
                Num(d, r);
                d += ' ';
                Num(d, r);
                d += " 0 1 0 ";
                Num(d, 2 * r);
                d += " 0a";
                Num(d, r);
                d += ' ';
                Num(d, r);
                d += " 0 1 0 ";
                Num(d, -2 * r);
                d += " 0Z";
                break;
            }
            case Aperture::Shape::Rectangle:
                // Starts at the corner of lowest x and y, runs along x, then along y, then back
                // along x, and Z closes the fourth side.
                d += 'M';
                Num(d, double(x) - w / 2);
                d += ' ';
                Num(d, double(y) - h / 2);
                d += 'h';
                Num(d, w);
                d += 'v';
                Num(d, h);
                d += 'h';
                Num(d, -w);
                d += 'Z';
                break;
            case Aperture::Shape::Obround: {
                // Two half circles joined by straight sides along the longer axis.
                const double r = std::min(w, h) / 2;
                const double run = std::max(w, h) - 2 * r;
                const bool wide = w >= h;
                // Example with w = 3 and h = 1: r = 0.5, run = 2, and the shape is wide. It starts
                // at (x - 1, y - 0.5), runs 2 along x, makes a half turn up by 1, runs back 2, and
                // makes a half turn down by 1.
                d += 'M';
                Num(d, double(x) - (wide ? run / 2 : r));
                d += ' ';
                Num(d, double(y) - (wide ? r : -run / 2));
                if (wide) {
                    d += 'h';
                    Num(d, run);
                } else {
                    d += 'v';
                    Num(d, -run);
                }
                d += 'a';
                Num(d, r);
                d += ' ';
                Num(d, r);
                d += " 0 0 1 ";
                Num(d, wide ? 0 : 2 * r);
                d += ' ';
                Num(d, wide ? 2 * r : 0);
                if (wide) {
                    d += 'h';
                    Num(d, -run);
                } else {
                    d += 'v';
                    Num(d, run);
                }
                d += 'a';
                Num(d, r);
                d += ' ';
                Num(d, r);
                d += " 0 0 1 ";
                Num(d, wide ? 0 : -2 * r);
                d += ' ';
                Num(d, wide ? -2 * r : 0);
                d += 'Z';
                break;
            }
            case Aperture::Shape::Polygon: {
                // The vertex count is held to between 3 and 12. Vertices lie on a circle of
                // diameter w, starting at `rotation` degrees; for example, n = 4 with rotation 0
                // puts the first vertex at (x + w/2, y).
                const int n = std::clamp(aperture.vertices, 3, 12);
                for (int k = 0; k < n; ++k) {
                    const double a = (aperture.rotation + 360.0 * k / n) * std::numbers::pi / 180;
                    d += k == 0 ? 'M' : 'L';
                    Num(d, double(x) + w / 2 * std::cos(a));
                    d += ' ';
                    Num(d, double(y) + w / 2 * std::sin(a));
                }
                d += 'Z';
                break;
            }
        }
    }
    return d;
}

std::string HolePath(const std::vector<DrillHit>& hits, const Grid& grid, size_t& drawn) {
    std::string d;
    KeySet seen(hits.size());
    for (const DrillHit& hit : hits) {
        // The radius in mm is half the diameter, or 0.4 when the diameter is 0 or less, then held
        // between 0.05 and 10. For example, a 0.3 mm hit gives 0.15.
        const double r = std::clamp(hit.diameter > 0 ? hit.diameter / 2 : 0.4, 0.05, 10.0);
        const std::int64_t x = grid.Snap(hit.at.x), y = grid.Snap(hit.at.y);
        // Hits merge only when they share a cell and a radius to 0.01 mm, so different drills at
        // one spot are each drawn.
        if (!seen.insert(Key(x, y, std::llround(r * 100), 1))) {
            continue;
        }
        ++drawn;
        d += 'M';
        // Unlike the other paths, holes are written in mm (the snapped cell times the step), not
        // in grid units.
        Num(d, double(x) * grid.step - r);
        d += ' ';
        Num(d, double(y) * grid.step);
        d += 'a';
        Num(d, r);
        d += ' ';
        Num(d, r);
        d += " 0 1 0 ";
        Num(d, 2 * r);
        d += " 0a";
        Num(d, r);
        d += ' ';
        Num(d, r);
        d += " 0 1 0 ";
        Num(d, -2 * r);
        d += " 0Z";
    }
    return d;
}

}  // namespace varnock::fab::svg
