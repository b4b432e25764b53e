// The reader on boards no one here drew: the examples shipped with Debian's gerbv package.
// tools/test.sh unpacks them (they are GPL-2 and stay out of the repository) and names their
// folder in VARNOCK_GERBV_EXAMPLES.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "fabrication/board.h"
#include "output/fabricationtext.h"
#include "pricing/controls.h"

namespace varnock {
namespace {

using Fill = QList<std::pair<int, QString>>;

std::string ExamplesFolder() {
    const char* folder = std::getenv("VARNOCK_GERBV_EXAMPLES");
    return folder ? folder : "";
}

TEST(GerbvExamples, KnownBoardsGiveTheirSizeLayersAndOutline) {
    const std::string folder = ExamplesFolder();
    if (folder.empty()) {
        GTEST_SKIP() << "VARNOCK_GERBV_EXAMPLES is not set";
    }
    const struct {
        const char* set;
        Fill fill;
        fab::Rule sizeRule;
    } cases[] = {
        // A 105.00 × 105.00 mm two-layer board; its outline is on .GM1, with label text and
        // layer names drawn outside the board on the copper and mechanical layers.
        {"protel-pnp",
         {{ctl::FileName, "protel-pnp"},
          {ctl::FileFormat, "GERBER"},
          {ctl::BoardLength, "105"},
          {ctl::BoardWidth, "105"},
          {ctl::Layers, "双面"},
          {ctl::Outline, "直角直边"},
          {ctl::CncLength, "0"},
          {ctl::SlotLength, "0"}},
         fab::Rule::MechanicalLayer},
        // gEDA PCB's board of 400000 × 400000 hundredths of a mil (4 × 4 in), with front,
        // back and two inner copper groups.
        {"hellboard",
         {{ctl::FileName, "hellboard"},
          {ctl::FileFormat, "GERBER"},
          {ctl::BoardLength, "101.6"},
          {ctl::BoardWidth, "101.6"},
          {ctl::Layers, "4 层"},
          {ctl::Outline, "直角直边"},
          {ctl::CncLength, "0"},
          {ctl::SlotLength, "0"}},
         fab::Rule::DrawingLayer},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.set);
        auto scanned = fab::ScanBoard({folder + "/" + c.set});
        ASSERT_TRUE(std::holds_alternative<fab::BoardSummary>(scanned));
        const auto& summary = std::get<fab::BoardSummary>(scanned);
        EXPECT_EQ(FabricationFill(summary), c.fill);
        ASSERT_TRUE(summary.size);
        EXPECT_EQ(summary.size->source.rule, c.sizeRule);
    }
}

// ekf's copper is RS-274D: no format statement, its apertures in a separate CAM table and
// its number format nowhere. It is a Gerber file whose coordinates cannot be read, and the
// summary says so; no size, layer or outline is filled from it.
TEST(GerbvExamples, AGerberFileWithoutItsFormatIsNamedNotGuessed) {
    const std::string folder = ExamplesFolder();
    if (folder.empty()) {
        GTEST_SKIP() << "VARNOCK_GERBV_EXAMPLES is not set";
    }
    auto scanned = fab::ScanBoard({folder + "/ekf"});
    ASSERT_TRUE(std::holds_alternative<fab::BoardSummary>(scanned));
    const auto& summary = std::get<fab::BoardSummary>(scanned);
    EXPECT_EQ(FabricationFill(summary),
              (Fill{{ctl::FileName, "ekf"}, {ctl::FileFormat, "GERBER"}}));
    bool named = false;
    for (const fab::FileReport& file : summary.files) {
        if (file.name == "l1.off") {
            named = file.role == fab::FileRole::Unreadable;
        } else {
            EXPECT_EQ(file.role, fab::FileRole::Unrecognised) << file.name;
        }
    }
    EXPECT_TRUE(named);
    EXPECT_TRUE(WarningTexts(summary).contains(
        QStringLiteral("l1.off：无法读取，坐标出现在格式声明（%FS）之前（第 6 字节）")));
}

// Every example set, test patterns included, gives a summary or says that it holds no board
// file; none makes the reader fail.
TEST(GerbvExamples, EverySetIsReadOrRefusedInWords) {
    const std::string folder = ExamplesFolder();
    if (folder.empty()) {
        GTEST_SKIP() << "VARNOCK_GERBV_EXAMPLES is not set";
    }
    int sets = 0;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        if (!entry.is_directory()) {
            continue;
        }
        ++sets;
        SCOPED_TRACE(entry.path().string());
        auto scanned = fab::ScanBoard({entry.path().string()});
        if (auto* problem = std::get_if<fab::ReadProblem>(&scanned)) {
            EXPECT_EQ(problem->kind, fab::ReadProblem::Kind::NoBoardFiles);
        } else {
            EXPECT_FALSE(std::get<fab::BoardSummary>(scanned).files.empty());
        }
    }
    EXPECT_GE(sets, 20);
}

}  // namespace
}  // namespace varnock
