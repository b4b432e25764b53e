/*
 * Reads an Excellon drill file line by line into a DrillFile of drilled hits, G85 slots and routed
 * pieces in mm, a hole count and the file function. Read trims each line and hands it to Line.
 * Line handles comments, units, tool definitions, tool-down codes and the route and drill modes,
 * and passes anything else to Coordinates. Coordinates moves the current point and adds hits under
 * the hit limit, or pieces through AddSlot. Units, tool sizes and the digit format are state that
 * later lines read, so a tool's size is scaled by the units in force when it is defined. The first
 * failure stops the reading and returns its DrillError.
 */
#include "excellon.h"

#include "fabrication/coordinate.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <limits>
#include <optional>

namespace varnock::fab {

namespace {

// Bounds the hole count, repeats included, separately from the caller's limit on stored hits.
constexpr long long kMaxHits = 10'000'000;

bool StartsWith(std::string_view s, std::string_view prefix) {
    return s.substr(0, prefix.size()) == prefix;
}

class Reader {
public:
    Reader(std::string_view text, size_t slotLimit, const DrillDigits* assumed)
        : m_text(text), m_slotLimit(slotLimit), m_assumed(assumed) {
        if (assumed) {
            m_format.integerDigits = assumed->integerDigits;
            m_format.decimalDigits = assumed->decimalDigits;
            m_format.trailingOmitted = assumed->trailingOmitted;
        }
    }

    std::variant<DrillFile, DrillError> Read() {
        size_t offset = 0;
        while (offset < m_text.size()) {
            size_t end = m_text.find('\n', offset);
            if (end == std::string_view::npos) {
                end = m_text.size();
            }
            std::string_view line = m_text.substr(offset, end - offset);
            // Dropping trailing carriage returns and spaces lets exact tests such as line == "M71"
            // match on CRLF files.
            while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) {
                line.remove_suffix(1);
            }
            if (!Line(line, offset)) {
                return m_error;
            }
            // After a final line with no newline, end + 1 exceeds the size and ends the loop.
            offset = end + 1;
        }
        // Set only after the whole file, because a declaration may come after the first ambiguous
        // coordinate.
        m_file.formatUnknown = m_ambiguous && !m_zerosDeclared && !m_digitsDeclared;
        return std::move(m_file);
    }

private:
    bool Fail(DrillError::Kind kind, size_t offset) {
        m_error = DrillError{kind, offset};
        return false;
    }

    bool Line(std::string_view line, size_t offset) {
        if (line.empty()) {
            return true;
        }
        if (line[0] == ';') {
            constexpr std::string_view kFunction = "#@! TF.FileFunction,";
            const size_t at = line.find(kFunction);
            if (at != std::string_view::npos) {
                // The function is the rest of the comment after the marker, kept as written; a
                // later such comment replaces it.
                m_file.fileFunction = std::string(line.substr(at + kFunction.size()));
            }
            FileFormat(line);
            return true;
        }
        // Only the start is matched, so lines such as "METRIC,LZ" or "INCHES" count too.
        if (StartsWith(line, "METRIC") || StartsWith(line, "INCH")) {
            StateUnit(StartsWith(line, "METRIC"));
            Units(line);
            return true;
        }
        if (line == "M71" || line == "M72") {
            StateUnit(line == "M71");
            SetMetric(line == "M71");
            return true;
        }
        // Routed moves after a tool-down code are cut.
        if (line == "M15") {
            m_toolDown = true;
            return true;
        }
        if (line == "M16" || line == "M17") {
            m_toolDown = false;
            return true;
        }
        // G00 raises the tool for a routed move. Unlike G05 it does not return, so coordinates on
        // the same line still move the current point through Coordinates.
        if (StartsWith(line, "G00")) {
            m_routing = true;
            m_toolDown = false;
        } else if (StartsWith(line, "G05")) {
            m_routing = false;  // back to drilling
            return true;
        }
        if (line[0] == 'T') {
            Tool(line);
            return true;
        }
        // Reached only after the M codes handled above, so M15 to M17, M71 and M72 are never
        // swallowed here.
        if (StartsWith(line, "M") || line == "%" || StartsWith(line, "FMAT") ||
            StartsWith(line, "ICI") || StartsWith(line, "VER")) {
            return true;  // tools, header and end codes do not move the board's slots
        }
        return Coordinates(line, offset);
    }

