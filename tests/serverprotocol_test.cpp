// varnock-serve's HTTP over real sockets, row by row: transfer codings, HEAD, Host, 100
// Continue, chunk extensions, request ids, bodies at their limits, who the client is behind a
// proxy, the stop, and accept errors.

#include <sys/resource.h>

#include <QJsonDocument>
#include <QJsonObject>
#include <random>
#include <set>

#include "servicesupport.h"
#include "testsupport.h"

namespace varnock {
namespace {

using namespace varnock::testing;

const std::string kBoard = R"({"length":"100","width":"80","quantity":"10"})";

// A board of 100 × 80 mm with copper on both sides, and `padding` bytes of text that do not
// compress, kept as they are, to bring the archive to the size a test needs.
std::string BoardZip(size_t padding) {
    const std::string head = "%FSLAX46Y46*%\n%MOMM*%\n%ADD10C,0.2*%\nD10*\n";
    std::mt19937 random(7);
    std::string notes(padding, ' ');
    for (char& c : notes) {
        c = char('a' + random() % 26);
    }
    return MakeZip({
        {"board.gbr", head + "%TF.FileFunction,Profile,NP*%\nX0Y0D02*\nX100000000D01*\n"
                             "Y80000000D01*\nX0D01*\nY0D01*\nM02*\n"},
        {"board.GTL", head + "X10000000Y10000000D03*\nM02*\n"},
        {"board.GBL", head + "X20000000Y10000000D03*\nM02*\n"},
        {"readme.txt", notes, false, true},
    });
}

std::string GerberHead(size_t length, std::string_view extra = {}) {
    return "POST /v1/gerber HTTP/1.1\r\nHost: x\r\nContent-Type: application/zip\r\n"
           "Content-Length: " +
           std::to_string(length) + "\r\n" + std::string(extra) + "\r\n";
}

TEST(ServiceProtocol, TransferCodingsOtherThanChunkedAreRefusedAndTheConnectionClosed) {
    LiveService live;
    // The body is a whole second request: read as one, it would be answered 200.
    const std::string smuggled = "GET /healthz HTTP/1.1\r\nHost: x\r\n\r\n";
    const std::string chunkedBody = "2d\r\n" + kBoard + "\r\n0\r\n\r\n";
    struct Case {
        std::string fields;
        std::string body;
        int status;
        bool closed;
    };
    const Case cases[] = {
        {"Transfer-Encoding: xchunked\r\n", smuggled, 501, true},
        {"Transfer-Encoding: chunked, identity\r\n", smuggled, 501, true},
        {"Transfer-Encoding: gzip, chunked\r\n", chunkedBody, 501, true},
        {"Transfer-Encoding: identity\r\n", smuggled, 501, true},
        {"Transfer-Encoding: gzip\r\nTransfer-Encoding: chunked\r\n", chunkedBody, 501, true},
        // Twice chunked, or chunked beside a length: the parser's own refusal.
        {"Transfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n", chunkedBody, 400, true},
        {"Transfer-Encoding: chunked\r\nContent-Length: 5\r\n", chunkedBody, 400, true},
        // The one coding taken, in any case.
        {"Transfer-Encoding: chunked\r\n", chunkedBody, 200, false},
        {"Transfer-Encoding: Chunked\r\n", chunkedBody, 200, false},
    };
    RawClient plain(live.port());
    plain.Send(QuoteRequest(kBoard));
    const std::string quoted = plain.Read().body;
    ASSERT_NE(quoted.find("\"quantity\":\"10\""), std::string::npos) << quoted;
    for (const Case& c : cases) {
        RawClient client(live.port());
        client.Send("POST /v1/quote HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\n" +
                    c.fields + "\r\n" + c.body);
        const Reply reply = client.Read();
        EXPECT_EQ(reply.status, c.status) << c.fields;
        if (c.status == 200) {
            EXPECT_EQ(reply.body, quoted) << c.fields;
        }
        EXPECT_EQ(client.Closed(c.closed ? 2000ms : 300ms), c.closed) << c.fields;
        EXPECT_EQ(client.pending(), "") << c.fields << ": something more was answered";
    }
}

TEST(ServiceProtocol, HeadAnswersEveryGetRouteWithoutABody) {
    LiveService live;
    RawClient client(live.port());
    for (const char* path : {"/", "/page.js", "/page.css", "/healthz", "/v1/price-list"}) {
        client.Send(std::string("GET ") + path + " HTTP/1.1\r\nHost: x\r\n\r\n");
        const Reply get = client.Read();
        ASSERT_EQ(get.status, 200) << path;
        ASSERT_FALSE(get.body.empty()) << path;
        // HEAD, then at once another request on the same connection: a body sent after the
        // head would be read as the next answer's start.
        client.Send(std::string("HEAD ") + path + " HTTP/1.1\r\nHost: x\r\n\r\n");
        const Reply head = client.Read(3000ms, true);
        EXPECT_EQ(head.status, 200) << path;
        EXPECT_EQ(head.field("Content-Length"), std::to_string(get.body.size())) << path;
        EXPECT_EQ(head.field("Content-Type"), get.field("Content-Type")) << path;
        EXPECT_FALSE(head.field("X-Request-Id").empty()) << path;
        client.Send("GET /healthz HTTP/1.1\r\nHost: x\r\n\r\n");
        const Reply next = client.Read();
        EXPECT_EQ(next.status, 200) << "after HEAD " << path;
        EXPECT_EQ(next.body, R"({"status":"ok"})") << "after HEAD " << path;
    }
    // A route that takes POST only says so to HEAD as to GET, without the body.
    client.Send("HEAD /v1/quote HTTP/1.1\r\nHost: x\r\n\r\n");
    const Reply refused = client.Read(3000ms, true);
    EXPECT_EQ(refused.status, 405);
    EXPECT_EQ(refused.field("Allow"), "POST");
    client.Send("GET /healthz HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_EQ(client.Read().body, R"({"status":"ok"})");
}

TEST(ServiceProtocol, Http11WithoutOneHostIsRefused) {
    LiveService live;
    struct Case {
        std::string request;
        int status;
        bool closed;
    };
    const Case cases[] = {
        {"GET /healthz HTTP/1.1\r\n\r\n", 400, true},
        {"GET /healthz HTTP/1.1\r\nHost: a\r\nHost: b\r\n\r\n", 400, true},
        {"GET /healthz HTTP/1.1\r\nHost: a\r\n\r\n", 200, false},
        // HTTP/1.0 has no Host to require.
        {"GET /healthz HTTP/1.0\r\n\r\n", 200, true},
    };
    for (const Case& c : cases) {
        RawClient client(live.port());
        client.Send(c.request);
        const Reply reply = client.Read();
        EXPECT_EQ(reply.status, c.status) << c.request;
        if (c.status == 400) {
            EXPECT_NE(reply.body.find("Host"), std::string::npos) << reply.body;
        }
        EXPECT_EQ(client.Closed(c.closed ? 2000ms : 300ms), c.closed) << c.request;
    }
}

TEST(ServiceProtocol, ContinueIsSentWhenAskedAndOnlyForABodyThatFits) {
    LiveService live;
    {
        RawClient client(live.port());
        client.Send(
            "POST /v1/quote HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\n"
            "Content-Length: " +
            std::to_string(kBoard.size()) + "\r\nExpect: 100-continue\r\n\r\n");
        const auto started = std::chrono::steady_clock::now();
        const Reply interim = client.Read(2000ms, true);
        EXPECT_EQ(interim.status, 100);
        EXPECT_LT(std::chrono::steady_clock::now() - started, 500ms);
        client.Send(kBoard);
        const Reply reply = client.Read();
        EXPECT_EQ(reply.status, 200);
        RawClient plain(live.port());
        plain.Send(QuoteRequest(kBoard));
        EXPECT_EQ(reply.body, plain.Read().body);
    }
    {
        // Too large for its route: refused at once, and no 100 asks for the body.
        RawClient client(live.port());
        client.Send(GerberHead(service::kZipLimit + 1, "Expect: 100-continue\r\n"));
        const Reply reply = client.Read(2000ms);
        EXPECT_EQ(reply.status, 413);
        EXPECT_NE(reply.body.find("25 MiB"), std::string::npos) << reply.body;
    }
}

TEST(ServiceProtocol, ChunkExtensionsAreBounded) {
    LiveService live;
    struct Case {
        std::string extension;
        int status;
    };
    const Case cases[] = {
        {";name=value", 200},
        {";a;b=\"quoted\"", 200},
        {";long=" + std::string(20000, 'x'), 400},
        {";" + std::string(100000, 'x'), 400},
    };
    for (const Case& c : cases) {
        RawClient client(live.port());
        client.Send(
            "POST /v1/quote HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\n"
            "Transfer-Encoding: chunked\r\n\r\n2d" +
            c.extension + "\r\n" + kBoard + "\r\n0\r\n\r\n");
        const Reply reply = client.Read();
        EXPECT_EQ(reply.status, c.status) << c.extension.size();
        if (c.status == 400) {
            EXPECT_TRUE(client.Closed(2000ms));
        }
    }
}

TEST(ServiceProtocol, EveryAnswerCarriesARequestIdOfItsOwn) {
    LiveService live;
    const std::string requests[] = {
        "GET /healthz HTTP/1.1\r\nHost: x\r\n\r\n",
        QuoteRequest(),
        "GET /nothing HTTP/1.1\r\nHost: x\r\n\r\n",
        "DELETE /healthz HTTP/1.1\r\nHost: x\r\n\r\n",
        GerberHead(service::kZipLimit + 1),
        "GET /healthz HTTP/1.1\r\n\r\n",
        "NOT HTTP\r\n\r\n",
    };
    std::set<std::string> ids;
    for (const std::string& request : requests) {
        RawClient client(live.port());
        client.Send(request);
        const Reply reply = client.Read();
        ASSERT_NE(reply.status, 0) << request;
        const std::string id = reply.field("X-Request-Id");
        EXPECT_FALSE(id.empty()) << request;
        EXPECT_TRUE(ids.insert(id).second) << id << " twice";
    }
}

TEST(ServiceProtocol, ArchivesUpToTheirLimitAreReadWithTheirLength) {
    LiveService live;
    const std::string zip = BoardZip(1024 * 1024);
    ASSERT_GT(zip.size(), 1024u * 1024);
    {
        RawClient client(live.port());
        client.Send(GerberHead(zip.size()) + zip);
        const Reply reply = client.Read(10000ms);
        ASSERT_EQ(reply.status, 200) << reply.body;
        const QJsonObject fields = QJsonDocument::fromJson(QByteArray::fromStdString(reply.body))
                                       .object()
                                       .value(u"fields")
                                       .toObject();
        EXPECT_EQ(fields.value(u"length").toString(), QStringLiteral("100"));
        EXPECT_EQ(fields.value(u"width").toString(), QStringLiteral("80"));
    }
    {
        // Exactly at the limit the body is read to its end and handed on (and is no zip);
        // a byte more is refused from its length alone.
        RawClient client(live.port());
        client.Send(GerberHead(service::kZipLimit) + std::string(service::kZipLimit, '\0'));
        const Reply reply = client.Read(10000ms);
        EXPECT_EQ(reply.status, 400) << reply.body;
        EXPECT_EQ(reply.body.find("25 MiB"), std::string::npos) << reply.body;
        RawClient over(live.port());
        over.Send(GerberHead(service::kZipLimit + 1));
        EXPECT_EQ(over.Read(2000ms).status, 413);
    }
}

TEST(ServiceProtocol, TheClientIsTheLastAddressATrustedProxyNames) {
    // A mebibyte and a half of uploads at once per client: the second upload of one client
    // is refused (429), another client's is read (and found to be no zip: 400).
    const size_t upload = 1024 * 1024;
    for (const bool trusted : {true, false}) {
        service::ServerLimits limits;
        limits.trustProxy = trusted;
        limits.ledger.answerBytes = upload * 3 / 2;
        LiveService live(limits);
        RawClient holding(live.port());
        holding.Send(GerberHead(upload, "X-Forwarded-For: 203.0.113.5\r\n"));
        std::this_thread::sleep_for(100ms);
        struct Case {
            std::string forwardedFor;
            int trustedStatus;  // through a trusted proxy; untrusted, it is always 127.0.0.1's
        };
        const Case cases[] = {
            {"203.0.113.5", 429},
            {"198.51.100.7, 203.0.113.9", 400},
            {"203.0.113.9, 203.0.113.5", 429},
            {"203.0.113.5\r\nX-Forwarded-For: 198.51.100.7", 400},  // the last field's
            {"not an address", 400},  // the proxy itself, which holds nothing
        };
        for (const Case& c : cases) {
            RawClient client(live.port());
            client.Send(GerberHead(upload, "X-Forwarded-For: " + c.forwardedFor + "\r\n"));
            Reply reply = client.Read(300ms);
            if (reply.status == 0) {
                client.Send(std::string(upload, '\0'));
                reply = client.Read(5000ms);
            }
            EXPECT_EQ(reply.status, trusted ? c.trustedStatus : 429)
                << c.forwardedFor << (trusted ? " trusted" : " untrusted");
            if (reply.status == 429) {
                EXPECT_EQ(reply.field("Retry-After"), "2");
            }
        }
    }
}

TEST(ServiceProtocol, ALargeAnswerNotTakenInTimeIsDroppedAndItsShareGivenBack) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "its deadlines are set for an optimised build; under AddressSanitizer the "
                    "work they time takes several times longer";
#endif
    service::ServerLimits limits;
    limits.writeDeadline = 4000ms;         // longer than the table takes to make, under load too
    limits.ledger.answerBytes = 5u << 20;  // one table of 3.5 MB fits, two do not
    LiveService live(limits);
    std::string quantities;
    for (int n = 1; n <= 9000; ++n) {
        quantities += (n > 1 ? "," : "") + std::to_string(n);
    }
    const std::string body = R"({"length":"100","width":"80","quantities":[)" + quantities + "]}";
    const std::string request =
        "POST /v1/quantities HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\n"
        "Content-Length: " +
        std::to_string(body.size()) + "\r\n\r\n" + body;
    RawClient slow(live.port(), "127.0.0.1", 4096);  // takes a little, then nothing more
    slow.Send(request);
    EXPECT_EQ(slow.Read(5000ms, true).status, 200);
    RawClient second(live.port());
    second.Send(request);
    const Reply refused = second.Read(5000ms);
    EXPECT_EQ(refused.status, 429);
    EXPECT_EQ(refused.field("Retry-After"), "2");
    // Past the write deadline the slow reader is let go, and with it what its answer held.
    std::this_thread::sleep_for(4500ms);
    RawClient third(live.port());
    third.Send(request);
    const Reply taken = third.Read(5000ms);
    EXPECT_EQ(taken.status, 200);
    EXPECT_GT(taken.body.size(), 3000000u);
    // The slow reader finds its connection closed, its answer cut short.
    EXPECT_TRUE(slow.Closed(1000ms));
    EXPECT_LT(slow.pending().size(), taken.body.size());
}

TEST(ServiceProtocol, SigtermCancelsLongWorkAndExitsZeroWithinFiveSeconds) {
    ServeProcess serve;
    ASSERT_NE(serve.port(), 0);
    // More long work than the workers could finish in five seconds: two requests from each of
    // six clients, so that the pool is full and its queue too.
    const std::string explore = R"({"length":"100","width":"80","upTo":100000})";
    std::vector<std::unique_ptr<RawClient>> clients;
    for (const char* from :
         {"127.0.0.1", "127.0.0.2", "127.0.0.3", "127.0.0.4", "127.0.0.5", "127.0.0.6"}) {
        for (int i = 0; i < 2; ++i) {
            clients.push_back(std::make_unique<RawClient>(serve.port(), from));
            clients.back()->Send(
                "POST /v1/explore HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\n"
                "Content-Length: " +
                std::to_string(explore.size()) + "\r\n\r\n" + explore);
        }
    }
    std::this_thread::sleep_for(300ms);
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(serve.Terminate(6000ms), 0) << serve.errors().toStdString();
    EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
    // What was waiting is answered: 503, the service is stopping.
    int stopping = 0;
    for (auto& client : clients) {
        const Reply reply = client->Read(100ms);
        stopping += reply.status == 503 && reply.body.find("stopping") != std::string::npos;
    }
    EXPECT_GE(stopping, 1);
}

TEST(ServiceProtocol, AcceptErrorsBackOffInsteadOfSpinning) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "its deadlines are set for an optimised build; under AddressSanitizer the "
                    "work they time takes several times longer";
#endif
    // Few descriptors: past them, every accept fails until a connection closes.
    ServeProcess serve({}, [] {
        const rlimit few{40, 40};
        setrlimit(RLIMIT_NOFILE, &few);
    });
    ASSERT_NE(serve.port(), 0);
    std::vector<std::unique_ptr<RawClient>> clients;
    for (int i = 0; i < 60; ++i) {
        clients.push_back(std::make_unique<RawClient>(serve.port()));
    }
    std::this_thread::sleep_for(300ms);
    const double before = serve.CpuSeconds();
    std::this_thread::sleep_for(1000ms);
    const double used = serve.CpuSeconds() - before;
    EXPECT_LT(used, 0.2) << "seconds of CPU in one second, with accepts failing";
    // Once descriptors are free again, the service answers.
    clients.clear();
    std::this_thread::sleep_for(1500ms);
    RawClient client(serve.port());
    client.Send("GET /healthz HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_EQ(client.Read(3000ms).status, 200);
}

}  // namespace
}  // namespace varnock
