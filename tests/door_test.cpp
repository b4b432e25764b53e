// What the customer door takes: plain numbers, entries the shop makes, limits from the price
// list's [door] table, the shop's details from its [shop] table, and the public shape of a
// quotation (without the shop's cost and margin).

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include "pricing/controls.h"
#include "pricing/pricelistfile.h"
#include "quoting/doorrequest.h"
#include "testsupport.h"

namespace varnock {
namespace {

using quoting::DoorRefusal;
using quoting::DoorRequest;

// Typed numbers are normalised before use. Full-width digits and the full-width point become
// ASCII, and surrounding blanks, including the ideographic one, are dropped, so "１２．５" reads as
// "12.5". Anything that is not digits with at most one inner point is refused: group commas,
// signs, exponents, a bare leading or trailing point, the empty text, an inner blank, or digits of
// another script.
TEST(Door, APlainNumberIsDigitsWithAtMostOnePoint) {
    struct Case {
        const char16_t* typed;
        const char16_t* read;  // nullptr: refused
    };
    const Case cases[] = {
        {u"100", u"100"},
        {u" 12.5 ", u"12.5"},
        {u"１００", u"100"},           // full-width digits
        {u"１２．５", u"12.5"},        // and a full-width point
        {u"\u3000100\u3000", u"100"},  // ideographic blanks around it
        {u"0", u"0"},
        {u"1,000", nullptr},
        {u"100.5.5", nullptr},
        {u"12abc", nullptr},
        {u"-3", nullptr},
        {u"+5", nullptr},
        {u"1e3", nullptr},
        {u".5", nullptr},
        {u"5.", nullptr},
        {u"", nullptr},
        {u"1 000", nullptr},
        {u"٣", nullptr},  // another script's digit
    };
    // Each case must yield either exactly the expected text or no value, and the typed text is
    // streamed into the failure so the failing case is named.
    for (const Case& c : cases) {
        const auto read = quoting::PlainNumber(QString::fromUtf16(c.typed));
        if (c.read) {
            // ASSERT ends the test here when no value came back, so the dereference below never
            // runs on an empty optional.
            ASSERT_TRUE(read.has_value()) << QString::fromUtf16(c.typed).toStdString();
            EXPECT_EQ(*read, QString::fromUtf16(c.read));
        } else {
            EXPECT_FALSE(read.has_value()) << QString::fromUtf16(c.typed).toStdString();
        }
    }
}

// The entries offered for a list box come from the built-in price list in the list's own order. A
// free-number box such as the board length offers none, so an empty vector is expected for it.
TEST(Door, AChoiceTakesWhatTheListOffersOrPrices) {
    const PriceList& list = BuiltInPriceList();
    EXPECT_EQ(quoting::DoorEntries(list, ctl::Layers),
              (std::vector<QString>{u"双面"_qs, u"4 层"_qs, u"单面"_qs, u"6 层"_qs, u"8 层"_qs}));
    EXPECT_EQ(quoting::DoorEntries(list, ctl::Finish),
              (std::vector<QString>{u"有铅喷锡"_qs, u"镀金"_qs, u"电金手指/有铅喷锡"_qs,
                                    u"无铅喷锡"_qs, u"电金手指/无铅喷锡"_qs}));
    EXPECT_EQ(quoting::DoorEntries(list, ctl::Material), (std::vector<QString>{u"FR-4"_qs}));
    EXPECT_TRUE(quoting::DoorEntries(list, ctl::BoardLength).empty());
}

// Each body is read in one call. The result is either a DoorRequest whose texts hold what was
// taken, or a DoorRefusal naming the offending field; field "-" stands for a problem with the body
// as a whole.
TEST(Door, ARequestIsReadOnceAndEachRefusalNamesItsField) {
    struct Case {
        std::string body;
        std::string field;    // the field refused; "-" the body as a whole; "" taken
        std::u16string says;  // part of the refusal, or of the texts taken ("key=text;…")
    };
    // Accepted cases show JSON numbers turned into text (1.6, 0), full-width digits normalised
    // ("１０００" to 1000), an empty text kept as empty, and fileName taken while id is not a text.
    // Texts come out in the request's own order, not the body's: width is listed after quantity.
    // Refused cases cover entries outside the list, the 1000 mm and 1000000 pcs limits, negatives,
    // booleans, unknown keys, a 201-character fileName, broken JSON, a non-object body and a raw
    // control character inside a string.
    const Case cases[] = {
        {R"({"layers":"6 层","length":"100","width":"80","quantity":"10"})", "",
         u"layers=6 层;length=100;quantity=10;width=80;"},
        {R"({"quantity":"１０００","thickness":1.6})", "", u"quantity=1000;thickness=1.6;"},
        {R"({"length":"","cnc":0})", "", u"cnc=0;length=;"},
        {R"({"fileName":"save-board.zip","id":"save"})", "", u"fileName=save-board.zip;"},
        {R"({"material":"CEM-1"})", "material", u"板材（material） 只能是以下之一：FR-4"},
        {R"({"thickness":"abc"})", "thickness", u"1.6、1.2、1.0、0.8"},
        {R"({"layers":4})", "layers", u"双面、4 层、单面、6 层、8 层"},
        {R"({"quantity":"1,000"})", "quantity", u"数量/pcs（quantity） 应是一个数"},
        {R"({"length":"100.5.5"})", "length", u"“100.5.5”"},
        {R"({"width":"12abc"})", "width", u"板面宽/mm（width）"},
        {R"({"length":"1001"})", "length", u"不能超过 1000 mm"},
        {R"({"length":1000.5})", "length", u"不能超过 1000 mm"},
        {R"({"quantity":1000001})", "quantity", u"不能超过 1000000 pcs"},
        {R"({"length":-1})", "length", u"不能是负数"},
        {R"({"length":true})", "length", u"应是文字或数"},
        {R"({"colour":"red"})", "colour", u"不认识的项“colour”"},
        {R"({"total":"5"})", "total", u"不认识的项“total”"},
        {R"({"save":true})", "save", u"不认识的项"},  // not taken by this route
        {"{\"fileName\":\"" + std::string(201, 'a') + "\"}", "fileName", u"不能超过 200 个字"},
        {R"({"length":)", "-", u"不是有效的 JSON"},
        {R"([1,2])", "-", u"应是一个 JSON 对象"},
        {"{\"fileName\":\"a\nb\"}", "-", u"控制字符 U+000a"},
    };
    for (const Case& c : cases) {
        // No extra keys are passed here, so "save" is refused as unknown rather than handed on.
        auto read =
            quoting::ReadDoorRequest(QByteArray::fromStdString(c.body), BuiltInPriceList(), {});
        const QString says = QString::fromStdU16String(c.says);
        if (c.field.empty()) {
            // The streamed message is built only when the assertion fails, so std::get on the
            // refusal cannot throw here.
            ASSERT_TRUE(std::holds_alternative<DoorRequest>(read))
                << c.body << ": " << std::get<DoorRefusal>(read).message.toStdString();
            QString texts;
            // Each taken text is rendered as "key=text;" using its box's JSON key, so the whole
            // request compares as one string.
            for (const auto& [control, text] : std::get<DoorRequest>(read).texts) {
                texts += Concat(FindBox(control)->key, u'=', text, u';');
            }
            EXPECT_EQ(texts, says) << c.body;
            continue;
        }
        ASSERT_TRUE(std::holds_alternative<DoorRefusal>(read)) << c.body;
        const DoorRefusal& refusal = std::get<DoorRefusal>(read);
        // A whole-body problem carries code bad_request and an empty field. A single field's
        // problem carries invalid_field and that field's key.
        EXPECT_EQ(refusal.code, c.field == "-" ? "bad_request" : "invalid_field") << c.body;
        EXPECT_EQ(refusal.field.toStdString(), c.field == "-" ? "" : c.field) << c.body;
        // The expected wording is only a fragment of the message, so containment is checked rather
        // than equality.
        EXPECT_TRUE(refusal.message.contains(says))
            << c.body << ": " << refusal.message.toStdString();
    }
}

// The id is kept as raw bytes rather than reread as a number. 2.50 keeps its trailing zero, and
// 9007199254740993, which is 2^53 + 1 and has no exact double, keeps its last digit. Whitespace
// inside an array id is dropped ([ 1 , "a b" ] becomes [1,"a b"]) but not inside its string. A
// body without an id gives an empty rawId.
TEST(Door, IdsComeBackAsWrittenAndOtherMembersAreHandedOn) {
    // Keys listed here are accepted without being read as box texts, and they end up in the
    // request's other object.
    const std::string_view saveKeys[]{"save", "customer"};
    struct Case {
        std::string body;
        QByteArray rawId;
    };
    const Case cases[] = {
        {R"({"id":2.50,"save":false})", "2.50"},
        {R"({"id" : [ 1 , "a b" ],"customer":"甲"})", R"([1,"a b"])"},
        {R"({"id":9007199254740993})", "9007199254740993"},
        {R"({"length":"5"})", ""},
    };
    for (const Case& c : cases) {
        auto read = quoting::ReadDoorRequest(QByteArray::fromStdString(c.body), BuiltInPriceList(),
                                             saveKeys);
        ASSERT_TRUE(std::holds_alternative<DoorRequest>(read)) << c.body;
        EXPECT_EQ(std::get<DoorRequest>(read).rawId, c.rawId) << c.body;
    }
    // With save and customer handed on, length is the only text taken, hence the size of 1.
    auto read = quoting::ReadDoorRequest(R"({"save":true,"customer":"甲","length":"5"})",
                                         BuiltInPriceList(), saveKeys);
    const DoorRequest& request = std::get<DoorRequest>(read);
    EXPECT_EQ(request.other, (QJsonObject{{u"save"_qs, true}, {u"customer"_qs, u"甲"_qs}}));
    EXPECT_EQ(request.texts.size(), 1);
}

// The limits are set small so every edge is reachable: at most three quantities, each at most 500,
// and an exploration of at most 2000.
TEST(Door, QuantityTablesAndExplorationsStayWithinTheLimits) {
    DoorLimits limits;
    limits.quantities = 3;
    limits.quantity = 500;
    limits.upTo = 2000;
    // Wrapping the fragment in brackets lets a bare value such as 5 be parsed as well. Any refusal
    // is mapped to {-1}.
    const auto quantities = [&](const char* json) {
        const QJsonValue value =
            QJsonDocument::fromJson(QByteArray("[") + json + "]").array().at(0);
        auto read = quoting::ReadDoorQuantities(value, limits);
        return std::holds_alternative<DoorRefusal>(read) ? std::vector<double>{-1}
                                                         : std::get<std::vector<double>>(read);
    };
    EXPECT_EQ(quantities("[5,10,500]"), (std::vector<double>{5, 10, 500}));
    // Refused in turn: four entries where three are allowed, 501 above the per-quantity limit,
    // zero, a fraction, a quoted number, an empty array, and a value that is not an array.
    EXPECT_EQ(quantities("[5,10,20,30]"), std::vector<double>{-1});  // four, three allowed
    EXPECT_EQ(quantities("[501]"), std::vector<double>{-1});
    EXPECT_EQ(quantities("[0]"), std::vector<double>{-1});
    EXPECT_EQ(quantities("[2.5]"), std::vector<double>{-1});
    EXPECT_EQ(quantities("[\"5\"]"), std::vector<double>{-1});
    EXPECT_EQ(quantities("[]"), std::vector<double>{-1});
    EXPECT_EQ(quantities("5"), std::vector<double>{-1});

    // 1000 is the default used when no value is given, and a refusal is mapped to -1.
    const auto upTo = [&](const QJsonValue& value) {
        auto read = quoting::ReadDoorUpTo(value, limits, 1000);
        return std::holds_alternative<DoorRefusal>(read) ? -1 : std::get<int>(read);
    };
    EXPECT_EQ(upTo(QJsonValue(QJsonValue::Undefined)), 1000);
    EXPECT_EQ(upTo(2000), 2000);
    EXPECT_EQ(upTo(2001), -1);
    EXPECT_EQ(upTo(0), -1);
    // Unlike the request's texts, a quoted "50" is not read as a number here.
    EXPECT_EQ(upTo(u"50"_qs), -1);
    limits.upTo = 300;  // a default above the limit comes down to it
    EXPECT_EQ(upTo(QJsonValue(QJsonValue::Undefined)), 300);
}

TEST(Door, TheListsDoorAndShopTablesAreReadWrittenAndChecked) {
    // The built-in list is written out as text and edited by replace. It swaps the first
    // occurrence of a fragment; if the fragment is missing, it reports a failure and returns the
    // text unchanged.
    std::string text = PriceListText(BuiltInPriceList());
    const auto replace = [&](std::string from, std::string to) {
        std::string edited = text;
        const size_t at = edited.find(from);
        EXPECT_NE(at, std::string::npos) << from;
        return at == std::string::npos ? edited : edited.replace(at, from.size(), to);
    };
    // The first "length = 1000 " belongs to the door table, as the expected door.length of 600
    // shows. The width is left at 1000.
    std::string shopText = replace("length = 1000 ", "length = 600 ");
    // Nine is the length of the fragment name = "" being replaced, which fills in the empty shop
    // name.
    shopText.replace(shopText.find("name = \"\""), 9, "name = \"深圳甲电路\"");
    auto read = ParsePriceList(shopText, u"shop.toml"_qs);
    ASSERT_TRUE(std::holds_alternative<PriceList>(read))
        << std::get<PriceListProblem>(read).Message().toStdString();
    const PriceList& list = std::get<PriceList>(read);
    EXPECT_EQ(list.door.length, 600);
    EXPECT_EQ(list.door.width, 1000);
    EXPECT_EQ(list.shop.name, u"深圳甲电路"_qs);
    // Writing the parsed list and parsing it again must give an equal list, so the door and shop
    // tables survive a round trip.
    EXPECT_EQ(std::get<PriceList>(ParsePriceList(PriceListText(list), u"again.toml"_qs)), list);

    // Both tables may be left out: the generous defaults and no shop details.
    const size_t door = text.find("\n# 网页报价");
    // Cutting the text at the comment line that opens the door section drops both the door and
    // shop tables. They must then equal their default-constructed values.
    auto bare = ParsePriceList(text.substr(0, door), u"bare.toml"_qs);
    ASSERT_TRUE(std::holds_alternative<PriceList>(bare));
    EXPECT_EQ(std::get<PriceList>(bare).door, DoorLimits{});
    EXPECT_EQ(std::get<PriceList>(bare).shop, ShopDetails{});

    struct Refused {
        std::string from, to, says;
    };
    // Each edit breaks the door or shop table in one way, and the problem's text must name the key
    // and what was wrong with it.
    const Refused refusals[] = {
        {"length = 1000 ", "length = 0 ", "door.length 应大于 0"},
        {"length = 1000 ", "length = \"x\" ", "door.length 应是一个数"},
        {"length = 1000 ", "height = 5 ", "未知的项 door.height"},
        {"telephone = \"\"", "telephone = 5", "shop.telephone 应是一个字符串"},
    };
    for (const Refused& r : refusals) {
        auto refused = ParsePriceList(replace(r.from, r.to), u"bad.toml"_qs);
        ASSERT_TRUE(std::holds_alternative<PriceListProblem>(refused)) << r.to;
        EXPECT_TRUE(
            std::get<PriceListProblem>(refused).what.contains(QString::fromStdString(r.says)))
            << std::get<PriceListProblem>(refused).Message().toStdString();
    }
}

// The same three boards are quoted with and without --public. Each public line must equal the
// shop's line with the four hidden fields removed from "fields" and nothing else changed.
TEST(Door, ThePublicShapeIsTheShopsAnswerWithoutCostAndMargin) {
    const QByteArray boards =
        R"({"length":"100","width":"80","quantity":"500","id":2.50})"
        "\n"
        R"({"layers":"4 层","length":120,"width":60,"quantity":50,"orderType":"直接批量"})"
        "\n"
        R"({"length":"0"})"
        "\n";
    const auto shop = testing::RunTool({u"--batch"_qs}, boards);
    const auto open = testing::RunTool({u"--batch"_qs, u"--public"_qs}, boards);
    ASSERT_EQ(shop.status, open.status);
    const QList<QByteArray> shopLines = shop.out.split('\n');
    const QList<QByteArray> openLines = open.out.split('\n');
    // The output ends with a newline, so splitting three lines gives four pieces, the last one
    // empty.
    ASSERT_EQ(shopLines.size(), 4);
    ASSERT_EQ(openLines.size(), 4);
    const char* const hidden[] = {"costPerCm2", "costPerPcs", "totalCost", "balance"};
    for (int i = 0; i < 3; ++i) {
        QJsonObject full = QJsonDocument::fromJson(shopLines[i]).object();
        const QJsonObject shown = QJsonDocument::fromJson(openLines[i]).object();
        QJsonObject fields = full.value(u"fields").toObject();
        for (const char* key : hidden) {
            EXPECT_TRUE(fields.contains(QLatin1StringView(key))) << key;
            // The raw line is searched as well, so a hidden name may not appear anywhere in it,
            // not only as a member of fields.
            EXPECT_FALSE(openLines[i].contains(key)) << openLines[i].toStdString();
            fields.remove(QLatin1StringView(key));
        }
        full.insert(u"fields"_qs, fields);
        EXPECT_EQ(shown, full) << i;
    }
    // The id stays as written, and the margin of 500 pcs at 2125 ￥ (cost 1840) is the shop's.
    EXPECT_TRUE(openLines[0].startsWith(R"({"id":2.50,)"));
    // The balance is the total less the cost: 2125 - 1840 = 285.
    EXPECT_TRUE(shopLines[0].contains(R"("totalCost":"1840","balance":"285")"));
    // One quotation as JSON, too.
    const auto single = testing::RunTool({u"--json"_qs, u"--public"_qs, u"--length"_qs, u"100"_qs,
                                          u"--width"_qs, u"80"_qs, u"--quantity"_qs, u"500"_qs});
    EXPECT_EQ(single.status, 0);
    EXPECT_TRUE(single.out.contains(R"("total":"2125")"));
    for (const char* key : hidden) {
        EXPECT_FALSE(single.out.contains(key)) << key;
    }
}

}  // namespace
}  // namespace varnock
