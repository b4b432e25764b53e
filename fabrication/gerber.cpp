/*
 * Reads a Gerber file in one pass into a GerberFile of strokes, region contours, flashes, their
 * apertures, the extent and notes, in mm. Read splits the text into two kinds of blocks. The
 * commands in %…% blocks go through Extended and Command and set the format, units, attributes and
 * aperture codes. Data blocks ended by '*' go to Data, which turns them into moves, draws and
 * flashes against the current point, mode and selected aperture. Coordinates before a format
 * statement fail, and reading stops at M02 or M00. A file without either is kept with a Truncated
 * note, and the first failure ends the reading with its GerberError.
 */
#include "gerber.h"

#include "fabrication/aperture.h"
#include "fabrication/coordinate.h"
#include "fabrication/geometry.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <numbers>
#include <unordered_map>

namespace varnock::fab {

namespace {

constexpr double kPi = std::numbers::pi;
constexpr double kTolerance = 1e-6;  // mm
// Apertures kept, at most, in one file: boards use a few hundred; past these, strokes and
// flashes are drawn as of an unknown aperture.
constexpr size_t kMostApertures = 4096;

}  // namespace

namespace {

class Reader {
public:
    Reader(std::string_view text, size_t limit) : m_text(text), m_limit(limit) {}

    std::variant<GerberFile, GerberError> Read() {
        size_t i = 0;
        while (i < m_text.size()) {
            const char c = m_text[i];
            if (c == '%') {
                // An unclosed block runs to the end of the text and is still read before the loop
                // stops.
                const size_t end = m_text.find('%', i + 1);
                const std::string_view block = m_text.substr(
                    i + 1, (end == std::string_view::npos ? m_text.size() : end) - i - 1);
                if (!Extended(block, i)) {
                    return m_error;
                }
                if (end == std::string_view::npos) {
                    break;
                }
                i = end + 1;
            } else if (c == '*' || c == '\r' || c == '\n' || c == ' ' || c == '\t') {
                ++i;
            } else {
                const size_t end = m_text.find('*', i);
                const std::string_view block =
                    m_text.substr(i, (end == std::string_view::npos ? m_text.size() : end) - i);
                if (!Data(block, i)) {
                    return m_error;
                }
                // Nothing after an end code is read.
                if (m_ended || end == std::string_view::npos) {
                    break;
                }
                i = end + 1;
            }
        }
        if (!m_ended) {
            Note(GerberNote::Truncated);
        }
        return std::move(m_file);
    }

private:
    bool Fail(GerberError::Kind kind, size_t offset) {
        m_error = GerberError{kind, offset};
        return false;
    }

    void Note(GerberNote note) {
        // Each note is kept once, in the order first seen.
        if (std::find(m_file.notes.begin(), m_file.notes.end(), note) == m_file.notes.end()) {
            m_file.notes.push_back(note);
        }
    }

    // One %…% block, which may hold several commands each ended by '*'.
    bool Extended(std::string_view block, size_t offset) {
        // Line breaks are dropped so that a command wrapped across lines reads as one.
        auto strip = [](std::string_view s) {
            std::string out;
            for (char c : s) {
                if (c != '\r' && c != '\n') {
                    out += c;
                }
            }
            return out;
        };
        const std::string all = strip(block);
        std::string_view rest(all);
        // The whole block is skipped, so a macro's '*'-separated primitives are never taken as
        // commands.
        if (rest.substr(0, 2) == "AM") {
            return true;  // an aperture macro: shapes are not expanded
        }
        while (!rest.empty()) {
            const size_t star = rest.find('*');
            const std::string_view command = rest.substr(0, star);
            // Errors are reported at the block's opening '%'.
            if (!Command(command, offset)) {
                return false;
            }
            if (star == std::string_view::npos) {
                break;
            }
            rest.remove_prefix(star + 1);
        }
        return true;
    }

