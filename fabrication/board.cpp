#include "board.h"
#include "pricing/layercounts.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <numbers>
#include <unordered_map>

#include "fabrication/drillformat.h"
#include "fabrication/outline.h"
#include "fabrication/pointgrid.h"
#include "fabrication/roles.h"

namespace varnock::fab {

namespace {

using namespace roles;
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

std::string Join(const std::vector<std::string>& names) {
    std::string joined;
    for (const std::string& name : names) {
        if (!joined.empty()) {
            joined += ", ";
        }
        joined += name;
    }
    return joined;
}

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

bool Covers(const Extent& outer, const Extent& inner, double slack) {
    return !outer.empty && !inner.empty && inner.minX >= outer.minX - slack &&
           inner.maxX <= outer.maxX + slack && inner.minY >= outer.minY - slack &&
           inner.maxY <= outer.maxY + slack;
}

struct Read {
    const InputFile* input;
    FileReport report;
    std::optional<GerberFile> gerber;
    std::optional<DrillFile> drill;
    Guess guess;
    Function function;
    bool sheet = false;          // a drawing sheet's frame by its layer comments
    bool positionsKnown = true;  // a drill file's digits were read in a form it states or
                                 // that its hits establish
    std::vector<Loop> edges;     // a drill file's routed loops around the board
    bool aside = false;          // another revision's
};

// The folder part of an entry's name, with its slash: "a/REV1/b.GTL" gives "a/REV1/".
std::string FolderOf(std::string_view name) {
    const size_t slash = name.find_last_of('/');
    return slash == std::string_view::npos ? std::string() : std::string(name.substr(0, slash + 1));
}

// Whether two texts are equal apart from their line ends (CRLF or LF).
bool EqualButLineEnds(std::string_view a, std::string_view b) {
    size_t i = 0, j = 0;
    for (;;) {
        while (i < a.size() && a[i] == '\r') {
            ++i;
        }
        while (j < b.size() && b[j] == '\r') {
            ++j;
        }
        if (i == a.size() || j == b.size()) {
            return i == a.size() && j == b.size();
        }
        if (a[i++] != b[j++]) {
            return false;
        }
    }
}

// A folder's name with its revision taken out: "Board_REV2/" gives "board_rev#/" and 2.
// Revisions are written REV2, Rev_B, V3 or R1 as one word of the name.
std::optional<std::pair<std::string, int>> Revision(std::string_view folder) {
    const std::string lower = Lower(folder);
    std::optional<std::pair<std::string, int>> found;
    for (size_t k = 0; k < lower.size(); ++k) {
        const bool wordStart = k == 0 || !std::isalpha(static_cast<unsigned char>(lower[k - 1]));
        if (!wordStart) {
            continue;
        }
        size_t at = k;
        if (lower.compare(k, 3, "rev") == 0) {
            at = k + 3;
        } else if (lower[k] == 'v' || lower[k] == 'r') {
            at = k + 1;
        } else {
            continue;
        }
        if (at < lower.size() && (lower[at] == '_' || lower[at] == '-' || lower[at] == '.') &&
            at > k + 1) {
            ++at;
        }
        size_t end = at;
        int number = 0;
        if (at < lower.size() && std::isdigit(static_cast<unsigned char>(lower[at]))) {
            while (end < lower.size() && std::isdigit(static_cast<unsigned char>(lower[end])) &&
                   end - at < 6) {
                number = number * 10 + (lower[end] - '0');
                ++end;
            }
        } else if (at > k + 2 && at < lower.size() &&
                   std::isalpha(static_cast<unsigned char>(lower[at]))) {
            number = lower[at] - 'a' + 1;  // REVA, REV_B
            end = at + 1;
        } else {
            continue;
        }
        if (end < lower.size() && std::isalnum(static_cast<unsigned char>(lower[end]))) {
            continue;  // part of a longer word
        }
        if (found) {
            return std::nullopt;  // two numbers: no one revision
        }
        found = std::pair{lower.substr(0, at) + "#" + lower.substr(end), number};
    }
    return found;
}

BoardSize SizeOf(const Extent& extent) {
    const double w = extent.Width(), h = extent.Height();
    return {std::max(w, h), std::min(w, h)};
}

class Summariser {
public:
    Summariser(const InputFiles& input, const std::atomic<bool>* cancel) : m_cancel(cancel) {
        m_summary.name = input.baseName;
        if (m_summary.name.empty() && !input.files.empty()) {
            const std::string_view base = BaseOf(input.files.front().name);
            m_summary.name = std::string(base.substr(0, base.find_last_of('.')));
        }
        // By name, so that the result does not depend on the order of an archive.
        std::vector<const InputFile*> sorted;
        for (const InputFile& file : input.files) {
            sorted.push_back(&file);
        }
        std::stable_sort(sorted.begin(), sorted.end(),
                         [](const InputFile* a, const InputFile* b) { return a->name < b->name; });
        sorted = WithoutInnerDuplicates(std::move(sorted));
        for (const InputFile* file : sorted) {
            if (Cancelled()) {
                return;
            }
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
            m_summary.warnings.push_back({Warning::Kind::Skipped,
                                          {},
                                          double(input.skipped.size()),
                                          Join(input.skipped),
                                          {}});
        }
    }

