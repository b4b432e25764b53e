// Reading each file of a board, the drill files' number forms, the slots, and what is kept for
// the picture.

#include "fabrication/summariser.h"

#include <algorithm>

#include "fabrication/drillformat.h"

namespace varnock::fab::scan {

using namespace roles;

// Reads every file once, in name order, into m_all; if the scan is cancelled partway, m_all keeps
// only the files read so far, and the set-aside and skipped entries are not turned into warnings.
Summariser::Summariser(const InputFiles& input, const std::atomic<bool>* cancel)
    : m_cancel(cancel) {
    m_summary.name = input.baseName;
    // Without a given base name, the name comes from the first file in the archive's order, up to
    // its last dot: "gerbers/board.GTL" gives "board". A name with no dot is kept whole, because
    // npos takes the rest.
    if (m_summary.name.empty() && !input.files.empty()) {
        const std::string_view base = BaseOf(input.files.front().name);
        m_summary.name = std::string(base.substr(0, base.find_last_of('.')));
    }
    // By name, so that the result does not depend on the order of an archive.
    std::vector<const InputFile*> sorted;
    for (const InputFile& file : input.files) {
        sorted.push_back(&file);
    }
    // A stable sort keeps files of equal name in the order they arrived.
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const InputFile* a, const InputFile* b) { return a->name < b->name; });
    // Duplicates are dropped before reading, so they use none of the shape budget.
    sorted = WithoutInnerDuplicates(std::move(sorted));
    for (const InputFile* file : sorted) {
        if (Cancelled()) {
            return;
        }
        // Each reading lowers m_budget, so files later in name order are left with whatever the
        // earlier ones did not use.
        m_all.push_back(ReadOne(*file));
    }
    for (const ReadProblem& problem : input.setAside) {
        m_summary.warnings.push_back({Warning::Kind::EntrySetAside,
                                      problem.file,
                                      double(int(problem.kind)),
                                      problem.detail,
                                      {}});
    }
    if (!input.skipped.empty()) {
        m_summary.warnings.push_back(
            {Warning::Kind::Skipped, {}, double(input.skipped.size()), Join(input.skipped), {}});
    }
}

// Call once: KeepDrawing moves m_drawing and the readings out, and the summary itself is moved.
// When no revision is chosen, the files are still reported and drawn, but no layers, outline or
// slots are found.
BoardSummary Summariser::Result() {
    if (Cancelled()) {
        // A cancelled scan gives the summary with only its name and any warnings so far: no file
        // reports and no drawing.
        return std::move(m_summary);
    }
    if (ChooseRevision()) {
        // The copper points must come before EstablishDrillFormats, which falls back on them for
        // the board's extent when no profile file has one.
        m_copperPoints = CopperPoints();
        m_copper.emplace(m_copperPoints);
        EstablishDrillFormats();
        FindLayers();
        FindOutline();
        // Slots come after the drill formats, since FindSlots relies on positionsKnown, which
        // EstablishDrillFormats clears.
        FindSlots();
    }
    for (const Read& read : m_all) {
        m_summary.files.push_back(read.report);
    }
    KeepDrawing();
    return std::move(m_summary);
}

// Drill files that do not say how to read their digits: the form in which their hits
// land on the copper's pads (or, without pads, the one form that keeps them on the board)
// is taken and said; when none or several fit, their positions are not used and a slot
// length they would give is left out.
void Summariser::EstablishDrillFormats() {
    // The board's extent is the box around every profile file's extent; without one, it is the box
    // around the copper's points; with neither, it stays empty.
    Extent board;
    for (const Read* read : m_files) {
        if (read->gerber && read->report.role == FileRole::Profile && !read->gerber->extent.empty) {
            board.Add(Point{read->gerber->extent.minX, read->gerber->extent.minY});
            board.Add(Point{read->gerber->extent.maxX, read->gerber->extent.maxY});
        }
    }
    if (board.empty) {
        for (Point p : m_copperPoints) {
            board.Add(p);
        }
    }
    // All copper layers' flashes go into one index, built at most once and only if some drill file
    // needs it.
    std::optional<PadIndex> pads;  // built only when a drill file needs it
    for (Read* read : m_files) {
        // Only files whose format is unknown and that hold a hit or a slot piece are worked out.
        if (!read->drill || !read->drill->formatUnknown ||
            (read->drill->hits.empty() && read->drill->slotPieces.empty())) {
            continue;
        }
        if (!pads) {
            std::vector<Point> flashes;
            for (const Read* copper : m_files) {
                if (copper->gerber && copper->report.role == FileRole::Copper) {
                    flashes.insert(flashes.end(), copper->gerber->flashes.begin(),
                                   copper->gerber->flashes.end());
                }
            }
            pads.emplace(flashes);
        }
        auto found = FindDrillFormat(read->input->data, *read->drill, board, *pads);
        // When no form fits, the file's positions are marked unknown, and a warning is given only
        // if it has slot pieces. A file of hits alone is left out of the picture's positions
        // without a warning here.
        if (!found) {
            read->positionsKnown = false;
            if (!read->drill->slotPieces.empty()) {
                m_summary.warnings.push_back(
                    {Warning::Kind::DrillFormat, read->input->name, 0, {}, {}});
            }
            continue;
        }
        // The drill file is replaced by its reading in the form found. The warning's value is 1
        // for metric and 0 otherwise.
        read->drill = std::move(found->file);
        m_summary.warnings.push_back({Warning::Kind::DrillFormatFound,
                                      read->input->name,
                                      read->drill->metric ? 1.0 : 0.0,
                                      found->detail,
                                      {}});
    }
}

