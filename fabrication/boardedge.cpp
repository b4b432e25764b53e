// The board's edge: the loop of an outline, mechanical layer or drawing that holds the copper,
// its cut-outs, drilled circles and frames; else the copper's extent, reported and not filled.

#include "fabrication/summariser.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace varnock::fab::scan {

using namespace roles;

namespace {

constexpr double kCover = 0.1;  // mm: copper centre lines may touch the outline
constexpr double kLeastAreaRatio = 0.4;
constexpr double kMostAreaRatio = 2.0;
constexpr double kLeastCoveredShare = 0.9;
constexpr double kNarrowestCutout = 0.5;  // mm: no router bit mills a narrower opening
// mm: a circle in the outline no wider than this, with no drill positions to match it
// against, is taken as a drilled hole (mounting holes for M6 screws are 6.4 mm).
constexpr double kLargestDrilledHole = 6.5;
// Loops whose points are counted one by one, at most, in one file: the grid rules out the
// rest, and a file with more candidates than this is no board's outline.
constexpr size_t kMostCandidateLoops = 64;

std::vector<Segment> PathPieces(const GerberFile& file) {
    size_t count = file.draws.size();
    for (const auto& region : file.regions) {
        count += region.size();
    }
    std::vector<Segment> pieces;
    pieces.reserve(count);
    pieces.insert(pieces.end(), file.draws.begin(), file.draws.end());
    for (const auto& region : file.regions) {
        pieces.insert(pieces.end(), region.begin(), region.end());
    }
    return pieces;
}

BoardSize SizeOf(const Extent& extent) {
    const double w = extent.Width(), h = extent.Height();
    return {std::max(w, h), std::min(w, h)};
}

}  // namespace

Extent Summariser::CopperExtent(std::vector<std::string>& files) const {
    Extent extent;
    for (const Read* each : m_files) {
        const Read& read = *each;
        if (read.gerber && read.report.role == FileRole::Copper && !read.gerber->extent.empty) {
            extent.Add(Point{read.gerber->extent.minX, read.gerber->extent.minY});
            extent.Add(Point{read.gerber->extent.maxX, read.gerber->extent.maxY});
            files.push_back(read.input->name);
        }
    }
    return extent;
}

// An outline file. Its board is the innermost closed loop that holds the copper (a frame,
// a panel's border or a title block around it is set aside with a warning); loops inside
// the board are cut-outs. Without copper to hold, the largest loop is the board.
bool Summariser::TakeOutline(const Read& read, Rule rule, const PointGrid& copper) {
    const std::vector<Segment> pieces = PathPieces(*read.gerber);
    if (pieces.empty()) {
        return false;
    }
    const std::vector<Loop> loops = ClosedLoops(pieces, m_cancel);
    if (loops.empty()) {
        Extent extent;
        for (const Segment& piece : pieces) {
            extent.Add(piece);
        }
        // A file named as the outline gives the board's extent even with a gap in it.
        m_summary.size = Found<BoardSize>{SizeOf(extent), {read.input->name, rule}};
        m_summary.warnings.push_back({Warning::Kind::OpenOutline, read.input->name, 0, {}, {}});
        return true;
    }
    size_t board = 0;
    if (copper.size() > 0) {
        // Smallest first: the first loop that holds the copper is the innermost.
        std::optional<size_t> holding;
        size_t looked = 0;
        for (size_t k = loops.size(); k-- > 0 && looked < kMostCandidateLoops;) {
            if (Holds(loops[k], copper)) {
                holding = k;
                break;
            }
            looked += copper.Bound(loops[k].extent, kCover) >= Needed(copper);
        }
        if (!holding) {
            m_summary.warnings.push_back(
                {Warning::Kind::OutlineTooSmall, read.input->name, 0, {}, {}});
            return true;
        }
        board = *holding;
        for (size_t k = 0; k < board; ++k) {
            if (Covers(loops[k].extent, loops[board].extent, kCover)) {
                m_summary.warnings.push_back({Warning::Kind::Frame, read.input->name, 0, {}, {}});
                break;
            }
        }
    }
    TakeLoop(loops, board, read, rule, true);
    return true;
}

