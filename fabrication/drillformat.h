#pragma once
// The digits of a drill file that declares no number format (no LZ or TZ, no 000.000, no
// FILE_FORMAT): established from where its hits land, or not at all.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "fabrication/excellon.h"
#include "fabrication/geometry.h"

namespace varnock::fab {

// The copper's pads, found by position within 0.05 mm.
class PadIndex {
public:
    explicit PadIndex(const std::vector<Point>& pads);
    bool Near(Point p) const;
    bool empty() const { return m_pads.empty(); }

private:
    std::vector<std::pair<std::uint64_t, Point>> m_pads;  // by cell: column, then row
};

struct DrillFormatFound {
    DrillFile file;      // the file read in that form
    std::string detail;  // the form as the design tools write it: "3.5", "2.4 LZ"
};

// Reads `text` (whose first reading is `read`) in each form its undeclared digits may have:
// among the forms that keep every hit and slot on `board` (grown by 1 mm), the one whose hits
// land on the most pads, when at least half of them do and no other form does as well; without
// pads to match, the one form that fits. Nothing when that settles nothing.
std::optional<DrillFormatFound> FindDrillFormat(std::string_view text, const DrillFile& read,
                                                const Extent& board, const PadIndex& pads);

}  // namespace varnock::fab
