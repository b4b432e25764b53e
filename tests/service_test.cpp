// varnock-serve's answers and its HTTP side: every route's answer against what varnock-quote
// gives, the errors with their statuses, and the limits and deadlines over real sockets,
// slow and hostile clients included.

#include <signal.h>
#include <sys/resource.h>

#include <QBuffer>
#include <QFile>
#include <QJsonArray>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QXmlStreamReader>
#include <boost/asio.hpp>
#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "book/book.h"
#include "pricing/boxes.h"
#include "pricing/pricelistfile.h"
#include "quoting/batch.h"
#include "service/handler.h"
#include "service/keeper.h"
#include "service/server.h"
#include "testsupport.h"

namespace varnock {
namespace {

namespace net = boost::asio;
using tcp = net::ip::tcp;
using namespace std::chrono_literals;
using service::Answer;
using service::Handler;
using namespace varnock::testing;

// The aliasing constructor with an empty owner points at the built-in list without owning it, so
// no copy of this pointer ever deletes it; the built-in list must outlive every handler given it.
std::shared_ptr<const PriceList> BuiltIn() {
    return {std::shared_ptr<void>(), &BuiltInPriceList()};
}

// What the real varnock-quote --batch (with `options`) answers for one line, without its line
// feed.
std::string BatchAnswer(const std::string& line, const QStringList& options = {u"--public"_qs}) {
    // Runs the real command line as a child process, so each call costs a process start; the
    // service's answer is compared against its output byte for byte.
    QProcess tool;
    tool.start(QStringLiteral(VARNOCK_QUOTE_TOOL), QStringList{u"--batch"_qs} + options);
    EXPECT_TRUE(tool.waitForStarted());
    // The line feed ends the one batch line.
    tool.write(QByteArray::fromStdString(line) + '\n');
    // Closing stdin gives the tool end of input, so it answers the line and exits; without it
    // waitForFinished would wait out its 10 s.
    tool.closeWriteChannel();
    EXPECT_TRUE(tool.waitForFinished(10000));
    // chopped(1) drops the last byte, the line feed the batch ends each answer with.
    return tool.readAllStandardOutput().chopped(1).toStdString();
}

// A request as the server hands it over: from another machine unless said otherwise.
struct Asked {
    // Defaults describe an anonymous JSON POST from a non-loopback address; the fields are views,
    // so the strings they point at must live until Ask returns.
    std::string_view method = "POST";
    std::string_view target = {};
    std::string_view body = {};
    std::string_view type = "application/json";
    std::string_view authorization = {};
    // A non-loopback address; tests that count per-address limits replace it to stand for a second
    // client.
    std::string_view address = "203.0.113.5";
    // Only true marks the request as coming from this machine, which /metrics needs when no key is
    // sent.
    bool loopback = false;
    // Empty means no Idempotency-Key was sent.
    std::string_view idempotencyKey = {};
    // Null means the request is never cancelled; LongWorkStopsWhenItsTimeIsUp points it at a flag
    // that is already true.
    const std::atomic<bool>* cancel = nullptr;
};

// Copies each field of Asked into a service::Request and hands it to Handle; the views still point
// into the caller's strings, which outlive the call because Handle returns before Ask does.
Answer Ask(const Handler& handler, const Asked& asked) {
    service::Request request;
    request.method = asked.method;
    request.target = asked.target;
    request.contentType = asked.type;
    request.body = asked.body;
    request.authorization = asked.authorization;
    request.clientAddress = asked.address;
    request.loopback = asked.loopback;
    request.idempotencyKey = asked.idempotencyKey;
    request.cancel = asked.cancel;
    return handler.Handle(request);
}

Answer Post(const Handler& handler, std::string_view target, std::string_view body,
            std::string_view type = "application/json") {
    // Everything but target, body and type keeps its Asked default: no key, a remote address, no
    // idempotency key.
    return Ask(handler, {.target = target, .body = body, .type = type});
}

Answer Get(const Handler& handler, std::string_view target) {
    // An empty type means no Content-Type at all, as a browser's GET sends it.
    return Ask(handler, {.method = "GET", .target = target, .type = ""});
}

QJsonObject JsonOf(const std::string& body) {
    // QJsonDocument::object() gives an empty object when the body is not valid JSON or is not an
    // object, so checks on a wrong body fail on empty values rather than crash.
    return QJsonDocument::fromJson(QByteArray::fromStdString(body)).object();
}

// The error object of an answer.
QJsonObject ErrorOf(const Answer& answer) {
    // An answer without an "error" member gives an empty object, and every lookup on it an empty
    // string.
    return JsonOf(answer.body).value(u"error").toObject();
}

// Returns the value of the first header whose name equals `name`, or an empty string when none
// does, which tests use to check that a header is missing.
std::string HeaderOf(const Answer& answer, std::string_view name) {
    for (const auto& [field, value] : answer.headers) {
        if (field == name) {
            return value;
        }
    }
    return {};
}

// The cost and margin members a keyed caller sees; every answer without a key is searched for them
// and must hold none.
const char* const kShopOnly[] = {"costPerCm2", "costPerPcs", "totalCost", "balance"};

TEST(ServiceAnswers, AQuoteIsWhatTheBatchAnswersInThePublicShape) {
    const Handler handler(BuiltIn());
    // Each body is sent to the service and, rewritten where the door reads it differently, to the
    // batch; the two answers must match.
    const std::string bodies[] = {
        R"({"length":"100","width":"80","quantity":"10","id":7})",
        R"({"layers":"4 层","length":120,"width":60,"quantity":50,"orderType":"直接批量"})",
        R"({"layers":"8 层","length":"100","width":"100","quantity":"20"})",
        R"({"length":"0","id":"a"})",  // stops: the answer says why
        // "save" as an id or in a file name is only text, and the id comes back as written.
        R"({"length":"100","width":"80","quantity":"500","id":2.50,"fileName":"save.zip"})",
        R"({"id":"save","length":"100","save":false})",
        R"({"id":{"order":"save-7","at":[1.50,2e3]},"quantity":"１０"})",
    };
    // Each answer must be 200, even for a body whose quote stops, because the reason travels in
    // the answer itself.
    for (const std::string& body : bodies) {
        const Answer answer = Post(handler, "/v1/quote", body);
        EXPECT_EQ(answer.status, 200) << body;
        // The copy fed to the batch is made from the body so that both see the same id and
        // members.
        std::string line = body;
        // The batch has no "save" member; full-width digits are read as digits at the door.
        if (const size_t save = line.find(R"(,"save":false)"); save != std::string::npos) {
            // 13 is the length of `,"save":false`, the member the batch would refuse as unknown.
            line.erase(save, 13);
        }
        if (const size_t wide = line.find("１０"); wide != std::string::npos) {
            // The full-width "１０" takes more bytes than "10", so the length of the full-width
            // text, not 2, is what is replaced.
            line.replace(wide, std::string("１０").size(), "10");
        }
        // Byte for byte: member order, number text and spacing must all be as the batch writes
        // them.
        EXPECT_EQ(answer.body, BatchAnswer(line)) << body;
        // Searched without quotes, so the key must not appear anywhere in the body, not even
        // inside a message.
        for (const char* key : kShopOnly) {
            EXPECT_EQ(answer.body.find(key), std::string::npos) << key;
        }
    }
    // The id 2.50 comes back with its trailing zero, so the number is carried as written and not
    // reparsed as 2.5.
    EXPECT_NE(Post(handler, "/v1/quote", bodies[4]).body.find(R"({"id":2.50,)"), std::string::npos);
    // Line breaks between tokens, as a client's pretty printer writes them, change nothing.
    const Answer pretty =
        Post(handler, "/v1/quote", "{\n  \"length\": \"100\",\r\n  \"width\": \"80\"\n}\n");
    // The batch reads one line, so the same tokens are given to it with spaces where the pretty
    // body breaks lines; the answers must still match.
    EXPECT_EQ(pretty.body, BatchAnswer(R"({ "length": "100", "width": "80"})"));
}

TEST(ServiceAnswers, WhatIfRoutesGiveTheCommandLinesJson) {
    const Handler handler(BuiltIn());
    // Runs the command line with `arguments` and keeps its output trimmed of surrounding white
    // space, which drops the final line feed.
    const auto tool = [](const QStringList& arguments) {
        return RunTool(arguments).out.trimmed().toStdString();
    };
    // The JSON array [5,10,200] corresponds to the command line's comma list 5,10,200.
    EXPECT_EQ(
        Post(handler, "/v1/quantities", R"({"length":"100","width":"80","quantities":[5,10,200]})")
            .body,
        tool({u"--json"_qs, u"--length"_qs, u"100"_qs, u"--width"_qs, u"80"_qs, u"--quantities"_qs,
              u"5,10,200"_qs}));
    EXPECT_EQ(Post(handler, "/v1/explore", R"({"length":"100","width":"80","upTo":300})").body,
              tool({u"--json"_qs, u"--length"_qs, u"100"_qs, u"--width"_qs, u"80"_qs,
                    u"--explore"_qs, u"300"_qs}));
    EXPECT_EQ(Post(handler, "/v1/explain", R"({"length":"100","width":"80","quantity":"10"})").body,
              tool({u"--json"_qs, u"--length"_qs, u"100"_qs, u"--width"_qs, u"80"_qs,
                    u"--quantity"_qs, u"10"_qs, u"--explain"_qs}));
}

TEST(ServiceAnswers, ErrorsComeAsJsonWithTheirStatusInChinese) {
    const Handler handler(BuiltIn());
    struct Case {
        std::string_view method, target, type, body;
        int status;
        std::string_view code, says;
    };
    // Each case names the status, the error code and a fragment the Chinese message must contain;
    // a path climbing with ".." is an ordinary 404, and a /q/ token too short to be one gets the
    // quotation-specific 404.
    const Case cases[] = {
        {"GET", "/nothing", "", "", 404, "not_found", "没有这个页面"},
        {"GET", "/../etc/passwd", "", "", 404, "not_found", "没有这个页面"},
        {"GET", "/q/short", "", "", 404, "not_found", "没有这份报价"},
        {"GET", "/v1/quote", "", "", 405, "method_not_allowed", "只接受 POST"},
        {"DELETE", "/healthz", "", "", 405, "method_not_allowed", "只接受 GET"},
        {"POST", "/v1/quote", "text/plain", "{}", 415, "unsupported_media_type",
         "application/json"},
        {"POST", "/v1/gerber", "application/json", "{}", 415, "unsupported_media_type",
         "application/zip"},
        {"POST", "/v1/explain", "application/json", "nonsense", 400, "bad_request",
         "不是有效的 JSON"},
        {"POST", "/v1/quote", "application/json", R"({"length":)", 400, "bad_request",
         "不是有效的 JSON"},
        {"POST", "/v1/quote", "application/json", R"([1,2])", 400, "bad_request",
         "应是一个 JSON 对象"},
        {"POST", "/v1/quote", "application/json", "{\"length\":\"1\u0001\"}", 400, "bad_request",
         "控制字符"},
        {"POST", "/v1/quote", "application/json", "{\"fileName\":\"a\nb\"}", 400, "bad_request",
         "控制字符"},
        {"POST", "/v1/quote", "application/json", R"({"save":true})", 400, "not_kept", "--book"},
        {"POST", "/v1/gerber", "application/zip", "not a zip", 400, "bad_request", "压缩包"},
    };
    for (const Case& c : cases) {
        // Positional aggregate initialisation of Asked: method, target, body, type, in that order,
        // which differs from the Case order, so c.body and c.type are swapped here on purpose.
        const Answer answer = Ask(handler, {c.method, c.target, c.body, c.type});
        EXPECT_EQ(answer.status, c.status) << c.method << ' ' << c.target;
        const QJsonObject error = ErrorOf(answer);
        EXPECT_EQ(error.value(u"code").toString().toStdString(), c.code) << answer.body;
        EXPECT_TRUE(error.value(u"message")
                        .toString()
                        .contains(QString::fromUtf8(c.says.data(), qsizetype(c.says.size()))))
            << c.target << ": " << answer.body;
        // Every error, whatever the route or status, is JSON in UTF-8.
        EXPECT_EQ(answer.contentType, "application/json; charset=utf-8");
    }
    // A 405 also names in `allow` the one method the route takes.
    EXPECT_EQ(Get(handler, "/v1/quote").allow, "POST");
    // Content types are read as types, whatever their parameters and case.
    EXPECT_EQ(Post(handler, "/v1/quote", "{}", "Application/JSON; charset=UTF-8").status, 200);
}

TEST(ServiceAnswers, TheDoorTakesOnlyWhatTheShopMakes) {
    const Handler handler(BuiltIn());
    struct Case {
        std::string_view route, body, field, says;
    };
    // Each body fails on exactly one member; the answer must be 400 invalid_field naming that
    // member and giving, in its message, what the door accepts instead.
    const Case cases[] = {
        {"/v1/quote", R"({"material":"CEM-1"})", "material", "只能是以下之一：FR-4"},
        {"/v1/quote", R"({"thickness":"厚度 abc"})", "thickness", "1.6、1.2、1.0、0.8"},
        {"/v1/quote", R"({"quantity":"1,000"})", "quantity", "应是一个数"},
        {"/v1/quote", R"({"length":"100.5.5"})", "length", "应是一个数"},
        {"/v1/quote", R"({"width":"12abc"})", "width", "应是一个数"},
        {"/v1/quote", R"({"length":"1200"})", "length", "不能超过 1000 mm"},
        {"/v1/quote", R"({"quantity":2000000})", "quantity", "不能超过 1000000 pcs"},
        {"/v1/quote", R"({"colour":"red"})", "colour", "不认识的项"},
        {"/v1/quote", R"({"balance":"5"})", "balance", "不认识的项"},
        {"/v1/quote", R"({"save":"yes"})", "save", "true 或 false"},
        {"/v1/quantities", R"({"quantities":[0]})", "quantities", "1 到 1000000"},
        {"/v1/quantities", R"({"quantities":"5"})", "quantities", "数组"},
        {"/v1/quantities", R"({"layers":"10 层","quantities":[5]})", "layers", "6 层、8 层"},
        {"/v1/explore", R"({"upTo":100001})", "upTo", "1 到 100000"},
        {"/v1/explore", R"({"quantities":[5]})", "quantities", "不认识的项"},
        {"/v1/explain", R"({"finish":"OSP"})", "finish", "无铅喷锡"},
        {"/v1/explain", R"({"upTo":5})", "upTo", "不认识的项"},
    };
    // Each route checks its own set of members: quantities is unknown to explore, upTo unknown to
    // explain, and both count as invalid fields.
    for (const Case& c : cases) {
        const Answer answer = Post(handler, c.route, c.body);
        EXPECT_EQ(answer.status, 400) << c.body;
        const QJsonObject error = ErrorOf(answer);
        EXPECT_EQ(error.value(u"code").toString(), u"invalid_field"_qs) << answer.body;
        EXPECT_EQ(error.value(u"field").toString().toStdString(), c.field) << answer.body;
        EXPECT_TRUE(error.value(u"message")
                        .toString()
                        .contains(QString::fromUtf8(c.says.data(), qsizetype(c.says.size()))))
            << answer.body;
    }
    // 6 层 and 8 层 are priced, and taken.
    for (const char* layers : {"6 层", "8 层"}) {
        // Builds a complete board with the layer count spliced into the layers member.
        const std::string body =
            std::string(R"({"length":"100","width":"80","quantity":"10","layers":")") + layers +
            "\"}";
        EXPECT_EQ(Post(handler, "/v1/quote", body).status, 200) << layers;
        EXPECT_EQ(Post(handler, "/v1/explain", body).status, 200) << layers;
    }
}

TEST(ServiceAnswers, ADoorLimitComesFromTheList) {
    // A copy of the built-in list whose door limits are narrowed, so the handler must read them
    // from the list it was given.
    auto list = std::make_shared<PriceList>(BuiltInPriceList());
    list->door.length = 300;
    list->door.upTo = 500;
    // This limit is a count of entries in the quantities array, not a largest value.
    list->door.quantities = 2;
    const Handler handler(list);
    struct Case {
        std::string_view route, body;
        int status;
        std::string_view says;
    };
    // The limits are inclusive: 300 mm and upTo 500 pass, 300.5 and 501 fail, and two quantities
    // pass where three fail.
    const Case cases[] = {
        {"/v1/quote", R"({"length":"300","width":"80","quantity":"5"})", 200, ""},
        {"/v1/quote", R"({"length":"300.5"})", 400, "不能超过 300 mm"},
        {"/v1/explore", R"({"upTo":500})", 200, ""},
        {"/v1/explore", R"({"upTo":501})", 400, "1 到 500"},
        {"/v1/quantities", R"({"quantities":[1,2]})", 200, ""},
        {"/v1/quantities", R"({"quantities":[1,2,3]})", 400, "1 到 2 个整数"},
    };
    for (const Case& c : cases) {
        const Answer answer = Post(handler, c.route, c.body);
        EXPECT_EQ(answer.status, c.status) << c.body << answer.body;
        // For the 200 cases `says` is empty, and find("") is 0, so only the status is checked.
        EXPECT_NE(answer.body.find(c.says), std::string::npos) << answer.body;
    }
}

TEST(ServiceAnswers, DeeplyNestedJsonIsRefusedOnEveryRoute) {
    const Handler handler(BuiltIn());
    // 100000 opening brackets then as many closing ones: valid JSON in form, nested far past any
    // depth the door accepts.
    const std::string arrays = std::string(100000, '[') + std::string(100000, ']');
    std::string objects;
    // 20000 objects, each the only member "a" of the one around it, closed after the innermost 1.
    for (int i = 0; i < 20000; ++i) {
        objects += "{\"a\":";
    }
    objects += "1" + std::string(20000, '}');
    // The same deep nesting placed as a member's value, so the depth limit must hold below the top
    // level too.
    const std::string inField = R"({"length":)" + arrays + "}";
    const std::string* bodies[] = {&arrays, &objects, &inField};
    for (const std::string* body : bodies) {
        for (const char* route : {"/v1/quote", "/v1/quantities", "/v1/explore", "/v1/explain"}) {
            const Answer answer = Post(handler, route, *body);
            EXPECT_EQ(answer.status, 400) << route;
            // The refusal itself must still be a parseable JSON body, on every route and for every
            // shape of nesting.
            EXPECT_FALSE(QJsonDocument::fromJson(QByteArray::fromStdString(answer.body)).isNull())
                << route;
        }
    }
}

TEST(ServiceAnswers, ThePriceListGivesThePageItsBoxesAndWhatTheDoorTakes) {
    auto shop = std::make_shared<PriceList>(BuiltInPriceList());
    // A changed door width must show up in the limits the page is given.
    shop->door.width = 450;
    const Handler handler(shop);
    const Answer answer = Get(handler, "/v1/price-list");
    ASSERT_EQ(answer.status, 200);
    const QJsonObject list = JsonOf(answer.body);
    EXPECT_EQ(list.value(u"name").toString(), BuiltInPriceList().name);
    const QJsonArray boxes = list.value(u"boxes").toArray();
    // The page gets 17 boxes, each one known by its key to FindBoxByKey.
    EXPECT_EQ(boxes.size(), 17);
    for (const QJsonValue& value : boxes) {
        const QJsonObject box = value.toObject();
        const Box* known = FindBoxByKey(box.value(u"key").toString());
        ASSERT_NE(known, nullptr);
        QStringList choices;
        for (const QJsonValue& c : box.value(u"choices").toArray()) {
            choices << c.toString();
        }
        // The choices of each box must equal, in order, what the built-in list offers for that
        // box's control.
        const auto listed = BuiltInPriceList().Choices(known->control);
        EXPECT_EQ(choices, QStringList(listed.begin(), listed.end()))
            << known->key.toString().toStdString();
        EXPECT_FALSE(box.value(u"label").toString().isEmpty());
    }
    const QJsonObject door = list.value(u"door").toObject();
    const QJsonObject choices = door.value(u"choices").toObject();
    EXPECT_EQ(choices.size(), 12);
    // Layers come in the list's order, not sorted, so the page can show them as the list gives
    // them.
    EXPECT_EQ(choices.value(u"layers").toArray(),
              (QJsonArray{u"双面"_qs, u"4 层"_qs, u"单面"_qs, u"6 层"_qs, u"8 层"_qs}));
    EXPECT_EQ(choices.value(u"material").toArray(), QJsonArray{u"FR-4"_qs});
    // The whole limits object is compared, so a limit added or dropped fails here; width shows 450
    // from the list above rather than the built-in 1000.
    EXPECT_EQ(door.value(u"limits").toObject(), (QJsonObject{{u"length"_qs, 1000},
                                                             {u"width"_qs, 450},
                                                             {u"cnc"_qs, 1000000},
                                                             {u"slot"_qs, 1000000},
                                                             {u"quantity"_qs, 1000000},
                                                             {u"upTo"_qs, 100000},
                                                             {u"quantities"_qs, 100}}));
    // The page and its files, built in.
    for (const char* path : {"/", "/page.js", "/page.css", "/q.css"}) {
        const Answer page = Get(handler, path);
        EXPECT_EQ(page.status, 200) << path;
        EXPECT_GT(page.body.size(), 500u) << path;
    }
    EXPECT_EQ(Get(handler, "/").contentType, "text/html; charset=utf-8");
}

TEST(ServiceAnswers, EveryAnswerNamesTheActiveList) {
    auto list = std::make_shared<PriceList>(BuiltInPriceList());
    // A name with a space, Chinese text and a semicolon, each of which must be percent-encoded in
    // the header.
    list->name = u"2027 春季价目表; 新"_qs;
    list->effective = QDate(2027, 3, 1);
    const Handler named(list);
    const Handler builtIn(BuiltIn());
    // A 404 and a 405 are among the targets, so even a refusal must carry the header.
    for (const auto& [method, target] :
         {std::pair{"GET", "/healthz"}, std::pair{"GET", "/nothing"},
          std::pair{"POST", "/v1/quote"}, std::pair{"GET", "/v1/openapi.json"},
          std::pair{"POST", "/healthz"}}) {
        const Asked asked{.method = method, .target = target, .body = "{}"};
        // The name is UTF-8 percent-encoded (space as %20, the semicolon as %3B), then "; " and
        // the effective date in ISO form; encoding the semicolon keeps the separator unambiguous.
        EXPECT_EQ(HeaderOf(Ask(named, asked), "X-Varnock-Price-List"),
                  "2027%20%E6%98%A5%E5%AD%A3%E4%BB%B7%E7%9B%AE%E8%A1%A8%3B%20%E6%96%B0; 2027-03-01")
            << target;
        // 内置价目表, with no date.
        EXPECT_EQ(HeaderOf(Ask(builtIn, asked), "X-Varnock-Price-List"),
                  "%E5%86%85%E7%BD%AE%E4%BB%B7%E7%9B%AE%E8%A1%A8")
            << target;
    }
}

TEST(ServiceAnswers, MetricsAnswerOnlyThisMachineAndABadKeyIsRefusedAndCounted) {
    service::HandlerSettings settings;
    settings.saveLimit = 3;
    // No book, and a save limit of three an hour per address, which also governs refused keys.
    const Handler handler(BuiltIn(), nullptr, settings);
    // /metrics answers a loopback caller without any key.
    EXPECT_EQ(Ask(handler, {.method = "GET", .target = "/metrics", .loopback = true}).status, 200);
    const Answer outside = Ask(handler, {.method = "GET", .target = "/metrics"});
    EXPECT_EQ(outside.status, 403);
    EXPECT_EQ(ErrorOf(outside).value(u"code").toString(), u"forbidden"_qs);

    // Without a book no key is known: each is refused, and counts against its address.
    const char* const keys[] = {"Bearer nonsense", "Basic dXNlcjpwYXNz", "Bearer ", "bearer x"};
    for (const char* key : keys) {
        const Answer refused = Ask(
            handler,
            {.target = "/v1/quote", .body = "{}", .authorization = key, .address = "198.51.100.7"});
        // The pointers are compared, which works because `key` runs over this same array.
        if (key == keys[3]) {
            // The fourth from one address, past the limit of three an hour.
            EXPECT_EQ(refused.status, 429);
            // Retry-After is in seconds: the hour's window opened a moment ago with the first
            // refusal, so the wait is just under 3600.
            const long wait = std::stol(HeaderOf(refused, "Retry-After"));
            EXPECT_GT(wait, 3500);
            EXPECT_LE(wait, 3600);
        } else {
            EXPECT_EQ(refused.status, 401) << key;
            EXPECT_EQ(HeaderOf(refused, "WWW-Authenticate"), "Bearer");
            EXPECT_EQ(ErrorOf(refused).value(u"code").toString(), u"unauthorized"_qs);
        }
    }
    // Another address is not held back; nor is the same one without a key.
    EXPECT_EQ(Ask(handler, {.target = "/v1/quote",
                            .body = "{}",
                            .authorization = "Bearer x",
                            .address = "198.51.100.8"})
                  .status,
              401);
    // Sending no key at all is not a refused key, so the address held back from keyed requests
    // still gets its anonymous quote.
    EXPECT_EQ(Ask(handler, {.target = "/v1/quote", .body = "{}", .address = "198.51.100.7"}).status,
              200);
}

TEST(ServiceAnswers, LongWorkStopsWhenItsTimeIsUp) {
    const Handler handler(BuiltIn());
    // Already true, so every long route meets the cancellation at its first check.
    const std::atomic<bool> cancelled = true;
    // A minimal Gerber layer inside a zip, enough for /v1/gerber to start its work.
    const std::string zip = MakeZip({{"board.GTL", "%FSLAX46Y46*%\n%MOMM*%\nM02*\n"}});
    struct Case {
        std::string_view route, body, type;
    };
    const Case cases[] = {
        {"/v1/quantities", R"({"quantities":[5,10]})", "application/json"},
        {"/v1/explore", R"({"upTo":100000})", "application/json"},
        {"/v1/explain", R"({"length":"100"})", "application/json"},
        {"/v1/gerber", zip, "application/zip"},
    };
    for (const Case& c : cases) {
        const Answer answer =
            Ask(handler, {.target = c.route, .body = c.body, .type = c.type, .cancel = &cancelled});
        // A cancelled request answers 503 with code "cancelled" and a Retry-After, telling the
        // client to try again later.
        EXPECT_EQ(answer.status, 503) << c.route;
        EXPECT_EQ(ErrorOf(answer).value(u"code").toString(), u"cancelled"_qs);
        EXPECT_FALSE(HeaderOf(answer, "Retry-After").empty());
        // Not cancelled, the same request is answered.
        EXPECT_EQ(Ask(handler, {.target = c.route, .body = c.body, .type = c.type}).status, 200)
            << c.route;
    }
}

TEST(ServiceAnswers, TheOpenApiDescriptionHoldsEveryRouteStatusAndShape) {
    const Handler handler(BuiltIn());
    const Answer answer = Get(handler, "/v1/openapi.json");
    ASSERT_EQ(answer.status, 200);
    const QJsonObject document = JsonOf(answer.body);
    EXPECT_EQ(document.value(u"openapi").toString(), u"3.1.0"_qs);
    EXPECT_FALSE(document.value(u"info").toObject().value(u"title").toString().isEmpty());
    EXPECT_FALSE(document.value(u"info").toObject().value(u"version").toString().isEmpty());
    const QJsonObject paths = document.value(u"paths").toObject();
    const QJsonObject schemas =
        document.value(u"components").toObject().value(u"schemas").toObject();
    ASSERT_FALSE(schemas.isEmpty());
    // Every reference names a schema that is there.
    const std::function<void(const QJsonValue&)> references = [&](const QJsonValue& value) {
        if (value.isObject()) {
            const QJsonObject object = value.toObject();
            if (object.contains(u"$ref")) {
                const QString ref = object.value(u"$ref").toString();
                ASSERT_TRUE(ref.startsWith(u"#/components/schemas/")) << ref.toStdString();
                // mid(21) skips "#/components/schemas/", which is 21 characters long.
                EXPECT_TRUE(schemas.contains(ref.mid(21))) << ref.toStdString();
            }
            for (const QJsonValue& member : object) {
                references(member);
            }
        } else if (value.isArray()) {
            for (const QJsonValue& item : value.toArray()) {
                references(item);
            }
        }
    };
    references(document);
    // Every route is described with each status it answers, and nothing else is.
    int operations = 0;
    // Each route the service declares must have an operation under its path and its lower-cased
    // method, the form OpenAPI uses for method keys.
    for (const service::RouteInfo& route : service::Routes()) {
        const QString path = QString::fromUtf8(route.path.data(), qsizetype(route.path.size()));
        const QJsonObject operation =
            paths.value(path)
                .toObject()
                .value(QString::fromLatin1(route.method.data(), qsizetype(route.method.size()))
                           .toLower())
                .toObject();
        ASSERT_FALSE(operation.isEmpty()) << route.path;
        ++operations;
        const QJsonObject responses = operation.value(u"responses").toObject();
        ASSERT_TRUE(responses.contains(u"200")) << route.path;
        for (auto it = responses.begin(); it != responses.end(); ++it) {
            EXPECT_FALSE(it.value().toObject().value(u"description").toString().isEmpty());
            // Every described response, errors included, must have a description and a content
            // entry.
            EXPECT_FALSE(it.value().toObject().value(u"content").toObject().isEmpty());
        }
        // A requestBody is described exactly when the route declares one.
        EXPECT_EQ(operation.contains(u"requestBody"), !route.requestBody.empty()) << route.path;
        // Routes with a {token} segment must describe it first among their parameters, as a path
        // parameter.
        if (path.contains(u"{token}")) {
            EXPECT_EQ(operation.value(u"parameters").toArray().at(0).toObject().value(u"in"),
                      u"path"_qs);
        }
    }
    // Counting every member of every path item and matching the route count means no operation is
    // described that the service does not have.
    int described = 0;
    for (const QJsonValue& item : paths) {
        described += int(item.toObject().size());
    }
    EXPECT_EQ(described, operations);
    // The statuses a route really answers are among those described.
    struct Case {
        std::string_view method, target, body, type;
    };
    // Real requests that end in 200, a malformed body, a wrong content type, a field out of range,
    // a bad archive and an unknown quotation token.
    const Case cases[] = {
        {"GET", "/healthz", "", ""},
        {"GET", "/metrics", "", ""},
        {"GET", "/v1/price-list", "", ""},
        {"POST", "/v1/quote", "{}", "application/json"},
        {"POST", "/v1/quote", "{", "application/json"},
        {"POST", "/v1/quote", "{}", "text/plain"},
        {"POST", "/v1/explore", R"({"upTo":0})", "application/json"},
        {"POST", "/v1/gerber", "x", "application/zip"},
        {"GET", "/q/AAAAAAAAAAAAAAAAAAAAAA", "", ""},
        {"POST", "/q/AAAAAAAAAAAAAAAAAAAAAA/confirm", "", ""},
    };
    for (const Case& c : cases) {
        // Positional again: method, target, body, type.
        const Answer real = Ask(handler, {c.method, c.target, c.body, c.type});
        std::string_view token;
        const service::RouteInfo* route = nullptr;
        // The route is found by the name the answer reports and the request's method.
        for (const service::RouteInfo& r : service::Routes()) {
            if (r.name == real.route && r.method == c.method) {
                route = &r;
            }
        }
        ASSERT_NE(route, nullptr) << c.target;
        // `statuses` is searched as text for the three digits of the status the route really
        // answered.
        EXPECT_NE(route->statuses.find(std::to_string(real.status)), std::string_view::npos)
            << c.target << " answered " << real.status;
    }
}

TEST(ServiceAnswers, ABoardsArchiveFillsItsFieldsAndABombIsRefused) {
    const Handler handler(BuiltIn());
    // Format 4.6 in millimetres: a coordinate is read as millionths of a millimetre, so X100000000
    // is 100 mm.
    const std::string head = "%FSLAX46Y46*%\n%MOMM*%\n%ADD10C,0.2*%\nD10*\n";
    const std::string zip = MakeZip({
        {"board.gbr", head + "%TF.FileFunction,Profile,NP*%\nX0Y0D02*\nX100000000D01*\n"
                             "Y80000000D01*\nX0D01*\nY0D01*\nM02*\n"},
        {"board.GTL", head + "X10000000Y10000000D03*\nM02*\n"},
        {"board.GBL", head + "X20000000Y10000000D03*\nM02*\n"},
    });
    // The file name comes in the query string, here with Chinese characters.
    const Answer answer = Post(handler, "/v1/gerber?name=主板.zip", zip, "application/zip");
    ASSERT_EQ(answer.status, 200) << answer.body;
    const QJsonObject fields = JsonOf(answer.body).value(u"fields").toObject();
    EXPECT_EQ(fields.value(u"length").toString(), u"100"_qs);
    EXPECT_EQ(fields.value(u"width").toString(), u"80"_qs);
    EXPECT_EQ(fields.value(u"layers").toString(), u"双面"_qs);
    // Without picture=svg the answer has no picture member.
    EXPECT_FALSE(JsonOf(answer.body).contains(u"picture"));

    // Asked for, the picture comes as one more member, and the rest of the answer is the same.
    const Answer drawn =
        Post(handler, "/v1/gerber?name=主板.zip&picture=svg", zip, "application/zip");
    ASSERT_EQ(drawn.status, 200) << drawn.body;
    QJsonObject withPicture = JsonOf(drawn.body);
    // take() removes the picture, so what remains must equal the answer given without it.
    const QJsonObject picture = withPicture.take(u"picture").toObject();
    EXPECT_EQ(withPicture, JsonOf(answer.body));
    const QString svg = picture.value(u"svg").toString();
    EXPECT_TRUE(svg.startsWith(u"<svg") || svg.startsWith(u"<?xml")) << svg.left(80).toStdString();
    // Reading to the end must raise no error, so the SVG is well-formed XML.
    QXmlStreamReader xml(svg);
    while (!xml.atEnd()) {
        xml.readNext();
    }
    EXPECT_FALSE(xml.hasError()) << xml.errorString().toStdString();
    EXPECT_FALSE(picture.value(u"findings").toArray().isEmpty());

    // 300 MB of one byte, deflated to a few hundred kilobytes.
    const std::string bomb = MakeZip({{"bomb.gbr", std::string(300u << 20, 'A')}});
    // The archive must be under the upload limit, so the refusal comes from inflating it and not
    // from its size on the wire.
    ASSERT_LT(bomb.size(), service::kZipLimit);
    const auto started = std::chrono::steady_clock::now();
    const Answer refused = Post(handler, "/v1/gerber", bomb, "application/zip");
    EXPECT_EQ(refused.status, 400) << refused.body;
    // Refused within 5 s, so inflation stops at a limit instead of writing out all 300 MiB.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
}

TEST(ServiceAnswers, ASaveWantsACustomerAndAPhoneOrEmail) {
    TemporaryFolder folder;
    // std::get throws if ReadBookLocation returns its other alternative, which ends the test at
    // once.
    const auto location =
        std::get<book::BookLocation>(book::ReadBookLocation(folder.file(u"book.sqlite"_qs)));
    service::QuotationKeeper keeper(location);
    // An empty problem means the keeper opened its book.
    ASSERT_EQ(keeper.problem(), QString());
    const Handler handler(BuiltIn(), &keeper);
    const std::string board = R"("length":"100","width":"80","quantity":"10")";
    struct Case {
        std::string members;
        std::string_view field, says;
    };
    // A save needs a non-blank customer of at most 200 characters and a phone or an email; a phone
    // must be text, and an email must have the name@domain shape.
    const Case cases[] = {
        {R"("save":true)", "customer", "客户名称"},
        {R"("save":true,"customer":"  ","phone":"1")", "customer", "客户名称"},
        {R"("save":true,"customer":"甲")", "phone", "电话（phone）或电子邮件（email）"},
        {R"("save":true,"customer":"甲","phone":5)", "phone", "电话（phone） 应是文字"},
        {R"("save":true,"customer":"甲","email":"li.example.com")", "email", "名字@域名"},
        {R"("save":true,"customer":")" + std::string(201, 'x') + R"(","phone":"1")", "customer",
         "不能超过 200 个字"},
    };
    for (const Case& c : cases) {
        const Answer answer = Post(handler, "/v1/quote", "{" + board + "," + c.members + "}");
        EXPECT_EQ(answer.status, 400) << c.members;
        EXPECT_EQ(ErrorOf(answer).value(u"field").toString().toStdString(), c.field) << answer.body;
        EXPECT_TRUE(ErrorOf(answer)
                        .value(u"message")
                        .toString()
                        .contains(QString::fromUtf8(c.says.data(), qsizetype(c.says.size()))))
            << answer.body;
    }
}
// A book in a temporary folder with its keeper, and a shop key made in it.
class KeptBook {
public:
    // Members are initialised in declaration order, so the folder exists before the book's path is
    // read and the keeper is built from that location; they are destroyed in reverse, the keeper
    // before the folder.
    KeptBook()
        : m_location(std::get<book::BookLocation>(
              book::ReadBookLocation(m_folder.file(u"book.sqlite"_qs)))),
          m_keeper(m_location) {
        EXPECT_EQ(m_keeper.problem(), QString());
    }
    service::QuotationKeeper& keeper() { return m_keeper; }
    // A new key for `name`, as varnock-book key add gives it.
    std::string AddKey(const QString& name) {
        // Ask runs the lambda on the keeper's book and gives back a variant holding the lambda's
        // result on success.
        auto key = m_keeper.Ask<QString>([&](book::Book& book) { return book.AddKey(name); });
        EXPECT_TRUE(std::holds_alternative<QString>(key));
        // On failure the expectation above records it, and an empty key is returned so the test
        // can go on to fail visibly.
        return std::holds_alternative<QString>(key) ? std::get<QString>(key).toStdString() : "";
    }
    // Looks up a kept quotation by its number; when it is not found, the failure is recorded and
    // an empty KeptQuotation is returned.
    book::KeptQuotation Find(const QString& number) {
        auto found =
            m_keeper.Ask<book::KeptQuotation>([&](book::Book& book) { return book.Find(number); });
        EXPECT_TRUE(std::holds_alternative<book::KeptQuotation>(found)) << number.toStdString();
        return std::holds_alternative<book::KeptQuotation>(found)
                   ? std::get<book::KeptQuotation>(found)
                   : book::KeptQuotation{};
    }

private:
    TemporaryFolder m_folder;
    book::BookLocation m_location;
    service::QuotationKeeper m_keeper;
};

TEST(ServiceAnswers, EveryRouteAnswersThePublicShapeWithoutAKeyAndTheFullOneWithIt) {
    KeptBook kept;
    // The key as a client sends it, after the Bearer scheme.
    const std::string key = "Bearer " + kept.AddKey(u"张三"_qs);
    const Handler handler(BuiltIn(), &kept.keeper());
    const std::string line = R"({"length":"100","width":"80","quantity":"500","id":2.50})";
    const std::string head = "%FSLAX46Y46*%\n%MOMM*%\n%ADD10C,0.2*%\nD10*\n";
    const std::string zip = MakeZip({{"board.GTL", head + "X10000000Y10000000D03*\nM02*\n"}});
    struct Case {
        std::string_view method, target, body, type;
    };
    // An anonymous save: customer and phone given, so it is kept and the answer carries a link.
    const std::string saved = R"({"length":"100","width":"80","quantity":"500","save":true,)"
                              R"("customer":"深圳甲电子","phone":"0755-1"})";
    const Case cases[] = {
        {"POST", "/v1/quote", line, "application/json"},
        {"POST", "/v1/quote", saved, "application/json"},
        {"POST", "/v1/quantities", R"({"length":"100","width":"80","quantities":[500]})",
         "application/json"},
        {"POST", "/v1/explore", R"({"length":"100","width":"80","upTo":50})", "application/json"},
        {"POST", "/v1/explain", R"({"length":"100","width":"80","quantity":"500"})",
         "application/json"},
        {"POST", "/v1/gerber", zip, "application/zip"},
        {"GET", "/v1/price-list", "", ""},
        {"GET", "/v1/openapi.json", "", ""},
        {"GET", "/healthz", "", ""},
        {"GET", "/", "", ""},
    };
    // Links found in the anonymous answers; only the saved quote should give one.
    std::vector<std::string> links;
    for (const Case& c : cases) {
        const Answer open = Ask(handler, {c.method, c.target, c.body, c.type});
        // The fifth positional member of Asked is the authorization header.
        const Answer shop = Ask(handler, {c.method, c.target, c.body, c.type, key});
        EXPECT_EQ(open.status, 200) << c.target << open.body;
        EXPECT_EQ(shop.status, 200) << c.target << shop.body;
        for (const char* member : kShopOnly) {
            // Searched with quotes around the member name, so only the member itself, not a word
            // in a message, fails the check.
            EXPECT_EQ(open.body.find('"' + std::string(member) + '"'), std::string::npos)
                << c.target << ' ' << member;
        }
        const QString link = JsonOf(open.body).value(u"link").toString();
        if (!link.isEmpty()) {
            links.push_back(link.toStdString());
        }
    }
    // Keyed, byte for byte --batch; without a key, --batch --public.
    EXPECT_EQ(Ask(handler, {"POST", "/v1/quote", line, "application/json", key}).body,
              BatchAnswer(line, {}));
    EXPECT_EQ(Ask(handler, {"POST", "/v1/quote", line, "application/json"}).body,
              BatchAnswer(line));
    // The full answer for this board has a total cost of 1840 and a balance of 285.
    EXPECT_NE(BatchAnswer(line, {}).find(R"("totalCost":"1840","balance":"285")"),
              std::string::npos);
    // The link's page, too, shows no cost or margin (1840 and 285 for this board).
    ASSERT_EQ(links.size(), 1u);
    // The page behind the saved quote's link, opened without a key.
    const Answer page = Get(handler, links[0]);
    ASSERT_EQ(page.status, 200) << page.body;
    EXPECT_EQ(page.body.find("1840"), std::string::npos);
    EXPECT_EQ(page.body.find("285"), std::string::npos);
    // 2125 is 1840 + 285, the customer's price, which the page must show while hiding both its
    // parts.
    EXPECT_NE(page.body.find("2125"), std::string::npos);
}

TEST(ServiceAnswers, AnonymousSavesAreDraftsByWebUpToTheLimitAndARetryIsKeptOnce) {
    KeptBook kept;
    auto list = std::make_shared<PriceList>(BuiltInPriceList());
    // Shop name, address and telephone, all of which the printable page must show.
    list->shop = {u"深圳甲电路有限公司"_qs, u"深圳市宝安区一路 1 号"_qs, u"0755-8888 0000"_qs};
    service::HandlerSettings settings;
    // Zero, a negative, trailing text, empty, above 100000 and a fraction are each refused with a
    // message naming the accepted range.
    for (const char* refused : {"0", "-1", "2x", "", "100001", "1.5"}) {
        const auto problem = settings.SetSaveLimit(refused);
        ASSERT_TRUE(problem.has_value()) << refused;
        EXPECT_NE(problem->find("--save-limit 应是 1 到 100000"), std::string::npos) << *problem;
    }
    // Refused values leave the default of 20 in place.
    EXPECT_EQ(settings.saveLimit, 20);
    // A good value returns no message and is taken.
    ASSERT_FALSE(settings.SetSaveLimit("2").has_value());
    EXPECT_EQ(settings.saveLimit, 2);
    const Handler handler(list, &kept.keeper(), settings);
    const std::string body = R"({"length":"100","width":"80","quantity":"10","id":"a","save":true,)"
                             R"("customer":"乙公司","email":"li@example.com"})";
    // One request with an Idempotency-Key; sent twice, it must be kept once.
    const Asked save{.target = "/v1/quote", .body = body, .idempotencyKey = "order-7"};
    const Answer first = Ask(handler, save);
    ASSERT_EQ(first.status, 200) << first.body;
    const Answer retried = Ask(handler, save);
    ASSERT_EQ(retried.status, 200) << retried.body;
    // The retry is answered with the first answer's body, not a new save.
    EXPECT_EQ(retried.body, first.body);  // the same number, validity and link
    // The key sent again with another board is refused. After a restart (a new handler, the
    // same book) that board is kept under a number of its own, whose figures are its own, and
    // the first board's retry still finds the first number.
    std::string other = body;
    // 15 is the length of `"quantity":"10"`, replaced so the same key arrives with another board.
    other.replace(other.find(R"("quantity":"10")"), 15, R"("quantity":"50")");
    const Asked reused{.target = "/v1/quote", .body = other, .idempotencyKey = "order-7"};
    // The same key with a different body is refused with 422 rather than answered with the first
    // board's quote.
    EXPECT_EQ(Ask(handler, reused).status, 422);
    {
        // A new handler over the same book still answers the first retry with the first number, so
        // the key-to-quotation link is kept in the book.
        const Handler restarted(list, &kept.keeper(), settings);
        EXPECT_EQ(JsonOf(Ask(restarted, save).body).value(u"number"),
                  JsonOf(first.body).value(u"number"));
    }
    {
        // This fresh handler takes the other board under the reused key and keeps it as a
        // quotation of its own.
        const Handler restarted(list, &kept.keeper(), settings);
        const Answer another = Ask(restarted, reused);
        ASSERT_EQ(another.status, 200) << another.body;
        const QString anotherNumber = JsonOf(another.body).value(u"number").toString();
        EXPECT_NE(anotherNumber, JsonOf(first.body).value(u"number").toString());
        // The second quotation's figures come from its own board: quantity 50, not the first
        // board's 10.
        EXPECT_EQ(kept.Find(anotherNumber).field(u"quantity"), u"50"_qs);
    }
    const QJsonObject answer = JsonOf(first.body);
    const QString number = answer.value(u"number").toString();
    EXPECT_TRUE(number.startsWith(u"Q")) << first.body;
    // A saved quote is valid for 30 days from today.
    EXPECT_EQ(answer.value(u"validUntil").toString(),
              QDate::currentDate().addDays(30).toString(Qt::ISODate));
    const QString link = answer.value(u"link").toString();
    // The link is /q/ followed by at least 22 URL-safe characters, not the quotation number.
    EXPECT_TRUE(QRegularExpression(u"^/q/[A-Za-z0-9_-]{22,}$"_qs).match(link).hasMatch())
        << link.toStdString();
    // Otherwise the public answer for the board.
    QJsonObject rest = answer;
    // Taking away the three members a save adds leaves exactly the public batch answer for the
    // board.
    for (const char16_t* member : {u"number", u"validUntil", u"link"}) {
        rest.remove(QString::fromUtf16(member));
    }
    EXPECT_EQ(rest,
              JsonOf(BatchAnswer(R"({"length":"100","width":"80","quantity":"10","id":"a"})")));

    const book::KeptQuotation draft = kept.Find(number);
    // An anonymous save is kept as a draft whose clerk is "web".
    EXPECT_EQ(draft.clerk, u"web"_qs);
    EXPECT_EQ(draft.status(), u"草稿"_qs);
    EXPECT_EQ(draft.customer.company, u"乙公司"_qs);
    EXPECT_EQ(draft.customer.email, u"li@example.com"_qs);

    // Past the limit of two an hour from one address: 429, and when to come back. The retry
    // above was not counted, and is still answered as the first time.
    EXPECT_EQ(Ask(handler, {.target = "/v1/quote", .body = body}).status, 200);
    // Even at the limit, a retry of the first save is still answered as the first time.
    EXPECT_EQ(Ask(handler, save).body, first.body);
    const Answer third = Ask(handler, {.target = "/v1/quote", .body = body});
    EXPECT_EQ(third.status, 429) << third.body;
    EXPECT_GT(std::stol(HeaderOf(third, "Retry-After")), 3500);
    // The limit is per address, so another address may still save.
    EXPECT_EQ(Ask(handler, {.target = "/v1/quote", .body = body, .address = "192.0.2.9"}).status,
              200);
    // A quote that is not saved is never held back.
    EXPECT_EQ(Post(handler, "/v1/quote", R"({"length":"100"})").status, 200);

    // The link opens a printable page with the shop, the number, date and validity.
    const std::string target = link.toStdString();
    const Answer page = Get(handler, target);
    ASSERT_EQ(page.status, 200);
    EXPECT_EQ(page.contentType, "text/html; charset=utf-8");
    // The page shows the shop, the number, today's date, the validity date and a form posting back
    // under /q/.
    for (const QString& shown :
         {list->shop.name, list->shop.address, list->shop.telephone, number,
          QDate::currentDate().toString(Qt::ISODate),
          QDate::currentDate().addDays(30).toString(Qt::ISODate), u"action=\"/q/"_qs}) {
        EXPECT_TRUE(QString::fromStdString(page.body).contains(shown)) << shown.toStdString();
    }
    // The number alone opens nothing.
    EXPECT_EQ(Get(handler, "/q/" + number.toStdString()).status, 404);

    // Confirmed through the link: a status change by web, once.
    const Answer confirmed =
        Ask(handler, {.target = target + "/confirm", .body = "{}", .type = "application/json"});
    ASSERT_EQ(confirmed.status, 200) << confirmed.body;
    EXPECT_EQ(confirmed.body, R"({"status":"客户已确认"})");
    // A second confirmation, even with no body or type, is still 200 but adds no second status.
    EXPECT_EQ(Ask(handler, {.target = target + "/confirm", .body = "", .type = ""}).status, 200);
    const book::KeptQuotation after = kept.Find(number);
    ASSERT_EQ(after.statuses.size(), 1);
    EXPECT_EQ(after.statuses[0].status, u"客户已确认"_qs);
    EXPECT_EQ(after.statuses[0].clerk, u"web"_qs);
    // Once confirmed, the page no longer carries the confirmation form.
    EXPECT_EQ(Get(handler, target).body.find("action="), std::string::npos);
}

TEST(ServiceAnswers, AKeyedSaveIsKeptAsItsClerkWithoutAPhone) {
    KeptBook kept;
    const std::string key = "Bearer " + kept.AddKey(u"李四"_qs);
    service::HandlerSettings settings;
    // A limit of one save an hour, which keyed saves must not be held to.
    settings.saveLimit = 1;
    const Handler handler(BuiltIn(), &kept.keeper(), settings);
    const std::string body = R"({"length":"100","width":"80","quantity":"10","save":true,)"
                             R"("customer":"丙公司"})";
    // Three keyed saves without a phone all succeed and are kept under the key's own name.
    for (int i = 0; i < 3; ++i) {  // the shop's own saves are not limited
        const Answer answer =
            Ask(handler, {.target = "/v1/quote", .body = body, .authorization = key});
        ASSERT_EQ(answer.status, 200) << answer.body;
        EXPECT_NE(answer.body.find("\"balance\""), std::string::npos);
        EXPECT_EQ(kept.Find(JsonOf(answer.body).value(u"number").toString()).clerk, u"李四"_qs);
    }
    // A valid key opens /metrics even from a remote address.
    EXPECT_EQ(Ask(handler, {.method = "GET", .target = "/metrics", .authorization = key}).status,
              200);

    // The shop's retried save is answered again only to the shop: the same Idempotency-Key
    // from the same address without the key is another caller, and sees no cost.
    const std::string customerBody = R"({"length":"100","width":"80","quantity":"10",)"
                                     R"("save":true,"customer":"丙公司","phone":"1"})";
    // A keyed save with Idempotency-Key "k-1" gets the full answer.
    const Answer shops = Ask(handler, {.target = "/v1/quote",
                                       .body = customerBody,
                                       .authorization = key,
                                       .idempotencyKey = "k-1"});
    ASSERT_EQ(shops.status, 200) << shops.body;
    EXPECT_NE(shops.body.find("\"balance\""), std::string::npos);
    // The same key and body without authorization count as another caller: a new quotation,
    // answered in the public shape.
    const Answer publics =
        Ask(handler, {.target = "/v1/quote", .body = customerBody, .idempotencyKey = "k-1"});
    ASSERT_EQ(publics.status, 200) << publics.body;
    for (const char* cost : {"costPerCm2", "costPerPcs", "totalCost", "balance"}) {
        EXPECT_EQ(publics.body.find(cost), std::string::npos) << cost << ": " << publics.body;
    }
    EXPECT_NE(JsonOf(publics.body).value(u"number"), JsonOf(shops.body).value(u"number"));
}

// ---- Over real sockets ----------------------------------------------------------------------

// A service on a free loopback port, answered by two threads, stopped with the test.
class LiveService {
public:
    // Port 0 lets the system choose a free port; endpoint() then reports it.
    explicit LiveService(service::ServerLimits limits = {})
        : m_handler(BuiltIn()),
          m_server(m_io, tcp::endpoint(net::ip::make_address("127.0.0.1"), 0), m_handler, limits) {
        // The server is started before the threads run the io_context, so its work is queued when
        // they begin.
        m_server.Start();
        for (int t = 0; t < 2; ++t) {
            // Two threads run the same io_context, so two connections can be served at once.
            m_threads.emplace_back([this] { m_io.run(); });
        }
    }
    ~LiveService() {
        // Stopping the server, then the io_context, makes run() return in both threads so they can
        // be joined; m_io is declared first, so it outlives the server and handler built on it.
        m_server.Stop();
        m_io.stop();
        for (std::thread& t : m_threads) {
            t.join();
        }
    }
    unsigned short port() const { return m_server.endpoint().port(); }
    service::Metrics& metrics() { return m_handler.metrics(); }

private:
    net::io_context m_io;
    Handler m_handler;
    service::Server m_server;
    std::vector<std::thread> m_threads;
};

// A plain client: sends bytes, reads until the server closes or an answer is whole.
class Client {
public:
    // Each client has its own io_context and uses it only for blocking calls.
    explicit Client(unsigned short port) : m_socket(m_io) {
        m_socket.connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), port));
    }
    void Send(std::string_view bytes) {
        boost::system::error_code error;
        // Errors are held in `error` and not thrown, so writing to a connection the server closed
        // does not end the test; Status then reports it.
        net::write(m_socket, net::buffer(bytes.data(), bytes.size()), error);
    }
    // The status of the next answer (0 when the connection closed first), its body in `body`.
    int Status(std::string* body = nullptr, std::chrono::milliseconds wait = 3000ms) {
        // SO_RCVTIMEO takes seconds and microseconds: 3000 ms gives {3, 0}, 1500 ms gives {1,
        // 500000}.
        timeval timeout{long(wait.count() / 1000), long(wait.count() % 1000) * 1000};
        // With the timeout, a blocking read_some fails once `wait` passes without data, which
        // Status reports as 0.
        setsockopt(m_socket.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
        std::string received;
        char chunk[4096];
        for (;;) {
            boost::system::error_code error;
            const size_t n = m_socket.read_some(net::buffer(chunk), error);
            // Bytes read in the same call that reports an error are still kept, so an answer sent
            // just before the server closes is read whole.
            received.append(chunk, n);
            const size_t end = received.find("\r\n\r\n");
            if (end != std::string::npos) {
                // The header name is searched as written, anywhere in what was received; without
                // it the body is taken as empty.
                const size_t length = received.find("Content-Length: ");
                const size_t bodyLength =
                    length == std::string::npos ? 0 : std::stoul(received.substr(length + 16));
                // The answer is whole once the head, its blank line and the announced body have
                // all arrived.
                if (received.size() >= end + 4 + bodyLength) {
                    if (body) {
                        *body = received.substr(end + 4, bodyLength);
                    }
                    m_headers = received.substr(0, end);
                    // The status starts after "HTTP/1.1 ", nine characters in, and is three
                    // digits.
                    return std::stoi(received.substr(9, 3));
                }
            }
            if (error) {
                return 0;
            }
        }
    }
    // Only 0 counts as closed: an answer arriving within `wait` is not a close.
    bool Closed(std::chrono::milliseconds wait) { return Status(nullptr, wait) == 0; }
    const std::string& headers() const { return m_headers; }

private:
    net::io_context m_io;
    tcp::socket m_socket;
    std::string m_headers;
};

