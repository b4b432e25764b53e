/*
 * Chooses the digit form of a drill file that declares none by rereading it in each candidate form
 * and matching its hits against the copper's pads. PadIndex sorts pad centres into 0.1 mm cells
 * under one 64-bit key, so Near needs only three binary searches. FindDrillFormat keeps the forms
 * whose hits and slots stay on the board and drops any that read the same numbers as a form
 * already kept. It then scores the rest by how many hits land on pads.
 */
#include "drillformat.h"

#include <algorithm>
#include <cmath>

namespace varnock::fab {

namespace {

// The match tolerance is half a cell, so any pad within it lies in p's cell or in one beside it.
constexpr double kCell = 0.1;    // mm
constexpr double kOnPad = 0.05;  // mm

std::int64_t CellOf(double v) {
    // Floor rather than truncation, so -0.05 falls in cell -1 and 0.05 in cell 0, and no cell is
    // doubled around zero.
    return std::int64_t(std::floor(std::clamp(v, -1e8, 1e8) / kCell));
}

// Cells ordered by column, then row; the clamp above keeps both within 32 bits.
std::uint64_t Key(std::int64_t column, std::int64_t row) {
    // The bias makes negative indices sort below positive ones as unsigned numbers: column -1
    // becomes 2^31 - 1.
    constexpr std::int64_t kBias = std::int64_t(1) << 31;
    return (std::uint64_t(column + kBias) << 32) | std::uint64_t(row + kBias);
}

bool SameHits(const DrillFile& a, const DrillFile& b) {
    // Compared exactly: forms whose digits read to the same doubles give identical results, as
    // when every coordinate carries a decimal point.
    return a.slotLength == b.slotLength && a.hits.size() == b.hits.size() &&
           std::equal(a.hits.begin(), a.hits.end(), b.hits.begin(),
                      [](const DrillHit& p, const DrillHit& q) {
                          return p.at.x == q.at.x && p.at.y == q.at.y;
                      });
}

}  // namespace

PadIndex::PadIndex(const std::vector<Point>& pads) {
    m_pads.reserve(pads.size());
    for (Point p : pads) {
        m_pads.emplace_back(Key(CellOf(p.x), CellOf(p.y)), p);
    }
    // Sorting by key alone groups each column's cells together, rows ascending, for Near's range
    // scans.
    std::sort(m_pads.begin(), m_pads.end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });
}

bool PadIndex::Near(Point p) const {
    // The cells around p's, a column at a time: its three rows lie side by side.
    const std::int64_t row = CellOf(p.y);
    for (std::int64_t column = CellOf(p.x) - 1; column <= CellOf(p.x) + 1; ++column) {
        const std::uint64_t last = Key(column, row + 1);
        // Within one column, rows row-1 to row+1 are three consecutive keys. For example, p at
        // (1.23, 4.56) is cell (12, 45) and scans columns 11 to 13, rows 44 to 46.
        auto it = std::lower_bound(
            m_pads.begin(), m_pads.end(), Key(column, row - 1),
            [](const std::pair<std::uint64_t, Point>& e, std::uint64_t k) { return e.first < k; });
        for (; it != m_pads.end() && it->first <= last; ++it) {
            if (std::fabs(it->second.x - p.x) <= kOnPad &&
                std::fabs(it->second.y - p.y) <= kOnPad) {
                return true;
            }
        }
    }
    return false;
}

std::optional<DrillFormatFound> FindDrillFormat(std::string_view text, const DrillFile& read,
                                                const Extent& board, const PadIndex& pads) {
    if (board.empty) {
        return std::nullopt;
    }
    // Leading zeros left out: only the decimals matter. Trailing ones left out: only the
    // integer digits do.
    std::vector<DrillDigits> forms;
    // Nine forms: 2.2 to 2.6 with leading zeros left out, and 1.5 to 4.2 with trailing zeros left
    // out.
    for (int d = 2; d <= 6; ++d) {
        forms.push_back({2, d, false});
    }
    for (int i = 1; i <= 4; ++i) {
        forms.push_back({i, 6 - i, true});
    }
    struct Fit {
        DrillDigits digits;
        DrillFile file;
        size_t onPads = 0;
    };
    std::vector<Fit> fits;
    const auto inside = [&](Point p) {
        return p.x >= board.minX - 1 && p.x <= board.maxX + 1 && p.y >= board.minY - 1 &&
               p.y <= board.maxY + 1;
    };
    for (const DrillDigits& digits : forms) {
        // The limit is sized from the first reading's hits and pieces, which every form reads from
        // the same lines.
        auto parsed = ReadExcellon(text, read.hits.size() + read.slotPieces.size() + 1, &digits);
        if (!std::holds_alternative<DrillFile>(parsed)) {
            continue;
        }
        DrillFile file = std::move(std::get<DrillFile>(parsed));
        const bool within =
            std::all_of(file.hits.begin(), file.hits.end(),
                        [&](const DrillHit& hit) { return inside(hit.at); }) &&
            std::all_of(file.slotPieces.begin(), file.slotPieces.end(), [&](const Segment& piece) {
                return inside(piece.from) && inside(piece.to);
            });
        // Forms that read the same numbers are one.
        if (!within || std::any_of(fits.begin(), fits.end(),
                                   [&](const Fit& f) { return SameHits(f.file, file); })) {
            continue;
        }
        size_t onPads = 0;
        for (const DrillHit& hit : file.hits) {
            onPads += pads.Near(hit.at);
        }
        fits.push_back({digits, std::move(file), onPads});
    }
    const size_t hits = read.hits.size();
    std::optional<size_t> best;
    for (size_t k = 0; k < fits.size(); ++k) {
        // At least half of the first reading's hits must be on pads. Only a strictly higher count
        // replaces the best, so the first of a tie stays until the loop below clears it. With 40
        // hits, forms landing 30 and 12 pick the first; two forms landing 30 pick neither.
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
    // Without pads or hits there is nothing to score, so a single surviving form is taken as it
    // is; with several the result stays undecided.
    if (!best && fits.size() == 1 && (pads.empty() || hits == 0)) {
        best = 0;
    }
    if (!best) {
        return std::nullopt;
    }
    const DrillDigits& digits = fits[*best].digits;
    const int longest = read.longestDigits;
    // The written digits fill the half the form leaves open. With leading zeros left out and 4
    // decimals, a longest coordinate of 6 digits gives "2.4". With trailing zeros left out and 3
    // integer digits, it gives "3.3 LZ".
    const int integer =
        digits.trailingOmitted ? digits.integerDigits : std::max(0, longest - digits.decimalDigits);
    const int decimals =
        digits.trailingOmitted ? std::max(0, longest - digits.integerDigits) : digits.decimalDigits;
    std::string detail = std::to_string(integer) + "." + std::to_string(decimals);
    if (digits.trailingOmitted) {
        detail += " LZ";
    }
    return DrillFormatFound{std::move(fits[*best].file), std::move(detail)};
}

}  // namespace varnock::fab
