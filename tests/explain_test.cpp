// Why this price: the breakdown of finished quotations and what each other choice costs, with
// values worked out by hand from the rules.

#include <gtest/gtest.h>

#include <QBuffer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include "cli/quotetool.h"
#include "output/explaintext.h"
#include "pricing/controls.h"
#include "pricing/explain.h"
#include "testsupport.h"

namespace varnock {
namespace {

// Fills a form with the given box texts. Boxes not named keep the form's initial entries, which is
// why the breakdowns below show double-sided boards, leaded tin and the 0.3/0.3 line.
HeadlessForm Board(const testing::BoxTexts& texts) {
    HeadlessForm form;
    testing::Fill(form, texts);
    return form;
}

struct Expected {
    const char16_t* label;
    double amount;
};

// Explains the board, which must have finished (its messages are shown otherwise). It then checks
// each breakdown line's label and amount by position, and checks that the charges add up to the
// total.
void ExpectBreakdown(const HeadlessForm& board, const std::vector<Expected>& expected) {
    const Explanation explanation = Explain(board);
    ASSERT_TRUE(explanation.finished) << explanation.messages.join(u'\n').toStdString();
    const std::vector<BreakdownLine> lines = Breakdown(explanation, board);
    ASSERT_EQ(lines.size(), expected.size());
    for (size_t i = 0; i < lines.size(); ++i) {
        EXPECT_EQ(lines[i].label, QString::fromUtf16(expected[i].label)) << i;
        EXPECT_EQ(lines[i].amount, expected[i].amount) << lines[i].label.toStdString();
    }
    // The money lines after the price per board add up to the total, to the cent shown.
    double sum = 0;
    // The last line, the total, is left out, and only lines whose unit is exactly ￥ are summed. In
    // the first test, 100 film + 100 samples = 200 holds only if the per-board price of 4 carries
    // another unit.
    for (size_t i = 0; i + 1 < lines.size(); ++i) {
        if (lines[i].unit == u"￥") {
            sum += lines[i].amount;
        }
    }
    // The sum is rounded half up to two places before the comparison, so cent amounts cannot leave
    // a floating-point tail. The total line must also equal the record's m_total.
    EXPECT_EQ(RoundHalfUp(sum, 2), lines.back().amount);
    EXPECT_EQ(lines.back().amount, explanation.record.m_total);
}

TEST(Breakdown, InitialFormSamplesRaisedToTheMinimum) {
    // 100 × 80 mm, 10 pcs: 80 cm² at 0.05 is 4 ￥ a board; 10 boards 40 ￥, raised to the
    // double-sided sample minimum of 100; film 80 cm² × 5 films × 0.07 = 28, raised to 100.
    ExpectBreakdown(
        Board({{ctl::BoardLength, u"100"}, {ctl::BoardWidth, u"80"}, {ctl::Quantity, u"10"}}),
        {{u"板层基价（双面）", 0.05},
         {u"抗氧化（有铅喷锡）", 0},
         {u"字符图层（单面字符）", 0},
         {u"线宽/线距/mm（0.3/0.3）", 0},
         {u"孔径/孔盘/mm（0.5/1.0）", 0},
         {u"每 cm² 报价（以上合计）", 0.05},
         {u"单板面积", 80},
         {u"单价（面积 × 每 cm² 报价 + CNC 费 + 槽孔费）", 4},
         {u"菲林费（80 cm² × 5 张 × 0.07 ￥/cm² = 28 ￥，低于最低消费，按 100 ￥）", 100},
         {u"样板：10 pcs × 4 ￥ = 40 ￥，低于最低消费，按 100 ￥", 100},
         {u"总额", 200}});
}

// These are the eight lines shared by every 100 × 80 mm double-sided case, from the base rate to
// the per-board price of 4. The with lambda appends each case's own tail to them.
TEST(Breakdown, OrderRulesAndCharges) {
    const std::vector<Expected> common{{u"板层基价（双面）", 0.05},
                                       {u"抗氧化（有铅喷锡）", 0},
                                       {u"字符图层（单面字符）", 0},
                                       {u"线宽/线距/mm（0.3/0.3）", 0},
                                       {u"孔径/孔盘/mm（0.5/1.0）", 0},
                                       {u"每 cm² 报价（以上合计）", 0.05},
                                       {u"单板面积", 80},
                                       {u"单价（面积 × 每 cm² 报价 + CNC 费 + 槽孔费）", 4}};
    const auto with = [&](std::vector<Expected> tail) {
        std::vector<Expected> all = common;
        all.insert(all.end(), tail.begin(), tail.end());
        return all;
    };
    // The film line repeats in the sample and direct-batch cases; the repeat order replaces it
    // with a zero line.
    const Expected film{u"菲林费（80 cm² × 5 张 × 0.07 ￥/cm² = 28 ￥，低于最低消费，按 100 ￥）",
                        100};
    // 50 samples cover 4000 cm²: the minimum covers 1500 cm² (18.75 boards), 31.25 more at 4.
    ExpectBreakdown(
        Board({{ctl::BoardLength, u"100"}, {ctl::BoardWidth, u"80"}, {ctl::Quantity, u"50"}}),
        with({film,
              {u"样板最低消费（含 18.75 pcs）", 100},
              {u"超出部分：31.25 pcs × 4 ￥", 125},
              {u"总额", 325}}));
    // 100 boards as a direct batch (8000 cm²): 400 and the film.
    ExpectBreakdown(Board({{ctl::BoardLength, u"100"},
                           {ctl::BoardWidth, u"80"},
                           {ctl::Quantity, u"100"},
                           {ctl::OrderType, u"直接批量"}}),
                    with({film, {u"直接批量：100 pcs × 4 ￥", 400}, {u"总额", 500}}));
    // A repeat order: no film fee, 40 raised to the minimum of 200.
    ExpectBreakdown(Board({{ctl::BoardLength, u"100"},
                           {ctl::BoardWidth, u"80"},
                           {ctl::Quantity, u"10"},
                           {ctl::OrderType, u"后续订购"}}),
                    with({{u"后续订购不收菲林费", 0},
                          {u"后续订购：10 pcs × 4 ￥ = 40 ￥，低于最低消费，按 200 ￥", 200},
                          {u"总额", 200}}));
}

// The over-quantity line of 8.125 is shown rounded to 8.13, just as the total of 188.125 is shown
// as 188.13.
TEST(Breakdown, SurchargesCncSlotsAndOverQuantity) {
    // 50 × 50 mm single-sided with gold fingers: 0.035 + 0.012 = 0.047 ￥/cm² on 25 cm² is
    // 1.175; CNC 200 mm × 0.0015 = 0.3, slots 10 mm × 0.015 = 0.15: 1.625 a board. 55 boards
    // (1375 cm²) are over 50: the single-sided minimum 80 covers 50, 5 × 1.625 = 8.125 more;
    // film 25 cm² × 3 × 0.07 = 5.25, raised to 100. Total 188.125, shown 188.13.
    ExpectBreakdown(
        Board({{ctl::BoardLength, u"50"},
               {ctl::BoardWidth, u"50"},
               {ctl::Quantity, u"55"},
               {ctl::Layers, u"单面"},
               {ctl::Finish, u"电金手指/有铅喷锡"},
               {ctl::CncLength, u"200"},
               {ctl::SlotLength, u"10"}}),
        {{u"板层基价（单面）", 0.035},
         {u"抗氧化（电金手指/有铅喷锡）", 0.012},
         {u"字符图层（单面字符）", 0},
         {u"线宽/线距/mm（0.3/0.3）", 0},
         {u"孔径/孔盘/mm（0.5/1.0）", 0},
         {u"每 cm² 报价（以上合计）", 0.047},
         {u"单板面积", 25},
         {u"CNC 费", 0.3},
         {u"槽孔费", 0.15},
         {u"单价（面积 × 每 cm² 报价 + CNC 费 + 槽孔费）", 1.625},
         {u"菲林费（25 cm² × 3 张 × 0.07 ￥/cm² = 5.25 ￥，低于最低消费，按 100 ￥）", 100},
         {u"样板最低消费（含 50 pcs）", 80},
         {u"超量部分：5 pcs × 1.625 ￥", 8.13},
         {u"总额", 188.13}});
}

// Each alternative is shown as its box and entry, followed by one of three things: the signed
// difference from the current 325 ￥, 不变 when the total does not move, or the message that stops
// that quotation.
TEST(ChoiceCosts, EachListEntryAgainstTheCurrentTotal) {
    // 100 × 80 mm, 50 samples: 325 ￥ (see above). Each row: a box, an entry, the text shown.
    const HeadlessForm board =
        Board({{ctl::BoardLength, u"100"}, {ctl::BoardWidth, u"80"}, {ctl::Quantity, u"50"}});
    const Explanation explanation = Explain(board);
    ASSERT_TRUE(explanation.finished);
    // Each text must appear among the alternatives of some choice.
    const std::pair<int, const char16_t*> expected[] = {
        {ctl::Thickness, u"厚度/mm：1.2 不变"},
        // 0.135 × 80 = 10.8 a board: 100 film + 900 + 31.25 × 10.8 = 1337.5.
        {ctl::Layers, u"板层：4 层 +1012.5 ￥"},
        // 2.8 a board: 100 + 80 + 31.25 × 2.8 = 267.5.
        {ctl::Layers, u"板层：单面 -57.5 ￥"},
        // 4.96 a board: 100 + 100 + 31.25 × 4.96 = 355.
        {ctl::Finish, u"抗氧化：电金手指/有铅喷锡 +30 ￥"},
        {ctl::Via, u"孔工艺：过孔不盖油 不变"},
        // 4.12 a board, and a sixth film (still under the minimum): 328.75.
        {ctl::SilkLayers, u"字符图层：双面字符 +3.75 ￥"},
        {ctl::SilkInk, u"字符油墨：黑字 不变"},
        {ctl::MaskInk, u"阻焊油墨：黄油 不变"},
        {ctl::Line, u"线宽/线距/mm：0.15/0.15 +6.25 ￥"},
        // 4.06 a board: 326.875, shown 326.88.
        {ctl::Hole, u"孔径/孔盘/mm：0.3/0.8 +1.88 ￥"},
        {ctl::Outline, u"板外形：非直角直边 不变"},
        // 4000 cm² is not above 5000.
        {ctl::OrderType,
         u"订制批次：直接批量 总的订购板面积小于 0.5 平方米，请选择样板项进行订购！"},
        // 50 × 4 = 200, the minimum: no film fee.
        {ctl::OrderType, u"订制批次：后续订购 -125 ￥"},
    };
    // Collects the shown text of every alternative of every choice.
    QStringList texts;
    for (const ChoiceCost& choice : explanation.choices) {
        // With only list entries in the form, no choice is flagged as unpriced.
        EXPECT_FALSE(choice.unpriced) << choice.current.toStdString();
        for (const Alternative& a : choice.alternatives) {
            texts << AlternativeText(choice, a);
        }
    }
    for (const auto& [control, text] : expected) {
        EXPECT_TRUE(texts.contains(QString::fromUtf16(text)))
            << QString::fromUtf16(text).toStdString();
    }
    // Twelve choices are listed. The first, the material, has no alternatives because the list
    // offers only FR-4.
    EXPECT_EQ(explanation.choices.size(), 12u);
    EXPECT_TRUE(explanation.choices[0].alternatives.empty()) << "FR-4 is the only material";
}

// A typed text is flagged unpriced only on its own box and only when the case says so. Texts such
// as 沉金 or 0.1/0.1 are flagged, while 无铅喷锡, 紫字 and 2.0 are not.
TEST(ChoiceCosts, TypedTextsWithoutARateAreFlagged) {
    const struct {
        int control;
        const char16_t* text;
        bool unpriced;
    } cases[] = {
        {ctl::Finish, u"沉金", true},     {ctl::Finish, u"无铅喷锡", false},
        {ctl::Line, u"0.1/0.1", true},    {ctl::Hole, u"0.3/0.6 ", true},
        {ctl::SilkLayers, u"双面", true}, {ctl::SilkInk, u"紫字", false},
        {ctl::Thickness, u"2.0", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(QString::fromUtf16(c.text).toStdString());
        const Explanation explanation = Explain(Board({{ctl::BoardLength, u"100"},
                                                       {ctl::BoardWidth, u"80"},
                                                       {ctl::Quantity, u"10"},
                                                       {c.control, c.text}}));
        ASSERT_TRUE(explanation.finished);
        for (const ChoiceCost& choice : explanation.choices) {
            // Every box other than the typed one must stay unflagged.
            EXPECT_EQ(choice.unpriced, choice.box->control == c.control && c.unpriced);
        }
    }
}

// With only the length given, the quotation stops at the missing width. The message, trailing
// blanks included, is the only output, and no choices are costed.
TEST(ChoiceCosts, AStoppedQuotationHasNoBreakdown) {
    const Explanation explanation = Explain(Board({{ctl::BoardLength, u"100"}}));
    EXPECT_FALSE(explanation.finished);
    EXPECT_EQ(explanation.messages, QStringList{u"请输入板面宽度      "_qs});
    EXPECT_TRUE(explanation.choices.empty());
}

// ---- varnock-quote --explain -------------------------------------------------------------------

using testing::RunToolText;
using ToolRun = testing::TextToolRun;

// With --explain the tool prints the breakdown and the alternatives as text lines such as 总额：325
// ￥. With --json it prints the same content as state, breakdown and choices members.
TEST(ExplainTool, PlainAndJson) {
    const QStringList board{u"--length"_qs,   u"100"_qs, u"--width"_qs,  u"80"_qs,
                            u"--quantity"_qs, u"50"_qs,  u"--explain"_qs};
    ToolRun run = RunToolText(board);
    EXPECT_EQ(run.status, 0);
    const QStringList lines = run.out.split(u'\n');
    EXPECT_EQ(lines.front(), u"板层基价（双面）：0.05 ￥/cm²"_qs);
    EXPECT_TRUE(lines.contains(u"总额：325 ￥"_qs));
    EXPECT_TRUE(lines.contains(u"抗氧化：电金手指/有铅喷锡 +30 ￥"_qs));

    run = RunToolText(board + QStringList{u"--json"_qs});
    EXPECT_EQ(run.status, 0);
    const QJsonObject json = QJsonDocument::fromJson(run.out.toUtf8()).object();
    EXPECT_EQ(json[u"state"_qs].toString(), u"完成计算报价"_qs);
    const QJsonArray breakdown = json[u"breakdown"_qs].toArray();
    ASSERT_FALSE(breakdown.isEmpty());
    EXPECT_EQ(breakdown.last().toObject()[u"label"_qs].toString(), u"总额"_qs);
    EXPECT_EQ(breakdown.last().toObject()[u"amount"_qs].toDouble(), 325);
    const QJsonArray choices = json[u"choices"_qs].toArray();
    ASSERT_EQ(choices.size(), 12);
    // Index 3 holds the finish box; its second alternative is the gold-finger entry.
    const QJsonObject finish = choices[3].toObject();
    EXPECT_EQ(finish[u"box"_qs].toString(), u"finish"_qs);
    EXPECT_EQ(finish[u"current"_qs].toString(), u"有铅喷锡"_qs);
    const QJsonObject goldFinger = finish[u"alternatives"_qs].toArray()[1].toObject();
    EXPECT_EQ(goldFinger[u"entry"_qs].toString(), u"电金手指/有铅喷锡"_qs);
    EXPECT_EQ(goldFinger[u"difference"_qs].toDouble(), 30);
    // The alternative's total is the current total plus its difference: 325 + 30 = 355.
    EXPECT_EQ(goldFinger[u"total"_qs].toDouble(), 355);

    // Without a width the tool exits with status 1, writes the stopping message and a newline to
    // standard error, and prints nothing on standard output.
    run = RunToolText({u"--length"_qs, u"100"_qs, u"--explain"_qs});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, u"请输入板面宽度      \n"_qs);
    EXPECT_TRUE(run.out.isEmpty());
}

}  // namespace
}  // namespace varnock