std::string QuoteRequest(std::string_view body = R"({"length":"100","width":"80","quantity":"10"})",
                         bool close = false) {
    // Content-Length is the body's size in bytes; `close` adds Connection: close, so the server
    // ends the connection after answering.
    return "POST /v1/quote HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\n"
           "Content-Length: " +
           std::to_string(body.size()) + "\r\n" + (close ? "Connection: close\r\n" : "") + "\r\n" +
           std::string(body);
}

// Reads this process's resident memory in kilobytes from the VmRSS line of /proc/self/status (a
// Linux file); 0 when the line is not found.
long ResidentKilobytes() {
    QFile status(u"/proc/self/status"_qs);
    status.open(QIODevice::ReadOnly);
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:")) {
            // mid(6) skips "VmRSS:"; after trimming, the first word is the number before "kB".
            return line.mid(6).trimmed().split(' ').front().toLong();
        }
    }
    return 0;
}

TEST(ServiceHttp, AnswersCarryTheirTypeNosniffAndAPolicyAndKeepTheConnection) {
    LiveService live;
    Client client(live.port());
    std::string body;
    client.Send(QuoteRequest());
    EXPECT_EQ(client.Status(&body), 200);
    // Over HTTP the body is the same batch answer as the handler gives directly.
    EXPECT_EQ(body, BatchAnswer(R"({"length":"100","width":"80","quantity":"10"})"));
    for (const char* header :
         {"Content-Type: application/json; charset=utf-8", "X-Content-Type-Options: nosniff",
          "Content-Security-Policy: default-src 'self'"}) {
        EXPECT_NE(client.headers().find(header), std::string::npos) << header;
    }
    // The same connection, again.
    client.Send("GET /healthz HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_EQ(client.Status(&body), 200);
    EXPECT_EQ(body, R"({"status":"ok"})");
}

TEST(ServiceHttp, OversizedHeadsAndBodiesAreRefusedWithoutReadingThem) {
    LiveService live;
    {
        Client client(live.port());
        // A head over 9000 bytes long, refused with 431.
        client.Send("GET /healthz HTTP/1.1\r\nHost: x\r\nX-Filler: " + std::string(9000, 'a') +
                    "\r\n\r\n");
        EXPECT_EQ(client.Status(), 431);
    }
    // Each size is one byte over its route's limit: 64 KiB for JSON, 25 MiB for a zip.
    for (const auto& [target, type, size] :
         {std::tuple{"/v1/quote", "application/json", size_t(64 * 1024 + 1)},
          std::tuple{"/v1/gerber", "application/zip", size_t(25 * 1024 * 1024 + 1)}}) {
        // Only the head is sent: the refusal comes from the announced length, at once.
        Client client(live.port());
        client.Send(std::string("POST ") + target + " HTTP/1.1\r\nHost: x\r\nContent-Type: " +
                    type + "\r\nContent-Length: " + std::to_string(size) + "\r\n\r\n");
        const auto started = std::chrono::steady_clock::now();
        std::string body;
        EXPECT_EQ(client.Status(&body, 2000ms), 413) << target;
        // Within a second, so the refusal is made from the announced length and no body is
        // awaited.
        EXPECT_LT(std::chrono::steady_clock::now() - started, 1s);
        EXPECT_NE(body.find("error"), std::string::npos);
    }
    {
        // A chunked body is refused as soon as it passes the limit.
        Client client(live.port());
        client.Send(
            "POST /v1/quote HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\n"
            "Transfer-Encoding: chunked\r\n\r\n");
        // A chunk of 0x8000, 32768, spaces; two make exactly 65536 bytes, the third passes the 64
        // KiB limit.
        std::string chunk = "8000\r\n" + std::string(0x8000, ' ') + "\r\n";
        for (int i = 0; i < 3; ++i) {
            client.Send(chunk);
        }
        EXPECT_EQ(client.Status(), 413);
    }
    {
        Client client(live.port());
        // A line that is not an HTTP request line gets 400.
        client.Send("THIS IS NOT HTTP\r\n\r\n");
        EXPECT_EQ(client.Status(), 400);
    }
}

TEST(ServiceHttp, ASlowRequestGets408AndAnIdleConnectionCloses) {
    service::ServerLimits limits;
    // Short limits keep the test quick: 400 ms for a whole request, 600 ms for an idle kept
    // connection.
    limits.requestDeadline = 400ms;
    limits.idleKeepAlive = 600ms;
    LiveService live(limits);
    {
        Client client(live.port());
        const std::string request = QuoteRequest();
        // Only the first 40 bytes are sent, so the request never completes.
        client.Send(request.substr(0, 40));  // and the rest never comes
        const auto started = std::chrono::steady_clock::now();
        EXPECT_EQ(client.Status(nullptr, 3000ms), 408);
        // The 408 comes soon after the 400 ms deadline, well before the client's 3 s wait ends.
        EXPECT_LT(std::chrono::steady_clock::now() - started, 1500ms);
    }
    {
        // A slow upload: a byte every 100 ms runs into the same deadline.
        Client client(live.port());
        const std::string request = QuoteRequest();
        // Eight bytes, 100 ms apart, take 800 ms: each byte arrives in time, but the deadline
        // covers the whole request, not the gap between bytes.
        for (size_t i = 0; i < 8; ++i) {
            client.Send(request.substr(i, 1));
            std::this_thread::sleep_for(100ms);
        }
        EXPECT_EQ(client.Status(nullptr, 3000ms), 408);
    }
    {
        Client client(live.port());
        client.Send(QuoteRequest());
        EXPECT_EQ(client.Status(), 200);
        // After the answer nothing more is sent; the service closes the connection once the 600 ms
        // idle time passes.
        EXPECT_TRUE(client.Closed(3000ms));  // after the keep-alive time, by the service
    }
    // The two 408s above are counted as too_slow; the idle close is not.
    EXPECT_NE(live.metrics().Text().find("varnock_refusals_total{reason=\"too_slow\"} 2"),
              std::string::npos)
        << live.metrics().Text();
}

TEST(ServiceHttp, TheConnectionOverTheCapGets503AtOnce) {
    service::ServerLimits limits;
    limits.maxConnections = 4;
    LiveService live(limits);
    std::vector<std::unique_ptr<Client>> held;
    // Four connections that send nothing fill the cap of four.
    for (int i = 0; i < 4; ++i) {
        held.push_back(std::make_unique<Client>(live.port()));
    }
    // Gives the server time to accept all four before the fifth arrives.
    std::this_thread::sleep_for(200ms);
    Client over(live.port());
    std::string body;
    // The fifth is refused without sending a request, with 503 and a message about too many
    // connections.
    EXPECT_EQ(over.Status(&body, 2000ms), 503);
    EXPECT_NE(body.find("连接过多"), std::string::npos);
    // One leaves; the next one is served.
    held.pop_back();
    std::this_thread::sleep_for(200ms);
    Client next(live.port());
    next.Send(QuoteRequest());
    EXPECT_EQ(next.Status(), 200);
}

TEST(ServiceHttp, AClientGetsItsQuotesWithinASecondDuringASlowLoris) {
    service::ServerLimits limits;
    // Long enough that no dripping connection reaches its deadline while the test runs.
    limits.requestDeadline = 10s;
    // All 300 come from one address: its share is raised so that every one of them is held.
    limits.ledger.connections = 400;
    LiveService live(limits);
    const long before = ResidentKilobytes();
    // 300 connections, each sending a request a byte at a time, a byte a second.
    std::vector<std::unique_ptr<Client>> loris;
    for (int i = 0; i < 300; ++i) {
        loris.push_back(std::make_unique<Client>(live.port()));
    }
    const std::string slow = QuoteRequest();
    std::atomic<bool> done = false;
    // Sends each of the 300 connections one more byte, then waits a second in 100 ms steps so that
    // `done` is noticed quickly.
    std::thread dripping([&] {
        for (size_t b = 0; b < slow.size() && !done; ++b) {
            for (auto& client : loris) {
                client->Send(slow.substr(b, 1));
            }
            for (int i = 0; i < 10 && !done; ++i) {
                std::this_thread::sleep_for(100ms);
            }
        }
    });
    // Five fresh clients, each of which must get its 200 within a second while the 300 stay held.
    for (int i = 0; i < 5; ++i) {
        Client client(live.port());
        const auto started = std::chrono::steady_clock::now();
        client.Send(QuoteRequest());
        EXPECT_EQ(client.Status(nullptr, 1000ms), 200);
        EXPECT_LT(std::chrono::steady_clock::now() - started, 1s);
        std::this_thread::sleep_for(300ms);
    }
    // At least 300 open connections show the slow ones are still held, not dropped.
    EXPECT_GE(live.metrics().open(), 300);
    // Memory stays bounded: 300 held connections cost little.
    EXPECT_LT(ResidentKilobytes() - before, 64 * 1024);
    // The dripping thread is stopped and joined before the clients it writes to are destroyed.
    done = true;
    dripping.join();
}

// A list the window and varnock-quote refuse is refused before the service listens: no page is
// priced under it.
TEST(ServiceHttp, AListTheWindowRefusesIsRefusedAtStart) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(u"shop.toml"_qs);
    std::string text = PriceListText(BuiltInPriceList());
    // "films = 5 " is 10 characters; it becomes "films = 5.5 ", a film count that is not an
    // integer.
    const size_t films = text.find("films = 5 ");
    ASSERT_NE(films, std::string::npos);
    text.replace(films, 10, "films = 5.5 ");
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    ASSERT_EQ(file.write(text.data(), qint64(text.size())), qint64(text.size()));
    file.close();
    QProcess serve;
    serve.start(QStringLiteral(VARNOCK_SERVE_TOOL),
                {u"--listen"_qs, u"127.0.0.1:0"_qs, u"--price-list"_qs, path});
    // The service must exit on its own instead of starting to listen.
    ASSERT_TRUE(serve.waitForFinished(10000));
    // Exit code 2, the message on stderr naming the list's path, the layer and the wrong value,
    // and nothing on stdout.
    EXPECT_EQ(serve.exitCode(), 2);
    EXPECT_EQ(QString::fromUtf8(serve.readAllStandardError()),
              Concat(u"varnock-serve: 价目表 ", path,
                     u"：板层“双面”的菲林张数应是 0 到 100 的整数（现为 5.5）\n"));
    EXPECT_TRUE(serve.readAllStandardOutput().isEmpty());
}

