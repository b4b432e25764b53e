// Boards drawn as the design tools draw them, one small fixture for each way a reader can go
// wrong: names it does not know, the edge drawn twice, a frame around the board, the outline
// only in the copper, a panel with milled cut-outs, edges in tiny steps. Each row states the
// truth; a value the files cannot establish must be left out, with its warning.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <numbers>
#include <string>
#include <vector>

#include "fabrication/board.h"
#include "fabrication/excellon.h"
#include "fabrication/outline.h"
#include "output/fabricationtext.h"
#include "pricing/controls.h"
#include "quoting/fabricationjson.h"
#include "testsupport.h"

namespace varnock {
namespace {

using fab::InputFile;
using fab::Rule;
using Kind = fab::Warning::Kind;

std::string C(double mm) {
    return std::to_string(std::llround(mm * 1e6));
}

std::string At(double x, double y, const char* op) {
    return "X" + C(x) + "Y" + C(y) + op + "*\n";
}

std::string Gerber(const std::string& body, const std::string& head = {}) {
    return head +
           "%FSLAX46Y46*%\n%MOMM*%\n%ADD10C,0.200*%\n%ADD11C,0.100*%\n%ADD12R,1.5X1.5*%\n"
           "D10*\n" +
           body + "M02*\n";
}

std::string Rect(double x0, double y0, double x1, double y1) {
    return At(x0, y0, "D02") + At(x1, y0, "D01") + At(x1, y1, "D01") + At(x0, y1, "D01") +
           At(x0, y0, "D01");
}

// A rectangle with corners rounded to `r`, each corner drawn as `steps` straight pieces (as
// some tools export arcs).
std::string RoundedBySteps(double w, double h, double r, int steps) {
    std::string body = At(r, 0, "D02");
    const auto corner = [&](double cx, double cy, double from) {
        for (int k = 1; k <= steps; ++k) {
            const double a = from + (std::numbers::pi / 2) * k / steps;
            body += At(cx + r * std::cos(a), cy + r * std::sin(a), "D01");
        }
    };
    body += At(w - r, 0, "D01");
    corner(w - r, r, -std::numbers::pi / 2);
    body += At(w, h - r, "D01");
    corner(w - r, h - r, 0);
    body += At(r, h, "D01");
    corner(r, h - r, std::numbers::pi / 2);
    body += At(0, r, "D01");
    corner(r, r, std::numbers::pi);
    return body;
}

// Copper: pads and tracks inside x0…x1 × y0…y1.
std::string Copper(double x0, double y0, double x1, double y1) {
    std::string body = "D12*\n";
    for (int k = 0; k < 12; ++k) {
        body += At(x0 + (x1 - x0) * (k % 4) / 3, y0 + (y1 - y0) * (k / 4) / 2, "D03");
    }
    return body + "D10*\n" + At(x0, y0, "D02") + At(x1, y1, "D01");
}

const std::string kCopper = Gerber(Copper(5, 5, 95, 75));

fab::BoardSummary Summarise(std::vector<InputFile> files) {
    return fab::Summarise(fab::InputFiles{std::move(files), {}, "board", {}});
}

QString Filled(const fab::BoardSummary& summary, int control) {
    for (const auto& [box, text] : FabricationFill(summary)) {
        if (box == control) {
            return text;
        }
    }
    return {};
}

bool Warned(const fab::BoardSummary& summary, Kind kind) {
    for (const fab::Warning& w : summary.warnings) {
        if (w.kind == kind) {
            return true;
        }
    }
    return false;
}

struct Truth {
    QString length, width, layers, outline, cnc;  // empty: must be left out
};

TEST(BoardClasses, EachClassGivesTheTruthOrLeavesTheValueOut) {
    // 1 mm rounded corners: 2 × 98 + 2 × 78 of straight edge and 2π of corners, 358.28 mm.
    const std::string corners = RoundedBySteps(100, 80, 1, 1000);
    std::vector<InputFile> allegro{
        {"board-1-12.drl", "M48\nMETRIC\nT1C1.0\n%\nT1\nX1.0Y1.0\nM30\n"},
        {"TOP.art", kCopper},
        {"BOTTOM.art", kCopper},
        {"ASSEM_TOP.art", Gerber(Rect(0, 0, 100, 80))},
        {"PAST_TOP.art", Gerber("D12*\n" + At(10, 10, "D03"))}};
    for (int n = 2; n <= 11; ++n) {
        allegro.push_back({"LAY" + std::to_string(n) + ".art", kCopper});
    }
    const struct {
        const char* name;
        std::vector<InputFile> files;
        Truth truth;
        std::vector<Kind> warnings;  // must be among the warnings
    } rows[] = {
        {"Eagle CAM names: Top, Bot, Ln1_Cu, Ln2_Cu, Dimension, Drill.xnc",
         {{"Top.gbr", kCopper},
          {"Bot.gbr", kCopper},
          {"Ln1_Cu.gbr", kCopper},
          {"Ln2_Cu.gbr", kCopper},
          {"Dimension.gbr", Gerber(Rect(0, 0, 100, 80))},
          {"Drill.xnc", "M48\nMETRIC\nT1C1.0\n%\nT1\nX10.0Y10.0\nM30\n"}},
         {"100", "80", "4 层", "直角直边", "0"},
         {}},
        // The assembly drawing's loop holds the copper: it gives the size.
        {"Allegro .art with 12 copper layers: no box text, the layers left out",
         allegro,
         {"100", "80", "", "直角直边", "0"},
         {Kind::LayerCount}},
        {"Allegro layer comments name the copper, whatever the file names",
         {{"art01.art", Gerber(Copper(5, 5, 95, 75), "G04 Layer: ETCH/TOP*\n")},
          {"art02.art", Gerber(Copper(5, 5, 95, 75), "G04 Layer: ETCH/GND*\n")},
          {"art03.art", Gerber(Copper(5, 5, 95, 75), "G04 Layer: ETCH/VCC*\n")},
          {"art04.art", Gerber(Copper(5, 5, 95, 75), "G04 Layer: ETCH/BOTTOM*\n")},
          {"art05.art", Gerber(Rect(0, 0, 100, 80), "G04 Layer: BOARD GEOMETRY/OUTLINE*\n")}},
         {"100", "80", "4 层", "直角直边", "0"},
         {}},
        {"a name that says nothing: pads and tracks count as copper beside named copper",
         {{"board.GTL", kCopper}, {"Bop.gbr", kCopper}, {"board.GKO", Gerber(Rect(0, 0, 100, 80))}},
         {"100", "80", "双面", "直角直边", "0"},
         {}},
        {"the edge drawn twice: once closed, again as three open pieces with another aperture",
         {{"board.GTL", kCopper},
          {"board.GBL", kCopper},
          {"board.GKO",
           Gerber(Rect(0, 0, 100, 80) + "D11*\n" + At(0, 0, "D02") + At(100, 0, "D01") +
                  At(100, 50, "D01") + At(100, 80, "D02") + At(0, 80, "D01") + At(0, 0, "D02") +
                  At(0, 0.02, "D01") + Rect(40, 40, 40.05, 40.02))}},
         {"100", "80", "双面", "直角直边", "0"},
         {}},
        {"a frame and a ring of tabs around the real contour on a mechanical layer",
         {{"board.GTL", Gerber(Copper(1, 1, 169, 109))},
          {"board.GBL", Gerber(Copper(1, 1, 169, 109))},
          {"board.GM1",
           Gerber(Rect(-15, -15, 185, 125) + Rect(-5, -5, 175, 115) + Rect(-4, 50, -1, 60) +
                  Rect(171, 50, 174, 60) + RoundedBySteps(170, 110, 2, 8))}},
         {"170", "110", "双面", "非直角直边", ""},
         {Kind::Frame}},
        {"the outline only in the copper layers: size and shape left out",
         {{"board.GTL", Gerber(Copper(5, 5, 95, 75) + "D11*\n" + RoundedBySteps(100, 80, 3, 4))},
          {"board.GBL", Gerber(Copper(5, 5, 95, 75) + "D11*\n" + RoundedBySteps(100, 80, 3, 4))}},
         {"", "", "双面", "", ""},
         {Kind::NoOutline}},
        {"a panel: frame with milled cut-outs; their 2 × (40 + 5) × 2 = 180 mm is milled",
         {{"panel.GTL", Gerber(Copper(10, 10, 190, 90))},
          {"panel.GBL", Gerber(Copper(10, 10, 190, 90))},
          {"panel.GKO",
           Gerber(Rect(0, 0, 200, 100) + Rect(50, 20, 90, 25) + Rect(110, 70, 150, 75))}},
         {"200", "100", "双面", "非直角直边", "180"},
         {}},
        {"corners drawn as 1000 pieces each, shorter than the join distance",
         {{"board.GTL", kCopper}, {"board.GBL", kCopper}, {"board.GKO", Gerber(corners)}},
         {"100", "80", "双面", "非直角直边", "358.28"},
         {}},
        {"a rectangle whose sides are drawn in 5 µm steps is still a plain rectangle",
         {{"board.GTL", kCopper},
          {"board.GBL", kCopper},
          {"board.GKO",
           [] {
               std::string body = At(0, 0, "D02");
               for (int k = 1; k <= 20000; ++k)
                   body += At(k * 0.005, 0, "D01");
               for (int k = 1; k <= 16000; ++k)
                   body += At(100, k * 0.005, "D01");
               for (int k = 1; k <= 20000; ++k)
                   body += At(100 - k * 0.005, 80, "D01");
               for (int k = 1; k <= 16000; ++k)
                   body += At(0, 80 - k * 0.005, "D01");
               return Gerber(body);
           }()}},
         {"100", "80", "双面", "直角直边", "0"},
         {}},
        {"an outline too small for the copper it must hold is refused",
         {{"board.GTL", kCopper},
          {"board.GBL", kCopper},
          {"board.GKO", Gerber(Rect(0, 0, 20, 20))}},
         {"", "", "双面", "", ""},
         {Kind::OutlineTooSmall}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const fab::BoardSummary summary = Summarise(row.files);
        EXPECT_EQ(Filled(summary, ctl::BoardLength), row.truth.length);
        EXPECT_EQ(Filled(summary, ctl::BoardWidth), row.truth.width);
        EXPECT_EQ(Filled(summary, ctl::Layers), row.truth.layers);
        EXPECT_EQ(Filled(summary, ctl::Outline), row.truth.outline);
        if (!row.truth.cnc.isEmpty() || row.truth.outline.isEmpty()) {
            EXPECT_EQ(Filled(summary, ctl::CncLength), row.truth.cnc);
        }
        for (Kind kind : row.warnings) {
            EXPECT_TRUE(Warned(summary, kind)) << int(kind);
        }
        // What is not filled is shown as undetermined, with a reason.
        for (const FabricationFinding& finding : FabricationFindings(summary)) {
            if (finding.control == 0 && finding.value == u"未能确定") {
                EXPECT_FALSE(finding.source.isEmpty()) << finding.item.toStdString();
            }
        }
        const auto undetermined = [&](const char16_t* item) {
            for (const FabricationFinding& f : FabricationFindings(summary)) {
                if (f.item == QString::fromUtf16(item)) {
                    return f.value == u"未能确定" && f.control == 0;
                }
            }
            return false;
        };
        EXPECT_EQ(undetermined(u"板面长/mm"), row.truth.length.isEmpty());
        EXPECT_EQ(undetermined(u"板层"), row.truth.layers.isEmpty());
        EXPECT_EQ(undetermined(u"板外形"), row.truth.outline.isEmpty());
    }
}

// A full circle drawn as one arc, as Eagle draws a hole on its Dimension layer.
std::string Circle(double cx, double cy, double r) {
    return "G75*\nG03*\n" + At(cx + r, cy, "D02") + "X" + C(cx + r) + "Y" + C(cy) + "I" + C(-r) +
           "J0D01*\nG01*\n";
}

std::string MetricDrill(const std::string& body) {
    return "M48\nMETRIC\nT1C1.0\nT2C3.2\n%\n" + body + "M30\n";
}

// Pads at 0.5, 1, 2 and 3 inches along the diagonal-ish, in a 100 × 80 mm board.
const std::string kPadsOnInches =
    Gerber("D12*\n" + At(12.7, 12.7, "D03") + At(25.4, 12.7, "D03") + At(50.8, 25.4, "D03") +
           At(76.2, 50.8, "D03") + "D10*\n" + At(12.7, 12.7, "D02") + At(76.2, 50.8, "D01"));

std::string Dated(const std::string& body, const char* date) {
    return Gerber(body, std::string("%TF.CreationDate,") + date + "T10:00:00+08:00*%\n");
}

TEST(BoardClasses, ArchivesFromEveryDesignTool) {
    struct Expected {
        QString length, width, layers, outline, cnc, slot;  // empty: must be left out
    };
    const std::string crlf = [] {
        std::string text;
        for (char c : kCopper) {
            if (c == '\n') {
                text += '\r';
            }
            text += c;
        }
        return text;
    }();
    const struct {
        const char* name;
        std::vector<InputFile> files;
        Expected truth;
        std::vector<Kind> warnings;
    } rows[] = {
        // A 1.0 mm hole at (10, 10) and a 3.2 mm one at (90, 70), each also drawn as a circle
        // on the Dimension layer: drilled, so still a plain rectangle with nothing to mill.
        {"Eagle: drilled holes drawn as circles in the outline",
         {{"Top.gbr", kCopper},
          {"Bot.gbr", kCopper},
          {"Dimension.gbr",
           Gerber(Rect(0, 0, 100, 80) + Circle(10, 10, 0.5) + Circle(90, 70, 1.6))},
          {"Drill.xnc", MetricDrill("T1\nX10.0Y10.0\nT2\nX90.0Y70.0\n")}},
         {"100", "80", "双面", "直角直边", "0", "0"},
         {Kind::DrilledCircles}},
        // No drill file: a 3.2 mm circle is a hole; a 20 mm one is milled, 2π × 10 = 62.83 mm.
        {"Eagle without drill data: small circles are holes, a large one is milled",
         {{"Top.gbr", kCopper},
          {"Bot.gbr", kCopper},
          {"Dimension.gbr",
           Gerber(Rect(0, 0, 100, 80) + Circle(90, 70, 1.6) + Circle(50, 40, 10))}},
         {"100", "80", "双面", "非直角直边", "62.83", ""},
         {Kind::DrilledCircles}},
        // A 3 mm circle where no drill hits: a milled opening, 3π = 9.42 mm.
        {"a circle that no drill hit matches is milled",
         {{"Top.gbr", kCopper},
          {"Bot.gbr", kCopper},
          {"Dimension.gbr", Gerber(Rect(0, 0, 100, 80) + Circle(50, 40, 1.5))},
          {"Drill.xnc", MetricDrill("T1\nX10.0Y10.0\n")}},
         {"100", "80", "双面", "非直角直边", "9.42", "0"},
         {}},
        // The sheet's frame (762 × 394 mm) is no board; the board's outline is the second
        // layer comment of the drill drawing, beside the drill figures.
        {"Allegro: drawing format frame and the outline as a second layer comment",
         {{"art01.art", Gerber(Copper(5, 5, 95, 75), "G04 Layer: ETCH/TOP*\n")},
          {"art02.art", Gerber(Copper(5, 5, 95, 75), "G04 Layer: ETCH/BOTTOM*\n")},
          {"drawing.art", Gerber(Rect(-300, -150, 462, 244) + Rect(300, -140, 450, -100),
                                 "G04 Layer: DRAWING FORMAT/OUTLINE*\n")},
          {"nc_drill.art",
           Gerber(
               Rect(0, 0, 100, 80) + Rect(9, 9, 11, 11) + Rect(89, 69, 91, 71),
               "G04 Layer: MANUFACTURING/NCDRILL_FIGURE*\nG04 Layer: BOARD GEOMETRY/OUTLINE*\n")}},
         {"100", "80", "双面", "直角直边", "0", ""},
         {Kind::DrawingSheet}},
        // REV2 is 120 × 90 with two layers and a 3 mm slot; REV1 is 100 × 80, four layers and
        // a 5 mm slot. Everything comes from REV2; nothing is summed across both.
        {"two revisions in one archive: the higher one, every value from it",
         {{"proj_REV1/gerber/b.GTL", kCopper},
          {"proj_REV1/gerber/b.G1", kCopper},
          {"proj_REV1/gerber/b.G2", kCopper},
          {"proj_REV1/gerber/b.GBL", kCopper},
          {"proj_REV1/gerber/b.GKO", Gerber(Rect(0, 0, 100, 80))},
          {"proj_REV1/drill/b.drl", MetricDrill("T1\nX10.0Y10.0G85X15.0Y10.0\n")},
          {"proj_REV2/gerber/b.GTL", kCopper},
          {"proj_REV2/gerber/b.GBL", kCopper},
          {"proj_REV2/gerber/b.GKO", Gerber(Rect(0, 0, 120, 90))},
          {"proj_REV2/drill/b.drl", MetricDrill("T1\nX10.0Y10.0G85X13.0Y10.0\n")}},
         {"120", "90", "双面", "直角直边", "0", "3"},
         {Kind::RevisionChosen}},
        {"two revisions told apart by their creation dates",
         {{"old/b.GTL", Dated(Copper(5, 5, 95, 75), "2021-03-01")},
          {"old/b.GBL", Dated(Copper(5, 5, 95, 75), "2021-03-01")},
          {"old/b.GKO", Gerber(Rect(0, 0, 100, 80))},
          {"new/b.GTL", Dated(Copper(5, 5, 95, 75), "2023-07-09")},
          {"new/b.GBL", Dated(Copper(5, 5, 95, 75), "2023-07-09")},
          {"new/b.GKO", Gerber(Rect(0, 0, 110, 80))}},
         {"110", "80", "双面", "直角直边", "0", ""},
         {Kind::RevisionChosen}},
        {"two sets that nothing tells apart: every value left out",
         {{"alpha/b.GTL", kCopper},
          {"alpha/b.GBL", kCopper},
          {"alpha/b.GKO", Gerber(Rect(0, 0, 100, 80))},
          {"alpha/b.drl", MetricDrill("T1\nX10.0Y10.0G85X15.0Y10.0\n")},
          {"beta/b.GTL", kCopper},
          {"beta/b.GKO", Gerber(Rect(0, 0, 120, 90))},
          {"beta/b.drl", MetricDrill("T1\nX10.0Y10.0G85X13.0Y10.0\n")}},
         {"", "", "", "", "", ""},
         {Kind::TwoRevisions}},
        {"one set split into gerber/ and drill/ folders is one set",
         {{"gerber/b.GTL", kCopper},
          {"gerber/b.GBL", kCopper},
          {"gerber/b.GKO", Gerber(Rect(0, 0, 100, 80))},
          {"drill/b.drl", MetricDrill("T1\nX10.0Y10.0G85X15.0Y10.0\n")}},
         {"100", "80", "双面", "直角直边", "0", "5"},
         {}},
        // INCH only, 8 digits: as 3.5 the hits land on the four pads and the slot from 0.5 to
        // 1.5 in is 25.4 mm; as 2.4 they would fall 10× outside the board.
        {"Excellon without a number format: established from the hits on the pads",
         {{"b.GTL", kPadsOnInches},
          {"b.GBL", kPadsOnInches},
          {"b.GKO", Gerber(Rect(0, 0, 100, 80))},
          {"b.drl",
           "M48\nINCH\nT1C0.035\n%\nT1\nX00050000Y00050000\nX00100000Y00050000\n"
           "X00200000Y00100000\nX00300000Y00200000\nX00050000Y00250000G85X00150000Y00250000\n"
           "M30\n"}},
         {"100", "80", "双面", "直角直边", "0", "25.4"},
         {Kind::DrillFormatFound}},
        // The hits meet no pad and fit the board in more than one reading: left out.
        {"Excellon without a number format whose hits settle nothing",
         {{"b.GTL", kPadsOnInches},
          {"b.GBL", kPadsOnInches},
          {"b.GKO", Gerber(Rect(0, 0, 100, 80))},
          {"b.drl",
           "M48\nINCH\nT1C0.035\n%"
           "\nT1\nX00070000Y00070000\nX00050000Y00250000G85X00150000Y00250000\n"
           "M30\n"}},
         {"100", "80", "双面", "直角直边", "0", ""},
         {Kind::DrillFormat}},
        // The board's edge routed around 100 × 80 (360 mm) is not a slot; the 5 mm slot is.
        {"a routed board edge in the drill file is the edge, not a slot",
         {{"b.GTL", kCopper},
          {"b.GBL", kCopper},
          {"b.GKO", Gerber(Rect(0, 0, 100, 80))},
          {"b.drl", MetricDrill("T1\nX10.0Y10.0G85X15.0Y10.0\nT2\nG00X0Y0\nM15\nG01X100.0Y0\n"
                                "X100.0Y80.0\nX0Y80.0\nX0Y0\nM16\n")}},
         {"100", "80", "双面", "直角直边", "0", "5"},
         {Kind::RoutedEdge}},
        {"LibrePCB: *_OUTLINES.gbr is the outline",
         {{"board_COPPER-TOP.gbr", kCopper},
          {"board_COPPER-BOTTOM.gbr", kCopper},
          {"board_OUTLINES.gbr", Gerber(Rect(0, 0, 100, 80))}},
         {"100", "80", "双面", "直角直边", "0", ""},
         {}},
        {"DesignSpark: \"Top Copper (Resist)\" is a solder mask",
         {{"Top Copper.gbr", kCopper},
          {"Bottom Copper.gbr", kCopper},
          {"Top Copper (Resist).gbr", Gerber("D12*\n" + At(10, 10, "D03") + At(20, 10, "D03"))},
          {"Bottom Copper (Resist).gbr", Gerber("D12*\n" + At(10, 10, "D03"))},
          {"Board Outline.gbr", Gerber(Rect(0, 0, 100, 80))}},
         {"100", "80", "双面", "直角直边", "0", ""},
         {}},
        {"a nested project archive equal to the loose files but for CRLF counts once",
         {{"b.GTL", kCopper},
          {"b.GBL", kCopper},
          {"b.GKO", Gerber(Rect(0, 0, 100, 80))},
          {"project.zip/b.GTL", crlf},
          {"project.zip/b.GBL", crlf}},
         {"100", "80", "双面", "直角直边", "0", ""},
         {Kind::Duplicates}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const fab::BoardSummary summary = Summarise(row.files);
        const QString warnings = WarningTexts(summary).join(u'\n');
        EXPECT_EQ(Filled(summary, ctl::BoardLength), row.truth.length) << warnings.toStdString();
        EXPECT_EQ(Filled(summary, ctl::BoardWidth), row.truth.width);
        EXPECT_EQ(Filled(summary, ctl::Layers), row.truth.layers) << warnings.toStdString();
        EXPECT_EQ(Filled(summary, ctl::Outline), row.truth.outline);
        EXPECT_EQ(Filled(summary, ctl::CncLength), row.truth.cnc);
        EXPECT_EQ(Filled(summary, ctl::SlotLength), row.truth.slot) << warnings.toStdString();
        for (Kind kind : row.warnings) {
            EXPECT_TRUE(Warned(summary, kind)) << int(kind) << "\n" << warnings.toStdString();
        }
        // A value left out because of a warning says so where it is shown.
        for (const FabricationFinding& finding : FabricationFindings(summary)) {
            if (finding.value == u"未能确定") {
                EXPECT_FALSE(finding.source.isEmpty()) << finding.item.toStdString();
            }
        }
    }
}

// A zip archive as some design tools stream it: every entry stored, general-purpose flag bit 3
// set, CRC and sizes 0 in the local header and given in a data descriptor after the data (and
// in the central directory). `damage` flips a byte of the first entry's data afterwards.
std::string StreamedZip(const std::vector<std::pair<std::string, std::string>>& entries,
                        bool damage = false) {
    const auto crc32 = [](const std::string& data) {
        std::uint32_t crc = 0xFFFFFFFFu;
        for (unsigned char byte : data) {
            crc ^= byte;
            for (int bit = 0; bit < 8; ++bit) {
                crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
            }
        }
        return ~crc;
    };
    const auto u16 = [](std::string& out, unsigned value) {
        out += char(value & 0xFF);
        out += char((value >> 8) & 0xFF);
    };
    const auto u32 = [&](std::string& out, std::uint32_t value) {
        u16(out, value & 0xFFFF);
        u16(out, value >> 16);
    };
    std::string zip, central;
    for (const auto& [name, data] : entries) {
        const std::uint32_t offset = std::uint32_t(zip.size());
        const std::uint32_t crc = crc32(data);
        zip += "PK\x03\x04";
        u16(zip, 20);      // version needed
        u16(zip, 1 << 3);  // sizes and CRC follow the data
        u16(zip, 0);       // stored
        u16(zip, 0);
        u16(zip, 0x21);  // time and date
        u32(zip, 0);
        u32(zip, 0);
        u32(zip, 0);
        u16(zip, unsigned(name.size()));
        u16(zip, 0);
        zip += name;
        zip += data;
        zip += "PK\x07\x08";
        u32(zip, crc);
        u32(zip, std::uint32_t(data.size()));
        u32(zip, std::uint32_t(data.size()));
        central += "PK\x01\x02";
        u16(central, 20);
        u16(central, 20);
        u16(central, 1 << 3);
        u16(central, 0);
        u16(central, 0);
        u16(central, 0x21);
        u32(central, crc);
        u32(central, std::uint32_t(data.size()));
        u32(central, std::uint32_t(data.size()));
        u16(central, unsigned(name.size()));
        u16(central, 0);
        u16(central, 0);
        u16(central, 0);
        u16(central, 0);
        u32(central, 0);
        u32(central, offset);
        central += name;
    }
    const std::uint32_t start = std::uint32_t(zip.size());
    zip += central;
    zip += "PK\x05\x06";
    u16(zip, 0);
    u16(zip, 0);
    u16(zip, unsigned(entries.size()));
    u16(zip, unsigned(entries.size()));
    u32(zip, std::uint32_t(central.size()));
    u32(zip, start);
    u16(zip, 0);
    if (damage) {
        zip[30 + entries.front().first.size() + 5] ^= 0x20;
    }
    return zip;
}

TEST(BoardClasses, ZipsWithDataDescriptorsAreRead) {
    const std::vector<std::pair<std::string, std::string>> entries{
        {"b.GTL", kCopper}, {"b.GBL", kCopper}, {"b.GKO", Gerber(Rect(0, 0, 100, 80))}};
    const auto read = fab::ReadZip(StreamedZip(entries), "streamed.zip");
    ASSERT_TRUE(std::holds_alternative<fab::InputFiles>(read))
        << ProblemText(std::get<fab::ReadProblem>(read)).toStdString();
    const fab::BoardSummary summary = fab::Summarise(std::get<fab::InputFiles>(read));
    EXPECT_EQ(Filled(summary, ctl::BoardLength), u"100"_qs);
    EXPECT_EQ(Filled(summary, ctl::Layers), u"双面"_qs);

    // Real damage is still found: a changed byte fails the entry's CRC, and the entry is set
    // aside with the reason.
    const auto damaged = fab::ReadZip(StreamedZip(entries, true), "streamed.zip");
    ASSERT_TRUE(std::holds_alternative<fab::InputFiles>(damaged));
    const fab::BoardSummary partial = fab::Summarise(std::get<fab::InputFiles>(damaged));
    EXPECT_TRUE(WarningTexts(partial).contains(u"b.GTL：已损坏，无法读取，已略过"_qs))
        << WarningTexts(partial).join(u'\n').toStdString();
    // Cut short, the archive is refused.
    const std::string streamed = StreamedZip(entries);
    const auto cut = fab::ReadZip(streamed.substr(0, streamed.size() / 2), "streamed.zip");
    ASSERT_TRUE(std::holds_alternative<fab::ReadProblem>(cut));
    EXPECT_EQ(std::get<fab::ReadProblem>(cut).kind, fab::ReadProblem::Kind::Corrupt);
}

TEST(BoardClasses, TwoSetsInOneFolder) {
    const auto dated = [](const char* date) {
        return std::string("%TF.CreationDate,") + date + "T10:00:00+08:00*%\n";
    };
    // A 4-layer set of 2024 beside a 2-layer set of 2019 with other names.
    const fab::BoardSummary newest = Summarise({
        {"board-F_Cu.gtl", Gerber(Copper(5, 5, 95, 75), dated("2024-05-02"))},
        {"board-In1_Cu.g1", Gerber(Copper(5, 5, 95, 75), dated("2024-05-02"))},
        {"board-In2_Cu.g2", Gerber(Copper(5, 5, 95, 75), dated("2024-05-02"))},
        {"board-B_Cu.gbl", Gerber(Copper(5, 5, 95, 75), dated("2024-05-02"))},
        {"board-Front.gtl", Gerber(Copper(5, 5, 95, 75), dated("2019-01-20"))},
        {"board-Back.gbl", Gerber(Copper(5, 5, 95, 75), dated("2019-01-20"))},
    });
    EXPECT_EQ(Filled(newest, ctl::Layers), u"4 层"_qs);
    EXPECT_TRUE(WarningTexts(newest).contains(
        u"有一套较旧的文件，已略过：board-Back.gbl, board-Front.gtl（按 2024-05-02 生成的一套计算）"_qs))
        << WarningTexts(newest).join(u'\n').toStdString();

    // Without dates nothing tells the sets apart: the layer count is left out, with why.
    const fab::BoardSummary undated =
        Summarise({{"board-F_Cu.gtl", kCopper},
                   {"board-B_Cu.gbl", kCopper},
                   {"board-In1_Cu.g1", kCopper},
                   {"board-Front.gtl", Gerber(Copper(6, 6, 90, 70))}});
    EXPECT_EQ(Filled(undated, ctl::Layers), QString());
    EXPECT_TRUE(Warned(undated, Kind::TwoSets));
}

// Copper files that do not establish a count leave the layers out with the reason that fits,
// never "no copper found" while copper was found.
TEST(BoardClasses, CopperThatGivesNoCountSaysWhy) {
    const std::string outline = Gerber(Rect(0, 0, 100, 80));
    const struct {
        const char* name;
        std::vector<InputFile> files;
        Kind kind;
        const char16_t* reason;
    } rows[] = {
        {"two inner planes of two designs, no top or bottom",
         {{"bpB.GP1", kCopper}, {"dsp.GP1", kCopper}, {"board.GKO", outline}},
         Kind::InnerOnly,
         u"只找到内层铜箔文件（bpB.GP1, dsp.GP1），没有顶层和底层，可能是单独发来的内层或"
         u"不同设计的文件：板层未填入"},
        {"one numbered inner layer alone",
         {{"board.G2", kCopper}, {"board.GKO", outline}},
         Kind::InnerOnly,
         u"只找到内层铜箔文件（board.G2），没有顶层和底层，可能是单独发来的内层或"
         u"不同设计的文件：板层未填入"},
        {"copper known by its pads and tracks only, names that tell no side",
         {{"l0.grb", kCopper}, {"l1.grb", kCopper}, {"gnd.grb", kCopper}, {"board.GKO", outline}},
         Kind::CopperUnplaced,
         u"找到铜箔层文件（gnd.grb, l0.grb, l1.grb），但文件名和文件内容都没有写明是顶层、底层"
         u"还是哪一内层：板层未填入"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const fab::BoardSummary summary = Summarise(row.files);
        EXPECT_EQ(Filled(summary, ctl::Layers), QString());
        EXPECT_FALSE(summary.layers.has_value());
        EXPECT_TRUE(Warned(summary, row.kind));
        bool shown = false;
        for (const FabricationFinding& f : FabricationFindings(summary)) {
            if (f.item == u"板层") {
                shown = true;
                EXPECT_EQ(f.value, u"未能确定"_qs);
                EXPECT_EQ(f.source, QString::fromUtf16(row.reason));
            }
        }
        EXPECT_TRUE(shown);
    }
    // Files of two sets that nothing tells apart say so in the layer count's reason too.
    const fab::BoardSummary twoSets =
        Summarise({{"board-F_Cu.gtl", kCopper},
                   {"board-B_Cu.gbl", kCopper},
                   {"board-Front.gtl", Gerber(Copper(6, 6, 90, 70))}});
    for (const FabricationFinding& f : FabricationFindings(twoSets)) {
        if (f.item == u"板层") {
            EXPECT_TRUE(f.source.startsWith(u"铜箔层文件像是两套")) << f.source.toStdString();
        }
    }
}

// A drill file's tools are measured in the first unit it states, wherever that comes: a
// header listing "T01C.864" with no unit and switching to millimetres after it drills 0.864 mm
// holes, not 21.9 mm ones. A zero set (G93) moves the holes after it and is no hole itself.
TEST(BoardClasses, DrillToolsTakeTheUnitTheFileStates) {
    struct Hit {
        double x, y, diameter;  // mm
    };
    const struct {
        const char* name;
        const char* file;
        std::vector<Hit> hits;
    } rows[] = {
        {"tools before M71, in a header without a unit: millimetres",
         "M48\nT01C.864\nT02C1.092\nR,H\n%\nG90\nM71\nG93X000000Y000000\nG05\nT01\n"
         "X40.5Y6.27\nT02\nX37.0Y8.96\nM30\n",
         {{40.5, 6.27, 0.864}, {37.0, 8.96, 1.092}}},
        {"tools before METRIC: millimetres",
         "M48\nT1C0.8\nMETRIC\n%\nT1\nX3.0Y4.0\nM30\n",
         {{3.0, 4.0, 0.8}}},
        // 0.04 in = 1.016 mm; 1 in, 0.5 in = 25.4, 12.7 mm.
        {"tools before M72: inches",
         "M48\nT1C0.04\n%\nM72\nT1\nX1.0Y0.5\nM30\n",
         {{25.4, 12.7, 1.016}}},
        {"an INCH header stays in inches when the body turns to millimetres",
         "M48\nINCH\nT1C0.04\n%\nM71\nT1\nX10.0Y5.0\nM30\n",
         {{10.0, 5.0, 1.016}}},
        {"a hole drilled before the switch keeps the sizes it was drilled with",
         "M48\nT1C0.04\n%\nT1\nX1.0Y0.5\nM71\nX10.0Y5.0\nM30\n",
         {{25.4, 12.7, 1.016}, {10.0, 5.0, 1.016}}},
        {"a zero set moves the holes after it",
         "M48\nMETRIC\nT1C1.0\n%\nT1\nX1.0Y2.0\nG93X10.0Y20.0\nX1.0Y2.0\nM30\n",
         {{1.0, 2.0, 1.0}, {11.0, 22.0, 1.0}}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const auto read = fab::ReadExcellon(row.file);
        ASSERT_TRUE(std::holds_alternative<fab::DrillFile>(read));
        const fab::DrillFile& file = std::get<fab::DrillFile>(read);
        ASSERT_EQ(file.hits.size(), row.hits.size());
        EXPECT_EQ(file.holes, (long long)row.hits.size());
        for (size_t k = 0; k < row.hits.size(); ++k) {
            EXPECT_NEAR(file.hits[k].at.x, row.hits[k].x, 1e-9) << k;
            EXPECT_NEAR(file.hits[k].at.y, row.hits[k].y, 1e-9) << k;
            EXPECT_NEAR(file.hits[k].diameter, row.hits[k].diameter, 1e-9) << k;
        }
    }
}

// The older Gerber form (RS-274D) carries no format statement: the digits' format and unit
// were in a table handed over beside it. Its files are Gerber files that cannot be read, said
// in a warning; nothing is filled from them. A text that only mentions a code is no Gerber.
TEST(BoardClasses, GerberWithoutItsFormatTableIsNamedNotGuessed) {
    const std::string rs274d =
        "D012*\nX1776Y1024D02*\nX1524D01*\nY4906D01*\nD20*\nX1600Y1200D03*\n";
    const fab::BoardSummary summary =
        Summarise({{"board.cmp", rs274d},
                   {"board.sol", rs274d},
                   {"board.gap", "D10 ROUND 4.00 0.102\nD11 SQUARE 6.00 0.152\n"},
                   {"notes.txt", "Select D02* to move and X, Y to place\n"}});
    ASSERT_EQ(summary.files.size(), 4u);
    const std::pair<const char*, fab::FileRole> roles[] = {
        {"board.cmp", fab::FileRole::Unreadable},
        {"board.gap", fab::FileRole::Unrecognised},
        {"board.sol", fab::FileRole::Unreadable},
        {"notes.txt", fab::FileRole::Unrecognised}};
    for (size_t k = 0; k < 4; ++k) {
        EXPECT_EQ(summary.files[k].name, roles[k].first);
        EXPECT_EQ(summary.files[k].role, roles[k].second) << roles[k].first;
    }
    EXPECT_FALSE(summary.size);
    EXPECT_FALSE(summary.layers);
    EXPECT_TRUE(Warned(summary, Kind::NoSize));
    const QStringList warnings = WarningTexts(summary);
    // The first coordinate follows "D012*\n", six bytes in.
    EXPECT_TRUE(
        warnings.contains(u"board.cmp：无法读取，坐标出现在格式声明（%FS）之前（第 6 字节）"_qs))
        << warnings.join(u'\n').toStdString();
}

TEST(BoardClasses, NamesAreShownWithoutControlCharacters) {
    fab::BoardSummary summary =
        Summarise({{"evil\x1b[2J\x07.GTL", kCopper},
                   {"line\r\n注意：forged.GBL", "%FSLAX46Y46*%\nX1.2.3D01*\n"}});
    const QString report = quoting::FabricationReport(summary);
    for (QChar c : report) {
        EXPECT_TRUE(c == u'\n' || c.unicode() >= 0x20)
            << "control character U+" << int(c.unicode());
    }
    EXPECT_TRUE(report.contains(u"evil\\x1b[2J\\x07.GTL"_qs)) << report.toStdString();
    EXPECT_TRUE(report.contains(u"line\\x0d\\x0a注意：forged.GBL"_qs)) << report.toStdString();
}

TEST(BoardClasses, GbkNamesAreDecoded) {
    // "报价" in GBK: B1 A8 BC DB.
    const fab::BoardSummary summary = Summarise({{"\xb1\xa8\xbc\xdb.GTL", kCopper}});
    ASSERT_FALSE(summary.files.empty());
    EXPECT_EQ(quoting::FabricationReport(summary).contains(u"报价.GTL"_qs), true)
        << quoting::FabricationReport(summary).toStdString();
}

TEST(BoardClasses, ExcellonRepeatsCannotOverflow) {
    for (const char* repeat : {"R9223372036854775807", "R99999999999999999999999"}) {
        const auto read = fab::ReadExcellon(std::string("M48\nMETRIC\nT1C1.0\n%\nT1\nX1.0Y1.0\n") +
                                            repeat + "X0.1\nM30\n");
        ASSERT_TRUE(std::holds_alternative<fab::DrillError>(read)) << repeat;
        EXPECT_EQ(std::get<fab::DrillError>(read).kind, fab::DrillError::Kind::TooLarge);
    }
}

TEST(BoardClasses, AnUnreadableEntryIsSetAsideNotTheWholeArchive) {
    const std::string zip = testing::MakeZip({
        {"gerber/board.GTL", kCopper},
        {"gerber/board.GBL", kCopper},
        {"gerber/board.GKO", Gerber(Rect(0, 0, 100, 80))},
        {"readme.txt", "secret notes", true},
        {"docs/old.zip", std::string("PK\x03\x04", 4) + "not really a zip at all"},
    });
    const auto read = fab::ReadZip(zip, "board.zip");
    ASSERT_TRUE(std::holds_alternative<fab::InputFiles>(read))
        << ProblemText(std::get<fab::ReadProblem>(read)).toStdString();
    const fab::BoardSummary summary = fab::Summarise(std::get<fab::InputFiles>(read));
    EXPECT_EQ(Filled(summary, ctl::BoardLength), u"100"_qs);
    EXPECT_EQ(Filled(summary, ctl::Layers), u"双面"_qs);
    const QStringList warnings = WarningTexts(summary);
    EXPECT_TRUE(warnings.contains(u"readme.txt：有密码保护，已略过"_qs))
        << warnings.join(u'\n').toStdString();
    EXPECT_TRUE(warnings.contains(u"docs/old.zip：已损坏，无法读取，已略过"_qs))
        << warnings.join(u'\n').toStdString();

    // An archive with nothing else is still refused, naming the archive the user gave.
    const auto locked = fab::ReadZip(testing::MakeZip({{"board.GTL", kCopper, true}}), "board.zip");
    ASSERT_TRUE(std::holds_alternative<fab::ReadProblem>(locked));
    EXPECT_EQ(ProblemText(std::get<fab::ReadProblem>(locked)),
              u"board.zip:board.GTL 有密码保护，无法读取"_qs);
}

}  // namespace
}  // namespace varnock
