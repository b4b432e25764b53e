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
#include <boost/asio.hpp>
#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "book/book.h"
#include "pricing/boxes.h"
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

std::shared_ptr<const PriceList> BuiltIn() {
    return {std::shared_ptr<void>(), &BuiltInPriceList()};
}

// What varnock-quote --batch answers for one line, without its line feed.
std::string BatchAnswer(const std::string& line) {
    QByteArray input = QByteArray::fromStdString(line) + '\n', output, errors;
    QBuffer in(&input), out(&output), err(&errors);
    in.open(QIODevice::ReadOnly);
    out.open(QIODevice::WriteOnly);
    err.open(QIODevice::WriteOnly);
    quoting::RunBatch(in, out, err, BuiltInPriceList(), 1);
    return output.chopped(1).toStdString();
}

Answer Post(const Handler& handler, std::string_view target, std::string_view body,
            std::string_view type = "application/json") {
    return handler.Handle({"POST", target, type, body});
}

TEST(ServiceAnswers, AQuoteIsWhatTheBatchAnswersForItsLine) {
    const Handler handler(BuiltIn());
    struct Case {
        std::string body;
        int status;
    };
    const Case cases[] = {
        {R"({"length":"100","width":"80","quantity":"10","id":7})", 200},
        {R"({"layers":"4 层","length":120,"width":60,"quantity":50,"orderType":"直接批量"})", 200},
        {R"({"length":"0","id":"a"})", 200},  // stops: the answer says why
        {R"({"length":"100","width":"80","quantity":"10","colour":"red"})", 400},
        {R"({"length":)", 400},
        {R"([1,2])", 400},
        {"{\"length\":\"1\u0001\"}", 400},  // a raw control character
    };
    for (const Case& c : cases) {
        const Answer answer = Post(handler, "/v1/quote", c.body);
        EXPECT_EQ(answer.status, c.status) << c.body;
        EXPECT_EQ(answer.body, BatchAnswer(c.body)) << c.body;
    }
    // Line breaks between tokens, as a client's pretty printer writes them, change nothing.
    const Answer pretty =
        Post(handler, "/v1/quote", "{\n  \"length\": \"100\",\r\n  \"width\": \"80\"\n}\n");
    EXPECT_EQ(pretty.body, BatchAnswer(R"({ "length": "100", "width": "80"})"));
    // One inside a string is not JSON.
    EXPECT_EQ(Post(handler, "/v1/quote", "{\"fileName\":\"a\nb\"}").status, 400);
}

