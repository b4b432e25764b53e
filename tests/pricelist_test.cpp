// The price list as data: boards priced under edited lists, the file format read back, and the
// files that are refused.

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>
#include <functional>
#include <string>

#include "pricing/controls.h"
#include "pricing/pricelistfile.h"
#include "pricing/texts.h"
#include "testsupport.h"

namespace varnock {
namespace {

using testing::Quote;

std::string BuiltInText() {
    return PriceListText(BuiltInPriceList());
}

using Edits = std::vector<std::pair<std::string, std::string>>;

// The built-in list's text with the first of each `from` replaced by its `to`, in turn.
std::string Edited(const Edits& edits) {
    std::string text = BuiltInText();
    for (const auto& [from, to] : edits) {
        const size_t at = text.find(from);
        EXPECT_NE(at, std::string::npos) << from;
        if (at != std::string::npos) {
            text.replace(at, from.size(), to);
        }
    }
    return text;
}

std::string Edited(const std::string& from, const std::string& to) {
    return Edited(Edits{{from, to}});
}

PriceList Parsed(const std::string& text) {
    auto read = ParsePriceList(text, QStringLiteral("edited.toml"));
    if (const auto* problem = std::get_if<PriceListProblem>(&read)) {
        ADD_FAILURE() << problem->Message().toStdString();
        return BuiltInPriceList();
    }
    return std::get<PriceList>(read);
}

TEST(PriceListFile, TheBuiltInListReadsBackAsItself) {
    EXPECT_EQ(Parsed(BuiltInText()), BuiltInPriceList());
}

// Regression: a whole amount past 2^53 whose shortest form has no exponent was written as a
// TOML integer too large to read back.
TEST(PriceListFile, LargeAmountsAndOddNamesReadBackAsThemselves) {
    PriceList list = BuiltInPriceList();
    list.name = u"引号\" 反斜杠\\ 控制\u0001 制表\t"_qs;
    list.directBatchArea = 123456789012345680000.0;
    list.sampleArea = 9007199254740992.0;  // 2^53
    list.cncRatePerMm = 1e300;
    list.slotRatePerMm = 5e-324;
    EXPECT_EQ(Parsed(PriceListText(list)), list);
}

TEST(PriceListFile, NameDateAndFileOrderAreKept) {
    std::string text = Edited("name = \"内置价目表\"", "name = \"2027 春季价目表\"");
    text.replace(text.find("# effective = 2027-03-01"), 24, "effective = 2027-03-01");
    // A shop's new entries, in the order it wrote them; one the built-in list already prices
    // (无铅喷锡) is not offered again.
    text.replace(text.find("[finish]\n"), 9, "[finish]\n\"沉金\" = 0.03\n\"OSP\" = 0.005\n");
    const PriceList list = Parsed(text);
    EXPECT_EQ(list.name, u"2027 春季价目表"_qs);
    EXPECT_EQ(list.effective, QDate(2027, 3, 1));
    EXPECT_EQ(list.finish.front().text, u"沉金"_qs);
    EXPECT_EQ(list.SurchargeRate(ctl::Finish, u"OSP"), 0.005);
    const auto finishes = list.Choices(ctl::Finish);
    EXPECT_EQ(std::vector<QString>(finishes.begin(), finishes.end()),
              (std::vector<QString>{u"有铅喷锡"_qs, u"镀金"_qs, u"电金手指/有铅喷锡"_qs, u"沉金"_qs,
                                    u"OSP"_qs}));
}

// The message that asks for a priced layer count names exactly the counts the lists price.
TEST(PriceListFile, TheLayerMessageNamesThePricedLayers) {
    EXPECT_EQ(text::kUnknownLayers, Concat(u"请选择板层：", PricedLayerNames(u"或 "), u"      "));
    for (const LayerRates& row : BuiltInPriceList().layers) {
        EXPECT_TRUE(text::kUnknownLayers.contains(row.text)) << row.text.toStdString();
    }
}

// ---- Boards priced under edited lists ------------------------------------------------------
// A 100 mm × 100 mm board is 100 cm². With the built-in list a double-sided board with the
// fresh form's base-price choices costs 0.05 ￥/cm², so 5 ￥ per board, and its film fee is
// 100 cm² × 5 films × 0.07 = 35 ￥, raised to the 100 ￥ minimum.

struct EditedCase {
    const char* name;
    Edits edits;  // to the built-in list's text
    testing::BoxTexts board;
    double total;         // under the edited list, worked by hand
    double builtInTotal;  // the same board under the built-in list
    QStringList messages;
};

class EditedListTest : public ::testing::TestWithParam<EditedCase> {};

TEST_P(EditedListTest, PricesTheBoardFromTheEditedRates) {
    const EditedCase& c = GetParam();
    const PriceList list = Parsed(Edited(c.edits));
    const auto run = Quote(c.board, list);
    ASSERT_EQ(run.outcome, QuoteOutcome::Finished) << run.messages.join(u'|').toStdString();
    EXPECT_EQ(run.record.m_total, c.total);
    EXPECT_EQ(run.messages, c.messages);
    const auto before = Quote(c.board);
    ASSERT_EQ(before.outcome, QuoteOutcome::Finished);
    EXPECT_EQ(before.record.m_total, c.builtInTotal);
}

const testing::BoxTexts kBoard100{{ctl::BoardLength, u"100"}, {ctl::BoardWidth, u"100"}};

testing::BoxTexts Board(std::initializer_list<std::pair<int, const char16_t*>> more) {
    testing::BoxTexts texts = kBoard100;
    texts.insert(texts.end(), more.begin(), more.end());
    return texts;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, EditedListTest,
    ::testing::Values(
        // 60 boards = 6,000 cm² > 5,000: a direct batch. 60 × 100 × 0.06 + 100 = 460 (was
        // 60 × 5 + 100 = 400).
        EditedCase{"RaisedLayerRate",
                   {{"[layers.\"双面\"]\nrate = 0.05", "[layers.\"双面\"]\nrate = 0.06"}},
                   Board({{ctl::Quantity, u"60"}, {ctl::OrderType, u"直接批量"}}),
                   460,
                   400,
                   {}},
        // One sample: 5 ￥ is raised to the minimum, now 150, plus the 100 ￥ film fee: 250,
        // the notice amount, which the notice states.
        EditedCase{"RaisedSampleMinimumAndItsNotice",
                   {{"sample_minimum = 100 ", "sample_minimum = 150 "},
                    {"sample_notice = 200 ", "sample_notice = 250 "}},
                   Board({{ctl::Quantity, u"1"}}),
                   250,
                   200,
                   {u"订制总额小于最低消费，按最低消费计收 250￥      "_qs}},
        // 沉金 at 0.03: 60 × 100 × (0.05 + 0.03) + 100 = 580. The built-in list knows no
        // 沉金: it adds nothing, 400.
        EditedCase{
            "NewFinishEntryWithItsSurcharge",
            {{"[finish]\n", "[finish]\n\"沉金\" = 0.03\n"}},
            Board({{ctl::Quantity, u"60"}, {ctl::OrderType, u"直接批量"}, {ctl::Finish, u"沉金"}}),
            580,
            400,
            {}},
        // 40 samples = 4,000 cm². Built in, the minimum covers 1,500 cm² = 15 boards: 100 +
        // 25 × 5 + 100 film = 325. With 3,000 cm² it covers 30: 100 + 10 × 5 + 100 = 250.
        EditedCase{"LargerSampleArea",
                   {{"area = 1500", "area = 3000"}},
                   Board({{ctl::Quantity, u"40"}}),
                   250,
                   325,
                   {}},
        // A 300 mm side reaches the 250 mm band: its minimum, raised to 180, is the film fee.
        // One sample of 300 cm²: 300 × 0.05 = 15, raised to 100; 100 + 180 = 280 (was 250).
        EditedCase{"RaisedFilmBand",
                   {{"{ from = 250, minimum = 150 }", "{ from = 250, minimum = 180 }"}},
                   Board({{ctl::BoardLength, u"300"}, {ctl::Quantity, u"1"}}),
                   280,
                   250,
                   {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(EditedList, NewFinishEntryIsOfferedAndExplained) {
    const PriceList list = Parsed(Edited("[finish]\n", "[finish]\n\"沉金\" = 0.03\n"));
    EXPECT_TRUE(HasRate(ctl::Finish, u"沉金", list));
    EXPECT_FALSE(HasRate(ctl::Finish, u"沉金"));
    EXPECT_EQ(list.Choices(ctl::Finish).back(), u"沉金"_qs);
}

// ---- Refused files -------------------------------------------------------------------------
// Lines and columns count from 1, columns in characters as an editor shows them.

struct RefusedCase {
    const char* name;
    std::function<std::string()> text;
    std::string lineOf;  // the text of the line the refusal points at ("" for line 1)
    int column;
    QString what;
    bool whatIsPrefix = false;
};

class RefusedListTest : public ::testing::TestWithParam<RefusedCase> {};

int LineOf(const std::string& text, const std::string& line) {
    if (line.empty()) {
        return 1;
    }
    const size_t at = text.find("\n" + line);
    EXPECT_NE(at, std::string::npos) << line;
    return int(std::count(text.begin(), text.begin() + std::ptrdiff_t(at) + 1, '\n')) + 1;
}

TEST_P(RefusedListTest, SaysWhereAndWhat) {
    const RefusedCase& c = GetParam();
    const std::string text = c.text();
    auto read = ParsePriceList(text, QStringLiteral("shop.toml"));
    ASSERT_TRUE(std::holds_alternative<PriceListProblem>(read));
    const PriceListProblem& problem = std::get<PriceListProblem>(read);
    EXPECT_EQ(problem.line, LineOf(text, c.lineOf));
    EXPECT_EQ(problem.column, c.column);
    if (c.whatIsPrefix) {
        EXPECT_TRUE(problem.what.startsWith(c.what)) << problem.what.toStdString();
    } else {
        EXPECT_EQ(problem.what, c.what);
    }
    EXPECT_EQ(problem.Message(), QStringLiteral("价目表 shop.toml 第 %1 行第 %2 列：%3")
                                     .arg(problem.line)
                                     .arg(problem.column)
                                     .arg(problem.what));
}

RefusedCase Refused(const char* name, std::string from, std::string to, std::string lineOf,
                    int column, QString what, bool prefix = false) {
    return {
        name,  [from, to] { return Edited(from, to); }, std::move(lineOf), column, std::move(what),
        prefix};
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RefusedListTest,
    ::testing::Values(
        Refused("SyntaxError", "rate = 0.05", "rate = = 0.05", "rate = = 0.05", 8,
                u"不是有效的 TOML（"_qs, true),
        Refused("UnknownKey", "[layers.\"双面\"]\n", "[layers.\"双面\"]\ndiscount = 0.1\n",
                "discount = 0.1", 1, u"未知的项 layers.\"双面\".discount"_qs),
        Refused("UnknownTopLevelKey", "name = ", "currency = \"CNY\"\nname = ",
                "currency = \"CNY\"", 1, u"未知的项 currency"_qs),
        Refused("MissingLayerField", "[layers.\"双面\"]\nrate = 0.05",
                "[layers.\"双面\"]\n# rate = 0.05", "[layers.\"双面\"]", 1,
                u"[layers.\"双面\"] 缺少 rate"_qs),
        // The layers table begins with its first layer.
        Refused("MissingLayer", "[layers.\"8 层\"]", "[unused.\"8 层\"]", "[layers.\"单面\"]", 1,
                u"[layers] 缺少 \"8 层\""_qs),
        Refused("UnknownLayer", "[layers.\"8 层\"]", "[layers.\"10 层\"]", "[layers.\"10 层\"]", 9,
                u"未知的板层 \"10 层\"：可定价的板层是单面、双面、4 层、6 层和 8 层"_qs),
        Refused("NegativeRate", "rate = 0.05", "rate = -0.05", "rate = -0.05", 8,
                u"layers.\"双面\".rate 不能是负数"_qs),
        Refused("InfiniteRate", "rate = 0.05", "rate = inf", "rate = inf", 8,
                u"layers.\"双面\".rate 应是一个有限的数"_qs),
        Refused("NotANumber", "rate = 0.05", "rate = \"0.05\"", "rate = \"0.05\"", 8,
                u"layers.\"双面\".rate 应是一个数"_qs),
        Refused("NegativeSurcharge", "\"镀金\" = 0", "\"镀金\" = -0.01", "\"镀金\" = -0.01", 8,
                u"finish.\"镀金\" 不能是负数"_qs),
        Refused("BandsNotIncreasing", "{ from = 400, minimum = 200 }",
                "{ from = 250, minimum = 200 }", "bands = [", 42,
                u"film.bands 的 from 应逐项增大"_qs),
        Refused("EmptyChoiceList", "layers = [\"双面\", \"4 层\", \"单面\"]", "layers = []",
                "layers = []", 10, u"choices.layers 是空的：一个选项列表至少要有一项"_qs),
        // Regression: the parser itself reached undefined behaviour at such punctuation.
        Refused("IdeographicFullStopOutsideQuotes", "name = \"内置价目表\"",
                "name = \"内置价目表\"。", "name = \"内置价目表\"。", 15,
                u"不是有效的 TOML（Error while parsing key-value pair: expected a comment or "
                u"whitespace, saw '。'）"_qs),
        Refused("CharacterBeyondAsciiOutsideQuotes", "[sample]\n", "[sample]\n面积、= 1\n",
                "面积、= 1", 1, u"不是有效的 TOML（"_qs, true),
        // Characters the parser is shielded from keep their places in the texts it gives.
        RefusedCase{"SignsBeyondAsciiKeepTheirPlaces",
                    [] { return Edited("[finish]\n", "[finish]\n\"°é、。ﬦ\" = -1\n"); },
                    "\"°é、。ﬦ\" = -1", 11, u"finish.\"°é、。ﬦ\" 不能是负数"_qs},
        RefusedCase{"EmptyFile", [] { return std::string("# 只有注释\n"); }, "", 1,
                    u"价目表是空的"_qs}),
    [](const auto& info) { return std::string(info.param.name); });

// Regression: every character of the Basic Multilingual Plane where the parser asks whether it
// is white space (after a value) gives a refusal in words; under the sanitizers, any undefined
// behaviour on the way stops the test.
TEST(PriceListFile, EveryCharacterAfterAValueIsRefusedInWords) {
    for (char32_t c = 0x80; c <= 0xFFFD; ++c) {
        if (c >= 0xD800 && c <= 0xDFFF) {
            continue;
        }
        const std::string text = "name = \"x\"" + QString::fromUcs4(&c, 1).toStdString() + "\n";
        auto read = ParsePriceList(text, QStringLiteral("c.toml"));
        const auto* problem = std::get_if<PriceListProblem>(&read);
        ASSERT_NE(problem, nullptr) << std::hex << unsigned(c);
        // U+FEFF is white space to the parser: the file is then only short of its tables.
        const QString expected = c == 0xFEFF ? u"缺少 layers"_qs : u"不是有效的 TOML（"_qs;
        ASSERT_TRUE(problem->what.startsWith(expected))
            << std::hex << unsigned(c) << ": " << problem->what.toStdString();
    }
}

// ---- The tool ------------------------------------------------------------------------------

TEST(PriceListTool, PricesEveryModeUnderTheGivenList) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("shop.toml"));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QByteArray::fromStdString(
        Edited("[layers.\"双面\"]\nrate = 0.05", "[layers.\"双面\"]\nrate = 0.06")));
    file.close();
    const QStringList board{u"--length"_qs,   u"100"_qs, u"--width"_qs,      u"100"_qs,
                            u"--quantity"_qs, u"60"_qs,  u"--order-type"_qs, u"直接批量"_qs};
    const auto plain = testing::RunToolText(QStringList{u"--price-list"_qs, path} + board);
    ASSERT_EQ(plain.status, 0) << plain.err.toStdString();
    EXPECT_TRUE(plain.out.contains(u"5，费用总额：460 ￥/RMB"_qs)) << plain.out.toStdString();

    const auto json =
        testing::RunToolText(QStringList{u"--price-list"_qs, path, u"--json"_qs} + board);
    EXPECT_TRUE(json.out.contains(u"\"total\":\"460\""_qs)) << json.out.toStdString();

    const auto quantities = testing::RunToolText(
        QStringList{u"--price-list"_qs, path, u"--quantities"_qs, u"60"_qs, u"--json"_qs} +
        board.mid(0, 4));
    EXPECT_TRUE(quantities.out.contains(u"\"total\":460"_qs)) << quantities.out.toStdString();

    const auto explain =
        testing::RunToolText(QStringList{u"--price-list"_qs, path, u"--explain"_qs} + board);
    EXPECT_TRUE(explain.out.contains(u"0.06"_qs)) << explain.out.toStdString();
}

TEST(PriceListTool, ARefusedListPricesNothing) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("shop.toml"));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QByteArray::fromStdString(Edited("rate = 0.05", "rate = -0.05")));
    file.close();
    const auto run = testing::RunToolText({u"--price-list"_qs, path, u"--json"_qs});
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.out, QString());
    EXPECT_TRUE(run.err.startsWith(Concat(u"价目表 ", path, u" 第 ")) &&
                run.err.endsWith(u"列：layers.\"双面\".rate 不能是负数\n"_qs))
        << run.err.toStdString();

    const auto missing = testing::RunToolText({u"--price-list"_qs, dir.filePath(u"none.toml"_qs)});
    EXPECT_EQ(missing.status, 2);
    EXPECT_TRUE(missing.err.contains(u"无法读取"_qs)) << missing.err.toStdString();
}

