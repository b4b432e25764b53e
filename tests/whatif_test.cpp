// What the order would cost otherwise: cells, plateaus, cliffs and cheaper order types, with
// values worked out by hand from the rules.

#include <gtest/gtest.h>

#include <QBuffer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include "cli/quotetool.h"
#include "output/whatiftext.h"
#include "pricing/controls.h"
#include "pricing/whatif.h"
#include "testsupport.h"

namespace varnock {
namespace {

// 100 × 80 mm double-sided: 80 cm² at 0.05 ￥ is 4 ￥ a board, film fee 100 ￥ (5 films of
// 80 cm² at 0.07 ￥ is 28 ￥, raised to the minimum).
HeadlessForm DoubleSided100x80() {
    HeadlessForm form;
    // Every other box keeps its start value, so the board stays double-sided; 100 × 80 mm is 8000
    // mm², which gives the 80 cm² per board that the prices above are worked from.
    testing::Fill(form, {{ctl::BoardLength, u"100"}, {ctl::BoardWidth, u"80"}});
    return form;
}

// 50 × 50 mm single-sided: 25 cm² at 0.035 ￥ is 0.875 ￥ a board, film fee 100 ￥.
HeadlessForm SingleSided50x50() {
    HeadlessForm form;
    // The layer choice is set by its text. 50 × 50 mm is 2500 mm², or 25 cm², so 1500 cm² is
    // reached at exactly 60 boards (60 × 25).
    testing::Fill(form,
                  {{ctl::BoardLength, u"50"}, {ctl::BoardWidth, u"50"}, {ctl::Layers, u"单面"}});
    return form;
}

// Each row prices one board, quantity and order type through PriceCell and compares the finished
// flag and the total exactly. Totals come back rounded to cents, so 187.875 arrives as 187.88.
TEST(WhatIf, CellsAreFullComputations) {
    const struct {
        const char* name;
        HeadlessForm board;
        double quantity;
        const char16_t* orderType;
        bool finished;
        double total;
    } cases[] = {
        // Samples: film 100 + the minimum 100 while 4 ￥ × q stays below it.
        {"plateauEnd", DoubleSided100x80(), 18, u"样板", true, 200},
        // From 18.75 boards (1500 cm²) on, each board more costs 4 ￥: 200 + 0.25 × 4.
        {"afterPlateau", DoubleSided100x80(), 19, u"样板", true, 201},
        // 63 boards: 200 + (63 - 18.75) × 4 = 377.
        {"sampleAt63", DoubleSided100x80(), 63, u"样板", true, 377},
        // A direct batch needs more than 5000 cm²: 62 × 80 = 4960 is refused …
        {"batchRefusedAt62", DoubleSided100x80(), 62, u"直接批量", false, 0},
        // … 63 × 80 = 5040 is taken: 63 × 4 + 100 = 352.
        {"batchFirstAt63", DoubleSided100x80(), 63, u"直接批量", true, 352},
        // A repeat order has no film fee and a minimum of 200.
        {"followUpMinimum", DoubleSided100x80(), 10, u"后续订购", true, 200},
        // 59 single-sided samples: over 50 boards, 80 + 9 × 0.875 + film 100 = 187.875.
        {"cliffBefore", SingleSided50x50(), 59, u"样板", true, 187.88},
        // 60 boards reach 1500 cm²: the minimum covers all 60, 80 + 100.
        {"cliffAfter", SingleSided50x50(), 60, u"样板", true, 180},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The order type is passed as its displayed text, the same text the order-type list
        // offers.
        const WhatIfCell cell = PriceCell(c.board, c.quantity, QStringView(c.orderType));
        EXPECT_EQ(cell.finished, c.finished);
        EXPECT_EQ(cell.total, c.total);
        // A refused cell keeps a total of 0. The assertion guards back(), which must not be called
        // on an empty message list.
        if (!c.finished) {
            ASSERT_FALSE(cell.messages.isEmpty());
            EXPECT_EQ(cell.messages.back(),
                      u"总的订购板面积小于 0.5 平方米，请选择样板项进行订购！   "_qs);
        }
    }
}

TEST(WhatIf, EachRowMarksItsCheapestFinishedCell) {
    const std::vector<double> quantities{10, 63};
    // Cells come quantity by quantity, each as sample, direct batch, repeat order. Two quantities
    // therefore give six cells, and index 3 is 63 samples.
    const auto cells = PriceQuantities(DoubleSided100x80(), quantities);
    ASSERT_EQ(cells.size(), 6u);
    // 10 boards: samples 200, batch refused, repeat order 200: both 200s are cheapest.
    EXPECT_TRUE(cells[0].cheapest);
    // The refused batch is not marked, although its total of 0 is the lowest number in the row.
    EXPECT_FALSE(cells[1].cheapest);
    EXPECT_TRUE(cells[2].cheapest);
    // 63 boards: 377, 352, 252 (63 × 4).
    EXPECT_EQ(cells[5].total, 252);
    EXPECT_FALSE(cells[3].cheapest);
    EXPECT_FALSE(cells[4].cheapest);
    EXPECT_TRUE(cells[5].cheapest);
    // The bracket holds the per-board price of 4, not total over quantity (352 / 63 would be about
    // 5.59). A trailing " *" marks only the cheapest cell.
    EXPECT_EQ(CellText(cells[4]), u"352 ￥ (4 ￥/pcs)"_qs);
    EXPECT_EQ(CellText(cells[5]), u"252 ￥ (4 ￥/pcs) *"_qs);
}

TEST(WhatIf, ExplorationFindsPlateauCliffAndCheaperType) {
    // Quantities 1 to 100 are explored; ownType is the order type chosen in the form, which here
    // is the default, samples.
    const Exploration doubleSided = Explore(DoubleSided100x80(), 100);
    EXPECT_EQ(doubleSided.ownType, u"样板");
    QStringList texts;
    for (const Finding& f : doubleSided.findings) {
        // FindingText takes ownType so that a cheaper type can be set against the type the form
        // uses.
        texts << FindingText(f, doubleSided.ownType);
    }
    EXPECT_EQ(texts, (QStringList{
                         u"样板：1–18 pcs 总额相同，均为 200 ￥"_qs,
                         // A repeat order: 200 ￥ minimum up to 50 boards (50 × 4).
                         u"后续订购：1–50 pcs 总额相同，均为 200 ￥"_qs,
                         u"直接批量：63–100 pcs 比样板便宜（63 pcs：352 ￥，样板 377 ￥）"_qs,
                         // 19 boards: 201 as samples, the 200 minimum as a repeat order.
                         u"后续订购：19–100 pcs 比样板便宜（19 pcs：200 ￥，样板 201 ￥）"_qs,
                     }));

    // Going up to 70 boards covers the single-sided cliff between 59 and 60 boards.
    const Exploration singleSided = Explore(SingleSided50x50(), 70);
    // The cliff is searched for by kind, so the test does not depend on where it sits among the
    // other findings.
    const auto cliff =
        std::find_if(singleSided.findings.begin(), singleSided.findings.end(),
                     [](const Finding& f) { return f.kind == Finding::Kind::Cliff; });
    ASSERT_NE(cliff, singleSided.findings.end());
    EXPECT_EQ(cliff->orderType, u"样板");
    // from and to are neighbouring quantities; otherTotal is the total at from, rounded like every
    // total.
    EXPECT_EQ(cliff->from, 59);
    EXPECT_EQ(cliff->to, 60);
    EXPECT_EQ(cliff->otherTotal, 187.88);
    EXPECT_EQ(cliff->total, 180);
    EXPECT_EQ(FindingText(*cliff, singleSided.ownType),
              u"样板：59 pcs 总额 187.88 ￥，60 pcs 反而只要 180 ￥"_qs);
}

TEST(WhatIf, CsvOpensInSpreadsheets) {
    const std::vector<double> quantities{10, 63};
    const QByteArray csv = QuantityCsv(PriceQuantities(DoubleSided100x80(), quantities));
    // mid(3) skips the three-byte UTF-8 byte-order mark checked below. A refused cell puts its
    // message in the total column and leaves the unit price empty. A tie joins both order types
    // with a slash, and rows end in CRLF.
    EXPECT_EQ(QString::fromUtf8(csv.mid(3)),
              u"数量/pcs,样板 总额/￥,样板 单价/￥,直接批量 总额/￥,直接批量 单价/￥,"
              u"后续订购 总额/￥,后续订购 单价/￥,最便宜的订制批次\r\n"
              u"10,200,4,总的订购板面积小于 0.5 平方米，请选择样板项进行订购！,,200,4,"
              u"样板/后续订购\r\n"
              u"63,377,4,352,4,252,4,后续订购\r\n"_qs);
    // The byte-order mark is what lets spreadsheet programs read the Chinese headers as UTF-8.
    EXPECT_TRUE(csv.startsWith("\xEF\xBB\xBF"));
}

// ---- The command line ------------------------------------------------------------------------

using testing::RunToolText;
using ToolRun = testing::TextToolRun;

// Only length and width are given; every other option keeps its default, as in DoubleSided100x80.
const QStringList kBoard{u"--length"_qs, u"100"_qs, u"--width"_qs, u"80"_qs};

TEST(WhatIfTool, QuantitiesAsTableAndJson) {
    ToolRun run = RunToolText(kBoard + QStringList{u"--quantities"_qs, u"10,63"_qs});
    EXPECT_EQ(run.status, 0);
    // The output ends in a newline, so the split leaves an empty last element: six parts are
    // header, two rows, two notes and that empty string.
    const QStringList lines = run.out.split(u'\n');
    ASSERT_EQ(lines.size(), 6);
    EXPECT_TRUE(lines[0].startsWith(u"数量/pcs"_qs));
    EXPECT_EQ(lines[1].simplified(), u"10 200 * 4 注1 200 * 4"_qs);
    EXPECT_EQ(lines[2].simplified(), u"63 377 4 352 4 252 * 4"_qs);
    EXPECT_EQ(lines[3], u"* 该数量下最便宜的订制批次"_qs);
    EXPECT_EQ(lines[4], u"注1：总的订购板面积小于 0.5 平方米，请选择样板项进行订购！"_qs);

    run = RunToolText(kBoard + QStringList{u"--quantities"_qs, u"63"_qs, u"--json"_qs});
    EXPECT_EQ(run.status, 0);
    // One quantity gives three cells, one per order type, in the same order as PriceQuantities, so
    // index 1 is the direct batch.
    const QJsonArray cells = QJsonDocument::fromJson(run.out.toUtf8()).array();
    ASSERT_EQ(cells.size(), 3);
    const QJsonObject batch = cells[1].toObject();
    EXPECT_EQ(batch[u"quantity"_qs].toDouble(), 63);
    EXPECT_EQ(batch[u"orderType"_qs].toString(), u"直接批量"_qs);
    EXPECT_EQ(batch[u"state"_qs].toString(), u"完成计算报价"_qs);
    EXPECT_EQ(batch[u"total"_qs].toDouble(), 352);
    // The unit price is again the per-board price, not 352 / 63.
    EXPECT_EQ(batch[u"unitPrice"_qs].toDouble(), 4);
    EXPECT_FALSE(batch[u"cheapest"_qs].toBool());
    EXPECT_TRUE(cells[2].toObject()[u"cheapest"_qs].toBool());

    // Boards are counted whole: fractions are refused like typos (0.5 and 1e-300 are
    // regression rows).
    for (const char16_t* bad :
         {u"5,x", u"0", u"", u"5,,6", u"5x", u"0.5", u"1e-300", u"2.5", u"-3", u"inf"}) {
        // Status 2 marks a bad argument, explained on stderr. The message names the bad input when
        // a row fails.
        run = RunToolText(kBoard + QStringList{u"--quantities"_qs, QString::fromUtf16(bad)});
        EXPECT_EQ(run.status, 2) << QString::fromUtf16(bad).toStdString();
        EXPECT_TRUE(run.err.startsWith(u"--quantities wants whole numbers of boards"_qs))
            << run.err.toStdString();
    }
}

TEST(WhatIfTool, ExploreAsLinesAndJson) {
    ToolRun run = RunToolText(kBoard + QStringList{u"--explore"_qs, u"70"_qs});
    EXPECT_EQ(run.status, 0);
    // The first finding matches Explore up to 100; the cheaper-batch range now ends at the
    // explored maximum of 70.
    EXPECT_EQ(run.out.split(u'\n')[0], u"样板：1–18 pcs 总额相同，均为 200 ￥"_qs);
    EXPECT_TRUE(
        run.out.contains(u"直接批量：63–70 pcs 比样板便宜（63 pcs：352 ￥，样板 377 ￥）\n"_qs));

    // --explore is given no count here, since --json follows it; the JSON then reports 1000
    // explored quantities.
    run = RunToolText(QStringList{u"--length"_qs, u"50"_qs, u"--width"_qs, u"50"_qs, u"--layers"_qs,
                                  u"单面"_qs, u"--explore"_qs, u"--json"_qs});
    EXPECT_EQ(run.status, 0);
    const QJsonObject json = QJsonDocument::fromJson(run.out.toUtf8()).object();
    EXPECT_EQ(json[u"quantities"_qs].toInt(), 1000);
    EXPECT_EQ(json[u"orderType"_qs].toString(), u"样板"_qs);
    bool cliffFound = false;
    for (const QJsonValue& value : json[u"findings"_qs].toArray()) {
        const QJsonObject f = value.toObject();
        if (f[u"kind"_qs] == u"cliff"_qs) {
            cliffFound = true;
            EXPECT_EQ(f[u"from"_qs].toDouble(), 59);
            EXPECT_EQ(f[u"to"_qs].toDouble(), 60);
            EXPECT_EQ(f[u"totalBefore"_qs].toDouble(), 187.88);
            EXPECT_EQ(f[u"total"_qs].toDouble(), 180);
        }
    }
    EXPECT_TRUE(cliffFound);

    // A count of zero, and --explore combined with --quantities, are both argument errors with
    // status 2.
    EXPECT_EQ(RunToolText(kBoard + QStringList{u"--explore"_qs, u"0"_qs}).status, 2);
    EXPECT_EQ(
        RunToolText(kBoard + QStringList{u"--explore"_qs, u"--quantities"_qs, u"5"_qs}).status, 2);
    // A board that cannot be priced at all stops every cell.
    EXPECT_EQ(RunToolText({u"--quantities"_qs, u"5"_qs}).status, 1);
}

}  // namespace
}  // namespace varnock
