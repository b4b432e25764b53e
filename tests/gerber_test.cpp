// The Gerber reader and outline analysis on small hand-made files, each showing one rule.

#include <gtest/gtest.h>

#include <algorithm>
#include <numbers>
#include <string>

#include "fabrication/gerber.h"
#include "fabrication/outline.h"

namespace varnock::fab {
namespace {

GerberFile Read(const std::string& text) {
    auto result = ReadGerber(text);
    if (const auto* error = std::get_if<GerberError>(&result)) {
        ADD_FAILURE() << "error " << int(error->kind) << " at " << error->offset;
        return {};
    }
    return std::get<GerberFile>(result);
}

// 100 × 80 mm, drawn anticlockwise from the origin with a 0.1 mm line.
const std::string kRectangle = R"(%FSLAX46Y46*%
%MOMM*%
%TF.FileFunction,Profile,NP*%
%ADD10C,0.100000*%
D10*
X0Y0D02*
G01*
X100000000Y0D01*
X100000000Y80000000D01*
X0Y80000000D01*
X0Y0D01*
M02*
)";

// The same board with corners of radius 5 mm, in multi-quadrant (G75) or single-quadrant
// (G74, unsigned offsets) arcs.
std::string RoundedRectangle(bool singleQuadrant) {
    const std::string mode = singleQuadrant ? "G74*\n" : "G75*\n";
    const auto offsets = [&](const char* signedForm, const char* unsignedForm) {
        return std::string(singleQuadrant ? unsignedForm : signedForm);
    };
    return "%FSLAX33Y33*%\n%MOMM*%\n%ADD10C,0.2*%\nD10*\n" + mode +
           "X5000Y0D02*\n"
           "G01X95000Y0D01*\n"
           "G03X100000Y5000" +
           offsets("I0J5000", "I0J5000") +
           "D01*\n"
           "G01X100000Y75000D01*\n"
           "G03X95000Y80000" +
           offsets("I-5000J0", "I5000J0") +
           "D01*\n"
           "G01X5000Y80000D01*\n"
           "G03X0Y75000" +
           offsets("I0J-5000", "I0J5000") +
           "D01*\n"
           "G01X0Y5000D01*\n"
           "G03X5000Y0" +
           offsets("I5000J0", "I5000J0") +
           "D01*\n"
           "M02*\n";
}

TEST(Gerber, ExtentsFollowUnitsAndZeroForms) {
    const struct {
        const char* name;
        std::string text;
        double width, height;
    } cases[] = {
        {"millimetres, leading zeros omitted", kRectangle, 100, 80},
        // Trailing zeros omitted: "04" is 04.0000 in, 101.6 mm.
        {"inches, trailing zeros omitted",
         "%FSTAX24Y24*%\n%MOIN*%\nX0Y0D02*\nX04Y0D01*\nX04Y02D01*\nX0Y02D01*\nX0Y0D01*\nM02*\n",
         101.6, 50.8},
        // G71 then G70 within the file: 10 mm across, then 1.000 in up.
        {"units switched mid-file",
         "%FSLAX33Y33*%\nG71*\nX0Y0D02*\nX10000Y0D01*\nG70*\nX0Y1000D01*\nM02*\n", 10, 25.4},
        // Modal coordinates: a missing Y keeps the last one.
        {"modal coordinates", "%FSLAX33Y33*%\n%MOMM*%\nX0Y5000D02*\nX20000D01*\nY-5000D01*\nM02*\n",
         20, 10},
        // A half circle about the origin passes 90°: it is 10 mm high.
        {"arc passes an axis",
         "%FSLAX33Y33*%\n%MOMM*%\nG75*\nX10000Y0D02*\nG03X-10000Y0I-10000J0D01*\nM02*\n", 20, 10},
        // An explicit decimal point is read as written.
        {"decimal point", "%FSLAX33Y33*%\n%MOMM*%\nX0Y0D02*\nX12.5Y7.25D01*\nM02*\n", 12.5, 7.25},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const GerberFile file = Read(c.text);
        EXPECT_NEAR(file.extent.Width(), c.width, 1e-9);
        EXPECT_NEAR(file.extent.Height(), c.height, 1e-9);
        EXPECT_TRUE(file.notes.empty());
    }
}

TEST(Gerber, OutlinesGiveLoopsLengthsAndShape) {
    // A rectangle: 2 × (100 + 80) = 360 mm, 8000 mm².
    GerberFile file = Read(kRectangle);
    EXPECT_EQ(file.fileFunction, "Profile,NP");
    std::vector<Loop> loops = ClosedLoops(file.draws);
    ASSERT_EQ(loops.size(), 1u);
    EXPECT_NEAR(loops[0].length, 360, 1e-9);
    EXPECT_NEAR(loops[0].area, 8000, 1e-6);
    EXPECT_TRUE(IsPlainRectangle(loops[0]));

    // Rounded corners: straight sides 2 × (90 + 70) = 320 mm and four quarter circles of
    // radius 5, together 10π; the area loses 4 × (25 - 25π/4) = 100 - 25π.
    for (const bool singleQuadrant : {false, true}) {
        SCOPED_TRACE(singleQuadrant ? "G74" : "G75");
        file = Read(RoundedRectangle(singleQuadrant));
        EXPECT_NEAR(file.extent.Width(), 100, 1e-9);
        EXPECT_NEAR(file.extent.Height(), 80, 1e-9);
        loops = ClosedLoops(file.draws);
        ASSERT_EQ(loops.size(), 1u);
        EXPECT_NEAR(loops[0].length, 320 + 10 * std::numbers::pi, 1e-9);
        EXPECT_NEAR(loops[0].area, 7900 + 25 * std::numbers::pi, 0.05);
        EXPECT_FALSE(IsPlainRectangle(loops[0]));
    }
}

Segment Line(Point from, Point to) {
    Segment segment;
    segment.from = from;
    segment.to = to;
    return segment;
}

TEST(Gerber, LoopsIgnoreOpenPathsAndJoinReversedPieces) {
    // A 10 mm square drawn as pieces in any direction and order, a stray line, a text stroke.
    const std::vector<Segment> pieces{
        Line({10, 10}, {0, 10}), Line({0, 0}, {10, 0}),    Line({0, 10}, {0, 0}),
        Line({10, 0}, {10, 10}), Line({50, 50}, {60, 55}),  // open
    };
    const std::vector<Loop> loops = ClosedLoops(pieces);
    ASSERT_EQ(loops.size(), 1u);
    EXPECT_NEAR(loops[0].length, 40, 1e-12);
    EXPECT_NEAR(loops[0].area, 100, 1e-9);
    EXPECT_TRUE(IsPlainRectangle(loops[0]));
    // A rhombus has four straight sides but no right angles.
    const std::vector<Segment> rhombus{Line({0, 0}, {4, 3}), Line({4, 3}, {8, 0}),
                                       Line({8, 0}, {4, -3}), Line({4, -3}, {0, 0})};
    EXPECT_FALSE(IsPlainRectangle(ClosedLoops(rhombus).at(0)));
}

TEST(Gerber, RegionsPanelsAndAttributes) {
    GerberFile file = Read(
        "%FSLAX33Y33*%\n%MOMM*%\nG04 #@! TF.FileFunction,Copper,L2,Bot*\n%SRX2Y1I110.0J0*%\n"
        "G36*\nX0Y0D02*\nG01X10000Y0D01*\nX0Y10000D01*\nX0Y0D01*\nG37*\n%SR*%\nM02*\n");
    EXPECT_EQ(file.fileFunction, "Copper,L2,Bot");
    ASSERT_EQ(file.regions.size(), 1u);
    EXPECT_EQ(file.regions[0].size(), 3u);
    EXPECT_TRUE(file.draws.empty());
    EXPECT_NEAR(file.extent.Width(), 10, 1e-12);
    EXPECT_NE(std::find(file.notes.begin(), file.notes.end(), GerberNote::StepAndRepeat),
              file.notes.end());

    // A flash counts for the extent; a file without M02 is read and noted.
    file = Read("%FSLAX33Y33*%\n%MOMM*%\n%ADD11R,1X1*%\nD11*\nX3000Y4000D03*\n");
    ASSERT_EQ(file.flashes.size(), 1u);
    EXPECT_EQ(file.notes, std::vector<GerberNote>{GerberNote::Truncated});
}

// Each stroke and flash keeps the aperture it was made with: the standard shapes' sizes in mm
// (inches converted), a macro's or an undefined code's as Unknown.
TEST(Gerber, StrokesAndFlashesKeepTheirApertures) {
    using Shape = Aperture::Shape;
    const GerberFile file = Read(
        "%FSLAX33Y33*%\n%MOIN*%\n"
        "%ADD10C,0.010*%\n"         // 0.254 mm round
        "%ADD11R,0.060X0.040*%\n"   // 1.524 × 1.016 mm
        "%ADD12O,0.050X0.100*%\n"   // 1.27 × 2.54 mm
        "%ADD13P,0.100X6X30.0*%\n"  // a hexagon 2.54 mm across, turned 30°
        "%AMTHERMAL*1,1,$1,0,0*%\n%ADD14THERMAL,0.080*%\n"
        "D10*\nX0Y0D02*\nX1000Y0D01*\n"
        "D11*\nX1000Y1000D03*\n"
        "G54D12*\nX2000Y1000D03*\n"
        "D13*\nX3000Y1000D03*\n"
        "D14*\nX4000Y1000D03*\n"
        "D99*\nX5000Y1000D03*\nX5000Y2000D01*\n"
        "M02*\n");
    ASSERT_EQ(file.draws.size(), 2u);
    ASSERT_EQ(file.flashes.size(), 5u);
    ASSERT_EQ(file.drawApertures.size(), 2u);
    ASSERT_EQ(file.flashApertures.size(), 5u);
    const auto of = [&](std::uint32_t index) { return file.apertures.at(index); };
    const struct {
        const char* name;
        Aperture aperture;
        Aperture expected;
    } cases[] = {
        {"round track", of(file.drawApertures[0]), {Shape::Circle, 0.254, 0.254, 0, 0}},
        {"rectangle", of(file.flashApertures[0]), {Shape::Rectangle, 1.524, 1.016, 0, 0}},
        {"obround selected with G54",
         of(file.flashApertures[1]),
         {Shape::Obround, 1.27, 2.54, 0, 0}},
        {"hexagon", of(file.flashApertures[2]), {Shape::Polygon, 2.54, 2.54, 6, 30}},
        {"macro", of(file.flashApertures[3]), {}},
        {"undefined code, flash", of(file.flashApertures[4]), {}},
        {"undefined code, track", of(file.drawApertures[1]), {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.aperture.shape, c.expected.shape);
        EXPECT_NEAR(c.aperture.width, c.expected.width, 1e-9);
        EXPECT_NEAR(c.aperture.height, c.expected.height, 1e-9);
        EXPECT_EQ(c.aperture.vertices, c.expected.vertices);
        EXPECT_NEAR(c.aperture.rotation, c.expected.rotation, 1e-9);
    }
    // Definitions it cannot use leave the code unknown and the reading going.
    for (const char* definition : {"%ADD15C*%", "%ADD16R,1X*%", "%ADD17P,1X2*%", "%ADD18C,-1*%",
                                   "%ADD5C,1*%", "%ADDC,1*%", "%ADD19C,1e400*%"}) {
        SCOPED_TRACE(definition);
        const GerberFile odd = Read(std::string("%FSLAX33Y33*%\n%MOMM*%\n") + definition +
                                    "\nD15*D16*D17*D18*D19*\nX1000Y1000D03*\nM02*\n");
        ASSERT_EQ(odd.flashApertures.size(), 1u);
        EXPECT_EQ(odd.apertures.at(odd.flashApertures[0]).shape, Shape::Unknown);
    }
}

TEST(Gerber, UnusableFilesSayWhy) {
    const struct {
        const char* name;
        const char* text;
        GerberError::Kind kind;
    } cases[] = {
        {"coordinates before the format", "X0Y0D02*\n", GerberError::Kind::NoFormat},
        {"unknown unit", "%FSLAX33Y33*%\n%MOFT*%\n", GerberError::Kind::BadFormat},
        {"format without digits", "%FSLAX*%\n", GerberError::Kind::BadFormat},
        {"malformed number", "%FSLAX33Y33*%\nX1.2.3Y0D01*\n", GerberError::Kind::BadNumber},
        {"two signs", "%FSLAX33Y33*%\nX--1Y0D01*\n", GerberError::Kind::BadNumber},
        {"too many digits", "%FSLAX33Y33*%\nX1234567890123456789012Y0D01*\n",
         GerberError::Kind::BadNumber},
        // 10^12 mm: no board.
        {"beyond any board", "%FSLAX33Y33*%\n%MOMM*%\nX999999999999999Y0D01*\n",
         GerberError::Kind::BadNumber},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto result = ReadGerber(c.text);
        ASSERT_TRUE(std::holds_alternative<GerberError>(result));
        EXPECT_EQ(std::get<GerberError>(result).kind, c.kind);
    }
}

}  // namespace
}  // namespace varnock::fab