Read Summariser::ReadOne(const InputFile& file) {
    // A file starts as Unrecognised with positions known; it keeps that role if it is neither a
    // job file, nor Gerber, nor Excellon.
    Read read{&file, {file.name, FileRole::Unrecognised, 0}, {}, {}, {}, {}, false, true, {},
              false};
    // The job file is told by its extension in any case, before its content is sniffed.
    if (Lower(file.name).ends_with(".gbrjob")) {
        read.report.role = FileRole::Job;
        return read;
    }
    if (LooksLikeGerber(file.data)) {
        auto parsed = ReadGerber(file.data, m_budget);
        if (auto* error = std::get_if<GerberError>(&parsed)) {
            Unreadable(read, *error);
            return read;
        }
        read.gerber = std::move(std::get<GerberFile>(parsed));
        // The min keeps the unsigned budget from wrapping: with 100 left and 150 pieces read, it
        // becomes 0.
        m_budget -= std::min(m_budget, Pieces(*read.gerber));
        read.function = ReadFunction(read.gerber->fileFunction);
        // The writer's own comments, then the name, then what the file holds.
        if (auto commented = GuessFromComments(file.data, read.sheet)) {
            read.guess = std::move(*commented);
        } else {
            read.guess = GuessFromName(file.name);
            if (read.guess.role == FileRole::OtherGerber) {
                read.guess = GuessFromContent(*read.gerber);
            }
        }
        // A known X2 function outranks the comments, name and content, but the guess is still
        // kept, and KeepDrawing takes a copper layer's side from it.
        read.report.role = read.function.known ? read.function.role : read.guess.role;
        if (read.sheet) {
            m_summary.warnings.push_back({Warning::Kind::DrawingSheet, file.name, 0, {}, {}});
        }
        read.report.layer = read.function.layer;
        const auto& notes = read.gerber->notes;
        if (std::find(notes.begin(), notes.end(), GerberNote::StepAndRepeat) != notes.end()) {
            m_summary.warnings.push_back({Warning::Kind::Panel, file.name, 0, {}, {}});
        }
        return read;
    }
    if (LooksLikeExcellon(file.data)) {
        auto parsed = ReadExcellon(file.data, m_budget);
        if (auto* error = std::get_if<DrillError>(&parsed)) {
            Unreadable(read, *error);
            return read;
        }
        read.drill = std::move(std::get<DrillFile>(parsed));
        // Only a drill file's slot pieces are charged to the budget, not its hits.
        m_budget -= std::min(m_budget, read.drill->slotPieces.size());
        read.function = ReadFunction(read.drill->fileFunction);
        read.report.role = FileRole::Drill;
        return read;
    }
    return read;
}

// One piece is counted for each draw, each flash and each segment of each region.
size_t Summariser::Pieces(const GerberFile& file) {
    size_t pieces = file.draws.size() + file.flashes.size();
    for (const auto& region : file.regions) {
        pieces += region.size();
    }
    return pieces;
}

template <class Error>
void Summariser::Unreadable(Read& read, const Error& error) {
    read.report.role = FileRole::Unreadable;
    // A file too large for the remaining budget sets the flag that tooManyShapes() reports.
    if (error.kind == Error::Kind::TooLarge) {
        m_tooManyShapes = true;
    }
    m_summary.warnings.push_back(
        {Warning::Kind::Unreadable, read.input->name, double(error.offset), {}, error});
}

