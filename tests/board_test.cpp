// What a board's files give: which file the outline is taken from, the layer count by each
// rule, cut-outs and slots, and the warnings; checked through the box texts "填入" types.

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include "fabrication/board.h"
#include "output/fabricationtext.h"
#include "pricing/controls.h"

namespace varnock {
namespace {

using fab::InputFile;
using fab::Rule;
using Kind = fab::Warning::Kind;
using Fill = QList<std::pair<int, QString>>;

// A coordinate in the 4.6 millimetre format of the fixtures.
std::string C(double mm) {
    return std::to_string(std::llround(mm * 1e6));
}

std::string At(double x, double y, const char* op) {
    return "X" + C(x) + "Y" + C(y) + op + "*\n";
}

std::string Gerber(const std::string& function, const std::string& body) {
    std::string text = "%FSLAX46Y46*%\n%MOMM*%\n";
    if (!function.empty()) {
        text += "%TF.FileFunction," + function + "*%\n";
    }
    return text + "%ADD10C,0.200*%\nD10*\n" + body + "M02*\n";
}

// A closed rectangle drawn with a 0.2 mm line; the outline is its centre line.
std::string Rect(double x0, double y0, double x1, double y1) {
    return At(x0, y0, "D02") + At(x1, y0, "D01") + At(x1, y1, "D01") + At(x0, y1, "D01") +
           At(x0, y0, "D01");
}

// 50 × 30 mm with corners rounded to 2 mm, arcs in multi-quadrant mode.
std::string RoundedRect() {
    return "G75*\n" + At(2, 0, "D02") + At(48, 0, "D01") + "G03X" + C(50) + "Y" + C(2) + "I0J" +
           C(2) + "D01*\nG01*\n" + At(50, 28, "D01") + "G03X" + C(48) + "Y" + C(30) + "I" + C(-2) +
           "J0D01*\nG01*\n" + At(2, 30, "D01") + "G03X0Y" + C(28) + "I0J" + C(-2) + "D01*\nG01*\n" +
           At(0, 2, "D01") + "G03X" + C(2) + "Y0I" + C(2) + "J0D01*\nG01*\n";
}

// Copper: pads inside 15…85 × 15…55, and a label stroke far outside the board.
std::string CopperWithLabel() {
    std::string body;
    for (int k = 0; k < 20; ++k) {
        body += At(15 + 70.0 * (k % 5) / 4, 15 + 40.0 * (k / 5) / 3, "D03");
    }
    return body + At(195, 100, "D02") + At(200, 100, "D01");
}

std::string Drill(const std::string& function, const std::string& body) {
    std::string text = function.empty() ? "" : "; #@! TF.FileFunction," + function + "\n";
    return text + "M48\nMETRIC\nT1C1.0\n%\nT1\n" + body + "M30\n";
}

fab::BoardSummary Summarise(std::vector<InputFile> files, std::string name = "board") {
    return fab::Summarise(fab::InputFiles{std::move(files), {}, std::move(name), {}});
}

std::vector<Kind> Kinds(const fab::BoardSummary& summary) {
    std::vector<Kind> kinds;
    for (const fab::Warning& warning : summary.warnings) {
        kinds.push_back(warning.kind);
    }
    return kinds;
}

const std::string kTwoLayers = Gerber("", Rect(20, 20, 30, 30));

TEST(BoardSummary, OutlineSizeShapeAndCnc) {
    // Expected CNC of the rounded outline: straight sides 2 × 46 + 2 × 26 = 144 mm and four
    // quarter circles of radius 2, together 4π = 12.566… mm.
    const struct {
        const char* name;
        std::vector<InputFile> files;
        Rule rule;
        Fill size;   // length and width
        Fill shape;  // outline and CNC length
        std::vector<Kind> warnings;
    } cases[] = {
        {"an X2 profile wins over a file named as an outline",
         {{"a.gbr", Gerber("Profile,NP", Rect(0, 0, 100, 60))},
          {"b-Edge_Cuts.gbr", Gerber("", Rect(0, 0, 10, 10))},
          {"a.GTL", kTwoLayers}},
         Rule::X2Profile,
         {{ctl::BoardLength, "100"}, {ctl::BoardWidth, "60"}},
         {{ctl::Outline, "直角直边"}, {ctl::CncLength, "0"}},
         {}},
        {"a rounded outline named .GKO: its whole edge is milled",
         {{"board.GKO", Gerber("", RoundedRect())}, {"board.GTL", kTwoLayers}},
         Rule::OutlineName,
         {{ctl::BoardLength, "50"}, {ctl::BoardWidth, "30"}},
         {{ctl::Outline, "非直角直边"}, {ctl::CncLength, "156.57"}},
         {}},
        // A milled cut-out makes the board routed work: 非直角直边, the cut-out's 2 × 10 +
        // 2 × 12 = 44 mm milled; the plain outer rectangle is not.
        {"the longer side is the length; a cut-out is milled, a plain rectangle is not",
         {{"board-Edge_Cuts.gm1", Gerber("", Rect(0, 0, 70, 90) + Rect(20, 20, 30, 32))}},
         Rule::OutlineName,
         {{ctl::BoardLength, "90"}, {ctl::BoardWidth, "70"}},
         {{ctl::Outline, "非直角直边"}, {ctl::CncLength, "44"}},
         {}},
        // The title frame (300 × 200) is far larger than the copper; the board's loop
        // (80 × 50 = 4000 mm²) is 1.43 times the copper's 70 × 40; the label is ignored.
        {"a mechanical layer: the loop that covers the copper, not the title frame",
         {{"board.GM1",
           Gerber("", Rect(0, 0, 300, 200) + Rect(10, 10, 90, 60) + Rect(150, 150, 152, 152))},
          {"board.GTL", Gerber("", CopperWithLabel())}},
         Rule::MechanicalLayer,
         {{ctl::BoardLength, "80"}, {ctl::BoardWidth, "50"}},
         {{ctl::Outline, "直角直边"}, {ctl::CncLength, "0"}},
         {}},
        {"a drawing's loop, when no mechanical layer fits",
         {{"board.GM2", Gerber("", Rect(0, 0, 300, 200))},
          {"board-Fab.gbr", Gerber("", Rect(10, 10, 90, 60))},
          {"board.GTL", Gerber("", CopperWithLabel())}},
         Rule::DrawingLayer,
         {{ctl::BoardLength, "80"}, {ctl::BoardWidth, "50"}},
         {{ctl::Outline, "直角直边"}, {ctl::CncLength, "0"}},
         {}},
        // Copper from x 15 to 200 and y 15 to 100, the label included: reported, but no size
        // (the board may be larger than its copper).
        {"no usable outline: no size, the copper's extent reported, and both warnings",
         {{"board.GM1", Gerber("", Rect(0, 0, 300, 200))},
          {"board.GTL", Gerber("", CopperWithLabel())}},
         Rule::CopperExtent,
         {},
         {},
         {Kind::CandidateRejected, Kind::NoOutline}},
        {"an outline that does not close gives its extent but no shape",
         {{"board.GKO", Gerber("", At(0, 0, "D02") + At(40, 0, "D01") + At(40, 25, "D01"))}},
         Rule::OutlineName,
         {{ctl::BoardLength, "40"}, {ctl::BoardWidth, "25"}},
         {},
         {Kind::OpenOutline}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fab::BoardSummary summary = Summarise(c.files);
        Fill expected{{ctl::FileName, "board"}, {ctl::FileFormat, "GERBER"}};
        expected += c.size;
        const Fill fill = FabricationFill(summary);
        if (c.size.isEmpty()) {
            EXPECT_FALSE(summary.size);
            EXPECT_EQ(fill.mid(0, 2), expected);
            ASSERT_TRUE(summary.copperExtent);
            EXPECT_EQ(FormatLength(summary.copperExtent->length), "185");
            EXPECT_EQ(FormatLength(summary.copperExtent->width), "85");
        } else {
            ASSERT_TRUE(summary.size);
            EXPECT_EQ(summary.size->source.rule, c.rule);
            EXPECT_EQ(fill.mid(0, 4), expected);
        }
        Fill shape;
        for (const auto& entry : fill) {
            if (entry.first == ctl::Outline || entry.first == ctl::CncLength) {
                shape.append(entry);
            }
        }
        EXPECT_EQ(shape, c.shape);
        EXPECT_EQ(Kinds(summary), c.warnings);
    }
}

TEST(BoardSummary, LayerCountByEachRule) {
    const auto copper = [](const char* name, const std::string& function = {}) {
        return InputFile{name, Gerber(function, Rect(20, 20, 30, 30))};
    };
    const struct {
        const char* name;
        std::vector<InputFile> files;
        Rule rule;
        QString layers;  // empty: the box is left alone
    } cases[] = {
        {"X2 copper functions, whatever the names",
         {copper("a.gbr", "Copper,L1,Top"), copper("b.gbr", "Copper,L2,Inr"),
          copper("c.gbr", "Copper,L3,Inr"), copper("d.gbr", "Copper,L4,Bot"), copper("board.GTL")},
         Rule::X2Copper,
         "4 层"},
        {"a job file before the names",
         {{"board-job.gbrjob", R"({"GeneralSpecs": {"LayerNumber": 6, "BoardThickness": 1.6}})"},
          copper("board.GTL"),
          copper("board.GBL")},
         Rule::JobFile,
         "6 层"},
        {"a plated drill span before the names",
         {{"board.drl", Drill("Plated,1,8,PTH", "X1.0Y1.0\n")},
          copper("board.GTL"),
          copper("board.GBL")},
         Rule::DrillSpan,
         "8 层"},
        {"Protel names: .GD1 and .GG1 are drill drawings, not inner layers",
         {copper("b.GTL"), copper("b.GBL"), copper("b.G1"), copper("b.G2"), copper("b.GD1"),
          copper("b.GG1")},
         Rule::CopperNames,
         "4 层"},
        {"KiCad names",
         {copper("b-F_Cu.gbr"), copper("b-B_Cu.gbr"), copper("b-In1_Cu.gbr"),
          copper("b-In2_Cu.gbr"), copper("b-In3_Cu.gbr"), copper("b-In4_Cu.gbr"),
          copper("b-F_Mask.gbr"), copper("b-B_SilkS.gbr")},
         Rule::CopperNames,
         "6 层"},
        {"words in names",
         {copper("EtchLayer2Bottom.gdo"), copper("AssemblyTop.gdo")},
         Rule::CopperNames,
         "单面"},
        {"Eagle and OrCAD extensions",
         {copper("b.cmp"), copper("b.sol"), copper("b.bot")},
         Rule::CopperNames,
         "双面"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fab::BoardSummary summary = Summarise(c.files);
        ASSERT_TRUE(summary.layers);
        EXPECT_EQ(summary.layers->source.rule, c.rule);
        QString filled;
        for (const auto& [control, text] : FabricationFill(summary)) {
            if (control == ctl::Layers) {
                filled = text;
            }
        }
        EXPECT_EQ(filled, c.layers);
    }
    // Three layers have no entry: left out, with the reason.
    const fab::BoardSummary three = Summarise({copper("b.GTL"), copper("b.GBL"), copper("b.G1")});
    EXPECT_FALSE(three.layers);
    EXPECT_EQ(WarningTexts(three).front(),
              "找到 3 层铜箔，板层只能选单面、双面、4 层、6 层或 8 层，未填入");
}

TEST(BoardSummary, SlotsRolesAndWarnings) {
    // A G85 slot of 5 mm and a routed slot of 3 mm in one file, a 2 mm slot in another.
    const fab::BoardSummary summary =
        Summarise({{"b.drl", Drill("", "X0Y0G85X5.0Y0\nG00X10.0Y0\nM15\nG01X13.0Y0\nM16\n")},
                   {"b-NPTH.drl", Drill("NonPlated,1,2,NPTH", "X20.0Y0G85X20.0Y2.0\n")},
                   {"b.GTL", Gerber("", "%SRX3Y2I20.0J20.0*%\n" + Rect(0, 0, 10, 10) + "%SR*%\n")},
                   {"b.GTS", Gerber("Soldermask,Top", Rect(0, 0, 10, 10))},
                   {"bad.GBL", "%FSLAX46Y46*%\n%MOMM*%\nX1.2.3Y0D01*\n"},
                   {"notes.pdf", "%PDF-1.4 binary"}},
                  "b");
    ASSERT_TRUE(summary.slotLength);
    EXPECT_EQ(FormatLength(summary.slotLength->value), "10");
    EXPECT_EQ(summary.slotLength->source.file, "b-NPTH.drl, b.drl");

    std::vector<std::pair<std::string, fab::FileRole>> roles;
    for (const fab::FileReport& file : summary.files) {
        roles.emplace_back(file.name, file.role);
    }
    const std::vector<std::pair<std::string, fab::FileRole>> expected{
        {"b-NPTH.drl", fab::FileRole::Drill},   {"b.GTL", fab::FileRole::Copper},
        {"b.GTS", fab::FileRole::Mask},         {"b.drl", fab::FileRole::Drill},
        {"bad.GBL", fab::FileRole::Unreadable}, {"notes.pdf", fab::FileRole::Unrecognised}};
    EXPECT_EQ(roles, expected);
    // "X1.2.3" begins at byte 22, after the 14 bytes of %FS and the 8 of %MO.
    EXPECT_EQ(
        WarningTexts(summary),
        (QStringList{"b.GTL：是拼版（重复排列），尺寸只按其中一块计算",
                     "bad.GBL：无法读取，数字不合声明的格式，或超出任何电路板（第 22 字节）",
                     "没有找到板框：铜箔层的范围不一定是板面，长宽、板外形与 CNC 长度未填入"}));
}

}  // namespace
}  // namespace varnock
