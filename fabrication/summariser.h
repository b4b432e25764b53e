#pragma once
// The summariser behind Summarise: it reads each file, chooses the set to take when an archive
// holds two, and finds the layer count, the board's edge and the slots, each from the files of
// that set. Its work is split by what it finds: the files' readings (summariser.cpp), the
// revisions and duplicates (revisions.cpp), the layer count (layercount.cpp) and the board's
// edge (boardedge.cpp). Only the fabrication library includes this.

#include <atomic>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fabrication/board.h"
#include "fabrication/outline.h"
#include "fabrication/pointgrid.h"
#include "fabrication/roles.h"

namespace varnock::fab::scan {

// The names joined by ", ", as a Source or a warning lists several files.
std::string Join(const std::vector<std::string>& names);

// Whether `outer` grown by `slack` holds `inner`.
inline bool Covers(const Extent& outer, const Extent& inner, double slack) {
    return !outer.empty && !inner.empty && inner.minX >= outer.minX - slack &&
           inner.maxX <= outer.maxX + slack && inner.minY >= outer.minY - slack &&
           inner.maxY <= outer.maxY + slack;
}

struct Read {
    const InputFile* input;
    FileReport report;
    std::optional<GerberFile> gerber;
    std::optional<DrillFile> drill;
    roles::Guess guess;
    roles::Function function;
    bool sheet = false;          // a drawing sheet's frame by its layer comments
    bool positionsKnown = true;  // a drill file's digits were read in a form it states or
                                 // that its hits establish
    std::vector<Loop> edges;     // a drill file's routed loops around the board
    bool aside = false;          // another revision's
};

class Summariser {
public:
    Summariser(const InputFiles& input, const std::atomic<bool>* cancel);
    BoardSummary Result();
    bool tooManyShapes() const { return m_tooManyShapes; }

private:
    // The files' readings.
    Read ReadOne(const InputFile& file);
    static size_t Pieces(const GerberFile& file);
    template <class Error>
    void Unreadable(Read& read, const Error& error);
    bool Cancelled() const { return m_cancel && m_cancel->load(std::memory_order_relaxed); }
    void EstablishDrillFormats();
    std::vector<Point> CopperPoints() const;
    void FindSlots();
    void KeepDrawing();

    // Revisions and duplicates.
    std::vector<const InputFile*> WithoutInnerDuplicates(std::vector<const InputFile*> files);
    bool ChooseRevision();

    // The layer count.
    void FindLayers();
    std::optional<std::vector<const Read*>> CurrentCopperSet();
    static std::string CreationDate(std::string_view text);
    void SetLayers(int count, Source source);

    // The board's edge.
    void FindOutline();
    Extent CopperExtent(std::vector<std::string>& files) const;
    bool TakeOutline(const Read& read, Rule rule, const PointGrid& copper);
    bool TakeCoveringLoop(const Read& read, Rule rule, const PointGrid& copper);
    void TakeLoop(const std::vector<Loop>& loops, size_t outer, const Read& read, Rule rule,
                  bool withCutouts);
    bool IsDrilledCircle(const Loop& loop) const;
    double CoveredArea(const Extent& box) const;
    static size_t Needed(const PointGrid& copper);
    static bool Holds(const Loop& loop, const PointGrid& copper);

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
};

}  // namespace varnock::fab::scan