    BoardSummary Result() {
        if (Cancelled()) {
            return std::move(m_summary);
        }
        if (ChooseRevision()) {
            m_copperPoints = CopperPoints();
            m_copper.emplace(m_copperPoints);
            EstablishDrillFormats();
            FindLayers();
            FindOutline();
            FindSlots();
        }
        for (const Read& read : m_all) {
            m_summary.files.push_back(read.report);
        }
        KeepDrawing();
        return std::move(m_summary);
    }

private:
    // Files of an archive inside the archive that equal loose files of the same name, apart
    // from their line ends, are one file: the loose one is kept.
    std::vector<const InputFile*> WithoutInnerDuplicates(std::vector<const InputFile*> files) {
        std::vector<const InputFile*> kept;
        std::vector<std::string> dropped;
        for (const InputFile* file : files) {
            const bool inner = Contains(Lower(file->name), ".zip/");
            const auto same = [&](const InputFile* loose) {
                return loose != file && !Contains(Lower(loose->name), ".zip/") &&
                       BaseOf(loose->name) == BaseOf(file->name) &&
                       EqualButLineEnds(loose->data, file->data);
            };
            if (inner && std::any_of(files.begin(), files.end(), same)) {
                dropped.push_back(file->name);
            } else {
                kept.push_back(file);
            }
        }
        if (!dropped.empty()) {
            m_summary.warnings.push_back(
                {Warning::Kind::Duplicates, {}, double(dropped.size()), Join(dropped), {}});
        }
        return kept;
    }

