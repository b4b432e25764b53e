// The Excellon reader: holes, repeats, G85 and routed slots, and the zero forms, which in
// Excellon name the zeros that are kept.

#include <gtest/gtest.h>

#include <numbers>
#include <string>

#include "fabrication/excellon.h"

namespace varnock::fab {
namespace {

DrillFile Read(const std::string& text) {
    auto result = ReadExcellon(text);
    if (const auto* error = std::get_if<DrillError>(&result)) {
        ADD_FAILURE() << "error " << int(error->kind) << " at " << error->offset;
        return {};
    }
    return std::get<DrillFile>(result);
}

TEST(Excellon, HolesSlotsAndZeroForms) {
    const struct {
        const char* name;
        std::string text;
        long long holes;
        size_t slots;
        double slotLength;
    } cases[] = {
        // TZ keeps trailing zeros: "10000" is 10.000 mm. R3 repeats the last hole 3 times.
        {"metric, trailing zeros kept, repeats",
         "M48\nMETRIC,TZ,000.000\nT1C0.800\n%\nT1\nX10000Y20000\nX12.5Y3.0\nR3X1000\nM30\n", 5, 0,
         0},
        // LZ keeps leading zeros: "0105" is 010.5 mm; the slot runs 10.5 to 20.5 mm.
        {"metric, leading zeros kept, G85 slot",
         "M48\nMETRIC,LZ,000.000\nT2C1.0\n%\nT2\nX0105Y002G85X0205Y002\nM30\n", 0, 1, 10},
        // Inches in 2.4 with trailing zeros kept: 0.5 to 1.5 in is 25.4 mm.
        {"inch slot", "M48\nINCH,TZ\nT1C0.04\n%\nT1\nX5000Y0G85X15000Y0\nM30\n", 0, 1, 25.4},
        // Routed: 10 mm straight, then a quarter circle of radius 5 (2.5π); moves with the
        // tool up do not count.
        {"routed slot",
         "M48\nMETRIC\nT3C1.0\n%\nT3\nG00X0Y0\nM15\nG01X10.0Y0\nG03X15.0Y5.0A5.0\nM16\n"
         "G00X50.0Y50.0\nM30\n",
         0, 2, 10 + 2.5 * std::numbers::pi},
        // The same quarter circle given by its centre offset, clockwise the other way round.
        {"routed arc by offsets",
         "M48\nMETRIC\n%\nG00X15.0Y5.0\nM15\nG02X10.0Y0I-5.0J0\nM16\nM30\n", 0, 1,
         2.5 * std::numbers::pi},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const DrillFile file = Read(c.text);
        EXPECT_EQ(file.holes, c.holes);
        EXPECT_EQ(file.slotPieces.size(), c.slots);
        EXPECT_NEAR(file.slotLength, c.slotLength, 1e-9);
    }
}

TEST(Excellon, FileFunctionAndErrors) {
    EXPECT_EQ(Read("; #@! TF.FileFunction,Plated,1,4,PTH\nM48\nMETRIC\n%\nM30\n").fileFunction,
              "Plated,1,4,PTH");
    for (const char* text : {"M48\nMETRIC\n%\nX1.2.3Y0\n", "M48\nMETRIC\n%\nX--1Y0\n",
                             "M48\nMETRIC\n%\nX999999999.0Y0\n"}) {
        SCOPED_TRACE(text);
        const auto result = ReadExcellon(text);
        ASSERT_TRUE(std::holds_alternative<DrillError>(result));
        EXPECT_EQ(std::get<DrillError>(result).kind, DrillError::Kind::BadNumber);
    }
}

}  // namespace
}  // namespace varnock::fab
