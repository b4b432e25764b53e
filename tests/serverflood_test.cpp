// The real varnock-serve under floods of heavy requests from one client (127.0.0.1): another
// client (127.0.0.2) keeps getting /healthz and a quote within a second, and the resident size
// stays under the MemoryMax of the shipped unit.

#include <zip.h>

#include <QFile>
#include <QTemporaryDir>
#include <atomic>
#include <iostream>
#include <map>
#include <mutex>

#include "servicesupport.h"

namespace varnock {
namespace {

using namespace varnock::testing;

// The shipped unit's MemoryMax, in kilobytes.
long UnitMemoryMaxKilobytes() {
    QFile unit(QStringLiteral(VARNOCK_PACKAGING "/varnock-serve.service"));
    if (!unit.open(QIODevice::ReadOnly)) {
        return 0;
    }
    for (const QByteArray& line : unit.readAll().split('\n')) {
        if (line.startsWith("MemoryMax=") && line.endsWith('M')) {
            return line.mid(10).chopped(1).toLong() * 1024;
        }
    }
    return 0;
}

struct Watched {
    std::chrono::milliseconds worst{0};  // the slowest answer to the other client
    int asked = 0;
    int failed = 0;            // answers to the other client other than 200, or none in time
    long peakKilobytes = 0;    // resident size, sampled
    std::map<int, int> flood;  // the flood's answers by status (0: none in time)
};

// Runs `flood` (which returns once `stop` is set) for `length`, while another client asks for
// /healthz and a quote, each on a new connection, five times a second.
Watched WatchDuring(ServeProcess& serve, std::chrono::milliseconds length,
                    const std::function<void(const std::atomic<bool>& stop,
                                             const std::function<void(int)>& answered)>& flood) {
    Watched watched;
    std::mutex mutex;
    std::atomic<bool> stop = false;
    std::thread flooding([&] {
        flood(stop, [&](int status) {
            const std::lock_guard lock(mutex);
            ++watched.flood[status];
        });
    });
    std::thread sampling([&] {
        while (!stop) {
            const long now = serve.StatusKilobytes("VmRSS");
            {
                const std::lock_guard lock(mutex);
                watched.peakKilobytes = std::max(watched.peakKilobytes, now);
            }
            std::this_thread::sleep_for(20ms);
        }
    });
    std::this_thread::sleep_for(300ms);  // the flood is under way
    const auto until = std::chrono::steady_clock::now() + length;
    while (std::chrono::steady_clock::now() < until) {
        for (const std::string& request :
             {std::string("GET /healthz HTTP/1.1\r\nHost: x\r\n\r\n"), QuoteRequest()}) {
            const auto started = std::chrono::steady_clock::now();
            RawClient other(serve.port(), "127.0.0.2");
            other.Send(request);
            const Reply reply = other.Read(1500ms);
            const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
                std::chrono::steady_clock::now() - started);
            const std::lock_guard lock(mutex);
            ++watched.asked;
            watched.failed += reply.status != 200;
            watched.worst = std::max(watched.worst, took);
        }
        std::this_thread::sleep_for(200ms);
    }
    stop = true;
    flooding.join();
    sampling.join();
    return watched;
}

void Report(const char* flood, const Watched& watched) {
    std::cout << flood << ": other client's slowest answer " << watched.worst.count() << " ms ("
              << watched.asked << " asked, " << watched.failed << " failed); peak resident "
              << watched.peakKilobytes / 1024 << " MiB; the flood's answers:";
    for (const auto& [status, count] : watched.flood) {
        std::cout << ' ' << status << "×" << count;
    }
    std::cout << std::endl;
}

void ExpectHeldUp(const Watched& watched, long limitKilobytes) {
    EXPECT_GE(watched.asked, 10);
    EXPECT_EQ(watched.failed, 0);
    EXPECT_LT(watched.worst, 1s);
    EXPECT_GT(watched.peakKilobytes, 0);
    EXPECT_LT(watched.peakKilobytes, limitKilobytes);
}

std::string Post(std::string_view target, std::string_view type, std::string_view body) {
    return "POST " + std::string(target) +
           " HTTP/1.1\r\nHost: x\r\nContent-Type: " + std::string(type) +
           "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + std::string(body);
}

// Clients that each ask `request` again as soon as they have their answer.
void AskAgainAndAgain(unsigned short port, int clients, const std::string& request,
                      const std::atomic<bool>& stop, const std::function<void(int)>& answered) {
    std::vector<std::thread> threads;
    for (int i = 0; i < clients; ++i) {
        threads.emplace_back([&] {
            while (!stop) {
                RawClient client(port);
                client.Send(request);
                Reply reply;
                while (!stop && reply.status == 0 && !client.closed()) {
                    reply = client.Read(200ms);
                }
                answered(reply.status);
            }
        });
    }
    for (std::thread& t : threads) {
        t.join();
    }
}

class ServiceFlood : public ::testing::Test {
protected:
    void SetUp() override {
#if defined(__SANITIZE_ADDRESS__)
        GTEST_SKIP() << "the second and the memory bound are set for an optimised build; under "
                        "AddressSanitizer every answer takes several times longer and more memory";
#endif
        m_limit = UnitMemoryMaxKilobytes();
        ASSERT_GT(m_limit, 0) << "no MemoryMax in the shipped unit";
        ASSERT_NE(m_serve.port(), 0);
    }
    void TearDown() override {
        if (!IsSkipped()) {
            EXPECT_EQ(m_serve.Terminate(6000ms), 0);
        }
    }