size_t Summariser::Needed(const PointGrid& copper) {
    return size_t(std::ceil(kLeastCoveredShare * double(copper.size())));
}

// Whether `loop` holds nearly all of the copper (labels outside a board are common).
bool Summariser::Holds(const Loop& loop, const PointGrid& copper) {
    const size_t needed = Needed(copper);
    return copper.Bound(loop.extent, kCover) >= needed &&
           copper.Count(loop.extent, kCover) >= needed;
}

void Summariser::TakeLoop(const std::vector<Loop>& loops, size_t outer, const Read& read, Rule rule,
                          bool withCutouts) {
    const Loop& board = loops[outer];
    OutlineShape shape{IsPlainRectangle(board), 0, 0};
    if (!shape.plainRectangle) {
        shape.cncLength = board.length;
    }
    m_drawing.board = board;
    m_drawing.boardFile = read.input->name;
    m_drawing.cutouts.clear();
    m_drawing.holes.clear();
    m_drawing.frames.clear();
    for (size_t k = 0; k < outer; ++k) {
        if (Covers(loops[k].extent, board.extent, kCover)) {
            m_drawing.frames.push_back(loops[k]);
        }
    }
    if (withCutouts) {
        for (size_t k = outer + 1; k < loops.size(); ++k) {
            // A loop narrower than any router bit is a drawing's artefact, not a cut-out.
            if (loops[k].area < board.area && Covers(board.extent, loops[k].extent, 0) &&
                loops[k].extent.Width() >= kNarrowestCutout &&
                loops[k].extent.Height() >= kNarrowestCutout) {
                // Some tools draw every drilled hole's circle beside the edge: drilled,
                // not milled.
                if (IsDrilledCircle(loops[k])) {
                    m_drawing.holes.push_back(loops[k]);
                    continue;
                }
                shape.cncLength += loops[k].length;
                ++shape.cutouts;
                m_drawing.cutouts.push_back(loops[k]);
            }
        }
        if (!m_drawing.holes.empty()) {
            m_summary.warnings.push_back({Warning::Kind::DrilledCircles,
                                          read.input->name,
                                          double(m_drawing.holes.size()),
                                          {},
                                          {}});
        }
        // Milled cut-outs are routing: the board is no plain rectangle to the maker.
        if (shape.cutouts > 0) {
            shape.plainRectangle = false;
        }
    }
    const Source source{read.input->name, rule};
    m_summary.size = Found<BoardSize>{SizeOf(board.extent), source};
    m_summary.shape = Found<OutlineShape>{shape, source};
}

// A circle (arcs about one centre, of one radius, all the way round) that a drill hit
// matches in place and size; without drill positions to match, one small enough to be
// drilled.
bool Summariser::IsDrilledCircle(const Loop& loop) const {
    const Segment& first = loop.pieces.front();
    const Point centre = first.centre;
    const double radius = std::hypot(first.from.x - centre.x, first.from.y - centre.y);
    double sweep = 0;
    for (const Segment& piece : loop.pieces) {
        if (!piece.arc || std::fabs(piece.centre.x - centre.x) > 0.01 ||
            std::fabs(piece.centre.y - centre.y) > 0.01 ||
            std::fabs(std::hypot(piece.from.x - centre.x, piece.from.y - centre.y) - radius) >
                0.01) {
            return false;
        }
        sweep += radius > 0 ? Length(piece) / radius : 0;
    }
    if (radius <= 0 || std::fabs(sweep - 2 * std::numbers::pi) > 0.01) {
        return false;
    }
    bool anyHits = false;
    for (const Read* read : m_files) {
        if (!read->drill || !read->positionsKnown) {
            continue;
        }
        for (const DrillHit& hit : read->drill->hits) {
            anyHits = true;
            const double slack = std::max(0.05, 0.05 * 2 * radius);
            if (std::fabs(hit.at.x - centre.x) <= slack &&
                std::fabs(hit.at.y - centre.y) <= slack &&
                (hit.diameter == 0 ||
                 std::fabs(hit.diameter - 2 * radius) <= std::max(0.15, 0.1 * hit.diameter))) {
                return true;
            }
        }
    }
    return !anyHits && 2 * radius <= kLargestDrilledHole;
}