    // Copper or outlines in folders of two sets (REV1/ and REV2/): one set is taken by a rule
    // said in a warning, the others' files set aside; when no rule tells them apart, no value
    // is taken (false).
    bool ChooseRevision() {
        std::vector<std::string> folders;
        for (const Read& read : m_all) {
            if (read.gerber &&
                (read.report.role == FileRole::Copper || read.report.role == FileRole::Profile)) {
                const std::string folder = FolderOf(read.input->name);
                if (std::find(folders.begin(), folders.end(), folder) == folders.end()) {
                    folders.push_back(folder);
                }
            }
        }
        m_files.clear();
        if (folders.size() <= 1) {
            for (Read& read : m_all) {
                m_files.push_back(&read);
            }
            return true;
        }
        // Each set is the first folder below the folders' common part: "x/REV1/gerber/" and
        // "x/REV2/gerber/" are the sets "x/REV1/" and "x/REV2/", their drill folders included.
        size_t common = folders.front().size();
        for (const std::string& folder : folders) {
            size_t k = 0;
            while (k < common && k < folder.size() && folder[k] == folders.front()[k]) {
                ++k;
            }
            common = k;
        }
        common = folders.front().rfind('/', common == 0 ? 0 : common - 1) == std::string::npos
                     ? 0
                     : folders.front().rfind('/', common - 1) + 1;
        std::vector<std::string> sets;
        for (const std::string& folder : folders) {
            const size_t slash = folder.find('/', common);
            const std::string set =
                slash == std::string::npos ? folder : folder.substr(0, slash + 1);
            if (std::find(sets.begin(), sets.end(), set) == sets.end()) {
                sets.push_back(set);
            }
        }
        std::sort(sets.begin(), sets.end());
        const auto setOf = [&](std::string_view name) -> std::optional<size_t> {
            std::optional<size_t> best;
            for (size_t k = 0; k < sets.size(); ++k) {
                if (name.starts_with(sets[k]) && (!best || sets[k].size() > sets[*best].size())) {
                    best = k;
                }
            }
            return best;
        };
        std::optional<size_t> chosen;
        int by = 0;
        // The highest revision, when the folders' names differ in nothing else.
        std::optional<std::string> stem;
        int highest = -1;
        bool revisions = true;
        for (size_t k = 0; k < sets.size() && revisions; ++k) {
            const auto revision = Revision(sets[k]);
            revisions = revision && (!stem || *stem == revision->first);
            if (revisions) {
                stem = revision->first;
                if (revision->second > highest) {
                    highest = revision->second;
                    chosen = k;
                } else if (revision->second == highest) {
                    chosen.reset();
                    revisions = false;
                }
            }
        }
        if (!revisions) {
            chosen.reset();
            // Else the newest creation date, when every copper file of every set has one.
            std::vector<std::string> newest(sets.size());
            bool dated = true;
            for (const Read& read : m_all) {
                if (read.gerber && read.report.role == FileRole::Copper) {
                    const std::string date = CreationDate(read.input->data);
                    const auto set = setOf(read.input->name);
                    dated = dated && !date.empty() && set;
                    if (dated) {
                        newest[*set] = std::max(newest[*set], date);
                    }
                }
            }
            if (dated) {
                const auto top = std::max_element(newest.begin(), newest.end());
                if (std::count(newest.begin(), newest.end(), *top) == 1) {
                    chosen = size_t(top - newest.begin());
                    by = 1;
                }
            }
        }
        if (!chosen) {
            m_summary.warnings.push_back({Warning::Kind::TwoRevisions, Join(sets), 0, {}, {}});
            m_drawingAside = sets;
            return false;
        }
        std::vector<std::string> aside;
        for (size_t k = 0; k < sets.size(); ++k) {
            if (k != *chosen) {
                aside.push_back(sets[k]);
            }
        }
        m_drawingAside = aside;
        m_summary.warnings.push_back(
            {Warning::Kind::RevisionChosen, Join(aside), double(by), sets[*chosen], {}});
        for (Read& read : m_all) {
            const auto set = setOf(read.input->name);
            if (!set || *set == *chosen) {
                m_files.push_back(&read);
            } else {
                read.aside = true;
            }
        }
        return true;
    }

    // Drill files that do not say how to read their digits: the form in which their hits
    // land on the copper's pads (or, without pads, the one form that keeps them on the board)
    // is taken and said; when none or several fit, their positions are not used and a slot
    // length they would give is left out.
    void EstablishDrillFormats() {
        Extent board;
        for (const Read* read : m_files) {
            if (read->gerber && read->report.role == FileRole::Profile &&
                !read->gerber->extent.empty) {
                board.Add(Point{read->gerber->extent.minX, read->gerber->extent.minY});
                board.Add(Point{read->gerber->extent.maxX, read->gerber->extent.maxY});
            }
        }
        if (board.empty) {
            for (Point p : m_copperPoints) {
                board.Add(p);
            }
        }
        std::optional<PadIndex> pads;  // built only when a drill file needs it
        for (Read* read : m_files) {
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
            if (!found) {
                read->positionsKnown = false;
                if (!read->drill->slotPieces.empty()) {
                    m_summary.warnings.push_back(
                        {Warning::Kind::DrillFormat, read->input->name, 0, {}, {}});
                }
                continue;
            }
            read->drill = std::move(found->file);
            m_summary.warnings.push_back({Warning::Kind::DrillFormatFound,
                                          read->input->name,
                                          read->drill->metric ? 1.0 : 0.0,
                                          found->detail,
                                          {}});
        }
    }