TEST(ServiceAnswers, WhatIfRoutesGiveTheCommandLinesJson) {
    const Handler handler(BuiltIn());
    const auto tool = [](const QStringList& arguments) {
        return RunTool(arguments).out.trimmed().toStdString();
    };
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

TEST(ServiceAnswers, ErrorsComeAsJsonWithTheirStatus) {
    const Handler handler(BuiltIn());
    struct Case {
        std::string_view method, target, type, body;
        int status;
        std::string_view says;
    };
    const Case cases[] = {
        {"GET", "/nothing", "", "", 404, "no such page"},
        {"GET", "/../etc/passwd", "", "", 404, "no such page"},
        {"GET", "/v1/quote", "", "", 405, "POST only"},
        {"DELETE", "/healthz", "", "", 405, "GET only"},
        {"POST", "/v1/quote", "text/plain", "{}", 415, "application/json"},
        {"POST", "/v1/gerber", "application/json", "{}", 415, "application/zip"},
        {"POST", "/v1/explain", "application/json", "nonsense", 400, "not JSON"},
        {"POST", "/v1/quantities", "application/json", R"({"quantities":[0]})", 400,
         "whole numbers"},
        {"POST", "/v1/quantities", "application/json", R"({"quantities":"5"})", 400,
         "whole numbers"},
        {"POST", "/v1/explore", "application/json", R"({"upTo":100001})", 400, "100000"},
        {"POST", "/v1/quote", "application/json", R"({"save":true})", 400, "--book"},
        {"POST", "/v1/gerber", "application/zip", "not a zip", 400, "zip"},
    };
    for (const Case& c : cases) {
        const Answer answer = handler.Handle({c.method, c.target, c.type, c.body});
        EXPECT_EQ(answer.status, c.status) << c.method << ' ' << c.target;
        const QJsonObject body =
            QJsonDocument::fromJson(QByteArray::fromStdString(answer.body)).object();
        const QJsonObject error = body.value(u"error").toObject();
        EXPECT_FALSE(error.value(u"code").toString().isEmpty()) << answer.body;
        EXPECT_TRUE(error.value(u"message").toString().contains(
            QString::fromUtf8(c.says.data(), qsizetype(c.says.size()))))
            << c.target << ": " << answer.body;
        EXPECT_EQ(answer.contentType, "application/json; charset=utf-8");
    }
    EXPECT_EQ(handler.Handle({"GET", "/v1/quote", "", ""}).allow, "POST");
    // Content types are read as types, whatever their parameters and case.
    EXPECT_EQ(Post(handler, "/v1/quote", "{}", "Application/JSON; charset=UTF-8").status, 200);
}

TEST(ServiceAnswers, DeeplyNestedJsonIsRefusedOnEveryRoute) {
    const Handler handler(BuiltIn());
    const std::string arrays = std::string(100000, '[') + std::string(100000, ']');
    std::string objects;
    for (int i = 0; i < 20000; ++i) {
        objects += "{\"a\":";
    }
    objects += "1" + std::string(20000, '}');
    const std::string inField = R"({"length":)" + arrays + "}";
    const std::string* bodies[] = {&arrays, &objects, &inField};
    for (const std::string* body : bodies) {
        for (const char* route : {"/v1/quote", "/v1/quantities", "/v1/explore", "/v1/explain"}) {
            const Answer answer = Post(handler, route, *body);
            EXPECT_EQ(answer.status, 400) << route;
            EXPECT_FALSE(QJsonDocument::fromJson(QByteArray::fromStdString(answer.body)).isNull())
                << route;
        }
    }
}

TEST(ServiceAnswers, ThePriceListGivesThePageItsBoxes) {
    const Handler handler(BuiltIn());
    const Answer answer = handler.Handle({"GET", "/v1/price-list", "", ""});
    ASSERT_EQ(answer.status, 200);
    const QJsonObject list =
        QJsonDocument::fromJson(QByteArray::fromStdString(answer.body)).object();
    EXPECT_EQ(list.value(u"name").toString(), BuiltInPriceList().name);
    const QJsonArray boxes = list.value(u"boxes").toArray();
    EXPECT_EQ(boxes.size(), 17);
    for (const QJsonValue& value : boxes) {
        const QJsonObject box = value.toObject();
        const Box* known = FindBoxByKey(box.value(u"key").toString());
        ASSERT_NE(known, nullptr);
        QStringList choices;
        for (const QJsonValue& c : box.value(u"choices").toArray()) {
            choices << c.toString();
        }
        const auto listed = BuiltInPriceList().Choices(known->control);
        EXPECT_EQ(choices, QStringList(listed.begin(), listed.end()))
            << known->key.toString().toStdString();
        EXPECT_FALSE(box.value(u"label").toString().isEmpty());
    }
    // The page and its files, built in.
    for (const char* path : {"/", "/page.js", "/page.css"}) {
        const Answer page = handler.Handle({"GET", path, "", ""});
        EXPECT_EQ(page.status, 200) << path;
        EXPECT_GT(page.body.size(), 500u) << path;
    }
    EXPECT_EQ(handler.Handle({"GET", "/", "", ""}).contentType, "text/html; charset=utf-8");
}

TEST(ServiceAnswers, ABoardsArchiveFillsItsFieldsAndABombIsRefused) {
    const Handler handler(BuiltIn());
    const std::string head = "%FSLAX46Y46*%\n%MOMM*%\n%ADD10C,0.2*%\nD10*\n";
    const std::string zip = MakeZip({
        {"board.gbr", head + "%TF.FileFunction,Profile,NP*%\nX0Y0D02*\nX100000000D01*\n"
                             "Y80000000D01*\nX0D01*\nY0D01*\nM02*\n"},
        {"board.GTL", head + "X10000000Y10000000D03*\nM02*\n"},
        {"board.GBL", head + "X20000000Y10000000D03*\nM02*\n"},
    });
    const Answer answer = Post(handler, "/v1/gerber?name=主板.zip", zip, "application/zip");
    ASSERT_EQ(answer.status, 200) << answer.body;
    const QJsonObject fields = QJsonDocument::fromJson(QByteArray::fromStdString(answer.body))
                                   .object()
                                   .value(u"fields")
                                   .toObject();
    EXPECT_EQ(fields.value(u"length").toString(), u"100"_qs);
    EXPECT_EQ(fields.value(u"width").toString(), u"80"_qs);
    EXPECT_EQ(fields.value(u"layers").toString(), u"双面"_qs);

    // 300 MB of one byte, deflated to a few hundred kilobytes.
    const std::string bomb = MakeZip({{"bomb.gbr", std::string(300u << 20, 'A')}});
    ASSERT_LT(bomb.size(), service::kZipLimit);
    const auto started = std::chrono::steady_clock::now();
    const Answer refused = Post(handler, "/v1/gerber", bomb, "application/zip");
    EXPECT_EQ(refused.status, 400) << refused.body;
    EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
}

TEST(ServiceAnswers, AQuotationAskedToBeSavedIsKeptWithItsCustomer) {
    TemporaryFolder folder;
    const auto location =
        std::get<book::BookLocation>(book::ReadBookLocation(folder.file(u"book.sqlite"_qs)));
    service::QuotationKeeper keeper(location);
    ASSERT_EQ(keeper.problem(), QString());
    const Handler handler(BuiltIn(), &keeper);
    const std::string board = R"("length":"100","width":"80","quantity":"10","id":3)";
    const Answer kept =
        Post(handler, "/v1/quote",
             "{" + board + R"(,"save":true,"customer":"深圳甲电子","phone":"0755-1"})");
    ASSERT_EQ(kept.status, 200) << kept.body;
    const QJsonObject answer =
        QJsonDocument::fromJson(QByteArray::fromStdString(kept.body)).object();
    const QString number = answer.value(u"number").toString();
    EXPECT_TRUE(number.startsWith(u"Q")) << kept.body;
    EXPECT_EQ(answer.value(u"validUntil").toString(),
              QDate::currentDate().addDays(30).toString(Qt::ISODate));
    // Otherwise the batch's answer for the board.
    QJsonObject rest = answer;
    rest.remove(u"number"_qs);
    rest.remove(u"validUntil"_qs);
    EXPECT_EQ(rest,
              QJsonDocument::fromJson(QByteArray::fromStdString(BatchAnswer("{" + board + "}")))
                  .object());

    // Not asked, not kept; asked without a customer, refused.
    EXPECT_FALSE(QJsonDocument::fromJson(
                     QByteArray::fromStdString(
                         Post(handler, "/v1/quote", "{" + board + R"(,"save":false})").body))
                     .object()
                     .contains(u"number"));
    EXPECT_EQ(Post(handler, "/v1/quote", "{" + board + R"(,"save":true})").status, 400);

    auto opened = book::Book::Open(location);
    ASSERT_TRUE(std::holds_alternative<std::unique_ptr<book::Book>>(opened));
    auto found = std::get<std::unique_ptr<book::Book>>(opened)->Find(number);
    ASSERT_TRUE(std::holds_alternative<book::KeptQuotation>(found));
    EXPECT_EQ(std::get<book::KeptQuotation>(found).customer.company, u"深圳甲电子"_qs);
    EXPECT_EQ(std::get<book::KeptQuotation>(found).customer.phone, u"0755-1"_qs);
}

// ---- Over real sockets ----------------------------------------------------------------------

// A service on a free loopback port, answered by two threads, stopped with the test.
class LiveService {
public:
    explicit LiveService(service::ServerLimits limits = {})
        : m_handler(BuiltIn()),
          m_server(m_io, tcp::endpoint(net::ip::make_address("127.0.0.1"), 0), m_handler, limits) {
        m_server.Start();
        for (int t = 0; t < 2; ++t) {
            m_threads.emplace_back([this] { m_io.run(); });
        }
    }
    ~LiveService() {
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
    explicit Client(unsigned short port) : m_socket(m_io) {
        m_socket.connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), port));
    }
    void Send(std::string_view bytes) {
        boost::system::error_code error;
        net::write(m_socket, net::buffer(bytes.data(), bytes.size()), error);
    }
    // The status of the next answer (0 when the connection closed first), its body in `body`.
    int Status(std::string* body = nullptr, std::chrono::milliseconds wait = 3000ms) {
        timeval timeout{long(wait.count() / 1000), long(wait.count() % 1000) * 1000};
        setsockopt(m_socket.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
        std::string received;
        char chunk[4096];
        for (;;) {
            boost::system::error_code error;
            const size_t n = m_socket.read_some(net::buffer(chunk), error);
            received.append(chunk, n);
            const size_t end = received.find("\r\n\r\n");
            if (end != std::string::npos) {
                const size_t length = received.find("Content-Length: ");
                const size_t bodyLength =
                    length == std::string::npos ? 0 : std::stoul(received.substr(length + 16));
                if (received.size() >= end + 4 + bodyLength) {
                    if (body) {
                        *body = received.substr(end + 4, bodyLength);
                    }
                    m_headers = received.substr(0, end);
                    return std::stoi(received.substr(9, 3));
                }
            }
            if (error) {
                return 0;
            }
        }
    }
    bool Closed(std::chrono::milliseconds wait) { return Status(nullptr, wait) == 0; }
    const std::string& headers() const { return m_headers; }

private:
    net::io_context m_io;
    tcp::socket m_socket;
    std::string m_headers;
};