    // The first unit the file states is the unit of the tools defined before it: a header
    // that lists its tools without a unit and switches to millimetres after them ("T01C.864"
    // … "M71") measures them in millimetres, as nothing else in the file says otherwise. Once
    // a hole is drilled the sizes are in use, and a later switch changes only what follows.
    void StateUnit(bool metric) {
        // Only the first unit statement converts. A later METRIC or M71 changes the scale for what
        // follows but never rescales tools already defined.
        if (m_unitStated) {
            return;
        }
        m_unitStated = true;
        if (metric && m_file.holes == 0 && m_file.slotPieces.empty()) {
            for (auto& tool : m_tools) {
                // Tools defined before any unit were scaled as inches, and dividing undoes that:
                // T01C.864 was stored as 21.9456 mm and becomes 0.864 mm.
                tool.second /= 25.4;
            }
            m_diameter /= 25.4;
        }
    }

    void SetMetric(bool metric) {
        m_file.metric = metric;
        m_format.scale = metric ? 1 : 25.4;
        // An assumed form wins over every unit switch. A declared digit count wins over the unit's
        // default of 3.3 for millimetres or 2.4 for inches. The zero form is left as it was.
        if (m_assumed) {
            m_format.integerDigits = m_assumed->integerDigits;
            m_format.decimalDigits = m_assumed->decimalDigits;
            m_format.trailingOmitted = m_assumed->trailingOmitted;
        } else if (!m_digitsDeclared) {
            m_format.integerDigits = metric ? 3 : 2;
            m_format.decimalDigits = metric ? 3 : 4;
        }
    }

    // ";FILE_FORMAT=3:5": the digits before and after the point.
    void FileFormat(std::string_view line) {
        const size_t at = line.find("FILE_FORMAT=");
        // "FILE_FORMAT=" is 12 characters, so the digit, colon and digit sit at at+12 to at+14 and
        // need 15 characters from at.
        if (at == std::string_view::npos || at + 15 > line.size()) {
            return;
        }
        const char i = line[at + 12], colon = line[at + 13], d = line[at + 14];
        // Only single digits 1 to 6 are taken; anything else leaves the format as it was.
        if (i >= '1' && i <= '6' && colon == ':' && d >= '1' && d <= '6') {
            m_format.integerDigits = i - '0';
            m_format.decimalDigits = d - '0';
            m_digitsDeclared = true;
        }
    }

    // "T1C0.800" (or "T01F00S00C0.0300"): the diameter of a tool, in the file's units; "T1"
    // selects it.
    void Tool(std::string_view line) {
        size_t end = 1;
        while (end < line.size() && std::isdigit(static_cast<unsigned char>(line[end]))) {
            ++end;
        }
        int number = -1;
        // With no digits after T, from_chars fails and the number stays -1.
        std::from_chars(line.data() + 1, line.data() + end, number);
        const size_t c = line.find('C', end);
        if (c == std::string_view::npos) {
            // A selection: the first tool defined with that number gives the diameter, and an
            // unknown number selects a diameter of 0.
            const auto known = std::find_if(m_tools.begin(), m_tools.end(),
                                            [number](const auto& t) { return t.first == number; });
            m_diameter = known == m_tools.end() ? 0 : known->second;
            return;
        }
        double diameter = 0;
        const char* from = line.data() + c + 1;
        const auto [at, error] = std::from_chars(from, line.data() + line.size(), diameter);
        // The negated comparison also refuses NaN. The 1000 bound is in the file's units, before
        // scaling, and a refused size leaves the current diameter unchanged.
        if (error != std::errc() || at == from || !(diameter >= 0) || diameter > 1000) {
            return;
        }
        diameter *= m_format.scale;
        // Past 1000 definitions a tool is still used as the current diameter but is not kept for
        // later selection.
        if (m_tools.size() < 1000) {
            m_tools.emplace_back(number, diameter);
        }
        m_diameter = diameter;
    }

    // "METRIC,LZ,000.000", "INCH,TZ". LZ keeps leading zeros, so trailing ones are left out.
    void Units(std::string_view line) {
        SetMetric(StartsWith(line, "METRIC"));
        if (line.find(",LZ") != std::string_view::npos) {
            m_format.trailingOmitted = true;
            m_zerosDeclared = true;
        } else if (line.find(",TZ") != std::string_view::npos) {
            m_format.trailingOmitted = false;
            m_zerosDeclared = true;
        }
        // The zeros on each side of the point count the digits: "000.000" gives 3.3 and "00.0000"
        // gives 2.4.
        const size_t point = line.find('.');
        if (point != std::string_view::npos) {
            size_t start = point;
            while (start > 0 && line[start - 1] == '0') {
                --start;
            }
            size_t end = point + 1;
            while (end < line.size() && line[end] == '0') {
                ++end;
            }
            m_format.integerDigits = int(point - start);
            m_format.decimalDigits = int(end - point - 1);
            m_digitsDeclared = true;
        }
    }

