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

#include "fabrication/outline.h"

namespace varnock::fab {

namespace {

constexpr size_t kSniffBytes = 64 * 1024;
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

std::string Lower(std::string_view text) {
    std::string lower(text);
    for (char& c : lower) {
        c = char(std::tolower(static_cast<unsigned char>(c)));
    }
    return lower;
}

std::string_view BaseOf(std::string_view path) {
    const size_t slash = path.find_last_of("/\\");
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

std::string_view ExtensionOf(std::string_view base) {
    const size_t dot = base.find_last_of('.');
    return dot == std::string_view::npos ? std::string_view() : base.substr(dot + 1);
}

bool Contains(std::string_view text, std::string_view part) {
    return text.find(part) != std::string_view::npos;
}

bool OneOf(std::string_view text, std::initializer_list<std::string_view> choices) {
    return std::find(choices.begin(), choices.end(), text) != choices.end();
}

// The number after `prefix` when `text` is the prefix and digits only (".g2", "gp1", "ly3").
std::optional<int> NumberAfter(std::string_view text, std::string_view prefix) {
    if (!text.starts_with(prefix) || text.size() == prefix.size() ||
        text.size() > prefix.size() + 3) {
        return std::nullopt;
    }
    int number = 0;
    const char* end = text.data() + text.size();
    const auto [at, error] = std::from_chars(text.data() + prefix.size(), end, number);
    if (error != std::errc() || at != end) {
        return std::nullopt;
    }
    return number;
}

// The words of a name, split at separators and where a capital follows a small letter or digit:
// "SE_SG_IF-V2.top.gbr" gives se, sg, if, v2, top, gbr; "EtchLayer2Bottom" gives etch,
// layer2, bottom.
std::vector<std::string> Words(std::string_view name) {
    std::vector<std::string> words(1);
    for (size_t k = 0; k < name.size(); ++k) {
        const char c = name[k];
        const bool separator = c == '.' || c == '_' || c == '-' || c == ' ';
        const bool capitalAfterLower = k > 0 && std::isupper(static_cast<unsigned char>(c)) &&
                                       (std::islower(static_cast<unsigned char>(name[k - 1])) ||
                                        std::isdigit(static_cast<unsigned char>(name[k - 1])));
        if ((separator || capitalAfterLower) && !words.back().empty()) {
            words.emplace_back();
        }
        if (!separator) {
            words.back() += char(std::tolower(static_cast<unsigned char>(c)));
        }
    }
    if (words.back().empty()) {
        words.pop_back();
    }
    return words;
}

bool AnyWord(const std::vector<std::string>& words,
             std::initializer_list<std::string_view> choices) {
    return std::any_of(words.begin(), words.end(),
                       [&](std::string_view word) { return OneOf(word, choices); });
}

enum class Side { None, Top, Bottom, Inner };

struct Guess {
    Guess(FileRole r = FileRole::OtherGerber, Side s = Side::None, int n = 0)
        : role(r), side(s), inner(n) {}
    FileRole role;
    Side side;
    int inner;
    std::string innerName;  // an inner layer named in words (Allegro's ETCH/GND)
    Rule rule = Rule::CopperNames;
};

// A Gerber file's role from its name, after the conventions of the common design tools:
// Protel and Altium extensions, KiCad layer names, Eagle's and OrCAD's extensions, and words
// such as "top" or "outline".
Guess GuessFromName(std::string_view name) {
    const std::string lower = Lower(BaseOf(name));
    const std::string_view ext = ExtensionOf(lower);
    const std::vector<std::string> words = Words(BaseOf(name));
    if (OneOf(ext, {"gko", "gml", "dim", "oln", "bor"}) || Contains(lower, "edge_cuts") ||
        Contains(lower, "edge.cuts") ||
        AnyWord(words, {"outline", "outlines", "boardoutline", "edgecuts", "profile", "border",
                        "contour", "dimension"})) {
        return {FileRole::Profile};
    }
    if (NumberAfter(ext, "gd") || NumberAfter(ext, "gg") || OneOf(ext, {"ast", "asb", "fab"}) ||
        Contains(lower, "drill_map") || Contains(lower, "drillmap") ||
        AnyWord(words, {"fab", "assembly", "assy", "assem", "drawing", "fabrication", "drill"})) {
        return {FileRole::Drawing};
    }
    if (NumberAfter(ext, "gm") || Contains(lower, "mechanical") || AnyWord(words, {"mech"})) {
        return {FileRole::Mechanical};
    }
    // DesignSpark names its masks "Top Copper (Resist)".
    if (OneOf(ext, {"gts", "gbs", "smt", "smb", "stc", "sts"}) || Contains(lower, "mask") ||
        Contains(lower, "resist")) {
        return {FileRole::Mask};
    }
    if (OneOf(ext, {"gto", "gbo", "sst", "ssb", "plc", "pls"}) || Contains(lower, "silk") ||
        Contains(lower, "overlay") || AnyWord(words, {"legend"})) {
        return {FileRole::Legend};
    }
    if (OneOf(ext, {"gtp", "gbp", "crc", "crs"}) || Contains(lower, "paste") ||
        AnyWord(words, {"past"})) {
        return {FileRole::Paste};
    }
    if (OneOf(ext, {"gtl", "cmp", "top"}) || Contains(lower, "f_cu") || Contains(lower, "f.cu") ||
        AnyWord(words, {"top", "front", "toplayer", "component"})) {
        return {FileRole::Copper, Side::Top};
    }
    if (OneOf(ext, {"gbl", "sol", "bot"}) || Contains(lower, "b_cu") || Contains(lower, "b.cu") ||
        AnyWord(words, {"bottom", "bot", "back", "bottomlayer"})) {
        return {FileRole::Copper, Side::Bottom};
    }
    // Inner layers: Protel's .G1, .GP1, .ly2; KiCad's In1_Cu; Eagle's Ln1_Cu; Allegro's LAY2.
    for (std::string_view prefix : {"g", "gp", "ly"}) {
        if (auto n = NumberAfter(ext, prefix)) {
            return {FileRole::Copper, Side::Inner, *n};
        }
    }
    for (const std::string& word : words) {
        for (std::string_view prefix : {"in", "ln", "inner", "group", "midlayer", "lay"}) {
            if (auto n = NumberAfter(word, prefix)) {
                // KiCad's "In1_Cu" splits into "in1" and "cu", Eagle's "Ln1_Cu" likewise.
                if ((prefix != "in" && prefix != "ln") || Contains(lower, "cu")) {
                    return {FileRole::Copper, Side::Inner, *n};
                }
            }
        }
    }
    return {};
}

// One layer comment's role: Allegro writes "G04 Layer: ETCH/TOP*", "G04 Layer: BOARD
// GEOMETRY/OUTLINE*" and the like. `sheet` is set for the drawing sheet's own frame.
std::optional<Guess> GuessFromComment(std::string layer, bool& sheet) {
    layer.erase(0, layer.find_first_not_of(' '));
    Guess guess;
    guess.rule = Rule::LayerComments;
    if (layer.starts_with("etch/")) {
        const std::string sub = layer.substr(5);
        guess.role = FileRole::Copper;
        if (sub == "top") {
            guess.side = Side::Top;
        } else if (sub == "bottom") {
            guess.side = Side::Bottom;
        } else {
            guess.side = Side::Inner;
            guess.innerName = sub;
        }
        return guess;
    }
    // "DRAWING FORMAT/OUTLINE" is the frame of the drawing sheet, not the board's outline.
    if (Contains(layer, "drawing format") || Contains(layer, "drawing_format")) {
        sheet = true;
        guess.role = FileRole::Drawing;
    } else if (Contains(layer, "outline") || Contains(layer, "design_outline")) {
        guess.role = FileRole::Profile;
    } else if (Contains(layer, "pastemask") || Contains(layer, "paste")) {
        guess.role = FileRole::Paste;
    } else if (Contains(layer, "soldermask")) {
        guess.role = FileRole::Mask;
    } else if (Contains(layer, "silkscreen")) {
        guess.role = FileRole::Legend;
    } else if (Contains(layer, "assembly") || Contains(layer, "dimension")) {
        guess.role = FileRole::Drawing;
    } else {
        return std::nullopt;
    }
    return guess;
}

// A layer's role from every layer comment in the file's head. A film may hold several layers:
// copper makes it copper; the board's outline alone makes it the outline, and beside other
// layers (a drill drawing's figures) a drawing whose loop is looked for; a drawing sheet's
// frame alone is set aside.
std::optional<Guess> GuessFromComments(std::string_view text, bool& sheetOnly) {
    sheetOnly = false;
    const std::string_view head = text.substr(0, kSniffBytes);
    std::vector<Guess> guesses;
    bool sheets = false, others = false;
    for (size_t at = head.find("G04 Layer:"); at != std::string_view::npos;
         at = head.find("G04 Layer:", at + 10)) {
        const size_t end = head.find_first_of("*\r\n", at);
        const std::string layer = Lower(head.substr(
            at + 10, end == std::string_view::npos ? std::string_view::npos : end - at - 10));
        bool sheet = false;
        if (auto guess = GuessFromComment(layer, sheet)) {
            sheets = sheets || sheet;
            others = others || !sheet;
            guesses.push_back(std::move(*guess));
        } else {
            others = true;  // a layer of no role this reader knows (drill figures, notes)
        }
        if (guesses.size() + 1 > 64) {
            break;
        }
    }
    if (guesses.empty()) {
        return std::nullopt;
    }
    const auto first = [&](FileRole role) {
        return std::find_if(guesses.begin(), guesses.end(),
                            [role](const Guess& g) { return g.role == role; });
    };
    if (auto copper = first(FileRole::Copper); copper != guesses.end()) {
        return *copper;
    }
    if (auto profile = first(FileRole::Profile); profile != guesses.end()) {
        Guess guess = *profile;
        if (guesses.size() > 1 || others) {
            guess.role = FileRole::Drawing;
        }
        return guess;
    }
    sheetOnly = sheets && !others;
    return guesses.front();
}

// A file whose name and comments say nothing, judged by what it holds: pads and tracks are
// copper; pads alone are paste.
Guess GuessFromContent(const GerberFile& file) {
    Guess guess;
    const bool paths = !file.draws.empty() || !file.regions.empty();
    if (!file.flashes.empty() && paths) {
        guess.role = FileRole::Copper;
        guess.rule = Rule::CopperContent;
    } else if (!file.flashes.empty()) {
        guess.role = FileRole::Paste;
    }
    return guess;
}

// Points counted by cells of a grid over their extent, so that a box that holds too few of
// them is known without looking at each one.
class PointGrid {
public:
    explicit PointGrid(const std::vector<Point>& points) : m_points(points) {
        for (Point p : points) {
            m_extent.Add(p);
        }
        m_counts.assign(size_t(kCells + 1) * (kCells + 1), 0);
        for (Point p : points) {
            ++At(ColumnOf(p.x) + 1, RowOf(p.y) + 1);
        }
        // Sums from the first cell: the count of any block of cells is four look-ups.
        for (int r = 1; r <= kCells; ++r) {
            for (int c = 1; c <= kCells; ++c) {
                At(c, r) += At(c - 1, r) + At(c, r - 1) - At(c - 1, r - 1);
            }
        }
    }

    // How many points lie in `box` grown by `slack` (one look at each point).
    size_t Count(const Extent& box, double slack) const {
        const double minX = box.minX - slack, maxX = box.maxX + slack;
        const double minY = box.minY - slack, maxY = box.maxY + slack;
        size_t count = 0;
        for (Point p : m_points) {
            count += p.x >= minX && p.x <= maxX && p.y >= minY && p.y <= maxY;
        }
        return count;
    }

    // At most how many points lie in `box` grown by `slack` (cheap).
    size_t Bound(const Extent& box, double slack) const {
        if (box.empty || m_points.empty()) {
            return 0;
        }
        const int c0 = ColumnOf(box.minX - slack), c1 = ColumnOf(box.maxX + slack);
        const int r0 = RowOf(box.minY - slack), r1 = RowOf(box.maxY + slack);
        return At(c1 + 1, r1 + 1) - At(c0, r1 + 1) - At(c1 + 1, r0) + At(c0, r0);
    }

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
    size_t& At(int c, int r) { return m_counts[size_t(r) * (kCells + 1) + size_t(c)]; }
    size_t At(int c, int r) const { return m_counts[size_t(r) * (kCells + 1) + size_t(c)]; }

    const std::vector<Point>& m_points;
    Extent m_extent;
    std::vector<size_t> m_counts;
};

struct Function {
    FileRole role = FileRole::OtherGerber;
    int layer = 0;
    int spanFrom = 0;
    int spanTo = 0;
    bool known = false;
};

int LayerNumber(std::string_view field) {
    int n = 0;
    if (field.size() > 1 && (field[0] == 'L' || field[0] == 'l')) {
        std::from_chars(field.data() + 1, field.data() + field.size(), n);
    } else {
        std::from_chars(field.data(), field.data() + field.size(), n);
    }
    return n;
}

// An X2 file function: "Copper,L2,Inr,Plane", "Profile,NP", "Plated,1,4,PTH"…
Function ReadFunction(std::string_view function) {
    std::vector<std::string_view> fields;
    size_t start = 0;
    for (size_t k = 0; k <= function.size(); ++k) {
        if (k == function.size() || function[k] == ',' || function[k] == '*') {
            fields.push_back(function.substr(start, k - start));
            start = k + 1;
            if (k < function.size() && function[k] == '*') {
                break;
            }
        }
    }
    if (fields.empty()) {
        return {};
    }
    const std::string_view kind = fields[0];
    if (kind == "Profile") {
        return {FileRole::Profile, 0, 0, 0, true};
    }
    if (kind == "Copper") {
        return {FileRole::Copper, fields.size() > 1 ? LayerNumber(fields[1]) : 0, 0, 0, true};
    }
    if (kind == "Plated" || kind == "NonPlated") {
        Function drill{FileRole::Drill, 0, 0, 0, true};
        if (kind == "Plated" && fields.size() > 2) {
            drill.spanFrom = LayerNumber(fields[1]);
            drill.spanTo = LayerNumber(fields[2]);
        }
        return drill;
    }
    if (kind == "Soldermask") {
        return {FileRole::Mask, 0, 0, 0, true};
    }
    if (kind == "Legend") {
        return {FileRole::Legend, 0, 0, 0, true};
    }
    if (kind == "Paste") {
        return {FileRole::Paste, 0, 0, 0, true};
    }
    if (OneOf(kind, {"AssemblyDrawing", "FabricationDrawing", "Drillmap", "ArrayDrawing"})) {
        return {FileRole::Drawing, 0, 0, 0, true};
    }
    return {};
}

bool LooksLikeGerber(std::string_view text) {
    const std::string_view head = text.substr(0, kSniffBytes);
    return Contains(head, "%FS");
}

bool LooksLikeExcellon(std::string_view text) {
    const std::string_view head = text.substr(0, kSniffBytes);
    if (head.starts_with("M48") || Contains(head, "\nM48")) {
        return true;
    }
    // Without a header: tool selections and coordinates, and nothing but printable text.
    const bool tools = head.starts_with("T") || Contains(head, "\nT");
    const bool hits = Contains(head, "\nX") || Contains(head, "\nY");
    const bool text_only = std::all_of(head.begin(), head.end(), [](char c) {
        return c == '\n' || c == '\r' || c == '\t' || (c >= ' ' && c < 127);
    });
    return tools && hits && text_only && Contains(head, "M30");
}

// The "LayerNumber" of a Gerber job file (JSON); only that one number is needed.
std::optional<int> JobLayerNumber(std::string_view text) {
    const size_t key = text.find("\"LayerNumber\"");
    if (key == std::string_view::npos) {
        return std::nullopt;
    }
    size_t at = key + 13;
    while (at < text.size() &&
           (std::isspace(static_cast<unsigned char>(text[at])) || text[at] == ':')) {
        ++at;
    }
    int n = 0;
    const auto [end, error] = std::from_chars(text.data() + at, text.data() + text.size(), n);
    if (error != std::errc() || end == text.data() + at || n < 1) {
        return std::nullopt;
    }
    return n;
}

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
    std::vector<Segment> pieces = file.draws;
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
            if (read->gerber && read->report.role == FileRole::Profile) {
                if (!read->gerber->extent.empty) {
                    board.Add(Point{read->gerber->extent.minX, read->gerber->extent.minY});
                    board.Add(Point{read->gerber->extent.maxX, read->gerber->extent.maxY});
                }
            }
        }
        if (board.empty) {
            for (Point p : m_copperPoints) {
                board.Add(p);
            }
        }
        // The copper's pads (flashes), by cells of 0.1 mm, sorted: built only when a drill
        // file needs them.
        std::vector<std::pair<std::uint64_t, Point>> pads;
        const auto cell = [](double v) {
            return std::int64_t(std::floor(std::clamp(v, -1e9, 1e9) / 0.1));
        };
        const auto key = [](std::int64_t x, std::int64_t y) {
            return (std::uint64_t(x) * 0x9E3779B97F4A7C15ULL) ^ std::uint64_t(y);
        };
        const auto onPad = [&](Point p) {
            for (std::int64_t dx = -1; dx <= 1; ++dx) {
                for (std::int64_t dy = -1; dy <= 1; ++dy) {
                    const std::uint64_t k = key(cell(p.x) + dx, cell(p.y) + dy);
                    auto it = std::lower_bound(pads.begin(), pads.end(), k,
                                               [](const std::pair<std::uint64_t, Point>& e,
                                                  std::uint64_t v) { return e.first < v; });
                    for (; it != pads.end() && it->first == k; ++it) {
                        if (std::fabs(it->second.x - p.x) <= 0.05 &&
                            std::fabs(it->second.y - p.y) <= 0.05) {
                            return true;
                        }
                    }
                }
            }
            return false;
        };
        bool padsBuilt = false;
        for (Read* read : m_files) {
            if (!read->drill || !read->drill->formatUnknown) {
                continue;
            }
            if (read->drill->hits.empty() && read->drill->slotPieces.empty()) {
                continue;
            }
            if (!padsBuilt) {
                padsBuilt = true;
                for (const Read* copper : m_files) {
                    if (copper->gerber && copper->report.role == FileRole::Copper) {
                        for (Point p : copper->gerber->flashes) {
                            pads.emplace_back(key(cell(p.x), cell(p.y)), p);
                        }
                    }
                }
                std::sort(pads.begin(), pads.end(),
                          [](const auto& a, const auto& b) { return a.first < b.first; });
            }
            struct Fit {
                DrillDigits digits;
                DrillFile file;
                size_t onPads = 0;
            };
            std::vector<Fit> fits;
            std::vector<DrillDigits> candidates;
            for (int d = 2; d <= 6; ++d) {
                candidates.push_back({2, d, false});
            }
            for (int i = 1; i <= 4; ++i) {
                candidates.push_back({i, 6 - std::min(i, 4), true});
            }
            for (const DrillDigits& digits : candidates) {
                auto parsed = ReadExcellon(read->input->data, kMaxScanPieces, &digits);
                if (!std::holds_alternative<DrillFile>(parsed)) {
                    continue;
                }
                DrillFile file = std::move(std::get<DrillFile>(parsed));
                bool within = !board.empty;
                size_t onPads = 0;
                const auto inside = [&](Point p) {
                    return p.x >= board.minX - 1 && p.x <= board.maxX + 1 &&
                           p.y >= board.minY - 1 && p.y <= board.maxY + 1;
                };
                for (const DrillHit& hit : file.hits) {
                    within = within && inside(hit.at);
                    onPads += onPad(hit.at);
                }
                for (const Segment& piece : file.slotPieces) {
                    within = within && inside(piece.from) && inside(piece.to);
                }
                // Forms that read the same numbers are one.
                const bool same = std::any_of(fits.begin(), fits.end(), [&](const Fit& f) {
                    return f.file.slotLength == file.slotLength &&
                           f.file.hits.size() == file.hits.size() &&
                           std::equal(f.file.hits.begin(), f.file.hits.end(), file.hits.begin(),
                                      [](const DrillHit& a, const DrillHit& b) {
                                          return a.at.x == b.at.x && a.at.y == b.at.y;
                                      });
                });
                if (within && !same) {
                    fits.push_back({digits, std::move(file), onPads});
                }
            }
            std::optional<size_t> best;
            const size_t hits = read->drill->hits.size();
            for (size_t k = 0; k < fits.size(); ++k) {
                if (hits > 0 && fits[k].onPads * 2 >= hits &&
                    (!best || fits[k].onPads > fits[*best].onPads)) {
                    best = k;
                }
            }
            // Two forms as good as each other settle nothing.
            for (size_t k = 0; best && k < fits.size(); ++k) {
                if (k != *best && fits[k].onPads == fits[*best].onPads) {
                    best.reset();
                }
            }
            if (!best && fits.size() == 1 && (hits == 0 || fits[0].onPads * 2 >= hits)) {
                best = 0;
            }
            if (!best) {
                read->positionsKnown = false;
                if (!read->drill->slotPieces.empty()) {
                    m_summary.warnings.push_back(
                        {Warning::Kind::DrillFormat, read->input->name, 0, {}, {}});
                }
                continue;
            }
            const DrillDigits& digits = fits[*best].digits;
            const int longest = read->drill->longestDigits;
            const int integer = digits.trailingOmitted
                                    ? digits.integerDigits
                                    : std::max(0, longest - digits.decimalDigits);
            const int decimals = digits.trailingOmitted
                                     ? std::max(0, longest - digits.integerDigits)
                                     : digits.decimalDigits;
            std::string detail = std::to_string(integer) + "." + std::to_string(decimals);
            if (digits.trailingOmitted) {
                detail += " LZ";
            }
            read->drill = std::move(fits[*best].file);
            m_summary.warnings.push_back({Warning::Kind::DrillFormatFound,
                                          read->input->name,
                                          read->drill->metric ? 1.0 : 0.0,
                                          detail,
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

    // The side of a mask, legend or paste layer: its X2 function's last field, else its name.
    static LayerSide SideOfName(std::string_view name, std::string_view function) {
        if (function.find(",Top") != std::string_view::npos) {
            return LayerSide::Top;
        }
        if (function.find(",Bot") != std::string_view::npos) {
            return LayerSide::Bottom;
        }
        const std::string lower = Lower(BaseOf(name));
        const std::string_view ext = ExtensionOf(lower);
        const std::vector<std::string> words = Words(BaseOf(name));
        if (OneOf(ext, {"gts", "gto", "gtp", "smt", "plc", "crc", "stc", "sst"}) ||
            Contains(lower, "f_") || Contains(lower, "f.") ||
            AnyWord(words, {"top", "front", "toplayer", "component", "t"})) {
            return LayerSide::Top;
        }
        if (OneOf(ext, {"gbs", "gbo", "gbp", "smb", "pls", "crs", "sts", "ssb"}) ||
            Contains(lower, "b_") || Contains(lower, "b.") ||
            AnyWord(words, {"bottom", "bot", "back", "bottomlayer", "b"})) {
            return LayerSide::Bottom;
        }
        return LayerSide::None;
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