    bool Command(std::string_view command, size_t offset) {
        if (command.empty()) {
            return true;
        }
        const std::string_view code = command.substr(0, 2);
        if (code == "FS") {
            return Format(command.substr(2), offset);
        }
        if (code == "MO") {
            // Only MOMM and MOIN are accepted; any other unit stops the reading.
            if (command == "MOMM") {
                m_format.scale = 1;
            } else if (command == "MOIN") {
                m_format.scale = 25.4;
            } else {
                return Fail(GerberError::Kind::BadFormat, offset);
            }
            return true;
        }
        if (code == "SR") {
            // A repeat count defaults to 1 when its axis or number is missing. The repeats are
            // only noted, never copied.
            int x = 1, y = 1;
            for (size_t i = 2; i < command.size(); ++i) {
                if (command[i] == 'X' || command[i] == 'Y') {
                    int value = 1;
                    std::from_chars(command.data() + i + 1, command.data() + command.size(), value);
                    (command[i] == 'X' ? x : y) = value;
                }
            }
            // Widened before multiplying, so two large counts cannot overflow an int.
            if (x * 1LL * y > 1) {
                Note(GerberNote::StepAndRepeat);
            }
            return true;
        }
        if (code == "TF") {
            Attribute(command.substr(2));
            return true;
        }
        if (code == "AD") {
            Define(command.substr(2));
            return true;
        }
        if (code == "IF") {
            Note(GerberNote::IncludeIgnored);
            return true;
        }
        // Apertures, polarity, other attributes and old image parameters do not move the path.
        static constexpr std::string_view kKnown[] = {"AD", "LP", "TA", "TO", "TD", "LM", "LR",
                                                      "LS", "IP", "IN", "OF", "SF", "IR", "AS",
                                                      "MI", "LN", "KO", "IJ", "IO"};
        // An unrecognised command is noted and skipped, never treated as an error.
        if (std::find(std::begin(kKnown), std::end(kKnown), code) == std::end(kKnown)) {
            Note(GerberNote::UnknownCommand);
        }
        return true;
    }

    // An aperture definition: the code's shape and size in the units in force. One this
    // reader cannot use leaves the code Unknown; it never stops the reading.
    void Define(std::string_view definition) {
        // Sizes are taken in the units in force at definition, so a later unit switch does not
        // change them.
        const auto defined = ReadApertureDefinition(definition, m_format.scale);
        if (!defined) {
            return;
        }
        // A code this reader cannot use, or one defined once the list is past the limit, loses any
        // earlier mapping, so selecting it gives index 0.
        if (defined->aperture.shape == Aperture::Shape::Unknown ||
            m_file.apertures.size() > kMostApertures) {
            m_codes.erase(defined->code);
            return;
        }
        // A code defined again points at its newest aperture; the older aperture stays in the
        // list.
        m_codes[defined->code] = std::uint32_t(m_file.apertures.size());
        m_file.apertures.push_back(defined->aperture);
    }

    void Attribute(std::string_view attribute) {
        constexpr std::string_view kFileFunction = ".FileFunction,";
        // Reached from %TF…% and from G04 comments carrying "#@! TF"; both pass the text starting
        // at ".FileFunction,".
        if (attribute.substr(0, kFileFunction.size()) == kFileFunction) {
            m_file.fileFunction = std::string(attribute.substr(kFileFunction.size()));
        }
    }

    // "LAX24Y24": zero omission, notation, then the X and Y digit counts.
    bool Format(std::string_view f, size_t offset) {
        // Leading zeros left out is the default, so a statement with neither L nor T reads that
        // way.
        m_format.trailingOmitted = false;
        bool sawX = false;
        for (size_t i = 0; i < f.size(); ++i) {
            switch (f[i]) {
                case 'L':
                    m_format.trailingOmitted = false;
                    break;
                case 'T':
                    m_format.trailingOmitted = true;
                    break;
                case 'D':  // "no zero omission": either reading works
                case 'A':
                    break;
                case 'I':
                    Note(GerberNote::Incremental);
                    m_incremental = true;
                    break;
                // In "X24", two single digits give the integer and decimal counts. The Y part that
                // follows falls to the default case.
                case 'X':
                    if (i + 2 >= f.size() || f[i + 1] < '0' || f[i + 1] > '9' || f[i + 2] < '0' ||
                        f[i + 2] > '9') {
                        return Fail(GerberError::Kind::BadFormat, offset);
                    }
                    m_format.integerDigits = f[i + 1] - '0';
                    m_format.decimalDigits = f[i + 2] - '0';
                    sawX = true;
                    i += 2;
                    break;
                default:
                    break;  // the Y part repeats X, N and M codes are obsolete
            }
        }
        // Each count is a single digit, so only 8 and 9 fail the size test.
        if (!sawX || m_format.decimalDigits > 7 || m_format.integerDigits > 7) {
            return Fail(GerberError::Kind::BadFormat, offset);
        }
        m_formatSet = true;
        return true;
    }

    // A coordinate in the declared format, in mm.
    std::optional<double> Coordinate(std::string_view digits) const {
        return ReadCoordinate(digits, m_format);
    }