// A list the 价目表 window would not take prices nothing here either: the refusal names the
// list, the field and why, and the status is 2.
TEST(PriceListTool, AListTheWindowRefusesPricesNothing) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("shop.toml"));
    struct Case {
        const char* from;
        const char* to;
        const char16_t* refusal;  // after "价目表 <path>"; empty: priced
    };
    const Case cases[] = {
        {"films = 5 ", "films = 5.5 ", u"：板层“双面”的菲林张数应是 0 到 100 的整数（现为 5.5）"},
        {"films = 5 ", "films = 1e300 ",
         u"：板层“双面”的菲林张数应是 0 到 100 的整数（现为 1e+300）"},
        {"films = 5 ", "films = 101 ", u"：板层“双面”的菲林张数应是 0 到 100 的整数（现为 101）"},
        {"films = 5 ", "films = -1 ", u" 第 21 行第 9 列：layers.\"双面\".films 不能是负数"},
        {"films = 5 ", "films = 0 ", u""},
        {"boards = 50 ", "boards = 0 ", u"：样板最低收费所含块数应是 1 到 100000 的整数（现为 0）"},
        {"boards = 50 ", "boards = 2.5 ",
         u"：样板最低收费所含块数应是 1 到 100000 的整数（现为 2.5）"},
        {"rate = 0.135 ", "rate = 1e308 ",
         u"：试算板（4 层，100 × 100 mm，10 pcs，样板）按此价目表算不出价格："
         u"计算结果超出范围，请检查输入的数值"},
        // Offered in the box, but priced by no [layers] table.
        {"layers = [\"双面\", \"4 层\", \"单面\"]",
         "layers = [\"双面\", \"4 层\", \"单面\", \"10 层\"]",
         u"：试算板（10 层，100 × 100 mm，10 pcs，样板）按此价目表算不出价格："
         u"请选择板层：单面、双面、4 层、6 层或 8 层"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.to);
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        ASSERT_GT(file.write(QByteArray::fromStdString(Edited(c.from, c.to))), 0);
        file.close();
        const auto run =
            testing::RunToolText({u"--price-list"_qs, path, u"--length"_qs, u"100"_qs,
                                  u"--width"_qs, u"100"_qs, u"--quantity"_qs, u"10"_qs});
        const QString refusal = QString::fromUtf16(c.refusal);
        if (refusal.isEmpty()) {
            EXPECT_EQ(run.status, 0) << run.err.toStdString();
            EXPECT_TRUE(run.out.contains(u"5，费用总额："_qs)) << run.out.toStdString();
            continue;
        }
        EXPECT_EQ(run.status, 2);
        EXPECT_EQ(run.out, QString());
        EXPECT_EQ(run.err, Concat(u"价目表 ", path, refusal, u"\n")) << run.err.toStdString();
    }
}

TEST(PriceListTool, WritesTheBuiltInListOrSaysWhyNot) {
    const auto out = testing::RunToolText({u"--write-price-list"_qs, u"-"_qs});
    EXPECT_EQ(out.status, 0);
    EXPECT_EQ(out.out.toStdString(), BuiltInText());

    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // A folder in the way: nothing written, and the status says so.
    const auto folder = testing::RunToolText({u"--write-price-list"_qs, dir.path()});
    EXPECT_EQ(folder.status, 1);
    EXPECT_TRUE(folder.err.contains(u"价目表没有写入"_qs)) << folder.err.toStdString();

    const auto mixed = testing::RunToolText({u"--write-price-list"_qs, u"-"_qs, u"--json"_qs});
    EXPECT_EQ(mixed.status, 2);
}

}  // namespace
}  // namespace varnock