    Read ReadOne(const InputFile& file) {
        Read read{&file, {file.name, FileRole::Unrecognised, 0}, {}, {}, {}, {}, false, true, {},
                  false};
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
            m_budget -= std::min(m_budget, read.drill->slotPieces.size());
            read.function = ReadFunction(read.drill->fileFunction);
            read.report.role = FileRole::Drill;
            return read;
        }
        return read;
    }

    static size_t Pieces(const GerberFile& file) {
        size_t pieces = file.draws.size() + file.flashes.size();
        for (const auto& region : file.regions) {
            pieces += region.size();
        }
        return pieces;
    }

    bool Cancelled() const { return m_cancel && m_cancel->load(std::memory_order_relaxed); }

    template <class Error>
    void Unreadable(Read& read, const Error& error) {
        read.report.role = FileRole::Unreadable;
        if (error.kind == Error::Kind::TooLarge) {
            m_tooManyShapes = true;
        }
        m_summary.warnings.push_back(
            {Warning::Kind::Unreadable, read.input->name, double(error.offset), {}, error});
    }

    void FindLayers() {
        // X2 copper functions: the highest layer number is the bottom layer's.
        int x2 = 0;
        std::vector<std::string> x2Files;
        for (const Read* each : m_files) {
            const Read& read = *each;
            if (read.gerber && read.function.known && read.function.role == FileRole::Copper) {
                x2 = std::max(x2, read.function.layer);
                x2Files.push_back(read.input->name);
            }
        }
        if (x2 > 0) {
            return SetLayers(x2, {Join(x2Files), Rule::X2Copper});
        }
        for (const Read* each : m_files) {
            const Read& read = *each;
            if (read.report.role == FileRole::Job) {
                if (auto n = JobLayerNumber(read.input->data)) {
                    return SetLayers(*n, {read.input->name, Rule::JobFile});
                }
            }
        }
        for (const Read* each : m_files) {
            const Read& read = *each;
            if (read.report.role == FileRole::Drill && read.function.spanFrom == 1 &&
                read.function.spanTo > 1) {
                return SetLayers(read.function.spanTo, {read.input->name, Rule::DrillSpan});
            }
        }
        const std::optional<std::vector<const Read*>> copper = CurrentCopperSet();
        if (!copper) {
            return;
        }
        bool top = false, bottom = false;
        std::vector<int> inner;
        std::vector<std::string> innerNames;
        std::vector<std::string> named;
        int unnamed = 0;
        Rule rule = Rule::CopperNames;
        for (const Read* each : *copper) {
            const Read& read = *each;
            named.push_back(read.input->name);
            if (read.guess.rule != Rule::CopperNames) {
                rule = read.guess.rule;
            }
            if (read.guess.side == Side::Inner && !read.guess.innerName.empty()) {
                innerNames.push_back(read.guess.innerName);
                continue;
            }
            switch (read.guess.side) {
                case Side::Top:
                    top = true;
                    break;
                case Side::Bottom:
                    bottom = true;
                    break;
                case Side::Inner:
                    inner.push_back(read.guess.inner);
                    break;
                case Side::None:
                    // Copper known only by what it holds: a layer of its own.
                    ++unnamed;
                    break;
            }
        }
        std::sort(inner.begin(), inner.end());
        inner.erase(std::unique(inner.begin(), inner.end()), inner.end());
        std::sort(innerNames.begin(), innerNames.end());
        innerNames.erase(std::unique(innerNames.begin(), innerNames.end()), innerNames.end());
        const int known = int(top) + int(bottom) + int(inner.size()) + int(innerNames.size());
        const int count = known + unnamed;
        // Files judged copper by their content alone count beside named copper; on their own
        // (a lone test image, a set with no names at all) they establish nothing.
        if (known > 0) {
            SetLayers(count, {Join(named), rule});
        }
    }

