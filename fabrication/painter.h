#pragma once
// The painter behind DrawPicture: it gathers what a scan read into the two views' layers
// (painter.cpp), draws each view with its marks and labels (pictureview.cpp) and puts the
// document together (picture.cpp). Only the fabrication library includes this.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "fabrication/picture.h"
#include "fabrication/svgpaths.h"

namespace varnock::fab::svg {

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

struct Side {
    Layer copper, mask, legend;
    std::vector<DrillHit> holes;
};

class Painter {
public:
    Painter(const BoardSummary& summary, const PictureTexts& texts, size_t maxPieces);
    std::string Draw();
    // Slots as chains of pieces, each continuing where the one before it ended.
    void ChainSlots();

private:
    std::string Name(std::string_view name) const;
    void Gather();
    static void Add(Layer& layer, const GerberFile& file);
    void CollectOutside(const GerberFile& file);
    void FindExtent();
    void ChooseGrid(size_t maxPieces);
    void View(std::string& out, bool top, double x, double y);
    bool Within(Point p) const {
        return p.x >= m_view.minX && p.x <= m_view.maxX && p.y >= m_view.minY && p.y <= m_view.maxY;
    }
    bool Within(const Extent& e) const {
        return Within(Point{e.minX, e.minY}) && Within(Point{e.maxX, e.maxY});
    }
    // Screen position of a board point in the top view.
    static Point OnScreen(Point p, double ox, double oy) { return Point{ox + p.x, oy - p.y}; }
    void Text(std::string& out, Point at, const std::string& text, std::string_view colour,
              std::string_view anchor = "start", double scale = 1) const;
    void Labels(std::string& out, double ox, double oy);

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

}  // namespace varnock::fab::svg