// The ends of the copper layers' strokes and their flashes.
std::vector<Point> Summariser::CopperPoints() const {
    // The count is worked out first so that the vector is reserved once: two ends per draw, the
    // start of each region segment, and one point per flash.
    std::vector<Point> points;
    size_t count = 0;
    for (const Read* read : m_files) {
        if (read->gerber && read->report.role == FileRole::Copper) {
            count += 2 * read->gerber->draws.size() + read->gerber->flashes.size();
            for (const auto& region : read->gerber->regions) {
                count += region.size();
            }
        }
    }
    points.reserve(count);
    for (const Read* each : m_files) {
        const Read& read = *each;
        if (read.gerber && read.report.role == FileRole::Copper) {
            for (const Segment& s : read.gerber->draws) {
                points.push_back(s.from);
                points.push_back(s.to);
            }
            for (const auto& region : read.gerber->regions) {
                for (const Segment& s : region) {
                    points.push_back(s.from);
                }
            }
            points.insert(points.end(), read.gerber->flashes.begin(), read.gerber->flashes.end());
        }
    }
    return points;
}

// The slot length is the sum of each drill file's slotLength, less its routed loops that are the
// board's edge. If any drill file with slot pieces has unknown positions, no total is given at
// all.
void Summariser::FindSlots() {
    double total = 0;
    std::vector<std::string> files;
    bool unknown = false;
    for (Read* each : m_files) {
        Read& read = *each;
        if (!read.drill) {
            continue;
        }
        if (!read.positionsKnown && !read.drill->slotPieces.empty()) {
            unknown = true;  // said in its own warning
            continue;
        }
        double length = read.drill->slotLength;
        // A routed loop that holds the board is its edge, milled as the outline is.
        if (!read.drill->slotPieces.empty()) {
            for (Loop& loop : ClosedLoops(read.drill->slotPieces, m_cancel)) {
                const bool holdsCopper = m_copper->size() > 0 && Holds(loop, *m_copper);
                // Each extent must hold the other within 1.0, so the loop's box matches the
                // board's box to within 1.0 on every side.
                const bool aroundBoard = m_drawing.board &&
                                         Covers(loop.extent, m_drawing.board->extent, 1.0) &&
                                         Covers(m_drawing.board->extent, loop.extent, 1.0);
                if (holdsCopper || aroundBoard) {
                    length -= loop.length;
                    read.edges.push_back(std::move(loop));
                }
            }
            if (!read.edges.empty()) {
                m_summary.warnings.push_back(
                    {Warning::Kind::RoutedEdge, read.input->name, 0, {}, {}});
            }
        }
        // The clamp keeps a file whose edge loops exceed its stated slot length from lowering the
        // total.
        total += std::max(0.0, length);
        files.push_back(read.input->name);
    }
    // A drill file without slots still counts, so a board drilled but never routed gets a slot
    // length of 0 that names its files.
    if (!files.empty() && !unknown) {
        m_summary.slotLength = Found<double>{total, {Join(files), Rule::DrillSlots}};
    }
}

// The paths read, for a picture of the scan. The files' readings are no longer needed
// here, so they are moved, not copied.
void Summariser::KeepDrawing() {
    // After this, m_drawing is a moved-from husk.
    auto drawing = std::make_shared<BoardDrawing>(std::move(m_drawing));
    drawing->setAsideFolders = m_drawingAside;
    // Every file read is drawn, including those of a revision not taken, which are flagged as
    // aside, as are drawing sheets.
    for (Read& read : m_all) {
        const bool aside = read.aside || read.sheet;
        if (read.gerber) {
            LayerSide side = LayerSide::None;
            // Copper takes its side from the guess, even when an X2 function gave its role; other
            // layers take it from their function or name.
            if (read.report.role == FileRole::Copper) {
                switch (read.guess.side) {
                    case Side::Top:
                        side = LayerSide::Top;
                        break;
                    case Side::Bottom:
                        side = LayerSide::Bottom;
                        break;
                    case Side::Inner:
                        side = LayerSide::Inner;
                        break;
                    case Side::None:
                        break;
                }
            } else {
                side = SideOfName(read.input->name, read.gerber->fileFunction);
            }
            drawing->gerbers.push_back(
                {read.input->name, int(read.report.role), side, aside, std::move(*read.gerber)});
        } else if (read.drill) {
            drawing->drills.push_back({read.input->name, aside, read.positionsKnown,
                                       std::move(*read.drill), std::move(read.edges)});
        }
    }
    m_summary.drawing = std::move(drawing);
}

}  // namespace varnock::fab::scan