    // The copper files of one set. A folder may hold an older set beside the current one (two
    // top layers by name): the set of the newest creation date is taken and the others set
    // aside, said in a warning; without dates to tell them apart, nothing (a warning says why).
    std::optional<std::vector<const Read*>> CurrentCopperSet() {
        std::vector<const Read*> copper;
        // Files of one side with the same bytes are one layer under two names.
        std::vector<std::string_view> tops, bottoms;
        for (const Read* each : m_files) {
            const Read& read = *each;
            if (read.gerber && read.report.role == FileRole::Copper) {
                copper.push_back(&read);
                if (read.guess.side == Side::Top || read.guess.side == Side::Bottom) {
                    auto& side = read.guess.side == Side::Top ? tops : bottoms;
                    if (std::find(side.begin(), side.end(), read.input->data) == side.end()) {
                        side.push_back(read.input->data);
                    }
                }
            }
        }
        if (tops.size() <= 1 && bottoms.size() <= 1) {
            return copper;
        }
        std::string newest;
        for (const Read* read : copper) {
            const std::string date = CreationDate(read->input->data);
            if (date.empty()) {
                newest.clear();
                break;
            }
            newest = std::max(newest, date);
        }
        std::vector<const Read*> current;
        std::vector<std::string> aside;
        for (const Read* read : copper) {
            if (!newest.empty() && CreationDate(read->input->data) == newest) {
                current.push_back(read);
            } else {
                aside.push_back(read->input->name);
            }
        }
        const auto sides = [&](Side side) {
            return std::count_if(current.begin(), current.end(),
                                 [side](const Read* r) { return r->guess.side == side; });
        };
        if (newest.empty() || sides(Side::Top) != 1 || sides(Side::Bottom) > 1) {
            std::vector<std::string> all;
            for (const Read* read : copper) {
                all.push_back(read->input->name);
            }
            m_summary.warnings.push_back({Warning::Kind::TwoSets, Join(all), 0, {}, {}});
            return std::nullopt;
        }
        m_summary.warnings.push_back({Warning::Kind::SetAside, Join(aside), 0, newest, {}});
        return current;
    }

    // The day a Gerber file says it was made (X2 .CreationDate), "" when it does not say.
    static std::string CreationDate(std::string_view text) {
        const std::string_view head = text.substr(0, kSniffBytes);
        const size_t at = head.find("TF.CreationDate,");
        if (at == std::string_view::npos || at + 16 + 10 > head.size()) {
            return {};
        }
        return std::string(head.substr(at + 16, 10));
    }

    // A count the form has an entry for is taken; any other (3, 12…) is reported and left out,
    // never replaced by a guess.
    void SetLayers(int count, Source source) {
        if (!IsPricedLayerCount(count)) {
            m_summary.warnings.push_back(
                {Warning::Kind::LayerCount, source.file, double(count), {}, {}});
            return;
        }
        m_summary.layers = Found<int>{count, std::move(source)};
    }