std::string QuoteRequest(std::string_view body = R"({"length":"100","width":"80","quantity":"10"})",
                         bool close = false) {
    return "POST /v1/quote HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\n"
           "Content-Length: " +
           std::to_string(body.size()) + "\r\n" + (close ? "Connection: close\r\n" : "") + "\r\n" +
           std::string(body);
}

long ResidentKilobytes() {
    QFile status(u"/proc/self/status"_qs);
    status.open(QIODevice::ReadOnly);
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:")) {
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
        client.Send("GET /healthz HTTP/1.1\r\nHost: x\r\nX-Filler: " + std::string(9000, 'a') +
                    "\r\n\r\n");
        EXPECT_EQ(client.Status(), 431);
    }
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
        EXPECT_LT(std::chrono::steady_clock::now() - started, 1s);
        EXPECT_NE(body.find("error"), std::string::npos);
    }
    {
        // A chunked body is refused as soon as it passes the limit.
        Client client(live.port());
        client.Send(
            "POST /v1/quote HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\n"
            "Transfer-Encoding: chunked\r\n\r\n");
        std::string chunk = "8000\r\n" + std::string(0x8000, ' ') + "\r\n";
        for (int i = 0; i < 3; ++i) {
            client.Send(chunk);
        }
        EXPECT_EQ(client.Status(), 413);
    }
    {
        Client client(live.port());
        client.Send("THIS IS NOT HTTP\r\n\r\n");
        EXPECT_EQ(client.Status(), 400);
    }
}

