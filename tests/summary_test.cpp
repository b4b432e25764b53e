// Quotation lines, the summary's list entries, the notice board and the help text.

#include <gtest/gtest.h>

#include <QRegularExpression>

#include "output/help.h"
#include "output/summary.h"
#include "testsupport.h"

namespace varnock {
namespace {

// The initial form as the quotation lines read it: every box's text, with one field changed by
// each variant case.
QuoteSnapshot InitialSnapshot() {
    QuoteSnapshot s;
    s.fileName = u"PCB"_qs;
    s.fileFormat = u"GERBER"_qs;
    s.boardLength = u"100"_qs;
    s.boardWidth = u"80"_qs;
    s.material = u"FR-4"_qs;
    s.thickness = u"1.6"_qs;
    s.layers = u"双面"_qs;
    s.finish = u"有铅喷锡"_qs;
    s.maskInk = u"绿油"_qs;
    s.via = u"过孔盖油"_qs;
    s.silkInk = u"白字"_qs;
    s.outline = u"直角直边"_qs;
    s.quantity = u"10"_qs;
    s.unitPrice = u"4"_qs;
    s.total = u"350"_qs;
    s.filmFee = u"100"_qs;
    s.orderType = u"样板"_qs;
    return s;
}

TEST(QuoteLines, InitialForm) {
    const QStringList lines = QuoteLines(InitialSnapshot());
    const QStringList expected{
        u"1，文件：PCB   [ 100 mm * 80 mm   GERBER ]"_qs,
        u"2，板材/工艺：FR-4/1.6 mm /双面/有铅喷锡/绿油/过孔盖油/白字/V-CUT"_qs,
        u"3，订购数量：10 pcs"_qs,
        u"4，单价：4 ￥/RMB"_qs,
        u"5，费用总额：350 ￥/RMB  [ 其中菲林费：100 ￥/RMB ]"_qs,
        u"6，加工周期：自确定做板第二日计起，时间 1 周发货[逢节假日、停电，交货时间顺延]"_qs,
        u"7，付款方式：汇款到帐制板(或快递货到付款)"_qs,
        u"8，以上报价不含税/不含发货费用"_qs,
        u"          致！谢谢！"_qs,
    };
    EXPECT_EQ(lines, expected);
}

// One variant: the snapshot field as a member pointer, its new text, the 1-based line to check,
// and that line's expected text.
struct VariantCase {
    const char* name;
    QString QuoteSnapshot::*field;
    const char16_t* value;
    int line;  // 1-based quotation line
    const char16_t* expected;
};

class QuoteLineVariantTest : public ::testing::TestWithParam<VariantCase> {};

TEST_P(QuoteLineVariantTest, Composes) {
    const VariantCase& c = GetParam();
    QuoteSnapshot s = InitialSnapshot();
    // Assigning through the member pointer lets this single case type change any field of the
    // snapshot.
    s.*c.field = QString::fromUtf16(c.value);
    EXPECT_EQ(QuoteLines(s).at(c.line - 1), QString::fromUtf16(c.expected));
}

using S = QuoteSnapshot;
// The last argument names each instance after its case's name field.
INSTANTIATE_TEST_SUITE_P(
    Cases, QuoteLineVariantTest,
    ::testing::Values(
        VariantCase{"singleSidedDropsVia", &S::layers, u"单面", 2,
                    u"2，板材/工艺：FR-4/1.6 mm /单面/有铅喷锡/绿油/白字/V-CUT"},
        VariantCase{"typedLayersKeepVia", &S::layers, u"8 层", 2,
                    u"2，板材/工艺：FR-4/1.6 mm /8 层/有铅喷锡/绿油/过孔盖油/白字/V-CUT"},
        VariantCase{"nonRectangularCnc", &S::outline, u"非直角直边", 2,
                    u"2，板材/工艺：FR-4/1.6 mm /双面/有铅喷锡/绿油/过孔盖油/白字/CNC"},
        VariantCase{"otherOutlineEndsInSlash", &S::outline, u"圆形", 2,
                    u"2，板材/工艺：FR-4/1.6 mm /双面/有铅喷锡/绿油/过孔盖油/白字/"},
        VariantCase{"emptyChoice", &S::finish, u"", 2,
                    u"2，板材/工艺：FR-4/1.6 mm /双面//绿油/过孔盖油/白字/V-CUT"},
        VariantCase{"directBatchFilmFee", &S::orderType, u"直接批量", 5,
                    u"5，费用总额：350 ￥/RMB  [ 其中菲林费：100 ￥/RMB ]"},
        VariantCase{"repeatOrderNoFilmFee", &S::orderType, u"后续订购", 5,
                    u"5，费用总额：350 ￥/RMB "},
        VariantCase{"typedOrderTypeNoFilmFee", &S::orderType, u"样板 ", 5,
                    u"5，费用总额：350 ￥/RMB "},
        VariantCase{"emptyFileName", &S::fileName, u"", 1,
                    u"1，文件：   [ 100 mm * 80 mm   GERBER ]"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SummaryEntries, LinesSeparatorAndFooterWithSpacers) {
    const QStringList lines = QuoteLines(InitialSnapshot());
    const QStringList entries = SummaryEntries(lines);
    // 26 entries: the 9 lines at the even indices 0 to 16, the rule at 18, three footers at 20, 22
    // and 24, and a lone CR at every odd index.
    ASSERT_EQ(entries.size(), 26);
    for (int i = 0; i < 9; ++i) {
        EXPECT_EQ(entries[2 * i], lines[i] + u'\r');
    }
    for (int i = 1; i < 26; i += 2) {
        EXPECT_EQ(entries[i], u"\r"_qs) << i;
    }
    // The rule of 63 equals signs is the only entry with text that has no trailing CR.
    EXPECT_EQ(entries[18], QString(63, u'='));
    EXPECT_EQ(entries[20], u"****** 如确定制板，生成报价单后，填上相关必填项\r"_qs);
    EXPECT_EQ(entries[22], u"****** 请把报价单及被报价PCB文件一并发到邮箱\r"_qs);
    EXPECT_EQ(entries[24], u"****** 收到邮件后，会有相关人员与你联系订制事宜\r"_qs);
}

TEST(NoticeBoard, HasTwentyEightEntriesWithBlankLinesBetween) {
    const QStringList board = NoticeBoard();
    // 28 entries, every even one empty, so text sits only at the odd indices 1 to 27.
    ASSERT_EQ(board.size(), 28);
    for (int i = 0; i < 28; i += 2) {
        EXPECT_TRUE(board[i].isEmpty()) << i;
    }
    EXPECT_EQ(board[1], u"****** 做有诚信的人，成就合作的源泉，多一份坦诚多收一份真意 ******"_qs);
    EXPECT_TRUE(board[3].startsWith(u"****** 技术交流，欢迎莅临 "_qs));
    EXPECT_TRUE(board[3].endsWith(u" ******"_qs));
    EXPECT_EQ(board[7], u"****** 更新日期： 2007-12-12 ******"_qs);
    EXPECT_EQ(board[13], u"3，数量："_qs);
    EXPECT_EQ(board[17], u"5，费用："_qs);
    EXPECT_EQ(board[25], u"          致！谢谢！"_qs);
    EXPECT_EQ(board[27], u"          Design by: Hollin"_qs);
}

TEST(HelpText, TwentyFiveLinesWithExactBlanks) {
    // Split on LF alone, and the text holds no CR, so each piece is one line exactly.
    const QStringList lines = HelpText().split(u'\n');
    ASSERT_EQ(lines.size(), 25);
    EXPECT_FALSE(HelpText().contains(u'\r'));
    // Leading and trailing blanks of the odd lines, which carry the text.
    const int blanks[13][2]{{3, 3},  {0, 0},  {6, 6}, {0, 3}, {0, 0}, {12, 3}, {0, 3},
                            {14, 3}, {14, 5}, {0, 1}, {0, 4}, {0, 1}, {0, 3}};
    for (int i = 0; i < 25; ++i) {
        if (i % 2 == 1) {
            // Every odd index is a single blank, not an empty line.
            EXPECT_EQ(lines[i], u" "_qs) << i;
            continue;
        }
        const QString& line = lines[i];
        // Leading blanks are the length lost when the run of blanks at the start is removed from a
        // copy; the trailing count does the same at the end.
        const qsizetype leading =
            line.size() - QString(line).remove(QRegularExpression(u"^ +"_qs)).size();
        const qsizetype trailing =
            line.size() - QString(line).remove(QRegularExpression(u" +$"_qs)).size();
        EXPECT_EQ(leading, blanks[i / 2][0]) << "line " << i + 1;
        EXPECT_EQ(trailing, blanks[i / 2][1]) << "line " << i + 1;
    }
    EXPECT_EQ(lines[0],
              u"   Varnock Tiravel，更新版本请莅临网站查看！ 软件版本： Varnock 2007V1.1   "_qs);
    EXPECT_EQ(
        lines[8],
        u"3，板外形   直角直边：指板面为正方形或矩形[板面四个角为圆角或倒斜角的选择“非直角直边”]；"_qs);
    EXPECT_EQ(lines[24], u"8，对计算器的报价，如有疑问，请发邮件后，再行商洽   "_qs);
}

}  // namespace
}  // namespace varnock