    Extent CopperExtent(std::vector<std::string>& files) const {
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
    bool TakeOutline(const Read& read, Rule rule, const PointGrid& copper) {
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
                    m_summary.warnings.push_back(
                        {Warning::Kind::Frame, read.input->name, 0, {}, {}});
                    break;
                }
            }
        }
        TakeLoop(loops, board, read, rule, true);
        return true;
    }

    static size_t Needed(const PointGrid& copper) {
        return size_t(std::ceil(kLeastCoveredShare * double(copper.size())));
    }

    // Whether `loop` holds nearly all of the copper (labels outside a board are common).
    static bool Holds(const Loop& loop, const PointGrid& copper) {
        const size_t needed = Needed(copper);
        return copper.Bound(loop.extent, kCover) >= needed &&
               copper.Count(loop.extent, kCover) >= needed;
    }

    void TakeLoop(const std::vector<Loop>& loops, size_t outer, const Read& read, Rule rule,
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
    bool IsDrilledCircle(const Loop& loop) const {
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
    bool TakeCoveringLoop(const Read& read, Rule rule, const PointGrid& copper) {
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
    double CoveredArea(const Extent& box) const {
        Extent inside;
        for (Point p : m_copperPoints) {
            if (Covers(box, Extent{p.x, p.y, p.x, p.y, false}, kCover)) {
                inside.Add(p);
            }
        }
        return inside.Width() * inside.Height();
    }

    // The ends of the copper layers' strokes and their flashes.
    std::vector<Point> CopperPoints() const {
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
                points.insert(points.end(), read.gerber->flashes.begin(),
                              read.gerber->flashes.end());
            }
        }
        return points;
    }

    void FindOutline() {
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
                if (!read.gerber || read.report.role != role || m_copperPoints.empty() ||
                    read.sheet) {
                    continue;
                }
                if (TakeCoveringLoop(
                        read,
                        role == FileRole::Mechanical ? Rule::MechanicalLayer : Rule::DrawingLayer,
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

    void FindSlots() {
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
            total += std::max(0.0, length);
            files.push_back(read.input->name);
        }
        if (!files.empty() && !unknown) {
            m_summary.slotLength = Found<double>{total, {Join(files), Rule::DrillSlots}};
        }
    }

    // The paths read, for a picture of the scan. The files' readings are no longer needed
    // here, so they are moved, not copied.
    void KeepDrawing() {
        auto drawing = std::make_shared<BoardDrawing>(std::move(m_drawing));
        drawing->setAsideFolders = m_drawingAside;
        for (Read& read : m_all) {
            const bool aside = read.aside || read.sheet;
            if (read.gerber) {
                LayerSide side = LayerSide::None;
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
                drawing->gerbers.push_back({read.input->name, int(read.report.role), side, aside,
                                            std::move(*read.gerber)});
            } else if (read.drill) {
                drawing->drills.push_back({read.input->name, aside, read.positionsKnown,
                                           std::move(*read.drill), std::move(read.edges)});
            }
        }
        m_summary.drawing = std::move(drawing);
    }

    BoardSummary m_summary;
    std::vector<Read> m_all;     // every file read
    std::vector<Read*> m_files;  // those of the set taken
    std::vector<std::string> m_drawingAside;
    std::optional<PointGrid> m_copper;
    BoardDrawing m_drawing;
    std::vector<Point> m_copperPoints;
    const std::atomic<bool>* m_cancel;
    size_t m_budget = kMaxScanPieces;
    bool m_tooManyShapes = false;

public:
    bool tooManyShapes() const { return m_tooManyShapes; }
};

}  // namespace

BoardSummary Summarise(const InputFiles& input, const std::atomic<bool>* cancel) {
    return Summariser(input, cancel).Result();
}

std::variant<BoardSummary, ReadProblem> ScanBoard(const std::vector<std::string>& paths,
                                                  const std::atomic<bool>* cancel) {
    auto input = ReadInputs(paths);
    if (auto* problem = std::get_if<ReadProblem>(&input)) {
        return std::move(*problem);
    }
    const std::string given = paths.empty() ? "" : paths.front();
    Summariser summariser(std::get<InputFiles>(input), cancel);
    BoardSummary summary = summariser.Result();
    if (cancel && cancel->load()) {
        return ReadProblem{ReadProblem::Kind::Cancelled, given, {}};
    }
    // Past the budget the rest of the files went unread: no value could be trusted.
    if (summariser.tooManyShapes()) {
        return ReadProblem{ReadProblem::Kind::TooManyShapes, given, {}};
    }
    const bool anyBoardFile =
        std::any_of(summary.files.begin(), summary.files.end(),
                    [](const FileReport& file) { return file.role != FileRole::Unrecognised; });
    if (!anyBoardFile) {
        return ReadProblem{ReadProblem::Kind::NoBoardFiles, paths.empty() ? "" : paths.front(), {}};
    }
    return summary;
}

}  // namespace varnock::fab
