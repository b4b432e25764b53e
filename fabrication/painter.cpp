// Gathering what a scan read into the picture's layers, and the grid they are drawn on.

#include "fabrication/painter.h"

#include <algorithm>
#include <cmath>

namespace varnock::fab::svg {

// The order matters: Gather fills the layers, slots, holes and outside-copper marks; FindExtent
// reads those marks and layers to size the view; ChooseGrid then counts every gathered piece
// against `maxPieces`.
Painter::Painter(const BoardSummary& summary, const PictureTexts& texts, size_t maxPieces)
    : m_drawing(*summary.drawing), m_texts(texts) {
    Gather();
    FindExtent();
    ChooseGrid(maxPieces);
}

std::string Painter::Name(std::string_view name) const {
    // With no `fileName` function set, the name is shown exactly as the scan recorded it.
    return m_texts.fileName ? m_texts.fileName(name) : std::string(name);
}

// Each file ends up in exactly one place: set-aside files of any role go to the faint `m_aside`
// layer and the label list; copper, mask and legend files go to their side's layer; files of any
// other role are dropped.
void Painter::Gather() {
    for (const DrawnGerber& g : m_drawing.gerbers) {
        const auto role = FileRole(g.role);
        // This is checked before the role, so a set-aside file of any role, even one with no layer
        // of its own, is drawn faint.
        if (g.setAside) {
            m_listed.push_back(m_texts.setAside + Name(g.file));
            Add(m_aside, g.gerber);
            continue;
        }
        Layer* top = nullptr;
        Layer* bottom = nullptr;
        switch (role) {
            case FileRole::Copper:
                top = &m_top.copper;
                bottom = &m_bottom.copper;
                break;
            case FileRole::Mask:
                top = &m_top.mask;
                bottom = &m_bottom.mask;
                break;
            case FileRole::Legend:
                top = &m_top.legend;
                bottom = &m_bottom.legend;
                break;
            default:
                break;
        }
        if (!top) {
            continue;
        }
        // Outside copper is collected before the side is checked, so copper whose side is neither
        // Top nor Bottom still counts toward the marks, even though no view draws it.
        if (role == FileRole::Copper) {
            CollectOutside(g.gerber);
        }
        if (g.side == LayerSide::Top) {
            Add(*top, g.gerber);
        } else if (g.side == LayerSide::Bottom) {
            Add(*bottom, g.gerber);
        }
    }
    for (const std::string& folder : m_drawing.setAsideFolders) {
        m_listed.push_back(m_texts.setAside + Name(folder));
    }
    for (const DrawnDrill& d : m_drawing.drills) {
        if (d.setAside) {
            m_listed.push_back(m_texts.setAside + Name(d.file));
            continue;
        }
        // A drill whose positions are not known adds neither holes nor slots.
        if (!d.positionsKnown) {
            continue;
        }
        // All hits go to the top view; the bottom view gets a copy at the end of Gather, because a
        // drill goes through both sides.
        m_top.holes.insert(m_top.holes.end(), d.drill.hits.begin(), d.drill.hits.end());
        // Slot pieces that lie on a loop of the drill's edges are not drawn as slots. Each edge
        // piece is keyed in both directions on the fine grid, so a slot piece drawn reversed, or
        // with ends that differ by less than a cell, still matches.
        KeySet edge(64);
        const Grid fine;
        for (const Loop& loop : d.edges) {
            for (const Segment& s : loop.pieces) {
                edge.insert(Key(fine.Snap(s.from.x), fine.Snap(s.from.y), fine.Snap(s.to.x),
                                fine.Snap(s.to.y)));
                edge.insert(Key(fine.Snap(s.to.x), fine.Snap(s.to.y), fine.Snap(s.from.x),
                                fine.Snap(s.from.y)));
            }
        }
        for (const Segment& s : d.drill.slotPieces) {
            if (!edge.contains(Key(fine.Snap(s.from.x), fine.Snap(s.from.y), fine.Snap(s.to.x),
                                   fine.Snap(s.to.y)))) {
                // These pointers point into the drawing the painter refers to, so the summary must
                // outlive the painter.
                m_slots.push_back(&s);
            }
        }
    }
    // Holes drawn in the outline are drills too.
    for (const Loop& hole : m_drawing.holes) {
        // The diameter is twice the distance from the first piece's centre to its start point:
        // from (3, 0) around (0, 0) gives 6. Each hole loop must have at least one piece, because
        // `front()` is called without a check.
        const Segment& s = hole.pieces.front();
        m_top.holes.push_back(
            {s.centre, 2 * std::hypot(s.from.x - s.centre.x, s.from.y - s.centre.y)});
    }
    m_bottom.holes = m_top.holes;
}

// `strokes` and `strokeWidths` are parallel by index, and so are `flashes` and `flashShapes`; the
// drawing code pairs them by position.
void Painter::Add(Layer& layer, const GerberFile& file) {
    // The aperture each stroke and flash was made with, when the reading kept it.
    const auto aperture = [&](const std::vector<std::uint32_t>& used, size_t k) -> const Aperture* {
        // An index past the recorded aperture list, or an aperture number past the file's table,
        // gives null, which callers treat as an unknown aperture.
        return k < used.size() && used[k] < file.apertures.size() ? &file.apertures[used[k]]
                                                                  : nullptr;
    };
    for (size_t k = 0; k < file.draws.size(); ++k) {
        layer.strokes.push_back(&file.draws[k]);
        const Aperture* a = aperture(file.drawApertures, k);
        // A rectangle or obround drawn along a path sweeps about its narrower side.
        layer.strokeWidths.push_back(
            a && a->shape != Aperture::Shape::Unknown ? std::min(a->width, a->height) : 0.0);
    }
    for (const auto& region : file.regions) {
        layer.regions.push_back(&region);
    }
    for (size_t k = 0; k < file.flashes.size(); ++k) {
        layer.flashes.push_back(file.flashes[k]);
        layer.flashShapes.push_back(aperture(file.flashApertures, k));
    }
}

// Copper points outside the board's extent.
void Painter::CollectOutside(const GerberFile& file) {
    // Without a board there is no "outside": no marks are collected, and `m_markGrid` stays at 1
    // mm.
    if (!m_drawing.board) {
        return;
    }
    const Extent& b = m_drawing.board->extent;
    // The mark cell is one thirtieth of the board's longer side, but at least 1 mm. For example, a
    // 100 × 60 mm board gives cells of about 3.33 mm, and a 20 mm board gives 1 mm cells.
    m_markGrid = std::max(1.0, std::max(b.Width(), b.Height()) / 30);
    const auto outside = [&](Point p) {
        // A 0.1 mm tolerance keeps copper that touches the edge from counting as outside.
        return p.x < b.minX - 0.1 || p.x > b.maxX + 0.1 || p.y < b.minY - 0.1 || p.y > b.maxY + 0.1;
    };
    const auto take = [&](Point p) {
        if (!outside(p)) {
            return;
        }
        // Every outside point is counted, but at most `kMostOutsideMarks` of them are kept, one
        // per coarse cell, as the `m_outsideSeen` check decides.
        ++m_outsideCount;
        const Grid coarse{m_markGrid};
        if (m_outside.size() < kMostOutsideMarks &&
            m_outsideSeen.insert(Key(coarse.Snap(p.x), coarse.Snap(p.y), 0, 0))) {
            m_outside.push_back(p);
        }
    };
    for (const Segment& s : file.draws) {
        take(s.from);
        take(s.to);
    }
    for (Point p : file.flashes) {
        take(p);
    }
}

// With a board, the view is the board grown to take in frames and outside marks, then capped at
// `reach`. For a 100 × 60 mm board, reach is 155, so the view extends at most 155 mm beyond each
// edge. Without a board, the view covers the strokes and flashes of the six side layers; regions
// and set-aside pieces are not included.
void Painter::FindExtent() {
    if (m_drawing.board) {
        m_view = m_drawing.board->extent;
        for (const Loop& frame : m_drawing.frames) {
            m_view.Add(Point{frame.extent.minX, frame.extent.minY});
            m_view.Add(Point{frame.extent.maxX, frame.extent.maxY});
        }
        for (Point p : m_outside) {
            m_view.Add(p);
        }
        // Never so far out that the board shrinks to a dot.
        const Extent& b = m_drawing.board->extent;
        const double reach = 1.5 * std::max(b.Width(), b.Height()) + 5;
        m_view.minX = std::max(m_view.minX, b.minX - reach);
        m_view.maxX = std::min(m_view.maxX, b.maxX + reach);
        m_view.minY = std::max(m_view.minY, b.minY - reach);
        m_view.maxY = std::min(m_view.maxY, b.maxY + reach);
    } else {
        for (const Side* side : {&m_top, &m_bottom}) {
            for (const Layer* layer : {&side->copper, &side->mask, &side->legend}) {
                for (const Segment* s : layer->strokes) {
                    m_view.Add(s->from);
                    m_view.Add(s->to);
                }
                for (Point p : layer->flashes) {
                    m_view.Add(p);
                }
            }
        }
    }
    // If nothing was found, the view is the origin, which the padding below turns into a 1.6 mm
    // square.
    if (m_view.empty) {
        m_view.Add(Point{0, 0});
    }
    // Room for the dimensions, and a view of some size even for a single point.
    const double pad = std::max({m_view.Width(), m_view.Height(), 10.0}) * 0.08;
    m_view.minX -= pad;
    m_view.minY -= pad;
    m_view.maxX += pad;
    m_view.maxY += pad;
}

void Painter::ChooseGrid(size_t maxPieces) {
    // Holes count twice because both views draw them. Slots are drawn only in the top view.
    size_t total = m_slots.size() + m_top.holes.size() * 2;
    for (const Layer* layer : {&m_top.copper, &m_top.mask, &m_top.legend, &m_bottom.copper,
                               &m_bottom.mask, &m_bottom.legend, &m_aside}) {
        total += PiecesOf(*layer);
    }
    // Pieces per grid cell shrink with the cell's area: a coarser grid by the square root
    // of the excess, then doubled while the count is still over.
    if (total <= maxPieces) {
        return;  // every piece fits: nothing to count
    }
    m_simplified = true;
    // The first step grows with the square root of the excess: 160 000 pieces against a budget of
    // 40 000 gives 0.01 × √4 = 0.02.
    m_grid.step = std::max(0.01, 0.01 * std::sqrt(double(total) / double(maxPieces)));
    for (int round = 0; round < 12; ++round) {
        size_t drawn = 0;
        for (const Layer* layer : {&m_top.copper, &m_top.mask, &m_top.legend, &m_bottom.copper,
                                   &m_bottom.mask, &m_bottom.legend, &m_aside}) {
            // Each round counts what the builders would draw on the current grid into `drawn`. It
            // stops early once a layer pushes the count past the budget, because that round has
            // already failed.
            StrokePath(layer->strokes, m_grid, drawn, false);
            FlashPath(layer->flashes, m_grid, 0.6, drawn, false);
            RegionPath(layer->regions, m_grid, drawn, false);
            if (drawn > maxPieces) {
                break;
            }
        }
        HolePath(m_top.holes, m_grid, drawn);
        if (drawn <= maxPieces) {
            return;
        }
        m_simplified = true;
        // Pieces left scale about as the inverse of the cell's side.
        m_grid.step *= std::clamp(1.2 * double(drawn) / double(maxPieces), 1.25, 4.0);
    }
}

// Slots as chains of pieces, each continuing where the one before it ended.
void Painter::ChainSlots() {
    // Chains are half-open index ranges into `m_slots`, and only exactly equal end points join two
    // pieces. Because this appends, it runs once per painter; DrawPicture calls it before Draw.
    for (size_t k = 0; k < m_slots.size(); ++k) {
        const bool continues = k > 0 && m_slots[k]->from.x == m_slots[k - 1]->to.x &&
                               m_slots[k]->from.y == m_slots[k - 1]->to.y;
        if (continues) {
            m_slotChains.back().second = k + 1;
        } else {
            m_slotChains.emplace_back(k, k + 1);
        }
    }
}

}  // namespace varnock::fab::svg
