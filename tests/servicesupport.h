#pragma once
// The service over real sockets: one in this process on a free loopback port, or the real
// varnock-serve started as a child; and a plain client that says exactly the bytes it is given,
// from any loopback address (127.0.0.2 is another client than 127.0.0.1).

#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <boost/asio.hpp>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "pricing/engine.h"
#include "pricing/pricelistfile.h"
#include "service/handler.h"
#include "service/server.h"

namespace varnock::testing {

namespace net = boost::asio;
using tcp = net::ip::tcp;
using namespace std::chrono_literals;

// A service in this process on a free loopback port, answered by two threads.
// The built-in list with a door wide enough for the quantity tables of megabytes that the
// floods ask for: a shop may open its door that far, and the service must still hold.
inline std::shared_ptr<const PriceList> WideDoorList() {
    auto list = std::make_shared<PriceList>(BuiltInPriceList());
    list->door.quantities = 10000;
    return list;
}

// The same list as a file for varnock-serve --price-list, kept for the test's life.
inline QString WideDoorListFile() {
    static const QString path = [] {
        const QString file = QDir::temp().filePath(
            QStringLiteral("varnock-wide-door-%1.toml").arg(QCoreApplication::applicationPid()));
        QFile out(file);
        const std::string text = PriceListText(*WideDoorList());
        if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
            out.write(text.data(), qint64(text.size())) != qint64(text.size()) || !out.flush()) {
            ADD_FAILURE() << "cannot write " << file.toStdString();
        }
        return file;
    }();
    return path;
}

class LiveService {
public:
    explicit LiveService(service::ServerLimits limits = {},
                         std::shared_ptr<const PriceList> list = WideDoorList())
        : m_handler(std::move(list)),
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
    // The handler outlives the io_context, which may still hold connections when it goes.
    service::Handler m_handler;
    net::io_context m_io;
    service::Server m_server;
    std::vector<std::thread> m_threads;
};

struct Reply {
    int status = 0;  // 0: the connection closed, or nothing came in time
    std::string head;
    std::string body;

    // A field of the head, by name in any case; empty when absent.
    std::string field(std::string_view name) const {
        size_t at = 0;
        while ((at = head.find("\r\n", at)) != std::string::npos) {
            at += 2;
            if (head.size() - at > name.size() && head[at + name.size()] == ':' &&
                std::equal(name.begin(), name.end(), head.begin() + long(at),
                           [](char a, char b) { return std::tolower(a) == std::tolower(b); })) {
                const size_t end = head.find("\r\n", at);
                const std::string value =
                    head.substr(at + name.size() + 1, end - at - name.size() - 1);
                const size_t start = value.find_first_not_of(' ');
                return start == std::string::npos ? std::string() : value.substr(start);
            }
        }
        return {};
    }
};

// A client that sends exactly the bytes it is given and reads answers one by one.
class RawClient {
public:
    // `from`: the loopback address it speaks from; `receiveBuffer`, when given, the socket's
    // receive buffer (a small one makes a slow reader).
    explicit RawClient(unsigned short port, const char* from = "127.0.0.1", int receiveBuffer = 0)
        : m_socket(m_io) {
        m_socket.open(tcp::v4());
        if (receiveBuffer > 0) {
            setsockopt(m_socket.native_handle(), SOL_SOCKET, SO_RCVBUF, &receiveBuffer,
                       sizeof receiveBuffer);
        }
        m_socket.bind(tcp::endpoint(net::ip::make_address(from), 0));
        m_socket.connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), port), m_error);
    }
    bool connected() const { return !m_error; }

    bool Send(std::string_view bytes) {
        boost::system::error_code error;
        net::write(m_socket, net::buffer(bytes.data(), bytes.size()), error);
        return !error;
    }

    // The next answer; `headOnly` for an answer to HEAD, which has no body whatever its
    // Content-Length says.
    Reply Read(std::chrono::milliseconds wait = 3000ms, bool headOnly = false) {
        const auto until = std::chrono::steady_clock::now() + wait;
        for (;;) {
            const size_t end = m_pending.find("\r\n\r\n");
            if (end != std::string::npos) {
                Reply reply;
                reply.head = m_pending.substr(0, end + 2);
                const std::string length = reply.field("Content-Length");
                const size_t bodyLength = headOnly || length.empty() ? 0 : std::stoul(length);
                if (m_pending.size() >= end + 4 + bodyLength) {
                    reply.status = std::stoi(m_pending.substr(9, 3));
                    reply.body = m_pending.substr(end + 4, bodyLength);
                    m_pending.erase(0, end + 4 + bodyLength);
                    return reply;
                }
            }
            if (!ReadSome(until)) {
                return {};
            }
        }
    }

    // Whether the service closes the connection within `wait`, whatever else it sends first.
    bool Closed(std::chrono::milliseconds wait) {
        const auto until = std::chrono::steady_clock::now() + wait;
        while (ReadSome(until)) {
        }
        return m_closed;
    }

    // Whether the service has closed the connection (seen by a read).
    bool closed() const { return m_closed; }
    // Bytes received and not yet read as an answer.
    const std::string& pending() const { return m_pending; }