    std::optional<double> Number(std::string_view digits) {
        // Digits without a point, not all zeros: their value hangs on the format.
        if (digits.find('.') == std::string_view::npos &&
            digits.find_first_not_of("+-0") != std::string_view::npos) {
            m_ambiguous = true;
        }
        // A leading sign is not counted as a digit, but a point, when present, is; the count is
        // capped at 99.
        const size_t digitCount =
            digits.size() - (!digits.empty() && (digits[0] == '-' || digits[0] == '+'));
        m_file.longestDigits =
            std::max(m_file.longestDigits, int(std::min<size_t>(digitCount, 99)));
        return ReadCoordinate(digits, m_format);
    }

    // "X…Y…", "X…Y…G85X…Y…", "G01X…Y…", "G02X…Y…A…" / "I…J…", "R3X…".
    bool Coordinates(std::string_view line, size_t offset) {
        int g = -1;
        long long repeats = 0;
        bool slot = false;
        bool zeroSet = false;  // G93: where the coordinates that follow count from
        std::optional<double> x, y, x2, y2, radius, i, j;
        size_t p = 0;
        // Each character is taken as a letter with the run of digits, signs and points after it; a
        // letter with no run gets an empty number.
        while (p < line.size()) {
            const char letter = line[p++];
            size_t end = p;
            while (end < line.size() &&
                   (std::isdigit(static_cast<unsigned char>(line[end])) || line[end] == '-' ||
                    line[end] == '+' || line[end] == '.')) {
                ++end;
            }
            const std::string_view number = line.substr(p, end - p);
            p = end;
            if (letter == 'G') {
                int code = -1;
                std::from_chars(number.data(), number.data() + number.size(), code);
                // G93 and G85 are flags for this line, so they never replace g.
                if (code == 93) {
                    zeroSet = true;
                } else if (code == 85) {
                    slot = true;
                } else {
                    g = code;
                }
                continue;
            }
            if (letter == 'R') {
                // A count past what a number holds saturates, and is then refused as too many.
                const auto [end, error] =
                    std::from_chars(number.data(), number.data() + number.size(), repeats);
                if (error == std::errc::result_out_of_range) {
                    repeats = std::numeric_limits<long long>::max();
                }
                continue;
            }
            if (letter != 'X' && letter != 'Y' && letter != 'A' && letter != 'I' && letter != 'J') {
                continue;  // feeds, speeds and the like
            }
            const auto value = Number(number);
            if (!value) {
                return Fail(DrillError::Kind::BadNumber, offset);
            }
            // After G85 on the line, X and Y go to the slot's end point.
            if (letter == 'X') {
                (slot ? x2 : x) = value;
            } else if (letter == 'Y') {
                (slot ? y2 : y) = value;
            } else if (letter == 'A') {
                // The radius's sign is dropped, since ArcCentre picks the shorter arc from the
                // direction alone.
                radius = std::fabs(*value);
            } else {
                (letter == 'I' ? i : j) = value;
            }
        }
        // Only G00 to G03 change the mode, which then stays in force for later lines.
        if (g == 0 || g == 1 || g == 2 || g == 3) {
            m_mode = g;
        }
        if (zeroSet) {
            // The new zero is taken as written, not offset from an earlier G93 zero; an axis left
            // out is 0.
            m_zero = Point{x.value_or(0), y.value_or(0)};
            return true;
        }
        // An axis left out keeps the current point's value, which already includes the zero.
        const Point target{x ? *x + m_zero.x : m_point.x, y ? *y + m_zero.y : m_point.y};
        if (slot) {
            // A slot is kept in drill and route mode alike, and the current point moves to its
            // end.
            const Point end{x2 ? *x2 + m_zero.x : target.x, y2 ? *y2 + m_zero.y : target.y};
            if (!AddSlot(Segment{target, end, false, false, {}}, offset)) {
                return false;
            }
            m_point = end;
            return true;
        }
        // Repeat offsets are relative steps, so the G93 zero is not added, and repeats are counted
        // but not stored as hits. R3 with an X step of 2 mm from (10, 5) counts 3 holes and ends
        // at (16, 5).
        if (repeats > 0) {
            // R<n> repeats the last hole n times, each moved by the offset given.
            const double dx = x.value_or(0), dy = y.value_or(0);
            // Compared so that no sum can overflow (R9223372036854775807).
            if (repeats > kMaxHits - m_file.holes) {
                return Fail(DrillError::Kind::TooLarge, offset);
            }
            // With 9,999,990 holes so far, R20 already failed above.
            m_file.holes += repeats;
            m_point = Point{m_point.x + dx * double(repeats), m_point.y + dy * double(repeats)};
            return true;
        }
        // A line with no X or Y, such as a bare G01, has already set its mode and moves nothing.
        if (!x && !y) {
            return true;
        }
        if (m_routing) {
            // Rapid G00 moves and moves with the tool up are not cut, but they still move the
            // current point below.
            if (m_toolDown && m_mode != 0) {
                Segment piece{m_point, target, m_mode == 2 || m_mode == 3, m_mode == 2, {}};
                if (piece.arc && !ArcCentre(piece, radius, i, j)) {
                    piece.arc = false;  // no centre to be had: counted start to end
                }
                if (!AddSlot(piece, offset)) {
                    return false;
                }
            }
        } else {
            // Every drill move counts as a hole and is stored. Stored hits and pieces together are
            // bounded by the caller's limit.
            if (++m_file.holes > kMaxHits) {
                return Fail(DrillError::Kind::TooLarge, offset);
            }
            if (m_file.hits.size() + m_file.slotPieces.size() >= m_slotLimit) {
                return Fail(DrillError::Kind::TooLarge, offset);
            }
            m_file.hits.push_back(DrillHit{target, m_diameter});
        }
        m_point = target;
        return true;
    }