    // One data block: G, D and M codes and coordinates.
    bool Data(std::string_view block, size_t offset) {
        // Comments are not parsed as codes; only an X2 attribute written inside one is kept.
        if (block.substr(0, 3) == "G04" || block.substr(0, 2) == "G4") {
            const size_t x2 = block.find("#@! TF");
            if (x2 != std::string_view::npos) {
                Attribute(block.substr(x2 + 6));
            }
            return true;
        }
        std::optional<double> x, y, i, j;
        int d = -1;
        size_t p = 0;
        while (p < block.size()) {
            const char letter = block[p++];
            // Each letter takes the run of digits, signs and points after it.
            size_t end = p;
            while (end < block.size() &&
                   ((block[end] >= '0' && block[end] <= '9') || block[end] == '-' ||
                    block[end] == '+' || block[end] == '.')) {
                ++end;
            }
            const std::string_view number = block.substr(p, end - p);
            p = end;
            switch (letter) {
                case 'G': {
                    int g = -1;
                    std::from_chars(number.data(), number.data() + number.size(), g);
                    Mode(g);
                    break;
                }
                case 'D':
                    std::from_chars(number.data(), number.data() + number.size(), d);
                    break;
                case 'M':
                    // M02 and M00 end the file; any other M code is ignored.
                    if (number == "02" || number == "2" || number == "00" || number == "0") {
                        m_ended = true;
                    }
                    break;
                case 'X':
                case 'Y':
                case 'I':
                case 'J': {
                    // Coordinates are refused until an FS command has set the format, even though
                    // m_format holds a default.
                    if (!m_formatSet) {
                        return Fail(GerberError::Kind::NoFormat, offset);
                    }
                    const auto value = Coordinate(number);
                    if (!value) {
                        return Fail(GerberError::Kind::BadNumber, offset);
                    }
                    (letter == 'X' ? x : letter == 'Y' ? y : letter == 'I' ? i : j) = value;
                    break;
                }
                case ' ':
                case '\r':
                case '\n':
                    break;
                default:
                    // Any other letter is noted and skipped, along with the number after it.
                    Note(GerberNote::UnknownCommand);
                    break;
            }
        }
        const bool hasCoordinates = x || y || i || j;
        // D10 and above select an aperture: coordinates in the same block are ignored, and an
        // undefined code selects index 0.
        if (d >= 10) {
            // An aperture selection.
            const auto found = m_codes.find(d);
            m_aperture = found == m_codes.end() ? 0 : found->second;
            return true;
        }
        if (d < 0) {
            if (!hasCoordinates) {
                return true;
            }
            // Coordinates without a D code repeat the last operation, which is D01 before any
            // other.
            d = m_lastOperation;  // deprecated modal operation
        }
        m_lastOperation = d;
        Point target = m_point;
        // Incremental coordinates add to the current point, a missing axis adding 0. Absolute ones
        // keep the current value for a missing axis.
        if (m_incremental) {
            target = Point{m_point.x + x.value_or(0), m_point.y + y.value_or(0)};
        } else {
            target = Point{x.value_or(m_point.x), y.value_or(m_point.y)};
        }
        switch (d) {
            case 1:
                if (!Draw(target, i.value_or(0), j.value_or(0), offset)) {
                    return false;
                }
                break;
            case 2:
                // D02 inside a region ends the current contour, so the draws that follow start a
                // new one.
                if (m_inRegion) {
                    CloseContour();
                }
                break;
            case 3:
                if (Pieces() >= m_limit) {
                    return Fail(GerberError::Kind::TooLarge, offset);
                }
                m_file.flashes.push_back(target);
                m_file.flashApertures.push_back(m_aperture);
                m_file.extent.Add(target);
                break;
            // Other operation codes still move the current point.
            default:
                break;
        }
        m_point = target;
        return true;
    }

    void Mode(int g) {
        switch (g) {
            case 1:
                m_mode = Interpolation::Linear;
                break;
            case 2:
                m_mode = Interpolation::Clockwise;
                break;
            case 3:
                m_mode = Interpolation::CounterClockwise;
                break;
            case 36:
                // G36 starts a region with an empty contour; its pieces then go to the contour,
                // not to the strokes.
                m_inRegion = true;
                m_contour.clear();
                break;
            case 37:
                // G37 keeps any open contour before leaving the region.
                CloseContour();
                m_inRegion = false;
                break;
            case 70:
                // G70 and G71 switch units as MOIN and MOMM do.
                m_format.scale = 25.4;
                break;
            case 71:
                m_format.scale = 1;
                break;
            case 74:
                m_multiQuadrant = false;
                break;
            case 75:
                m_multiQuadrant = true;
                break;
            case 90:
                m_incremental = false;
                break;
            case 91:
                m_incremental = true;
                Note(GerberNote::Incremental);
                break;
            default:
                break;
        }
    }

