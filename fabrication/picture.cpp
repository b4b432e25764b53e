#include "picture.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <optional>

namespace varnock::fab {

namespace {

// A board maker's colours.
constexpr std::string_view kBackground = "#f4f4f0";
constexpr std::string_view kViewBackground = "#3a3a3a";
constexpr std::string_view kMask = "#1d6b34";         // solder mask over the laminate
constexpr std::string_view kCopperUnder = "#3f9a4c";  // copper seen through the mask
constexpr std::string_view kOpening = "#d9b54a";      // gold where the mask opens
constexpr std::string_view kLegend = "#ffffff";
constexpr std::string_view kDrill = "#141414";
constexpr std::string_view kEdge = "#ffcc00";  // the loop taken as the board
constexpr std::string_view kCutout = "#ff7a00";
constexpr std::string_view kSlot = "#e0245e";
constexpr std::string_view kFaint = "#8a8a8a";
constexpr std::string_view kInk = "#222222";
constexpr std::string_view kDimension = "#f2f2f2";
constexpr std::string_view kWarn = "#ff3b3b";
constexpr std::string_view kFont =
    "'Noto Sans CJK SC','Noto Sans SC','WenQuanYi Micro Hei','Microsoft YaHei',sans-serif";

constexpr size_t kMostOutsideMarks = 500;
constexpr size_t kMostLabels = 200;

// A number in mm to 0.01, without trailing zeros.
void Num(std::string& out, double v) {
    double rounded = std::round(v * 100) / 100;
    if (rounded == 0) {
        rounded = 0;  // no "-0"
    }
    char text[32];
    const auto end = std::to_chars(text, text + sizeof text, rounded, std::chars_format::fixed, 2);
    std::string_view s(text, size_t(end.ptr - text));
    while (s.ends_with('0')) {
        s.remove_suffix(1);
    }
    if (s.ends_with('.')) {
        s.remove_suffix(1);
    }
    out += s;
}

std::string Num(double v) {
    std::string out;
    Num(out, v);
    return out;
}

// Text for XML: markup characters escaped, control characters and bytes that are not UTF-8
// replaced.
std::string Escape(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t k = 0; k < text.size();) {
        const unsigned char c = static_cast<unsigned char>(text[k]);
        if (c < 0x80) {
            switch (c) {
                case '&':
                    out += "&amp;";
                    break;
                case '<':
                    out += "&lt;";
                    break;
                case '>':
                    out += "&gt;";
                    break;
                case '"':
                    out += "&quot;";
                    break;
                default:
                    if (c >= 0x20 || c == '\n') {
                        out += char(c);
                    } else {
                        out += "\xEF\xBF\xBD";
                    }
            }
            ++k;
            continue;
        }
        const size_t length = c >= 0xF0 && c < 0xF5 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 ? 2 : 0;
        bool valid = length > 0 && c < 0xF5 && k + length <= text.size();
        for (size_t j = 1; valid && j < length; ++j) {
            valid = (static_cast<unsigned char>(text[k + j]) & 0xC0) == 0x80;
        }
        if (valid) {
            out.append(text.substr(k, length));
            k += length;
        } else {
            out += "\xEF\xBF\xBD";
            ++k;
        }
    }
    return out;
}

// Keys seen, in a flat table (open addressing): the pictures' dedupes insert one key per piece,
// and a node per key costs more than the drawing itself.
class KeySet {
public:
    explicit KeySet(size_t expected) {
        size_t size = 16;
        while (size < expected * 2) {
            size *= 2;
        }
        m_slots.assign(size, 0);
    }
    // True when `key` was not in the set.
    bool insert(std::uint64_t key) {
        key = key == 0 ? 1 : key;  // 0 marks an empty slot
        if (m_count * 2 >= m_slots.size()) {
            Grow();
        }
        size_t at = size_t(Mix(key)) & (m_slots.size() - 1);
        while (m_slots[at] != 0) {
            if (m_slots[at] == key) {
                return false;
            }
            at = (at + 1) & (m_slots.size() - 1);
        }
        m_slots[at] = key;
        ++m_count;
        return true;
    }
    bool contains(std::uint64_t key) const {
        key = key == 0 ? 1 : key;
        size_t at = size_t(Mix(key)) & (m_slots.size() - 1);
        while (m_slots[at] != 0) {
            if (m_slots[at] == key) {
                return true;
            }
            at = (at + 1) & (m_slots.size() - 1);
        }
        return false;
    }

private:
    static std::uint64_t Mix(std::uint64_t k) {
        k ^= k >> 33;
        k *= 0xff51afd7ed558ccdULL;
        k ^= k >> 33;
        return k;
    }
    void Grow() {
        std::vector<std::uint64_t> old = std::move(m_slots);
        m_slots.assign(old.size() * 2, 0);
        m_count = 0;
        for (std::uint64_t key : old) {
            if (key != 0) {
                insert(key);
            }
        }
    }
    std::vector<std::uint64_t> m_slots;
    size_t m_count = 0;
};

struct Grid {
    double step = 0.01;
    std::int64_t Snap(double v) const {
        return std::int64_t(std::llround(std::clamp(v, -1e9, 1e9) / step));
    }
};

std::uint64_t Key(std::int64_t a, std::int64_t b, std::int64_t c, std::int64_t d) {
    std::uint64_t h = 1469598103934665603ULL;
    for (std::int64_t v : {a, b, c, d}) {
        h = (h ^ std::uint64_t(v)) * 1099511628211ULL;
    }
    return h;
}

// What goes into one view: pieces of path drawn as strokes, closed contours filled, flashes.
struct Layer {
    std::vector<const Segment*> strokes;
    std::vector<const std::vector<Segment>*> regions;
    std::vector<Point> flashes;
};

size_t PiecesOf(const Layer& layer) {
    size_t n = layer.strokes.size() + layer.flashes.size();
    for (const auto* region : layer.regions) {
        n += region->size();
    }
    return n;
}

// An arc's path command, its numbers in units of `unit` mm.
void Arc(std::string& d, const Segment& s, double unit = 1) {
    const double r = std::hypot(s.from.x - s.centre.x, s.from.y - s.centre.y);
    const double sweep = r > 0 ? Length(s) / r : 0;
    // In the board's own coordinates (y up), counter-clockwise is the positive direction.
    const char* flag = s.clockwise ? " 0 " : " 1 ";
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
    if (s.from.x == s.to.x && s.from.y == s.to.y) {
        // A full circle: two halves.
        command(Point{2 * s.centre.x - s.from.x, 2 * s.centre.y - s.from.y}, false);
        command(s.to, false);
        return;
    }
    command(s.to, sweep > std::numbers::pi);
}

void Int(std::string& out, std::int64_t value) {
    char text[24];
    const auto end = std::to_chars(text, text + sizeof text, value);
    out.append(text, size_t(end.ptr - text));
}

// Pieces as path data in units of the grid's step (drawn under a scale(step) transform), each
// snapped to the grid; pieces that vanish or repeat on it are left out. Counts what it draws
// into `drawn`.
std::string StrokePath(const std::vector<const Segment*>& pieces, const Grid& grid, size_t& drawn,
                       bool emit = true) {
    std::string d;
    KeySet seen(pieces.size());
    if (emit) {
        d.reserve(pieces.size() * 20);
    }
    std::optional<std::pair<std::int64_t, std::int64_t>> pen;
    for (const Segment* s : pieces) {
        const std::int64_t fx = grid.Snap(s->from.x), fy = grid.Snap(s->from.y);
        const std::int64_t tx = grid.Snap(s->to.x), ty = grid.Snap(s->to.y);
        const bool circle = s->arc && s->from.x == s->to.x && s->from.y == s->to.y;
        if (fx == tx && fy == ty && !circle) {
            continue;
        }
        // Either way round, a piece is one key.
        const bool forward = std::pair{fx, fy} <= std::pair{tx, ty};
        const std::uint64_t key = forward ? Key(fx, fy, tx, ty) : Key(tx, ty, fx, fy);
        if (!seen.insert(key ^ (circle ? 1 : 0))) {
            continue;
        }
        ++drawn;
        if (!emit) {
            continue;
        }
        if (!pen || pen->first != fx || pen->second != fy) {
            d += 'M';
            Int(d, fx);
            d += ' ';
            Int(d, fy);
        }
        const double r = s->arc ? std::hypot(s->from.x - s->centre.x, s->from.y - s->centre.y) : 0;
        if (s->arc && r > grid.step) {
            Arc(d, *s, grid.step);
        } else {
            d += 'L';
            Int(d, tx);
            d += ' ';
            Int(d, ty);
        }
        pen = std::pair{tx, ty};
    }
    return d;
}

// A closed loop in mm. A loop of more pieces than kMostLoopPieces is thinned: a piece's end is
// kept only when it leaves the cell of the last end kept (cells of 1/kMostLoopPieces of the
// loop's size) or is one of the loop's extremes, so that its extent stays exact.
std::string LoopPath(const std::vector<Segment>& pieces) {
    constexpr size_t kMostLoopPieces = 4000;
    std::string d;
    if (pieces.empty()) {
        return d;
    }
    Extent extent;
    for (const Segment& s : pieces) {
        extent.Add(s);
    }
    const bool thin = pieces.size() > kMostLoopPieces;
    const Grid grid{
        std::max(0.01, std::max(extent.Width(), extent.Height()) / double(kMostLoopPieces / 4))};
    // Each of the four extremes is kept once (on a straight side every end is one).
    bool seen[4] = {false, false, false, false};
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
    d += 'M';
    Num(d, pieces.front().from.x);
    d += ' ';
    Num(d, pieces.front().from.y);
    std::pair<std::int64_t, std::int64_t> last{grid.Snap(pieces.front().from.x),
                                               grid.Snap(pieces.front().from.y)};
    for (const Segment& s : pieces) {
        if (thin) {
            const std::pair cell{grid.Snap(s.to.x), grid.Snap(s.to.y)};
            if (cell == last && !extreme(s.to)) {
                continue;
            }
            last = cell;
        }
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
                       size_t& drawn, bool emit = true) {
    std::string d;
    for (const auto* region : regions) {
        if (region->empty()) {
            continue;
        }
        std::string one;
        std::optional<std::pair<std::int64_t, std::int64_t>> last;
        size_t kept = 0;
        for (const Segment& s : *region) {
            const std::int64_t tx = grid.Snap(s.to.x), ty = grid.Snap(s.to.y);
            if (last && last->first == tx && last->second == ty) {
                continue;
            }
            if (!emit) {
                last = std::pair{tx, ty};
                ++kept;
                continue;
            }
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
                      size_t& drawn, bool emit = true) {
    std::string d;
    KeySet seen(flashes.size());
    for (Point p : flashes) {
        const std::int64_t x = grid.Snap(p.x), y = grid.Snap(p.y);
        if (!seen.insert(Key(x, y, 0, 0))) {
            continue;
        }
        ++drawn;
        if (!emit) {
            continue;
        }
        d += 'M';
        Num(d, double(x) - size / grid.step / 2);
        d += ' ';
        Int(d, y);
        d += 'h';
        Num(d, size / grid.step);
    }
    return d;
}

std::string HolePath(const std::vector<DrillHit>& hits, const Grid& grid, size_t& drawn) {
    std::string d;
    KeySet seen(hits.size());
    for (const DrillHit& hit : hits) {
        const double r = std::clamp(hit.diameter > 0 ? hit.diameter / 2 : 0.4, 0.05, 10.0);
        const std::int64_t x = grid.Snap(hit.at.x), y = grid.Snap(hit.at.y);
        if (!seen.insert(Key(x, y, std::llround(r * 100), 1))) {
            continue;
        }
        ++drawn;
        d += 'M';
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

void PathElement(std::string& out, std::string_view id, const std::string& d,
                 std::string_view attributes) {
    if (d.empty()) {
        return;
    }
    out += "<path";
    if (!id.empty()) {
        out += " id=\"";
        out += id;
        out += '"';
    }
    out += ' ';
    out += attributes;
    out += " d=\"";
    out += d;
    out += "\"/>\n";
}

struct Side {
    Layer copper, mask, legend;
    std::vector<DrillHit> holes;
};

class Painter {
public:
    Painter(const BoardSummary& summary, const PictureTexts& texts, size_t maxPieces)
        : m_drawing(*summary.drawing), m_texts(texts) {
        Gather();
        FindExtent();
        ChooseGrid(maxPieces);
    }

    std::string Draw() {
        std::string out;
        out.reserve(1 << 20);
        const double w = m_view.Width(), h = m_view.Height();
        m_font = std::max(w, h) / 38;
        m_margin = m_font * 4;
        const double viewWidth = w + 2 * m_margin;
        const double listTop = h + 2 * m_margin + m_font * 2;
        const size_t lines = std::min(kMostLabels, m_listed.size()) + (m_simplified ? 1 : 0) +
                             (m_drawing.board ? 0 : 1);
        const double totalWidth = 2 * viewWidth;
        const double totalHeight = listTop + double(lines) * m_font * 1.5 + m_font;
        out += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
        out += "<svg xmlns=\"http://www.w3.org/2000/svg\" version=\"1.1\" role=\"img\" ";
        out += "aria-labelledby=\"picture-title picture-desc\" viewBox=\"0 0 ";
        Num(out, totalWidth);
        out += ' ';
        Num(out, totalHeight);
        out += "\" width=\"";
        Num(out, std::round(1200));
        out += "\" height=\"";
        Num(out, std::round(1200 * totalHeight / totalWidth));
        out += "\" font-family=\"";
        out += kFont;
        out += "\">\n<title id=\"picture-title\">";
        out += Escape(m_texts.title);
        out += "</title>\n<desc id=\"picture-desc\">";
        for (const PictureFinding& finding : m_texts.findings) {
            out += Escape(finding.text);
            out += '\n';
        }
        for (const std::string& warning : m_texts.warnings) {
            out += Escape(warning);
            out += '\n';
        }
        out += "</desc>\n";
        // Each finding names the elements it measured.
        for (size_t k = 0; k < m_texts.findings.size(); ++k) {
            const PictureFinding& finding = m_texts.findings[k];
            out += "<g class=\"finding\" id=\"finding-" + std::to_string(k + 1) +
                   "\" data-elements=\"";
            for (size_t e = 0; e < finding.elements.size(); ++e) {
                out += (e > 0 ? " " : "") + Escape(finding.elements[e]);
            }
            out += "\"><desc>" + Escape(finding.text) + "</desc></g>\n";
        }
        out += "<rect width=\"";
        Num(out, totalWidth);
        out += "\" height=\"";
        Num(out, totalHeight);
        out += "\" fill=\"";
        out += kBackground;
        out += "\"/>\n";
        View(out, true, m_margin, m_margin);
        View(out, false, viewWidth + m_margin, m_margin);
        double y = listTop;
        const auto line = [&](const std::string& text, std::string_view colour) {
            out += "<text x=\"";
            Num(out, m_margin);
            out += "\" y=\"";
            Num(out, y);
            out += "\" font-size=\"";
            Num(out, m_font);
            out += "\" fill=\"";
            out += colour;
            out += "\">" + Escape(text) + "</text>\n";
            y += m_font * 1.5;
        };
        if (!m_drawing.board) {
            line(m_texts.noBoard, kWarn);
        }
        if (m_simplified) {
            line(m_texts.simplified, kFaint);
        }
        out += "<g id=\"set-aside-labels\">\n";
        for (size_t k = 0; k < m_listed.size() && k < kMostLabels; ++k) {
            line(m_listed[k], kFaint);
        }
        out += "</g>\n</svg>\n";
        return out;
    }

private:
    std::string Name(std::string_view name) const {
        return m_texts.fileName ? m_texts.fileName(name) : std::string(name);
    }

    void Gather() {
        for (const DrawnGerber& g : m_drawing.gerbers) {
            const auto role = FileRole(g.role);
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
            if (!d.positionsKnown) {
                continue;
            }
            m_top.holes.insert(m_top.holes.end(), d.drill.hits.begin(), d.drill.hits.end());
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
                    m_slots.push_back(&s);
                }
            }
        }
        // Holes drawn in the outline are drills too.
        for (const Loop& hole : m_drawing.holes) {
            const Segment& s = hole.pieces.front();
            m_top.holes.push_back(
                {s.centre, 2 * std::hypot(s.from.x - s.centre.x, s.from.y - s.centre.y)});
        }
        m_bottom.holes = m_top.holes;
    }

    static void Add(Layer& layer, const GerberFile& file) {
        for (const Segment& s : file.draws) {
            layer.strokes.push_back(&s);
        }
        for (const auto& region : file.regions) {
            layer.regions.push_back(&region);
        }
        layer.flashes.insert(layer.flashes.end(), file.flashes.begin(), file.flashes.end());
    }

    // Copper points outside the board's extent.
    void CollectOutside(const GerberFile& file) {
        if (!m_drawing.board) {
            return;
        }
        const Extent& b = m_drawing.board->extent;
        m_markGrid = std::max(1.0, std::max(b.Width(), b.Height()) / 30);
        const auto outside = [&](Point p) {
            return p.x < b.minX - 0.1 || p.x > b.maxX + 0.1 || p.y < b.minY - 0.1 ||
                   p.y > b.maxY + 0.1;
        };
        const auto take = [&](Point p) {
            if (!outside(p)) {
                return;
            }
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

    void FindExtent() {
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

    void ChooseGrid(size_t maxPieces) {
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
        m_grid.step = std::max(0.01, 0.01 * std::sqrt(double(total) / double(maxPieces)));
        for (int round = 0; round < 12; ++round) {
            size_t drawn = 0;
            for (const Layer* layer : {&m_top.copper, &m_top.mask, &m_top.legend, &m_bottom.copper,
                                       &m_bottom.mask, &m_bottom.legend, &m_aside}) {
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

    void View(std::string& out, bool top, double x, double y) {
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
            PathElement(out, {}, board + openings,
                        "fill=\"" + std::string(kMask) + "\" fill-rule=\"evenodd\"");
        }
        const auto layer = [&](const Layer& l, std::string_view id, std::string_view colour,
                               double width, double flash) {
            std::string group = "<g";
            if (!id.empty()) {
                group += " id=\"" + std::string(id) + "\"";
            }
            out += group + " transform=\"scale(" + Num(m_grid.step) + ")\">\n";
            PathElement(out, {}, RegionPath(l.regions, m_grid, drawn),
                        "fill=\"" + std::string(colour) + "\"");
            PathElement(out, {}, StrokePath(l.strokes, m_grid, drawn),
                        "fill=\"none\" stroke=\"" + std::string(colour) + "\" stroke-width=\"" +
                            Num(width / m_grid.step) +
                            "\" stroke-linecap=\"round\" stroke-linejoin=\"round\"");
            PathElement(out, {}, FlashPath(l.flashes, m_grid, flash, drawn),
                        "fill=\"none\" stroke=\"" + std::string(colour) + "\" stroke-width=\"" +
                            Num(flash / m_grid.step) + "\"");
            out += "</g>\n";
        };
        layer(side.copper, top ? picture_id::kCopperTop : picture_id::kCopperBottom, kCopperUnder,
              0.25, 0.6);
        layer(side.mask, {}, kOpening, 0.3, 0.7);
        layer(side.legend, {}, kLegend, 0.15, 0.3);
        const std::string drills = HolePath(side.holes, m_grid, drawn);
        if (!drills.empty()) {
            out += "<g" + (top ? " id=\"" + std::string(picture_id::kDrills) + "\"" : "") + ">\n";
            PathElement(out, {}, drills, "fill=\"" + std::string(kDrill) + "\"");
            out += "</g>\n";
        }
        const double edge = std::max(m_font * 0.12, 0.2);
        if (top) {
            out += "<g id=\"" + std::string(picture_id::kSetAside) + "\" opacity=\"0.45\">\n";
            std::vector<const Segment*> aside;
            for (const Segment* s : m_aside.strokes) {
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
            for (size_t k = 0; k < m_drawing.frames.size() && k < kMostLabels; ++k) {
                if (!Within(m_drawing.frames[k].extent)) {
                    continue;
                }
                PathElement(out, "frame-" + std::to_string(k + 1),
                            LoopPath(m_drawing.frames[k].pieces),
                            "fill=\"none\" stroke=\"" + std::string(kFaint) + "\" stroke-width=\"" +
                                Num(edge) + "\" stroke-dasharray=\"" + Num(edge * 5) + "\"");
            }
            out += "</g>\n<g id=\"" + std::string(picture_id::kCutouts) + "\">\n";
            for (size_t k = 0; k < m_drawing.cutouts.size(); ++k) {
                PathElement(out, "cutout-" + std::to_string(k + 1),
                            LoopPath(m_drawing.cutouts[k].pieces),
                            "fill=\"none\" stroke=\"" + std::string(kCutout) +
                                "\" stroke-width=\"" + Num(edge * 1.5) + "\"");
            }
            out += "</g>\n<g id=\"" + std::string(picture_id::kSlots) + "\">\n";
            for (size_t k = 0; k < m_slotChains.size(); ++k) {
                std::vector<const Segment*> chain(m_slots.begin() + long(m_slotChains[k].first),
                                                  m_slots.begin() + long(m_slotChains[k].second));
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
        PathElement(out, top ? picture_id::kOutlineTop : picture_id::kOutlineBottom, board,
                    "fill=\"none\" stroke=\"" + std::string(kEdge) + "\" stroke-width=\"" +
                        Num(edge * 2) + "\" stroke-linejoin=\"round\"");
        if (top && !m_outside.empty()) {
            // One dashed box around each cluster of the copper outside the board.
            std::vector<Extent> boxes;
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
            Labels(out, x - m_view.minX, y + m_view.maxY);
        }
    }

    bool Within(Point p) const {
        return p.x >= m_view.minX && p.x <= m_view.maxX && p.y >= m_view.minY && p.y <= m_view.maxY;
    }
    bool Within(const Extent& e) const {
        return Within(Point{e.minX, e.minY}) && Within(Point{e.maxX, e.maxY});
    }

    // Screen position of a board point in the top view.
    static Point OnScreen(Point p, double ox, double oy) { return Point{ox + p.x, oy - p.y}; }

    void Text(std::string& out, Point at, const std::string& text, std::string_view colour,
              std::string_view anchor = "start", double scale = 1) const {
        out += "<text x=\"";
        Num(out, at.x);
        out += "\" y=\"";
        Num(out, at.y);
        out += "\" font-size=\"";
        Num(out, m_font * scale);
        out += "\" fill=\"";
        out += colour;
        out += "\" text-anchor=\"";
        out += anchor;
        out += "\">" + Escape(text) + "</text>\n";
    }

    // Dimensions, numbers and labels over the top view (in screen coordinates, so that the
    // text is upright).
    void Labels(std::string& out, double ox, double oy) {
        if (m_drawing.board) {
            const Extent& b = m_drawing.board->extent;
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
                    Text(out, Point{(bl.x + tr.x) / 2, bl.y + gap * 2.2}, text, kDimension,
                         "middle");
                } else {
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
        for (size_t k = 0; k < m_drawing.cutouts.size() && k < kMostLabels; ++k) {
            const Extent& e = m_drawing.cutouts[k].extent;
            Text(out, OnScreen(Point{(e.minX + e.maxX) / 2, (e.minY + e.maxY) / 2}, ox, oy),
                 m_texts.cutout + " " + std::to_string(k + 1), kCutout, "middle", 0.8);
        }
        for (size_t k = 0; k < m_slotChains.size() && k < kMostLabels; ++k) {
            const Segment& first = *m_slots[m_slotChains[k].first];
            Text(out, OnScreen(first.from, ox, oy), m_texts.slot + " " + std::to_string(k + 1),
                 kSlot, "start", 0.8);
        }
        for (size_t k = 0; k < m_drawing.frames.size() && k < kMostLabels; ++k) {
            const Extent& e = m_drawing.frames[k].extent;
            if (!Within(e)) {
                continue;
            }
            Point at = OnScreen(Point{e.minX, e.maxY}, ox, oy);
            at.x = std::max(at.x, ox + m_view.minX);
            at.y = std::max(at.y, oy - m_view.maxY) + m_font;
            Text(out, at, m_texts.frame, kFaint, "start", 0.8);
        }
        if (!m_outside.empty()) {
            Point first = m_outside.front();
            for (Point p : m_outside) {
                first = p.y > first.y ? p : first;
            }
            first.y += m_font * 0.6;
            Text(out, OnScreen(first, ox, oy),
                 m_texts.outsideCopper + " " + std::to_string(m_outsideCount), kWarn, "start", 0.8);
        }
    }

public:
    // Slots as chains of pieces, each continuing where the one before it ended.
    void ChainSlots() {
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

private:
    const BoardDrawing& m_drawing;
    const PictureTexts& m_texts;
    Side m_top, m_bottom;
    Layer m_aside;
    std::vector<const Segment*> m_slots;
    std::vector<std::pair<size_t, size_t>> m_slotChains;
    std::vector<std::string> m_listed;
    std::vector<Point> m_outside;
    KeySet m_outsideSeen{kMostOutsideMarks};
    size_t m_outsideCount = 0;
    double m_markGrid = 1.0;  // mm: one mark per cell of this size
    Extent m_view;
    Grid m_grid;
    bool m_simplified = false;
    double m_font = 3;
    double m_margin = 10;
};

}  // namespace

std::string DrawPicture(const BoardSummary& summary, const PictureTexts& texts,
                        const PictureLimits& limits) {
    if (!summary.drawing) {
        return {};
    }
    size_t pieces = limits.maxPieces;
    for (int attempt = 0; attempt < 8; ++attempt) {
        Painter painter(summary, texts, pieces);
        painter.ChainSlots();
        std::string svg = painter.Draw();
        if (svg.size() <= limits.maxBytes) {
            return svg;
        }
        pieces /= 2;
    }
    return {};
}

}  // namespace varnock::fab
