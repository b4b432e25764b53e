/*
 * Tests the number formatting and reading used for prices through parameterised tables.
 * FormatNumber is held to printf's %g at a given precision, and ReadNumber to scanf's reading of
 * the longest leading number. A final check requires any formatted value, read back and formatted
 * again, to show the same text.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "pricing/numbers.h"
#include "pricing/texts.h"
#include "testsupport.h"

namespace varnock {
namespace {

// One row per case; name becomes the generated test's name.
struct FormatCase {
    const char* name;
    double value;
    int precision;
    const char* text;
};

class FormatNumberTest : public ::testing::TestWithParam<FormatCase> {};

// For example, at precision 2 the value 100 has exponent 2, which is not below 2, so it becomes
// "1e+02", while -99 stays fixed. 0.00001 has exponent -5, below -4, so it uses the exponent form.
TEST_P(FormatNumberTest, MatchesPercentG) {
    const FormatCase& c = GetParam();
    EXPECT_EQ(FormatNumber(c.value, c.precision), QString::fromLatin1(c.text));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FormatNumberTest,
    ::testing::Values(FormatCase{"zero", 0, 15, "0"}, FormatCase{"rate", 0.05, 15, "0.05"},
                      FormatCase{"money", 467.37, 15, "467.37"},
                      FormatCase{"third", 1.0 / 3, 15, "0.333333333333333"},
                      FormatCase{"sumOfTenths", 0.1 + 0.2, 15, "0.3"},
                      FormatCase{"negative", -20, 15, "-20"},
                      FormatCase{"tinyUsesExponent", 0.00001, 15, "1e-05"},
                      FormatCase{"smallStaysFixed", 0.0001, 15, "0.0001"},
                      FormatCase{"largeUsesExponent", 1e15, 15, "1e+15"},
                      FormatCase{"belowExponent", 999999999999999, 15, "999999999999999"},
                      FormatCase{"orderArea", double(12.345678f), 6, "12.3457"},
                      FormatCase{"orderAreaSmall", double(0.0011f), 6, "0.0011"},
                      FormatCase{"floatExponent", 1e6, 6, "1e+06"},
                      FormatCase{"wholeBeyondFewDigits", 100, 2, "1e+02"},
                      FormatCase{"wholeWithinFewDigits", -99, 2, "-99"}),
    [](const auto& info) { return std::string(info.param.name); });

// An empty value means the text must yield no number.
struct ReadCase {
    const char* name;
    const char16_t* text;
    std::optional<double> value;
};

class ReadNumberTest : public ::testing::TestWithParam<ReadCase> {};

TEST_P(ReadNumberTest, ReadsLikeScanf) {
    const ReadCase& c = GetParam();
    const auto value = ReadNumber(QString::fromUtf16(c.text));
    // Presence is compared with ASSERT first, so a dereference only happens when both sides hold a
    // value.
    ASSERT_EQ(value.has_value(), c.value.has_value());
    if (value) {
        EXPECT_EQ(*value, *c.value);
    }
}

// A few rows are less obvious. "0x10" stops after its leading zero and gives 0, and "2e" or "4e+"
// keep the mantissa because an exponent without digits is not taken. Underflow becomes 0, while
// overflow, inf and nan give no number.
INSTANTIATE_TEST_SUITE_P(
    Cases, ReadNumberTest,
    ::testing::Values(
        ReadCase{"plain", u"100", 100}, ReadCase{"trailingLetters", u"12abc", 12},
        ReadCase{"leadingBlank", u" 25.40", 25.4}, ReadCase{"leadingTabs", u"\t\n 7", 7},
        ReadCase{"exponent", u"1e3", 1000}, ReadCase{"commaEnds", u"1,5", 1},
        ReadCase{"leadingZero", u"0100", 100}, ReadCase{"negative", u"-20", -20},
        ReadCase{"plusSign", u"+2.5", 2.5}, ReadCase{"pointFirst", u".5", 0.5},
        ReadCase{"pointLast", u"3.", 3}, ReadCase{"secondPointEnds", u"1.2.3", 1.2},
        ReadCase{"bareExponentIgnored", u"2e", 2}, ReadCase{"signedExponent", u"5E-1x", 0.5},
        ReadCase{"exponentSignWithoutDigits", u"4e+", 4},
        ReadCase{"tenthsRoundToNearest", u"0.1", 0.1}, ReadCase{"underflowIsZero", u"1e-400", 0.0},
        ReadCase{"subnormal", u"4e-320", 4e-320}, ReadCase{"empty", u"", std::nullopt},
        ReadCase{"blanksOnly", u"   ", std::nullopt}, ReadCase{"letters", u"abc", std::nullopt},
        ReadCase{"signOnly", u"-", std::nullopt}, ReadCase{"pointOnly", u".", std::nullopt},
        ReadCase{"infinity", u"inf", std::nullopt}, ReadCase{"nan", u"nan", std::nullopt},
        ReadCase{"hexadecimal", u"0x10", 0.0}, ReadCase{"overflow", u"1e999", std::nullopt},
        ReadCase{"overflowManyDigits", u"9e308", std::nullopt},
        ReadCase{"fullWidthDigits", u"１２", std::nullopt},
        ReadCase{"blankAfterSign", u"- 5", std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

// Only the first 399 characters count. 398 zeros then "5" reads 5, but with "15" the 399th
// character is the 1, so 1. 399 blanks leave no digit, so no number.
TEST(ReadNumber, ReadsOnlyTheFirst399Characters) {
    const QString digits398 = QString(398, u'0');
    EXPECT_EQ(ReadNumber(Concat(digits398, u"5")), 5.0);
    EXPECT_EQ(ReadNumber(Concat(digits398, u"15")), 1.0);
    EXPECT_EQ(ReadNumber(Concat(QString(399, u' '), u"5")), std::nullopt);
}

TEST(ReadNumber, RoundTripsEveryDisplayedValue) {
    for (double v : {0.05, 3.679, 2361.41, 1.7491, 467.37, 1e-7, 123456.789, -0.001}) {
        EXPECT_EQ(FormatNumber(*ReadNumber(FormatNumber(v))), FormatNumber(v)) << v;
    }
}

}  // namespace
}  // namespace varnock