    bool Draw(Point target, double i, double j, size_t offset) {
        Segment segment{m_point, target, false, false, {}};
        if (m_mode != Interpolation::Linear) {
            segment.arc = true;
            segment.clockwise = m_mode == Interpolation::Clockwise;
            if (m_multiQuadrant) {
                // Under G75, the offsets are signed and measured from the start.
                segment.centre = Point{m_point.x + i, m_point.y + j};
            } else if (!SingleQuadrantCentre(segment, std::fabs(i), std::fabs(j))) {
                return Fail(GerberError::Kind::BadArc, offset);
            }
        }
        // Checked after the arc is resolved, so a bad arc reports BadArc even at the limit.
        if (Pieces() >= m_limit) {
            return Fail(GerberError::Kind::TooLarge, offset);
        }
        // Region pieces widen the extent too, arcs by their axis extremes.
        m_file.extent.Add(segment);
        if (m_inRegion) {
            m_contour.push_back(segment);
            ++m_contourPieces;
        } else {
            m_file.draws.push_back(segment);
            // drawApertures runs parallel to draws, one entry per stroke.
            m_file.drawApertures.push_back(m_aperture);
        }
        return true;
    }

    // G74: the offsets carry no sign; the centre is the one of four that makes an arc of at
    // most 90° with equal radii at both ends.
    bool SingleQuadrantCentre(Segment& s, double i, double j) const {
        if (std::fabs(s.from.x - s.to.x) < kTolerance &&
            std::fabs(s.from.y - s.to.y) < kTolerance) {
            // The piece is kept as a zero-length straight one.
            s.arc = false;  // a single-quadrant arc cannot be a full circle
            return true;
        }
        double best = -1;
        // Of the four signed centres, those sweeping over 90° (with 1e-3 slack) are skipped, and
        // the one whose two radii agree best is kept. Take a counter-clockwise arc from (1, 0) to
        // (0, 1) with I 1 and J 0. Centre (0, 0) gives radii 1 and 1 over 90°; centre (2, 0)
        // sweeps about 333° and is skipped.
        for (const double si : {1.0, -1.0}) {
            for (const double sj : {1.0, -1.0}) {
                Segment candidate = s;
                candidate.centre = Point{s.from.x + si * i, s.from.y + sj * j};
                const double r0 = Radius(candidate);
                const double r1 =
                    std::hypot(s.to.x - candidate.centre.x, s.to.y - candidate.centre.y);
                if (Sweep(candidate) > kPi / 2 + 1e-3) {
                    continue;
                }
                const double mismatch = std::fabs(r0 - r1);
                if (best < 0 || mismatch < best) {
                    best = mismatch;
                    s.centre = candidate.centre;
                }
            }
        }
        // If no candidate sweeps 90° or less, the arc has no centre.
        return best >= 0;
    }

    void CloseContour() {
        // An empty contour is not kept as a region.
        if (!m_contour.empty()) {
            m_file.regions.push_back(std::move(m_contour));
            m_contour.clear();
        }
    }

    enum class Interpolation { Linear, Clockwise, CounterClockwise };

    // Strokes, contour pieces and flashes read so far: what the file costs in memory.
    size_t Pieces() const { return m_file.draws.size() + m_contourPieces + m_file.flashes.size(); }

    std::string_view m_text;
    GerberFile m_file;
    GerberError m_error{GerberError::Kind::BadFormat, 0};
    bool m_formatSet = false;
    bool m_incremental = false;
    CoordinateFormat m_format;  // inches until %MO says otherwise, as old files assume
    Point m_point;
    Interpolation m_mode = Interpolation::Linear;
    // Single-quadrant arcs until G75.
    bool m_multiQuadrant = false;
    bool m_inRegion = false;
    std::vector<Segment> m_contour;
    // Counts every contour piece read, closed ones included, since their regions stay in the file.
    size_t m_contourPieces = 0;
    size_t m_limit;
    // D01, so a coordinate block before any operation draws.
    int m_lastOperation = 1;
    bool m_ended = false;
    std::unordered_map<int, std::uint32_t> m_codes;  // D code to its aperture's index
    // Index 0 until a defined code is selected.
    std::uint32_t m_aperture = 0;                    // the aperture selected
};

}  // namespace

std::variant<GerberFile, GerberError> ReadGerber(std::string_view text, size_t pieceLimit) {
    // A fresh Reader per call, so no state carries between files.
    return Reader(text, pieceLimit).Read();
}

}  // namespace varnock::fab