private:
    // False when the connection closed or `until` passed.
    bool ReadSome(std::chrono::steady_clock::time_point until) {
        const auto left =
            std::chrono::ceil<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
        if (left <= 0ms) {
            return false;
        }
        pollfd ready{m_socket.native_handle(), POLLIN, 0};
        if (::poll(&ready, 1, int(left.count())) <= 0) {
            return false;  // nothing in time
        }
        char chunk[16384];
        boost::system::error_code error;
        const size_t n = m_socket.read_some(net::buffer(chunk), error);
        m_pending.append(chunk, n);
        if (error) {
            m_closed = true;
        }
        return !error;
    }

    net::io_context m_io;
    tcp::socket m_socket;
    boost::system::error_code m_error;
    std::string m_pending;
    bool m_closed = false;
};

inline std::string QuoteRequest(
    std::string_view body = R"({"length":"100","width":"80","quantity":"10"})",
    std::string_view extra = {}) {
    return "POST /v1/quote HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\n"
           "Content-Length: " +
           std::to_string(body.size()) + "\r\n" + std::string(extra) + "\r\n" + std::string(body);
}

// The real varnock-serve, started as a child with `arguments` after --listen 127.0.0.1:0, and
// killed with the test when it has not exited.
class ServeProcess {
public:
    explicit ServeProcess(QStringList arguments = {}, std::function<void()> modify = {}) {
        m_process.setProcessChannelMode(QProcess::SeparateChannels);
        m_process.setReadChannel(QProcess::StandardError);
        if (modify) {
            m_process.setChildProcessModifier(std::move(modify));
        }
        m_process.start(
            QStringLiteral(VARNOCK_SERVE_TOOL),
            QStringList{QStringLiteral("--listen"), QStringLiteral("127.0.0.1:0")} + arguments);
        if (!m_process.waitForStarted(10000)) {
            return;
        }
        QString said;
        while (!said.contains(u"listening on") && m_process.waitForReadyRead(10000)) {
            said += QString::fromUtf8(m_process.readAllStandardError());
        }
        const auto match = QRegularExpression(QStringLiteral(":(\\d+)/")).match(said);
        if (match.hasMatch()) {
            m_port = static_cast<unsigned short>(match.captured(1).toInt());
        }
    }
    ~ServeProcess() {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished(5000);
        }
    }
    unsigned short port() const { return m_port; }
    pid_t pid() const { return pid_t(m_process.processId()); }

    // A line of /proc/PID/status, in kilobytes ("VmRSS", "VmHWM").
    long StatusKilobytes(const char* name) const {
        QFile status(QStringLiteral("/proc/%1/status").arg(pid()));
        if (!status.open(QIODevice::ReadOnly)) {
            return -1;
        }
        for (const QByteArray& line : status.readAll().split('\n')) {
            if (line.startsWith(QByteArray(name) + ':')) {
                return line.mid(qsizetype(std::strlen(name)) + 1)
                    .trimmed()
                    .split(' ')
                    .front()
                    .toLong();
            }
        }
        return -1;
    }
    // CPU time used so far, user and system.
    double CpuSeconds() const {
        QFile stat(QStringLiteral("/proc/%1/stat").arg(pid()));
        if (!stat.open(QIODevice::ReadOnly)) {
            return -1;
        }
        const QByteArray text = stat.readAll();
        // Fields after the command's closing parenthesis; utime and stime are the 14th and 15th.
        const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
        return double(fields.at(11).toLongLong() + fields.at(12).toLongLong()) /
               double(sysconf(_SC_CLK_TCK));
    }
    // SIGTERM; the exit status, or -1 when it did not exit normally within `wait`.
    int Terminate(std::chrono::milliseconds wait) {
        ::kill(pid(), SIGTERM);
        if (!m_process.waitForFinished(int(wait.count())) ||
            m_process.exitStatus() != QProcess::NormalExit) {
            return -1;
        }
        return m_process.exitCode();
    }
    QString errors() { return QString::fromUtf8(m_process.readAllStandardError()); }

private:
    QProcess m_process;
    unsigned short m_port = 0;
};

}  // namespace varnock::testing