TEST(ServiceHttp, SigtermLetsARequestInProgressFinishAndExitsZero) {
    QProcess serve;
    // Channels are merged so the "listening on" line is found whichever stream it is written to.
    serve.setProcessChannelMode(QProcess::MergedChannels);
    serve.start(QStringLiteral(VARNOCK_SERVE_TOOL), {u"--listen"_qs, u"127.0.0.1:0"_qs});
    ASSERT_TRUE(serve.waitForStarted());
    QString said;
    // Reads output until the service says it is listening, or 5 s pass without output.
    while (!said.contains(u"listening on") && serve.waitForReadyRead(5000)) {
        said += QString::fromUtf8(serve.readAll());
    }
    // The chosen port follows a colon and precedes a slash in the announcement.
    const auto match = QRegularExpression(u":(\\d+)/"_qs).match(said);
    ASSERT_TRUE(match.hasMatch()) << said.toStdString();
    const auto port = static_cast<unsigned short>(match.captured(1).toInt());

    Client inProgress(port);
    // Connection: close, so the service ends this connection once it has answered.
    const std::string request =
        QuoteRequest(R"({"length":"100","width":"80","quantity":"10"})", true);
    // All but the last five bytes of the body, so the request is in progress when the signal
    // comes.
    inProgress.Send(request.substr(0, request.size() - 5));  // the body's end still to come
    // A second connection that never sends anything.
    Client idle(port);
    // Gives the service time to accept both connections before the signal.
    std::this_thread::sleep_for(200ms);
    ::kill(pid_t(serve.processId()), SIGTERM);
    std::this_thread::sleep_for(300ms);
    // The rest of the body arrives after SIGTERM; the service must still read it and answer 200.
    inProgress.Send(request.substr(request.size() - 5));
    EXPECT_EQ(inProgress.Status(), 200);
    // The idle connection, with no request under way, is closed.
    EXPECT_TRUE(idle.Closed(3000ms));
    ASSERT_TRUE(serve.waitForFinished(6000));
    EXPECT_EQ(serve.exitStatus(), QProcess::NormalExit);
    // Once the request in progress is answered, the process exits normally with code 0.
    EXPECT_EQ(serve.exitCode(), 0);
}

}  // namespace
}  // namespace varnock