// A mechanical layer or drawing: the largest loop that covers the copper and is near its
// area. Title blocks and frames are larger; text and symbols are smaller. Copper layers
// often carry a label or layer name outside the board, so "covers" asks for nearly all of
// the copper, not every stroke of it.
bool Summariser::TakeCoveringLoop(const Read& read, Rule rule, const PointGrid& copper) {
    const std::vector<Loop> loops = ClosedLoops(PathPieces(*read.gerber), m_cancel);
    const size_t needed = Needed(copper);
    size_t looked = 0;
    std::optional<size_t> board;
    bool framed = false;
    for (size_t k = 0; k < loops.size() && looked < kMostCandidateLoops; ++k) {
        // Most loops (text, symbols) hold too few copper points to be worth counting.
        if (copper.Bound(loops[k].extent, kCover) < needed) {
            continue;
        }
        ++looked;
        const double area = CoveredArea(loops[k].extent);
        const size_t count = copper.Count(loops[k].extent, kCover);
        const double ratio = area > 0 ? loops[k].area / area : 0;
        if (count >= needed && ratio >= kLeastAreaRatio && ratio <= kMostAreaRatio) {
            // Loops come largest first: a later one that holds the copper lies inside the
            // earlier (a frame or a ring of tabs around the board).
            framed = framed || board.has_value();
            board = k;
        }
    }
    if (!board) {
        return false;
    }
    if (framed) {
        m_summary.warnings.push_back({Warning::Kind::Frame, read.input->name, 0, {}, {}});
    }
    TakeLoop(loops, *board, read, rule, false);
    return true;
}

// The area of the extent of the copper points inside `box`.
double Summariser::CoveredArea(const Extent& box) const {
    Extent inside;
    for (Point p : m_copperPoints) {
        if (Covers(box, Extent{p.x, p.y, p.x, p.y, false}, kCover)) {
            inside.Add(p);
        }
    }
    return inside.Width() * inside.Height();
}

void Summariser::FindOutline() {
    const PointGrid& copper = *m_copper;
    for (const Read* each : m_files) {
        const Read& read = *each;
        if (read.gerber && read.function.known && read.function.role == FileRole::Profile &&
            TakeOutline(read, Rule::X2Profile, copper)) {
            return;
        }
    }
    for (const Read* each : m_files) {
        const Read& read = *each;
        if (read.gerber && read.report.role == FileRole::Profile &&
            TakeOutline(read, Rule::OutlineName, copper)) {
            return;
        }
    }
    std::vector<std::string> copperFiles;
    const Extent copperExtent = CopperExtent(copperFiles);
    std::vector<Warning> rejected;
    for (FileRole role : {FileRole::Mechanical, FileRole::Drawing}) {
        for (const Read* each : m_files) {
            const Read& read = *each;
            if (!read.gerber || read.report.role != role || m_copperPoints.empty() || read.sheet) {
                continue;
            }
            if (TakeCoveringLoop(
                    read, role == FileRole::Mechanical ? Rule::MechanicalLayer : Rule::DrawingLayer,
                    copper)) {
                return;
            }
            rejected.push_back({Warning::Kind::CandidateRejected, read.input->name, 0, {}, {}});
        }
    }
    m_summary.warnings.insert(m_summary.warnings.end(), rejected.begin(), rejected.end());
    if (copperExtent.empty) {
        m_summary.warnings.push_back({Warning::Kind::NoSize, {}, 0, {}, {}});
        return;
    }
    // The copper's extent is no size: the board is often larger. It is reported, not
    // filled in.
    m_summary.copperExtent = SizeOf(copperExtent);
    m_summary.warnings.push_back({Warning::Kind::NoOutline, Join(copperFiles), 0, {}, {}});
}

}  // namespace varnock::fab::scan
