// One view of the board, and the dimensions, numbers and labels over the top view.

#include "fabrication/painter.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <tuple>

#include "fabrication/svgtext.h"

namespace varnock::fab::svg {

// Draws in this order, so that later items cover earlier ones: the caption, the view's background,
// the board's mask with its cut-outs open, copper, mask openings, legend and drills; in the top
// view only, set-aside pieces, frames, cut-outs and slots; then the outline and the outside-copper
// boxes. The labels come last, outside the transform.
void Painter::View(std::string& out, bool top, double x, double y) {
    const Side& side = top ? m_top : m_bottom;
    const std::string suffix = top ? "top" : "bottom";
    // Caption.
    out += "<text x=\"";
    Num(out, x);
    out += "\" y=\"";
    Num(out, y - m_font * 0.8);
    out += "\" font-size=\"";
    Num(out, m_font * 1.2);
    out += "\" fill=\"";
    out += kInk;
    out += "\">" + Escape(top ? m_texts.top : m_texts.bottom) + "</text>\n";
    // The board's coordinates: y up; the bottom seen from below, left and right swapped.
    // Nothing is drawn beyond the view (pieces set aside far outside it are left out), so
    // no clipping is needed, which not every renderer supports.
    out += "<rect x=\"";
    Num(out, x);
    out += "\" y=\"";
    Num(out, y);
    out += "\" width=\"";
    Num(out, m_view.Width());
    out += "\" height=\"";
    Num(out, m_view.Height());
    out += "\" fill=\"";
    out += kViewBackground;
    out += "\"/>\n<g>\n";
    out += "<g id=\"" + suffix + "-view\" transform=\"translate(";
    // The top view maps board (px, py) to (x + px − minX, y + maxY − py), so minX sits at the
    // left. The bottom view mirrors x as x + maxX − px: with a view from 0 to 100 and x = 10, px =
    // 100 lands at 10.
    Num(out, top ? x - m_view.minX : x + m_view.maxX);
    out += ' ';
    Num(out, y + m_view.maxY);
    out += top ? ") scale(1,-1)\">\n" : ") scale(-1,-1)\">\n";
    size_t drawn = 0;
    const std::string board = m_drawing.board ? LoopPath(m_drawing.board->pieces) : "";
    std::string openings;
    for (const Loop& cutout : m_drawing.cutouts) {
        openings += LoopPath(cutout.pieces);
    }
    if (!board.empty()) {
        // The even-odd rule makes each cut-out loop punch a hole in the mask fill.
        PathElement(out, {}, board + openings,
                    "fill=\"" + std::string(kMask) + "\" fill-rule=\"evenodd\"");
    }
    // Paths are built in grid units under `scale(step)`, so every width is divided by the step: a
    // 0.25 mm stroke on a 0.05 grid is written as 5.
    const auto layer = [&](const Layer& l, std::string_view id, std::string_view colour,
                           double width, double flash) {
        std::string group = "<g";
        if (!id.empty()) {
            group += " id=\"" + std::string(id) + "\"";
        }
        out += group + " transform=\"scale(" + Num(m_grid.step) + ")\">\n";
        PathElement(out, {}, RegionPath(l.regions, m_grid, drawn),
                    "fill=\"" + std::string(colour) + "\"");
        // Strokes as wide as their apertures, one path for each width; those made with an
        // aperture of unknown size `width` wide.
        std::map<double, std::vector<const Segment*>> byWidth;
        for (size_t k = 0; k < l.strokes.size(); ++k) {
            const double known = k < l.strokeWidths.size() ? l.strokeWidths[k] : 0;
            // Widths are grouped by exact value, and strokes of unknown width join the layer's
            // default width.
            byWidth[known > 0 ? known : width].push_back(l.strokes[k]);
        }
        for (const auto& [strokeWidth, strokes] : byWidth) {
            PathElement(out, {}, StrokePath(strokes, m_grid, drawn),
                        "fill=\"none\" stroke=\"" + std::string(colour) + "\" stroke-width=\"" +
                            Num(strokeWidth / m_grid.step) +
                            "\" stroke-linecap=\"round\" stroke-linejoin=\"round\"");
        }
        // Flashes in their apertures' shapes, one path for each aperture; those of a macro or
        // an unknown aperture as short marks `flash` long.
        using Shape = std::tuple<int, double, double, int, double>;
        std::map<Shape, std::pair<const Aperture*, std::vector<Point>>> byShape;
        std::vector<Point> marks;
        for (size_t k = 0; k < l.flashes.size(); ++k) {
            const Aperture* a = k < l.flashShapes.size() ? l.flashShapes[k] : nullptr;
            // A flash becomes a mark when its aperture is missing or unknown, when its width is
            // not positive (NaN included), or when a shape other than a circle or polygon has no
            // positive height.
            if (!a || a->shape == Aperture::Shape::Unknown || !(a->width > 0) ||
                (a->shape != Aperture::Shape::Circle && a->shape != Aperture::Shape::Polygon &&
                 !(a->height > 0))) {
                marks.push_back(l.flashes[k]);
                continue;
            }
            auto& group =
                byShape[Shape{int(a->shape), a->width, a->height, a->vertices, a->rotation}];
            group.first = a;
            group.second.push_back(l.flashes[k]);
        }
        for (const auto& [shape, group] : byShape) {
            PathElement(out, {}, ShapePath(group.second, *group.first, m_grid, drawn),
                        "fill=\"" + std::string(colour) + "\"");
        }
        PathElement(out, {}, FlashPath(marks, m_grid, flash, drawn),
                    "fill=\"none\" stroke=\"" + std::string(colour) + "\" stroke-width=\"" +
                        Num(flash / m_grid.step) + "\"");
        out += "</g>\n";
    };
    // Mask openings paint over copper, and the legend paints over both. Only the copper group
    // carries an id.
    layer(side.copper, top ? picture_id::kCopperTop : picture_id::kCopperBottom, kCopperUnder, 0.25,
          0.6);
    layer(side.mask, {}, kOpening, 0.3, 0.7);
    layer(side.legend, {}, kLegend, 0.15, 0.3);
    const std::string drills = HolePath(side.holes, m_grid, drawn);
    if (!drills.empty()) {
        // The drills id is given only in the top view, so it appears once in the document.
        out += "<g" + (top ? " id=\"" + std::string(picture_id::kDrills) + "\"" : "") + ">\n";
        PathElement(out, {}, drills, "fill=\"" + std::string(kDrill) + "\"");
        out += "</g>\n";
    }
    const double edge = std::max(m_font * 0.12, 0.2);
    if (top) {
        out += "<g id=\"" + std::string(picture_id::kSetAside) + "\" opacity=\"0.45\">\n";
        std::vector<const Segment*> aside;
        for (const Segment* s : m_aside.strokes) {
            // Only set-aside strokes with both ends inside the view are drawn, because the view
            // does not clip.
            if (Within(s->from) && Within(s->to)) {
                aside.push_back(s);
            }
        }
        out += "<g transform=\"scale(" + Num(m_grid.step) + ")\">\n";
        PathElement(out, {}, StrokePath(aside, m_grid, drawn),
                    "fill=\"none\" stroke=\"" + std::string(kFaint) + "\" stroke-width=\"" +
                        Num(edge * 0.6 / m_grid.step) + "\" stroke-dasharray=\"" +
                        Num(edge * 4 / m_grid.step) + "\"");
        out += "</g>\n";
        out += "</g>\n<g id=\"" + std::string(picture_id::kFrames) + "\" opacity=\"0.6\">\n";
        // Frames beyond `kMostLabels`, or not wholly in view, are skipped. Each frame id keeps its
        // index in the list, so the ids match Labels even when some frames are skipped.
        for (size_t k = 0; k < m_drawing.frames.size() && k < kMostLabels; ++k) {
            if (!Within(m_drawing.frames[k].extent)) {
                continue;
            }
            PathElement(out, "frame-" + std::to_string(k + 1), LoopPath(m_drawing.frames[k].pieces),
                        "fill=\"none\" stroke=\"" + std::string(kFaint) + "\" stroke-width=\"" +
                            Num(edge) + "\" stroke-dasharray=\"" + Num(edge * 5) + "\"");
        }
        out += "</g>\n<g id=\"" + std::string(picture_id::kCutouts) + "\">\n";
        for (size_t k = 0; k < m_drawing.cutouts.size(); ++k) {
            PathElement(out, "cutout-" + std::to_string(k + 1),
                        LoopPath(m_drawing.cutouts[k].pieces),
                        "fill=\"none\" stroke=\"" + std::string(kCutout) + "\" stroke-width=\"" +
                            Num(edge * 1.5) + "\"");
        }
        out += "</g>\n<g id=\"" + std::string(picture_id::kSlots) + "\">\n";
        for (size_t k = 0; k < m_slotChains.size(); ++k) {
            std::vector<const Segment*> chain(m_slots.begin() + long(m_slotChains[k].first),
                                              m_slots.begin() + long(m_slotChains[k].second));
            // Slot pieces are not counted against the piece budget.
            size_t unused = 0;
            // In hundredths of a millimetre, under their own scale.
            out += "<g transform=\"scale(0.01)\">\n";
            PathElement(out, "slot-" + std::to_string(k + 1), StrokePath(chain, Grid{}, unused),
                        "fill=\"none\" stroke=\"" + std::string(kSlot) + "\" stroke-width=\"" +
                            Num(std::max(edge * 2, 0.6) * 100) + "\" stroke-linecap=\"round\"");
            out += "</g>\n";
        }
        out += "</g>\n";
    }
    // The outline is drawn after everything else so that it stays on top in both views. With no
    // board, its path is empty.
    PathElement(out, top ? picture_id::kOutlineTop : picture_id::kOutlineBottom, board,
                "fill=\"none\" stroke=\"" + std::string(kEdge) + "\" stroke-width=\"" +
                    Num(edge * 2) + "\" stroke-linejoin=\"round\"");
    if (top && !m_outside.empty()) {
        // One dashed box around each cluster of the copper outside the board.
        std::vector<Extent> boxes;
        // Clusters use cells eight times the mark cell. The linear search is bounded because there
        // are at most `kMostOutsideMarks` marks.
        const Grid cluster{std::max(m_markGrid * 8, 1.0)};
        std::vector<std::uint64_t> keys;
        for (Point p : m_outside) {
            const std::uint64_t key = Key(cluster.Snap(p.x), cluster.Snap(p.y), 0, 0);
            const auto at = std::find(keys.begin(), keys.end(), key);
            if (at == keys.end()) {
                keys.push_back(key);
                boxes.emplace_back();
                boxes.back().Add(p);
            } else {
                boxes[size_t(at - keys.begin())].Add(p);
            }
        }
        // Each box is its points' extent, grown by 0.4 font sizes, so that a single point still
        // gets a visible box.
        const double pad = m_font * 0.4;
        std::string d;
        for (const Extent& box : boxes) {
            d += 'M';
            Num(d, box.minX - pad);
            d += ' ';
            Num(d, box.minY - pad);
            d += 'H';
            Num(d, box.maxX + pad);
            d += 'V';
            Num(d, box.maxY + pad);
            d += 'H';
            Num(d, box.minX - pad);
            d += 'Z';
        }
        PathElement(out, picture_id::kOutsideCopper, d,
                    "fill=\"none\" stroke=\"" + std::string(kWarn) + "\" stroke-width=\"" +
                        Num(edge) + "\" stroke-dasharray=\"" + Num(edge * 3) + "\"");
    }
    out += "</g>\n</g>\n";
    if (top) {
        // The origin passed here is the same one the top view's transform uses, so OnScreen lands
        // text on the drawn board.
        Labels(out, x - m_view.minX, y + m_view.maxY);
    }
}

void Painter::Text(std::string& out, Point at, const std::string& text, std::string_view colour,
                   std::string_view anchor, double scale) const {
    out += "<text x=\"";
    Num(out, at.x);
    out += "\" y=\"";
    Num(out, at.y);
    out += "\" font-size=\"";
    Num(out, m_font * scale);
    // A label inside a stroked group (the dimensions) would take the group's stroke, wider
    // than the letters' own strokes at this size: texts are filled only.
    out += "\" stroke=\"none\" fill=\"";
    out += colour;
    out += "\" text-anchor=\"";
    out += anchor;
    out += "\">" + Escape(text) + "</text>\n";
}

// Dimensions, numbers and labels over the top view (in screen coordinates, so that the
// text is upright).
void Painter::Labels(std::string& out, double ox, double oy) {
    if (m_drawing.board) {
        const Extent& b = m_drawing.board->extent;
        // The length always labels the longer side. For a 50 × 80 board, the horizontal dimension
        // gets the width id and word with 50, and the vertical one gets the length with 80.
        const bool wide = b.Width() >= b.Height();
        const double gap = m_font * 0.9;
        const Point bl = OnScreen(Point{b.minX, b.minY}, ox, oy);
        const Point tr = OnScreen(Point{b.maxX, b.maxY}, ox, oy);
        const auto dimension = [&](std::string_view id, bool horizontal, double value,
                                   const std::string& word) {
            out += "<g id=\"" + std::string(id) + "\" stroke=\"";
            out += kDimension;
            out += "\">\n";
            std::string d;
            if (horizontal) {
                // Screen y grows downward, so this line is one gap below the board. The extension
                // lines run from the board's edge to 0.4 gap past it.
                const double y = bl.y + gap;
                d += "M" + Num(bl.x) + " " + Num(bl.y) + "V" + Num(y + gap * 0.4);
                d += "M" + Num(tr.x) + " " + Num(bl.y) + "V" + Num(y + gap * 0.4);
                d += "M" + Num(bl.x) + " " + Num(y) + "H" + Num(tr.x);
            } else {
                const double x = tr.x + gap;
                d += "M" + Num(tr.x) + " " + Num(tr.y) + "H" + Num(x + gap * 0.4);
                d += "M" + Num(tr.x) + " " + Num(bl.y) + "H" + Num(x + gap * 0.4);
                d += "M" + Num(x) + " " + Num(tr.y) + "V" + Num(bl.y);
            }
            PathElement(
                out, {}, d,
                "fill=\"none\" stroke-width=\"" + Num(std::max(m_font * 0.06, 0.05)) + "\"");
            const std::string text = word + " " + Num(value) + " mm";
            if (horizontal) {
                Text(out, Point{(bl.x + tr.x) / 2, bl.y + gap * 2.2}, text, kDimension, "middle");
            } else {
                // The vertical label is rotated about a point 1.5 gaps right of the board, level
                // with its middle, so it reads along the dimension line.
                out += "<g transform=\"translate(" + Num(tr.x + gap * 1.5) + " " +
                       Num((bl.y + tr.y) / 2) + ") rotate(90)\">\n";
                Text(out, Point{0, 0}, text, kDimension, "middle");
                out += "</g>\n";
            }
            out += "</g>\n";
        };
        dimension(wide ? picture_id::kLength : picture_id::kWidth, true, b.Width(),
                  wide ? m_texts.length : m_texts.width);
        dimension(wide ? picture_id::kWidth : picture_id::kLength, false, b.Height(),
                  wide ? m_texts.width : m_texts.length);
    }
    // Each cut-out's number sits at the centre of its extent. Numbers match the `cutout-k` ids,
    // capped at `kMostLabels`.
    for (size_t k = 0; k < m_drawing.cutouts.size() && k < kMostLabels; ++k) {
        const Extent& e = m_drawing.cutouts[k].extent;
        Text(out, OnScreen(Point{(e.minX + e.maxX) / 2, (e.minY + e.maxY) / 2}, ox, oy),
             m_texts.cutout + " " + std::to_string(k + 1), kCutout, "middle", 0.8);
    }
    for (size_t k = 0; k < m_slotChains.size() && k < kMostLabels; ++k) {
        // Each slot's number starts at the first point of its chain.
        const Segment& first = *m_slots[m_slotChains[k].first];
        Text(out, OnScreen(first.from, ox, oy), m_texts.slot + " " + std::to_string(k + 1), kSlot,
             "start", 0.8);
    }
    for (size_t k = 0; k < m_drawing.frames.size() && k < kMostLabels; ++k) {
        const Extent& e = m_drawing.frames[k].extent;
        if (!Within(e)) {
            continue;
        }
        Point at = OnScreen(Point{e.minX, e.maxY}, ox, oy);
        // Each label goes at the frame's top-left corner, held inside the view's left and top
        // edges, then moved down one font size so that it sits within the view.
        at.x = std::max(at.x, ox + m_view.minX);
        at.y = std::max(at.y, oy - m_view.maxY) + m_font;
        Text(out, at, m_texts.frame, kFaint, "start", 0.8);
    }
    if (!m_outside.empty()) {
        Point first = m_outside.front();
        for (Point p : m_outside) {
            // The label goes just above the highest mark. Its number counts every outside point,
            // not only the marks kept.
            first = p.y > first.y ? p : first;
        }
        first.y += m_font * 0.6;
        Text(out, OnScreen(first, ox, oy),
             m_texts.outsideCopper + " " + std::to_string(m_outsideCount), kWarn, "start", 0.8);
    }
}

}  // namespace varnock::fab::svg