    long m_limit = 0;
    ServeProcess m_serve{{QStringLiteral("--price-list"), WideDoorListFile()}};
};

TEST_F(ServiceFlood, EightClientsExploringAHundredThousand) {
    const std::string request =
        Post("/v1/explore", "application/json", R"({"length":"100","width":"80","upTo":100000})");
    const Watched watched = WatchDuring(m_serve, 3s, [&](const auto& stop, const auto& answered) {
        AskAgainAndAgain(m_serve.port(), 8, request, stop, answered);
    });
    Report("explore", watched);
    ExpectHeldUp(watched, m_limit);
    EXPECT_GT(watched.flood.count(429) + watched.flood.count(503), 0u);
}

TEST_F(ServiceFlood, ThreeHundredSlowReadersOfALargeTable) {
    // Quantities 1 to 9000: an answer of megabytes, asked by readers that never read.
    std::string quantities;
    for (int n = 1; n <= 9000; ++n) {
        quantities += (n > 1 ? "," : "") + std::to_string(n);
    }
    const std::string body = R"({"length":"100","width":"80","quantities":[)" + quantities + "]}";
    ASSERT_LT(body.size(), service::kJsonLimit);
    const std::string request = Post("/v1/quantities", "application/json", body);
    {
        // Its size, read once.
        RawClient client(m_serve.port());
        client.Send(request);
        const Reply reply = client.Read(10000ms);
        ASSERT_EQ(reply.status, 200) << reply.body.substr(0, 300);
        std::cout << "the table's answer: " << reply.body.size() << " bytes" << std::endl;
        EXPECT_GT(reply.body.size(), 1000000u);
    }
    const Watched watched = WatchDuring(m_serve, 3s, [&](const auto& stop, const auto& answered) {
        std::vector<std::unique_ptr<RawClient>> readers;
        for (int i = 0; i < 300 && !stop; ++i) {
            readers.push_back(std::make_unique<RawClient>(m_serve.port(), "127.0.0.1", 4096));
            readers.back()->Send(request);
            if (i % 30 == 29) {
                std::this_thread::sleep_for(100ms);
            }
        }
        while (!stop) {
            std::this_thread::sleep_for(50ms);
        }
        // What each reader has been sent so far: the head of a 200, a refusal, or nothing.
        for (auto& reader : readers) {
            answered(reader->Read(20ms, true).status);
        }
    });
    Report("slow readers", watched);
    ExpectHeldUp(watched, m_limit);
}

TEST_F(ServiceFlood, FourUploadsOfAnArchiveInflatingToAQuarterGigabyte) {
    // Four Gerber files of 62 MB each: flashes, forty in one place and then one elsewhere,
    // so that they deflate about fifty to one (under the reader's ratio limit): 248 MB once
    // inflated, from an archive of a few megabytes.
    std::string layer;
    layer.reserve((62u << 20) + 1024);
    layer = "%FSLAX46Y46*%\n%MOMM*%\n%ADD10C,0.2*%\nD10*\n";
    std::string same;
    for (int i = 0; i < 40; ++i) {
        same += "X1000000Y1000000D03*\n";
    }
    for (long i = 0; layer.size() < (62u << 20); ++i) {
        layer += same;
        layer += "X" + std::to_string(i * 7919 % 100000000) + "Y" +
                 std::to_string(i * 104729 % 80000000) + "D03*\n";
    }
    QTemporaryDir folder;
    const QByteArray path = folder.filePath(QStringLiteral("big.zip")).toLocal8Bit();
    int error = 0;
    zip_t* archive = zip_open(path.constData(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    ASSERT_NE(archive, nullptr);
    for (const char* name : {"big.GTL", "big.GBL", "big.GTO", "big.GBO"}) {
        zip_source_t* source = zip_source_buffer(archive, layer.data(), layer.size(), 0);
        const zip_int64_t index = zip_file_add(archive, name, source, 0);
        ASSERT_GE(index, 0);
        zip_set_file_compression(archive, zip_uint64_t(index), ZIP_CM_DEFLATE, 1);
    }
    ASSERT_EQ(zip_close(archive), 0);
    layer = {};
    QFile made(QString::fromLocal8Bit(path));
    ASSERT_TRUE(made.open(QIODevice::ReadOnly));
    const QByteArray zip = made.readAll();
    std::cout << "the archive: " << zip.size() << " bytes" << std::endl;
    ASSERT_LT(size_t(zip.size()), service::kZipLimit);
    const std::string request = Post("/v1/gerber", "application/zip", zip.toStdString());
    const Watched watched = WatchDuring(m_serve, 4s, [&](const auto& stop, const auto& answered) {
        std::vector<std::thread> uploads;
        for (int i = 0; i < 4; ++i) {
            uploads.emplace_back([&] {
                RawClient client(m_serve.port());
                client.Send(request);
                Reply reply;
                while (!stop && reply.status == 0 && !client.closed()) {
                    reply = client.Read(200ms);
                }
                answered(reply.status);
            });
        }
        for (std::thread& t : uploads) {
            t.join();
        }
    });
    Report("uploads", watched);
    ExpectHeldUp(watched, m_limit);
}

}  // namespace
}  // namespace varnock
