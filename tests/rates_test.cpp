// Feature rates, film fee, order-type rules and the rounding, each on its own.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "pricing/boxes.h"
#include "pricing/controls.h"
#include "pricing/engine.h"
#include "pricing/headlessform.h"
#include "testsupport.h"

namespace varnock {
namespace {

using testing::Fill;

// ---- RoundHalfUp ----------------------------------------------------------------------------

struct RoundCase {
    const char* name;
    double x;
    int n;
    double result;
};

class RoundHalfUpTest : public ::testing::TestWithParam<RoundCase> {};

// RoundHalfUp returns an optional, and every case here must fit, so a missing value fails at once.
TEST_P(RoundHalfUpTest, Rounds) {
    const RoundCase& c = GetParam();
    const auto result = RoundHalfUp(c.x, c.n);
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(*result, c.result);
}

// The cases cover the rounding steps and values past the 32-bit range. Negative values are cut
// toward zero; the same trace is given on the 32-bit rule below.
INSTANTIATE_TEST_SUITE_P(
    Cases, RoundHalfUpTest,
    ::testing::Values(
        RoundCase{"justBelowLosesUnit", 36.8, 2, 36.79},
        RoundCase{"pointTwentyNine", 0.29, 2, 0.28},
        // 80 cm² at 0.046 yuan is 3.68 in decimals, but the product in binary lies just below.
        RoundCase{"productJustBelow", 3.6799999999999997, 3, 3.679},
        RoundCase{"gainsUnit", 0.043, 3, 0.044}, RoundCase{"digitSixUp", 12.3456, 3, 12.346},
        RoundCase{"digitFiveUp", 2.0445, 3, 2.045}, RoundCase{"carriesIntoInteger", 99.995, 2, 100},
        RoundCase{"doubleBelowHalf", 1.005, 2, 1},
        RoundCase{"negativeCutsTowardZero", -1.2346, 3, -1.234},
        RoundCase{"negativeHalfCut", -0.015, 2, -0.01}, RoundCase{"zero", 0, 2, 0},
        RoundCase{"whole", 180, 2, 180}, RoundCase{"beyond32BitRange", 4000125.375, 2, 4000125.38},
        RoundCase{"beyond32BitRangeThree", 5e8 + 0.0004, 3, 5e8}),
    [](const auto& info) { return std::string(info.param.name); });

// The rule as first defined, through 32-bit integers; valid while |x| * 10^(n+1) < 2^31.
double RoundHalfUp32(double x, int n) {
    // Zero is returned as it is, so -0.0 keeps its sign.
    if (x == 0) {
        return x;
    }
    // Any n other than 3 is scaled as if it were 2.
    const double scale = n == 3 ? 1000 : 100;
    const double wide = n == 3 ? 10000 : 1000;
    // The conversion to int32 cuts toward zero. For 12.3456 with n = 3, t is 123456 and its last
    // digit 6 adds one to k = 12345, which gives 12.346. For -1.2346, t % 10 is -6, and a negative
    // digit is never 5 or more, so negatives are only cut: -1.234.
    const std::int32_t t = std::int32_t(x * wide);
    const std::int32_t d = t % 10;
    const std::int32_t u = d >= 5 ? 1 : 0;
    const std::int32_t k = std::int32_t(x * scale);
    return double(k + u) / scale;
}

TEST(RoundHalfUp, AgreesWith32BitRuleAcrossItsRange) {
    // A fixed seed makes any failing value repeat on every run.
    std::mt19937_64 random(20071212);
    for (int n : {2, 3}) {
        // The limit is 2^31 − 1 divided by 10^(n+1), for example 2147483647 / 10000 = 214748.3647,
        // so x · 10^(n+1) stays within int32.
        const double limit = (n == 3 ? 214748.3647 : 2147483.647);
        const double wideScale = n == 3 ? 10000 : 1000;
        std::uniform_real_distribution<double> anywhere(-limit, limit);
        // Values with exactly n + 1 decimals, where the half-way cases live.
        std::uniform_int_distribution<std::int64_t> steps(-2147483647, 2147483647);
        for (int i = 0; i < 200000; ++i) {
            // Even passes take such a step and odd passes take any value in the range.
            const double x = i % 2 ? anywhere(random) : double(steps(random)) / wideScale;
            // Values whose scaled product would leave the int32 range are skipped, because the
            // 32-bit rule cannot convert them.
            if (std::fabs(x * wideScale) >= 2147483647.0) {
                continue;
            }
            const auto result = RoundHalfUp(x, n);
            ASSERT_TRUE(result.has_value()) << x;
            // The two results must agree exactly, with no tolerance.
            ASSERT_EQ(*result, RoundHalfUp32(x, n)) << "x=" << x << " n=" << n;
        }
    }
}

TEST(RoundHalfUp, RefusesWhatDoesNotFit64Bits) {
    // Infinities and NaN give no value.
    EXPECT_FALSE(RoundHalfUp(std::numeric_limits<double>::infinity(), 2));
    EXPECT_FALSE(RoundHalfUp(-std::numeric_limits<double>::infinity(), 3));
    EXPECT_FALSE(RoundHalfUp(std::numeric_limits<double>::quiet_NaN(), 2));
    // 1e16 is refused at both n = 2 and n = 3, while 9e15 is still accepted.
    EXPECT_FALSE(RoundHalfUp(1e16, 2));
    EXPECT_FALSE(RoundHalfUp(-1e16, 3));
    EXPECT_TRUE(RoundHalfUp(9e15, 2));
}

// ---- Feature rates and film fee -------------------------------------------------------------

struct RateCase {
    const char* name;
    int control;
    const char16_t* text;
    // A pointer to a rate member, so one table can aim at any of the engine's rate getters.
    double (PricingEngine::*rate)() const;
    double expected;
};

// Texts no rate knows add nothing. The rate of every text that has one is the rate card,
// ChoiceEntries.EveryEntryHasTheRateOfTheRules below.
class FeatureRateTest : public ::testing::TestWithParam<RateCase> {};

TEST_P(FeatureRateTest, LooksUpTheChoiceText) {
    const RateCase& c = GetParam();
    HeadlessForm form;
    // Only this one control is set; every other control of the form is left as it was.
    form.setControlText(c.control, QString::fromUtf16(c.text));
    QuoteRecord record;
    MessageList sink;
    PricingEngine engine(record, form, sink);
    EXPECT_EQ((engine.*c.rate)(), c.expected);
    // An unknown text must add nothing and must also raise no message.
    EXPECT_TRUE(sink.messages.isEmpty());
}

using E = PricingEngine;
// Neither text is an entry in its list: the finish is not in the Finish list, and the hole size
// has a trailing blank that the listed "0.3/0.6" lacks. Both therefore get 0, so the lookup needs
// the exact text.
INSTANTIATE_TEST_SUITE_P(
    Cases, FeatureRateTest,
    ::testing::Values(RateCase{"finishTyped", ctl::Finish, u"沉金", &E::FinishRate, 0},
                      RateCase{"holeWithBlank", ctl::Hole, u"0.3/0.6 ", &E::HoleSizeRate, 0}),
    [](const auto& info) { return std::string(info.param.name); });

// Every entry of every list, and every text that can only be typed but has a rate, priced by
// its rate function: a renamed entry, or a rate table that names a text no list holds, shows
// up here as a missing row or a rate of 0.
TEST(ChoiceEntries, EveryEntryHasTheRateOfTheRules) {
    using Rate = double (PricingEngine::*)() const;
    const struct {
        int control;
        const char16_t* text;
        Rate rate;  // null: the entry has no rate of its own
        double expected;
    } rows[] = {
        {ctl::Material, u"FR-4", nullptr, 0},
        {ctl::Thickness, u"1.6", nullptr, 0},
        {ctl::Thickness, u"1.2", nullptr, 0},
        {ctl::Thickness, u"1.0", nullptr, 0},
        {ctl::Thickness, u"0.8", nullptr, 0},
        {ctl::Layers, u"单面", &E::LayerRate, 0.035},
        {ctl::Layers, u"双面", &E::LayerRate, 0.05},
        {ctl::Layers, u"4 层", &E::LayerRate, 0.135},
        {ctl::Layers, u"6 层", &E::LayerRate, 0.2},
        {ctl::Layers, u"8 层", &E::LayerRate, 0.28},
        {ctl::Finish, u"有铅喷锡", &E::FinishRate, 0},
        {ctl::Finish, u"镀金", &E::FinishRate, 0},
        {ctl::Finish, u"电金手指/有铅喷锡", &E::FinishRate, 0.012},
        {ctl::Finish, u"无铅喷锡", &E::FinishRate, 0.012},
        {ctl::Finish, u"电金手指/无铅喷锡", &E::FinishRate, 0.022},
        {ctl::Via, u"过孔盖油", nullptr, 0},
        {ctl::Via, u"过孔不盖油", nullptr, 0},
        {ctl::SilkLayers, u"单面字符", &E::SilkscreenRate, 0},
        {ctl::SilkLayers, u"双面字符", &E::SilkscreenRate, 0.0015},
        {ctl::SilkInk, u"白字", nullptr, 0},
        {ctl::SilkInk, u"黑字", nullptr, 0},
        {ctl::SilkInk, u"蓝字", nullptr, 0},
        {ctl::SilkInk, u"绿字", nullptr, 0},
        {ctl::SilkInk, u"红字", nullptr, 0},
        {ctl::SilkInk, u"黄字", nullptr, 0},
        {ctl::MaskInk, u"绿油", nullptr, 0},
        {ctl::MaskInk, u"黄油", nullptr, 0},
        {ctl::MaskInk, u"蓝油", nullptr, 0},
        {ctl::MaskInk, u"红油", nullptr, 0},
        {ctl::MaskInk, u"白油", nullptr, 0},
        {ctl::MaskInk, u"黑油", nullptr, 0},
        {ctl::Line, u"0.3/0.3", &E::LineWidthRate, 0},
        {ctl::Line, u"0.254/0.254", &E::LineWidthRate, 0},
        {ctl::Line, u"0.2/0.2", &E::LineWidthRate, 0.0015},
        {ctl::Line, u"0.15/0.15", &E::LineWidthRate, 0.0025},
        {ctl::Hole, u"0.5/1.0", &E::HoleSizeRate, 0},
        {ctl::Hole, u"0.4/0.9", &E::HoleSizeRate, 0},
        {ctl::Hole, u"0.3/0.8", &E::HoleSizeRate, 0.00075},
        {ctl::Hole, u"0.3/0.6", &E::HoleSizeRate, 0.0015},
        {ctl::Outline, u"直角直边", nullptr, 0},
        {ctl::Outline, u"非直角直边", nullptr, 0},
        {ctl::OrderType, u"样板", nullptr, 0},
        {ctl::OrderType, u"直接批量", nullptr, 0},
        {ctl::OrderType, u"后续订购", nullptr, 0},
    };
    for (const auto& row : rows) {
        const QString text = QString::fromUtf16(row.text);
        // Labels any failure inside the loop with the entry's text.
        SCOPED_TRACE(text.toStdString());
        // Rows without a rate are only checked for coverage, in the loop below.
        if (row.rate) {
            HeadlessForm form;
            form.setControlText(row.control, text);
            QuoteRecord record;
            MessageList sink;
            PricingEngine engine(record, form, sink);
            EXPECT_EQ((engine.*row.rate)(), row.expected);
        }
    }
    // Every list entry is one of the rows, so each has been priced above.
    for (const Box* box : ChoiceBoxes()) {
        for (QStringView entry : box->entries) {
            const bool listed = std::any_of(std::begin(rows), std::end(rows), [&](const auto& row) {
                return row.control == box->control && entry == QStringView(row.text);
            });
            EXPECT_TRUE(listed) << "list " << box->control << " holds "
                                << entry.toString().toStdString() << ", which has no row here";
        }
    }
}

struct LayerCase {
    const char* name;
    const char16_t* text;
    double rate;
    double costPerCm2;  // -1: left unchanged
};

// Each case sets the layer text and reads both the layer rate and the layer cost per cm².
class LayerRateTest : public ::testing::TestWithParam<LayerCase> {};

TEST_P(LayerRateTest, GivesRateAndCost) {
    const LayerCase& c = GetParam();
    HeadlessForm form;
    form.setControlText(ctl::Layers, QString::fromUtf16(c.text));
    QuoteRecord record;
    // -1 marks the record, so any write made by the rate calls would show.
    record.m_costPerCm2 = -1;
    MessageList sink;
    PricingEngine engine(record, form, sink);
    EXPECT_EQ(engine.LayerRate(), c.rate);
    EXPECT_EQ(engine.LayerCostPerCm2(), c.costPerCm2);
    EXPECT_EQ(record.m_costPerCm2, -1) << "asking for rates changes nothing";
}

// "8层" and "8  层" differ from the listed "8 层" only in blanks, and both get rate 0, so the text
// has to match exactly.
INSTANTIATE_TEST_SUITE_P(Cases, LayerRateTest,
                         ::testing::Values(LayerCase{"single", u"单面", 0.035, 0.03},
                                           LayerCase{"double", u"双面", 0.05, 0.046},
                                           LayerCase{"four", u"4 层", 0.135, 0.12},
                                           LayerCase{"six", u"6 层", 0.2, 0.16},
                                           LayerCase{"eight", u"8 层", 0.28, 0.22},
                                           LayerCase{"eightNoBlank", u"8层", 0, -1},
                                           LayerCase{"eightTwoBlanks", u"8  层", 0, -1}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(LengthCharges, AreProportionalAndUnclamped) {
    HeadlessForm form;
    QuoteRecord record;
    MessageList sink;
    PricingEngine engine(record, form, sink);
    // A record with no lengths gives no CNC charge.
    EXPECT_EQ(engine.CncCharge(), 0);
    // 1000 mm of CNC at 0.0015 a mm gives 1.5.
    record.m_cncLength = 1000;
    record.m_slotLength = 20;
    EXPECT_EQ(engine.CncCharge(), 1.5);
    EXPECT_EQ(engine.SlotCharge(), 0.3);  // 20 mm at 0.015 yuan a mm
    // Negative lengths are priced as they stand; no lower limit is applied.
    record.m_cncLength = -100;
    EXPECT_EQ(engine.CncCharge(), -0.15);  // -100 mm at 0.0015 yuan a mm
}

struct FilmCase {
    const char* name;
    double length;
    double width;
    const char16_t* layers;
    const char16_t* silk;
    double fee;
};

// Each case gives the board's sides, the layers and the silkscreen sides, and the fee expected
// from them.
class FilmFeeTest : public ::testing::TestWithParam<FilmCase> {};

TEST_P(FilmFeeTest, Computes) {
    const FilmCase& c = GetParam();
    HeadlessForm form;
    Fill(form, {{ctl::Layers, c.layers}, {ctl::SilkLayers, c.silk}});
    QuoteRecord record;
    record.m_boardLength = c.length;
    record.m_boardWidth = c.width;
    MessageList sink;
    // FilmFee returns an optional; every case here must give a value.
    const auto fee = PricingEngine(record, form, sink).FilmFee();
    ASSERT_TRUE(fee.has_value());
    EXPECT_EQ(*fee, c.fee);
    // Length and width play symmetric parts.
    std::swap(record.m_boardLength, record.m_boardWidth);
    EXPECT_EQ(PricingEngine(record, form, sink).FilmFee(), c.fee);
}

// A board of zero area pays 0, so the minimum of 100 seen in the first case is not applied to it.
// An unknown layer text gives 200 whether the silkscreen is one-sided or two-sided.
INSTANTIATE_TEST_SUITE_P(
    Cases, FilmFeeTest,
    ::testing::Values(FilmCase{"liftedToMinimum", 100, 100, u"双面", u"单面字符", 100},
                      FilmCase{"aboveMiddleMinimum", 300, 200, u"4 层", u"双面字符", 336},
                      FilmCase{"large", 1000, 1000, u"双面", u"双面字符", 4200},
                      FilmCase{"roundsUpOnFive", 401, 333, u"双面", u"单面字符", 467.37},
                      FilmCase{"roundsDownOnThree", 399, 399, u"双面", u"单面字符", 557.2},
                      FilmCase{"middleBandStartsAt250", 250, 100, u"双面", u"单面字符", 150},
                      FilmCase{"justBelowMiddleBand", 249.9, 249.9, u"双面", u"单面字符", 218.58},
                      FilmCase{"widthAloneReaches400", 100, 400, u"单面", u"单面字符", 200},
                      FilmCase{"unknownLayersNoFilms", 500, 500, u"9 层", u"单面字符", 200},
                      FilmCase{"unknownLayersSilkFilm", 500, 500, u"9 层", u"双面字符", 200},
                      FilmCase{"zeroWidth", 100, 0, u"双面", u"单面字符", 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(FilmFee, OutOfRangeIsReported) {
    HeadlessForm form;
    QuoteRecord record;
    // With sides this large, no film fee is given; the test checks only that no value comes back.
    record.m_boardLength = 1e200;
    record.m_boardWidth = 1e200;
    MessageList sink;
    EXPECT_FALSE(PricingEngine(record, form, sink).FilmFee().has_value());
}

// ---- Order-type rules -----------------------------------------------------------------------

enum class Rule { Sample, DirectBatch, FollowUp };

struct RuleCase {
    const char* name;
    Rule rule;
    const char16_t* layers;
    // In the direct-batch rows the total is quantity × unit price plus film fee, for example 51 ×
    // 5 + 100 = 355, and the margin is total less cost, 355 − 300 = 55. The follow-up rows leave
    // the film fee out: 100 × 5 = 500, with the 300 fee unused.
    double length, width, quantity, unitPrice, filmFee, totalCost;
    double total, balance;  // -1 when the rule leaves both unchanged
    std::vector<const char16_t*> messages;
};

// The engine's notices, compared word for word, trailing blanks and line breaks included.
constexpr const char16_t* kOverQuantity = u"样板超量订制，加收超量 ( >50 pcs ) 费用!      ";
constexpr const char16_t* kTooSmall = u"总的订购板面积小于 0.5 平方米，请选择样板项进行订购！   ";
constexpr const char16_t* kRisk =
    u"多层板直接订制批量，如不是成熟产品，存在风险。\n "
    u"\n建议先打样试验，完成产品设计再进行后续订购！   ";

class OrderRuleTest : public ::testing::TestWithParam<RuleCase> {};

// Each case sets one order rule's inputs on the record, runs the rule and compares the total, the
// margin, the messages and the film fee.
TEST_P(OrderRuleTest, SetsTotalAndMargin) {
    const RuleCase& c = GetParam();
    HeadlessForm form;
    form.setControlText(ctl::Layers, QString::fromUtf16(c.layers));
    QuoteRecord r;
    r.m_boardLength = c.length;
    r.m_boardWidth = c.width;
    r.m_quantity = c.quantity;
    r.m_unitPrice = c.unitPrice;
    r.m_filmFee = c.filmFee;
    r.m_totalCost = c.totalCost;
    // -1 marks both fields, so a rule that leaves them alone shows -1.
    r.m_total = -1;
    r.m_balance = -1;
    MessageList sink;
    PricingEngine engine(r, form, sink);
    switch (c.rule) {
        case Rule::Sample:
            // The sample rule is run here, with no result checked at this point.
            engine.PriceSample();
            break;
        case Rule::DirectBatch:
            // Refused exactly when the area refusal was shown.
            EXPECT_EQ(engine.PriceDirectBatch(), std::find(c.messages.begin(), c.messages.end(),
                                                           kTooSmall) == c.messages.end());
            break;
        case Rule::FollowUp:
            // The follow-up rule is run, likewise with no result checked here.
            engine.PriceFollowUp();
            break;
    }
    // Expected values are decimal sums worked out by hand; the engine forms them in binary
    // floating point, so the last bits may differ (the shown prices are rounded later).
    EXPECT_DOUBLE_EQ(r.m_total, c.total);
    EXPECT_DOUBLE_EQ(r.m_balance, c.balance);
    // The messages must match in text and in order.
    EXPECT_EQ(sink.messages, testing::Texts(c.messages));
    // No rule changes the film fee it was given.
    EXPECT_EQ(r.m_filmFee, c.filmFee);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Cases, OrderRuleTest,
    ::testing::Values(
        RuleCase{"sampleRaisedToMinimum", Rule::Sample, u"单面", 40, 25, 50, 1.2, 100, 20,
                 180, 80, {u"订制总额小于最低消费，按最低消费计收 180￥      "}},
        RuleCase{"sampleOverQuantity", Rule::Sample, u"单面", 40, 25, 51, 1.2, 100, 20,
                 181.2, 81.2, {kOverQuantity}},
        RuleCase{"sampleJustBelowArea", Rule::Sample, u"单面", 40, 25, 149, 1.2, 100, 20,
                 298.8, 198.8, {kOverQuantity}},
        RuleCase{"sampleAreaCoversBoards", Rule::Sample, u"单面", 40, 25, 150, 1.2, 100, 20,
                 180, 80, {u"订制总额小于最低消费，按最低消费计收 180￥      "}},
        RuleCase{"sampleExactlyFiftyAtArea", Rule::Sample, u"双面", 60, 50, 50, 2, 100, 50,
                 200, 100, {u"订制总额小于最低消费，按最低消费计收 200￥      "}},
        RuleCase{"sampleFractionCovered", Rule::Sample, u"双面", 500, 400, 1, 100, 200, 50,
                 200 + 100 + 0.25 * 100, 325 - 100, {}},
        RuleCase{"sampleLargerFilmNoNotice", Rule::Sample, u"双面", 40, 25, 10, 1, 150, 0,
                 250, 150, {}},
        RuleCase{"sampleAboveMinimum", Rule::Sample, u"8 层", 100, 100, 10, 200, 100, 1500,
                 2100, 600, {}},
        RuleCase{"sampleFourLayerFloor", Rule::Sample, u"4 层", 100, 100, 5, 10, 100, 500,
                 1000, 200, {u"订制总额小于最低消费，按最低消费计收 1000￥      "}},
        RuleCase{"sampleFourLayerCost", Rule::Sample, u"4 层", 100, 100, 5, 10, 100, 900,
                 1000, 100, {u"订制总额小于最低消费，按最低消费计收 1000￥      "}},
        RuleCase{"sampleSixLayerNotice", Rule::Sample, u"6 层", 10, 10, 1, 1, 100, 0,
                 1200, 200, {u"订制总额小于最低消费，按最低消费计收 1200￥      "}},
        RuleCase{"sampleEightLayerNotice", Rule::Sample, u"8 层", 10, 10, 1, 1, 100, 0,
                 1500, 300, {u"订制总额小于最低消费，按最低消费计收 1500￥      "}},
        RuleCase{"sampleUnknownLayers", Rule::Sample, u"双面 ", 40, 25, 10, 1, 100, 0,
                 -1, -1, {}},
        RuleCase{"directExactly5000Refused", Rule::DirectBatch, u"双面", 100, 100, 50, 5, 100,
                 0, -1, -1, {kTooSmall}},
        RuleCase{"directAbove5000", Rule::DirectBatch, u"双面", 100, 100, 51, 5, 100, 300,
                 355, 55, {}},
        RuleCase{"directMultilayerWarns", Rule::DirectBatch, u"8 层", 100, 100, 60, 28, 100,
                 1320, 1780, 460, {kRisk}},
        RuleCase{"directFourLayerWarns", Rule::DirectBatch, u"4 层", 100, 100, 60, 13.5, 100,
                 720, 910, 190, {kRisk}},
        RuleCase{"directUnknownLayersLarge", Rule::DirectBatch, u"十层", 100, 100, 60, 5, 100,
                 0, -1, -1, {}},
        RuleCase{"directUnknownLayersSmall", Rule::DirectBatch, u"十层", 100, 100, 40, 5, 100,
                 0, -1, -1, {kTooSmall}},
        RuleCase{"followUpExactlyMinimum", Rule::FollowUp, u"4 层", 100, 100, 100, 8, 100, 700,
                 800, 100, {}},
        RuleCase{"followUpBelowMinimum", Rule::FollowUp, u"4 层", 100, 100, 1, 799.99, 100,
                 700, 800, 100, {u"订购总面积的费用小于最低消费，按最低消费 800元计收   "}},
        RuleCase{"followUpSingleMinimum", Rule::FollowUp, u"单面", 10, 10, 1, 1, 100, 0,
                 180, 180, {u"订购总面积的费用小于最低消费，按最低消费 180元计收   "}},
        RuleCase{"followUpEightMinimum", Rule::FollowUp, u"8 层", 10, 10, 1, 1, 100, 0,
                 1200, 1200, {u"订购总面积的费用小于最低消费，按最低消费 1200元计收   "}},
        RuleCase{"followUpNoFilmFee", Rule::FollowUp, u"双面", 100, 100, 100, 5, 300, 460,
                 500, 40, {}}),
    [](const auto& info) { return std::string(info.param.name); });
// clang-format on

}  // namespace
}  // namespace varnock
