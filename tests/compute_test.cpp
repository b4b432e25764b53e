// The whole computation behind "计算报价", and the data exchange it starts with.

#include <gtest/gtest.h>

#include "pricing/controls.h"
#include "pricing/texts.h"
#include "testsupport.h"

namespace varnock {
namespace {

using testing::Quote;

// One box to check: a control number and the exact text that box must show.
struct Expected {
    int control;
    const char16_t* text;
};

// Compares text rather than numbers, so formatting counts: "4" and "4.0" would differ. The control
// number labels each failure.
void ExpectBoxes(const testing::QuoteRun& run, const std::vector<Expected>& boxes) {
    for (const Expected& e : boxes) {
        EXPECT_EQ(run.box(e.control), QString::fromUtf16(e.text)) << "box " << e.control;
    }
}

// Only length, width and quantity are typed; every other box keeps the fresh form's value. 100 ×
// 80 mm is 80 cm², so the unit price is 80 × 0.05 = 4. Ten boards plus the film fee of 100 stay
// below the minimum of 200, so the total shows 200 and one message reports it. The order area is
// 10 × 80 cm² = 0.08 m², and the total cost is 10 × 3.679.
TEST(ComputeQuote, InitialFormSample) {
    const auto run =
        Quote({{ctl::BoardLength, u"100"}, {ctl::BoardWidth, u"80"}, {ctl::Quantity, u"10"}});
    EXPECT_EQ(run.outcome, QuoteOutcome::Finished);
    EXPECT_EQ(run.record.m_quoteState, u"完成计算报价");
    EXPECT_EQ(run.messages, QStringList{u"订制总额小于最低消费，按最低消费计收 200￥      "_qs});
    ExpectBoxes(run, {{ctl::PricePerCm2, u"0.05"},
                      {ctl::UnitPrice, u"4"},
                      {ctl::FilmFee, u"100"},
                      {ctl::Total, u"200"},
                      {ctl::OrderArea, u"0.08"},
                      {ctl::CostPerCm2, u"0.046"},
                      {ctl::CostPerPcs, u"3.679"},
                      {ctl::TotalCost, u"36.79"},
                      {ctl::Balance, u"100"},
                      {ctl::RateSum, u"0.05"},
                      {ctl::FileName, u"PCB"},
                      {ctl::FileFormat, u"GERBER"},
                      {ctl::SheetPath, u""}});
}

// 123.4 × 56.7 mm is 69.9678 cm², which at 0.135 gives 9.445653 a board, shown as 9.446. 250
// boards make 2361.41, taken from the unrounded price, since 9.446 × 250 would give 2361.5. The
// order area counts whole cm²: 250 × 69.9678 = 17491.95, cut to 17491, so 1.7491 m². The balance
// is 2361.41 − 2099.03.
TEST(ComputeQuote, FourLayerRepeatOrder) {
    const auto run = Quote({{ctl::BoardLength, u"123.4"},
                            {ctl::BoardWidth, u"56.7"},
                            {ctl::Quantity, u"250"},
                            {ctl::Layers, u"4 层"},
                            {ctl::OrderType, u"后续订购"}});
    EXPECT_EQ(run.outcome, QuoteOutcome::Finished);
    EXPECT_TRUE(run.messages.isEmpty()) << run.messages.join(u'|').toStdString();
    ExpectBoxes(run, {{ctl::PricePerCm2, u"0.135"},
                      {ctl::UnitPrice, u"9.446"},
                      {ctl::Total, u"2361.41"},
                      {ctl::FilmFee, u"0"},
                      {ctl::OrderArea, u"1.7491"},
                      {ctl::CostPerPcs, u"8.396"},
                      {ctl::TotalCost, u"2099.03"},
                      {ctl::Balance, u"262.38"}});
}

// name labels the instantiated test, inputs are the typed boxes, boxes are the texts expected
// after the run, and messages is the exact list in order.
struct FinishCase {
    const char* name;
    testing::BoxTexts inputs;
    std::vector<Expected> boxes;
    std::vector<const char16_t*> messages;
};

class FinishedQuoteTest : public ::testing::TestWithParam<FinishCase> {};

TEST_P(FinishedQuoteTest, ShowsFigures) {
    // In chargesEnterPriceNotCost, 100 cm² gives a base of 5 and a cost of 4.6; the price shows
    // 6.8 while the cost stays 4.6, so the CNC and slot charges go into the price only. In
    // fractionalQuantity, 60.5 boards of 100 cm² make 0.605 m², and 60.5 × 5 + 100 = 402.5. In
    // surchargesAdd, 100 cm² at 0.2275 is 22.75, and 100 boards plus the film fee make 2375.
    const FinishCase& c = GetParam();
    const auto run = Quote(c.inputs);
    EXPECT_EQ(run.outcome, QuoteOutcome::Finished);
    ExpectBoxes(run, c.boxes);
    EXPECT_EQ(run.messages, testing::Texts(c.messages));
}

// In orderAreaCountsWholeCm2, 12.5 × 13.3 mm is 1.6625 cm²; seven boards make 11.6375 cm², counted
// as 11 cm², so 0.0011 m². In typedTextsReadBack, a box keeps the number its text starts with,
// leading space skipped, and is written back plainly: "12abc" reads 12, "1e3" reads 1000, "0100"
// reads 100 and "1,5" reads 1. In beyondThe32BitRange, a million boards of 80 cm² make 8000 m². A
// routing notice is only a message; the run still finishes.
INSTANTIATE_TEST_SUITE_P(
    Cases, FinishedQuoteTest,
    ::testing::Values(
        FinishCase{"orderAreaCountsWholeCm2",
                   {{ctl::BoardLength, u"12.5"}, {ctl::BoardWidth, u"13.3"}, {ctl::Quantity, u"7"}},
                   {{ctl::OrderArea, u"0.0011"}},
                   {u"订制总额小于最低消费，按最低消费计收 200￥      "}},
        FinishCase{"typedTextsReadBack",
                   {{ctl::BoardLength, u"12abc"},
                    {ctl::BoardWidth, u" 25.40"},
                    {ctl::Quantity, u"1e3"},
                    {ctl::CncLength, u"0100"},
                    {ctl::SlotLength, u"1,5"}},
                   {{ctl::BoardLength, u"12"},
                    {ctl::BoardWidth, u"25.4"},
                    {ctl::Quantity, u"1000"},
                    {ctl::CncLength, u"100"},
                    {ctl::SlotLength, u"1"}},
                   {}},
        FinishCase{"chargesEnterPriceNotCost",
                   {{ctl::BoardLength, u"100"},
                    {ctl::BoardWidth, u"100"},
                    {ctl::Quantity, u"10"},
                    {ctl::CncLength, u"1000"},
                    {ctl::SlotLength, u"20"}},
                   {{ctl::UnitPrice, u"6.8"}, {ctl::CostPerPcs, u"4.6"}, {ctl::Total, u"200"}},
                   {u"订制总额小于最低消费，按最低消费计收 200￥      "}},
        FinishCase{"routingNoticeDoesNotStop",
                   {{ctl::BoardLength, u"100"},
                    {ctl::BoardWidth, u"80"},
                    {ctl::Quantity, u"10"},
                    {ctl::Outline, u"非直角直边"}},
                   {{ctl::Total, u"200"}},
                   {u"请输入 CNC 长度数据(板外形总边长/mm)      ",
                    u"订制总额小于最低消费，按最低消费计收 200￥      "}},
        FinishCase{"fractionalQuantity",
                   {{ctl::BoardLength, u"100"},
                    {ctl::BoardWidth, u"100"},
                    {ctl::Quantity, u"60.5"},
                    {ctl::OrderType, u"直接批量"}},
                   {{ctl::Total, u"402.5"}, {ctl::OrderArea, u"0.605"}},
                   {}},
        FinishCase{"surchargesAdd",
                   {{ctl::BoardLength, u"100"},
                    {ctl::BoardWidth, u"100"},
                    {ctl::Quantity, u"100"},
                    {ctl::Layers, u"6 层"},
                    {ctl::Finish, u"电金手指/无铅喷锡"},
                    {ctl::SilkLayers, u"双面字符"},
                    {ctl::Line, u"0.15/0.15"},
                    {ctl::Hole, u"0.3/0.6"},
                    {ctl::OrderType, u"直接批量"}},
                   {{ctl::PricePerCm2, u"0.2275"},
                    {ctl::RateSum, u"0.2275"},
                    {ctl::UnitPrice, u"22.75"},
                    {ctl::FilmFee, u"100"},
                    {ctl::Total, u"2375"}},
                   {u"多层板直接订制批量，如不是成熟产品，存在风险。\n "
                    u"\n建议先打样试验，完成产品设计再进行后续订购！   "}},
        FinishCase{
            "beyondThe32BitRange",
            {{ctl::BoardLength, u"100"}, {ctl::BoardWidth, u"80"}, {ctl::Quantity, u"1000000"}},
            {{ctl::Total, u"4000125"}, {ctl::OrderArea, u"8000"}},
            {}}),
    [](const auto& info) { return std::string(info.param.name); });

// Each row stops the computation: the messages, the state, and nothing written back.
struct StopCase {
    const char* name;
    testing::BoxTexts inputs;
    std::vector<const char16_t*> messages;
};

class StoppedQuoteTest : public ::testing::TestWithParam<StopCase> {};

// The form is filled exactly as the run's inputs were. Comparing every control from First to Last
// then shows that a stopped run writes nothing back, not even to the boxes it read successfully.
TEST_P(StoppedQuoteTest, LeavesBoxesAsTyped) {
    const StopCase& c = GetParam();
    HeadlessForm typed;
    testing::Fill(typed, c.inputs);
    const auto run = Quote(c.inputs);
    EXPECT_EQ(run.outcome, QuoteOutcome::Stopped);
    EXPECT_EQ(run.record.m_quoteState, u"未完成计算报价");
    EXPECT_EQ(run.messages, testing::Texts(c.messages));
    for (int control = ctl::First; control <= ctl::Last; ++control) {
        EXPECT_EQ(run.box(control), typed.controlText(control)) << "box " << control;
    }
}

// Shared by the rows where the quantity is zero or negative, including the row where it follows a
// routing notice.
constexpr const char16_t* kNeedQuantity = u"请输入订购数量      ";

// The messages separate text that is not a number from numbers out of range. An empty quantity or
// "1e999" fails reading, while a quantity left at the fresh form's "0", or a negative one, gets
// the quantity prompt. Lengths of 1e200 read fine but overflow when multiplied. Choices must match
// exactly, so "8层" without its space and "样板 " with a trailing one stop the run. A direct batch of
// 50 boards of 100 cm² (0.5 m²) is refused, while 0.605 m² passed above.
INSTANTIATE_TEST_SUITE_P(
    Cases, StoppedQuoteTest,
    ::testing::Values(
        StopCase{"emptyQuantity",
                 {{ctl::BoardLength, u"100"}, {ctl::BoardWidth, u"80"}, {ctl::Quantity, u""}},
                 {u"请输入一个数字。"}},
        StopCase{"lettersInTotal",
                 {{ctl::BoardLength, u"100"},
                  {ctl::BoardWidth, u"80"},
                  {ctl::Quantity, u"10"},
                  {ctl::Total, u"abc"}},
                 {u"请输入一个数字。"}},
        StopCase{"tooLargeForDouble",
                 {{ctl::BoardLength, u"1e999"}, {ctl::BoardWidth, u"80"}, {ctl::Quantity, u"10"}},
                 {u"请输入一个数字。"}},
        StopCase{"zeroLengthAndWidth", {}, {u"请输入板面长度      "}},
        StopCase{"zeroWidth", {{ctl::BoardLength, u"100"}}, {u"请输入板面宽度      "}},
        StopCase{"zeroQuantity",
                 {{ctl::BoardLength, u"100"}, {ctl::BoardWidth, u"80"}},
                 {kNeedQuantity}},
        StopCase{
            "routingNoticeThenQuantity",
            {{ctl::BoardLength, u"100"}, {ctl::BoardWidth, u"80"}, {ctl::Outline, u"非直角直边"}},
            {u"请输入 CNC 长度数据(板外形总边长/mm)      ", kNeedQuantity}},
        StopCase{"negativeLength",
                 {{ctl::BoardLength, u"-100"}, {ctl::BoardWidth, u"80"}, {ctl::Quantity, u"10"}},
                 {u"请输入板面长度      "}},
        StopCase{"negativeQuantity",
                 {{ctl::BoardLength, u"100"}, {ctl::BoardWidth, u"80"}, {ctl::Quantity, u"-20"}},
                 {kNeedQuantity}},
        StopCase{"negativeCnc",
                 {{ctl::BoardLength, u"100"},
                  {ctl::BoardWidth, u"80"},
                  {ctl::Quantity, u"10"},
                  {ctl::CncLength, u"-1"}},
                 {u"CNC 长度不能为负数      "}},
        StopCase{"negativeSlot",
                 {{ctl::BoardLength, u"100"},
                  {ctl::BoardWidth, u"80"},
                  {ctl::Quantity, u"10"},
                  {ctl::SlotLength, u"-0.5"}},
                 {u"槽孔长度不能为负数      "}},
        StopCase{"unknownLayers",
                 {{ctl::BoardLength, u"100"},
                  {ctl::BoardWidth, u"80"},
                  {ctl::Quantity, u"10"},
                  {ctl::Layers, u"8层"}},
                 {u"请选择板层：单面、双面、4 层、6 层或 8 层      "}},
        StopCase{"unknownOrderType",
                 {{ctl::BoardLength, u"100"},
                  {ctl::BoardWidth, u"80"},
                  {ctl::Quantity, u"10"},
                  {ctl::OrderType, u"样板 "}},
                 {u"请选择订制批次：样板、直接批量或后续订购      "}},
        StopCase{"directBatchRefused",
                 {{ctl::BoardLength, u"100"},
                  {ctl::BoardWidth, u"100"},
                  {ctl::Quantity, u"50"},
                  {ctl::OrderType, u"直接批量"}},
                 {u"总的订购板面积小于 0.5 平方米，请选择样板项进行订购！   "}},
        StopCase{"boardTooLarge",
                 {{ctl::BoardLength, u"1e200"}, {ctl::BoardWidth, u"1e200"}, {ctl::Quantity, u"1"}},
                 {u"计算结果超出范围，请检查输入的数值      "}},
        StopCase{"totalTooLarge",
                 {{ctl::BoardLength, u"100"},
                  {ctl::BoardWidth, u"80"},
                  {ctl::Quantity, u"1e17"},
                  {ctl::OrderType, u"后续订购"}},
                 {u"计算结果超出范围，请检查输入的数值      "}},
        StopCase{"quantityHuge",
                 {{ctl::BoardLength, u"100"},
                  {ctl::BoardWidth, u"80"},
                  {ctl::Quantity, u"1e308"},
                  {ctl::OrderType, u"后续订购"}},
                 {u"计算结果超出范围，请检查输入的数值      "}}),
    [](const auto& info) { return std::string(info.param.name); });

// A 1000 × 1000 mm board is 10000 cm², which is 500 at 0.05 and above the minimum of 200. Even a
// single board on a repeat order shows no film fee.
TEST(ComputeQuote, RepeatOrderNeverShowsAFilmFee) {
    const auto run = Quote({{ctl::BoardLength, u"1000"},
                            {ctl::BoardWidth, u"1000"},
                            {ctl::Quantity, u"1"},
                            {ctl::OrderType, u"后续订购"}});
    EXPECT_EQ(run.box(ctl::FilmFee), u"0");
    EXPECT_EQ(run.box(ctl::Total), u"500");
}

// The check box is set directly on the form after filling, and ComputeQuote is called without the
// Quote helper. With 1000 of CNC alone, the price goes from 5 to 6.5 and the cost from 4.6 to 6.1,
// both up by 1.5, so with the box checked the charge reaches the cost too.
TEST(ComputeQuote, HiddenCheckBoxAddsChargesToCost) {
    HeadlessForm form;
    testing::Fill(form, {{ctl::BoardLength, u"100"},
                         {ctl::BoardWidth, u"100"},
                         {ctl::Quantity, u"10"},
                         {ctl::CncLength, u"1000"}});
    form.setChecked(ctl::CncSlot, true);
    QuoteRecord record;
    MessageList sink;
    ASSERT_EQ(ComputeQuote(record, form, sink), QuoteOutcome::Finished);
    EXPECT_EQ(form.controlText(ctl::CostPerPcs), u"6.1");
    EXPECT_EQ(form.controlText(ctl::UnitPrice), u"6.5");
}

TEST(ComputeQuote, ValuesCarryOverOnlyThroughTheBoxes) {
    HeadlessForm form;
    testing::Fill(form,
                  {{ctl::BoardLength, u"100"}, {ctl::BoardWidth, u"80"}, {ctl::Quantity, u"10"}});
    QuoteRecord record;
    MessageList sink;
    ASSERT_EQ(ComputeQuote(record, form, sink), QuoteOutcome::Finished);
    // A second run on what the first wrote back gives the same boxes.
    HeadlessForm first = form;
    ASSERT_EQ(ComputeQuote(record, form, sink), QuoteOutcome::Finished);
    for (int control = ctl::First; control <= ctl::Last; ++control) {
        EXPECT_EQ(form.controlText(control), first.controlText(control)) << control;
    }
}

// ---- The exchange ---------------------------------------------------------------------------

TEST(Exchange, FreshFormShowsTheDefaults) {
    // A default-built form shows "0" in every number box, the text defaults PCB and GERBER, an
    // empty sheet path, an unchecked CNC box, and the choices 双面 and 样板.
    const HeadlessForm form;
    for (int control :
         {ctl::BoardLength, ctl::BoardWidth, ctl::CncLength, ctl::SlotLength, ctl::Quantity,
          ctl::FilmFee, ctl::Total, ctl::PricePerCm2, ctl::UnitPrice, ctl::OrderArea,
          ctl::CostPerCm2, ctl::TotalCost, ctl::Balance, ctl::CostPerPcs, ctl::RateSum}) {
        EXPECT_EQ(form.controlText(control), u"0") << control;
    }
    EXPECT_EQ(form.controlText(ctl::FileName), u"PCB");
    EXPECT_EQ(form.controlText(ctl::FileFormat), u"GERBER");
    EXPECT_EQ(form.controlText(ctl::SheetPath), u"");
    EXPECT_FALSE(form.isChecked(ctl::CncSlot));
    EXPECT_EQ(form.controlText(ctl::Layers), u"双面");
    EXPECT_EQ(form.controlText(ctl::OrderType), u"样板");
}

TEST(Exchange, StopsAtTheFirstBoxWithoutANumber) {
    HeadlessForm form;
    // The texts are listed in the order the exchange reads them. Quantity's empty text is the
    // first that is not a number, so the exchange stops there and returns that control. Every
    // field before it is in the record; Quantity and every field after it keep what the record
    // held.
    testing::Fill(form, {{ctl::BoardLength, u"1"},
                         {ctl::BoardWidth, u"2"},
                         {ctl::CncLength, u"3"},
                         {ctl::FileFormat, u"ODB"},
                         {ctl::FileName, u"board"},
                         {ctl::FilmFee, u"4"},
                         {ctl::Balance, u"5"},
                         {ctl::TotalCost, u"6"},
                         {ctl::CostPerCm2, u"7"},
                         {ctl::Quantity, u""},
                         {ctl::UnitPrice, u"8"},
                         {ctl::SlotLength, u"9"},
                         {ctl::Total, u"10"},
                         {ctl::OrderArea, u"11"}});
    QuoteRecord record;
    // Set beforehand so that an untouched field is visible; a value copied from its box would be
    // 8.
    record.m_unitPrice = -1;
    EXPECT_EQ(ExchangeToRecord(record, form), ctl::Quantity);
    EXPECT_EQ(record.m_boardLength, 1);
    EXPECT_EQ(record.m_boardWidth, 2);
    EXPECT_EQ(record.m_cncLength, 3);
    EXPECT_EQ(record.m_fileFormat, u"ODB");
    EXPECT_EQ(record.m_fileName, u"board");
    EXPECT_EQ(record.m_filmFee, 4);
    EXPECT_EQ(record.m_balance, 5);
    EXPECT_EQ(record.m_totalCost, 6);
    EXPECT_EQ(record.m_costPerCm2, 7);
    EXPECT_EQ(record.m_quantity, 0);
    EXPECT_EQ(record.m_unitPrice, -1);
    EXPECT_EQ(record.m_slotLength, 0);
    EXPECT_EQ(record.m_total, 0);
    EXPECT_EQ(record.m_orderArea, 0);
}

TEST(Exchange, OrderAreaIsAFloat) {
    HeadlessForm form;
    form.setControlText(ctl::OrderArea, u"12.345678"_qs);
    QuoteRecord record;
    ASSERT_EQ(ExchangeToRecord(record, form), std::nullopt);
    // The order area is held as a float: it reads back as 12.345678f, and it is written back with
    // six significant digits.
    EXPECT_EQ(record.m_orderArea, 12.345678f);
    ExchangeToControls(record, form);
    EXPECT_EQ(form.controlText(ctl::OrderArea), u"12.3457");
    form.setControlText(ctl::OrderArea, u"1e300"_qs);
    // "1e300" is a valid double but beyond float range, so this box is refused.
    EXPECT_EQ(ExchangeToRecord(record, form), ctl::OrderArea);
}

TEST(Exchange, UpdateDataReportsTheOffendingBox) {
    // Overrides the hook the form calls for a refused number and records each control it is called
    // with.
    struct Form : HeadlessForm {
        void numberRejected(int control) override { rejected.push_back(control); }
        std::vector<int> rejected;
    } form;
    form.setControlText(ctl::Total, u"abc"_qs);
    QuoteRecord record;
    MessageList sink;
    // UpdateData with true returns false, posts exactly one message, and calls the hook once, for
    // Total.
    EXPECT_FALSE(UpdateData(record, form, sink, true));
    EXPECT_EQ(sink.messages, QStringList{u"请输入一个数字。"_qs});
    EXPECT_EQ(form.rejected, std::vector<int>{ctl::Total});
}

}  // namespace
}  // namespace varnock