TEST(ServiceHttp, ASlowRequestGets408AndAnIdleConnectionCloses) {
    service::ServerLimits limits;
    limits.requestDeadline = 400ms;
    limits.idleKeepAlive = 600ms;
    LiveService live(limits);
    {
        Client client(live.port());
        const std::string request = QuoteRequest();
        client.Send(request.substr(0, 40));  // and the rest never comes
        const auto started = std::chrono::steady_clock::now();
        EXPECT_EQ(client.Status(nullptr, 3000ms), 408);
        EXPECT_LT(std::chrono::steady_clock::now() - started, 1500ms);
    }
    {
        // A slow upload: a byte every 100 ms runs into the same deadline.
        Client client(live.port());
        const std::string request = QuoteRequest();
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
        EXPECT_TRUE(client.Closed(3000ms));  // after the keep-alive time, by the service
    }
    EXPECT_NE(live.metrics().Text().find("varnock_refusals_total{reason=\"too_slow\"} 2"),
              std::string::npos)
        << live.metrics().Text();
}

TEST(ServiceHttp, TheConnectionOverTheCapGets503AtOnce) {
    service::ServerLimits limits;
    limits.maxConnections = 4;
    LiveService live(limits);
    std::vector<std::unique_ptr<Client>> held;
    for (int i = 0; i < 4; ++i) {
        held.push_back(std::make_unique<Client>(live.port()));
    }
    std::this_thread::sleep_for(200ms);
    Client over(live.port());
    std::string body;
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
    for (int i = 0; i < 5; ++i) {
        Client client(live.port());
        const auto started = std::chrono::steady_clock::now();
        client.Send(QuoteRequest());
        EXPECT_EQ(client.Status(nullptr, 1000ms), 200);
        EXPECT_LT(std::chrono::steady_clock::now() - started, 1s);
        std::this_thread::sleep_for(300ms);
    }
    EXPECT_GE(live.metrics().open(), 300);
    // Memory stays bounded: 300 held connections cost little.
    EXPECT_LT(ResidentKilobytes() - before, 64 * 1024);
    done = true;
    dripping.join();
}

TEST(ServiceHttp, SigtermLetsARequestInProgressFinishAndExitsZero) {
    QProcess serve;
    serve.setProcessChannelMode(QProcess::MergedChannels);
    serve.start(QStringLiteral(VARNOCK_SERVE_TOOL), {u"--listen"_qs, u"127.0.0.1:0"_qs});
    ASSERT_TRUE(serve.waitForStarted());
    QString said;
    while (!said.contains(u"listening on") && serve.waitForReadyRead(5000)) {
        said += QString::fromUtf8(serve.readAll());
    }
    const auto match = QRegularExpression(u":(\\d+)/"_qs).match(said);
    ASSERT_TRUE(match.hasMatch()) << said.toStdString();
    const auto port = static_cast<unsigned short>(match.captured(1).toInt());

    Client inProgress(port);
    const std::string request =
        QuoteRequest(R"({"length":"100","width":"80","quantity":"10"})", true);
    inProgress.Send(request.substr(0, request.size() - 5));  // the body's end still to come
    Client idle(port);
    std::this_thread::sleep_for(200ms);
    ::kill(pid_t(serve.processId()), SIGTERM);
    std::this_thread::sleep_for(300ms);
    inProgress.Send(request.substr(request.size() - 5));
    EXPECT_EQ(inProgress.Status(), 200);
    EXPECT_TRUE(idle.Closed(3000ms));
    ASSERT_TRUE(serve.waitForFinished(6000));
    EXPECT_EQ(serve.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(serve.exitCode(), 0);
}

}  // namespace
}  // namespace varnock