    // The centre of a routed arc from its radius (the shorter arc) or its I/J offsets.
    bool ArcCentre(Segment& s, std::optional<double> radius, std::optional<double> i,
                   std::optional<double> j) const {
        if (i || j) {
            s.centre = Point{s.from.x + i.value_or(0), s.from.y + j.value_or(0)};
            return true;
        }
        if (!radius) {
            return false;
        }
        const double dx = s.to.x - s.from.x, dy = s.to.y - s.from.y;
        const double chord = std::hypot(dx, dy);
        // A zero chord, or a radius shorter than half the chord, gives no centre.
        if (chord == 0 || *radius < chord / 2) {
            return false;
        }
        const double h = std::sqrt(*radius * *radius - chord * chord / 4);
        const Point mid{(s.from.x + s.to.x) / 2, (s.from.y + s.to.y) / 2};
        // Of the two centres, the one that makes the shorter arc in the given direction.
        const double side = s.clockwise ? 1 : -1;
        // The centre sits h from the chord's midpoint, on its right for clockwise arcs. From (0,
        // 0) to (2, 0) with radius √2, h is 1 and the centre is (1, -1), a clockwise sweep of 90°.
        s.centre = Point{mid.x + side * h * dy / chord, mid.y - side * h * dx / chord};
        return true;
    }

    bool AddSlot(const Segment& piece, size_t offset) {
        // Hits and pieces share the one limit.
        if (m_file.slotPieces.size() + m_file.hits.size() >= m_slotLimit) {
            return Fail(DrillError::Kind::TooLarge, offset);
        }
        m_file.slotPieces.push_back(piece);
        // An arc adds its arc length, a straight piece its straight length.
        m_file.slotLength += Length(piece);
        return true;
    }

    std::string_view m_text;
    size_t m_slotLimit;
    // Borrowed from the caller for the length of one reading; when null, the file's own or the
    // default form is used.
    const DrillDigits* m_assumed;
    std::vector<std::pair<int, double>> m_tools;  // number, diameter in mm
    // The selected tool's diameter in mm, given to each hit.
    double m_diameter = 0;
    bool m_zerosDeclared = false;
    bool m_digitsDeclared = false;
    // Set by any coordinate whose digits change meaning with the format.
    bool m_ambiguous = false;
    // Whether StateUnit has already run.
    bool m_unitStated = false;
    Point m_zero;  // the zero set by G93
    DrillFile m_file;
    // Replaced by Fail before it is ever returned.
    DrillError m_error{DrillError::Kind::BadNumber, 0};
    CoordinateFormat m_format;  // inches in 2.4 until the header says otherwise
    // The current position in mm, with the G93 zero included.
    Point m_point;
    bool m_routing = false;
    bool m_toolDown = false;
    // Interpolation code G00 to G03, linear until set.
    int m_mode = 1;
};

}  // namespace

std::variant<DrillFile, DrillError> ReadExcellon(std::string_view text, size_t slotLimit,
                                                 const DrillDigits* assumed) {
    // A fresh Reader for each call, so no state carries over between files.
    return Reader(text, slotLimit, assumed).Read();
}

}  // namespace varnock::fab
