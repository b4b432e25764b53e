// varnock-serve: the quoting service over HTTP.

#include <QCommandLineParser>
#include <QCoreApplication>
#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/steady_timer.hpp>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <thread>
#include <vector>

#include "output/arguments.h"
#include "output/buildconfig.h"
#include "pricing/pricelistcheck.h"
#include "quoting/streams.h"
#include "service/handler.h"
#include "service/keeper.h"
#include "service/server.h"

namespace {

namespace net = boost::asio;

// Requests in progress when the service is told to stop may take this long to be answered;
// work in the pool, told to give up, this much longer to end.
constexpr std::chrono::milliseconds kGrace{3500};
// Counted from when every io thread has returned, not from the signal: WaitForWork is given now
// plus this.
constexpr std::chrono::milliseconds kWorkGrace{500};

// Each message becomes one prefixed, newline-ended UTF-8 write to stderr, flushed at once so it is
// out before any exit.
void Say(const QString& text) {
    const QByteArray bytes = (QStringLiteral("varnock-serve: ") + text + u'\n').toUtf8();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stderr);
    std::fflush(stderr);
}

}  // namespace

// Exit codes: 2 for an unusable command line, price list or book location; 1 when the book cannot
// be opened or the address not listened on; 3 when help or version cannot be written; otherwise 0,
// even for the forced end after a stop.
int main(int argc, char** argv) {
    varnock::quoting::PrepareStandardStreams();
    if (const auto problem = varnock::UnusableArgument(argc, argv)) {
        Say(*problem);
        return 2;
    }
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("varnock-serve"));
    QCoreApplication::setApplicationVersion(QStringLiteral(VARNOCK_VERSION));
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Prices printed-circuit-board orders over HTTP, as varnock-quote does, and serves a page "
        "where customers quote themselves."));
    parser.addHelpOption();
    parser.addVersionOption();
    const QCommandLineOption listen(QStringLiteral("listen"),
                                    QStringLiteral("Address and port to listen on (default "
                                                   "127.0.0.1:8080; port 0: any free port)."),
                                    QStringLiteral("address:port"));
    const QCommandLineOption priceList(
        QStringLiteral("price-list"),
        QStringLiteral("Price under the price list in <file> instead of the built-in one."),
        QStringLiteral("file"));
    const QCommandLineOption threads(QStringLiteral("threads"),
                                     QStringLiteral("Threads that answer (default: one per core)."),
                                     QStringLiteral("n"));
    const QCommandLineOption book(
        QStringLiteral("book"),
        QStringLiteral("Keep the quotations a request asks to save in this book: an SQLite "
                       "file or postgresql://user@host:port/db."),
        QStringLiteral("path-or-url"));
    const QCommandLineOption trustProxy(
        QStringLiteral("trust-proxy"),
        QStringLiteral("Behind nginx on this machine: a connection from loopback names its "
                       "client in X-Forwarded-For (the last address), and the proxy, not the "
                       "service, limits connections per client."));
    const QCommandLineOption workers(
        QStringLiteral("workers"),
        QStringLiteral("Threads for heavy work: what-if tables, archives, the book (default: "
                       "one per core, at least 2)."),
        QStringLiteral("n"));
    const QCommandLineOption saveLimit(
        QStringLiteral("save-limit"),
        QStringLiteral("Saves without a shop key (and refused keys) that one client address may "
                       "make in an hour (default: 20)."),
        QStringLiteral("n"));
    parser.addOptions({listen, priceList, threads, workers, book, trustProxy, saveLimit});
    // parse, not process, so that help, version and errors take the paths below, with this
    // program's own messages and exit codes.
    if (!parser.parse(app.arguments())) {
        Say(parser.errorText());
        return 2;
    }
    if (parser.isSet(QStringLiteral("help"))) {
        const QByteArray help = parser.helpText().toUtf8();
        return std::fwrite(help.constData(), 1, size_t(help.size()), stdout) ==
                           size_t(help.size()) &&
                       std::fflush(stdout) == 0
                   ? 0
                   : 3;
    }
    if (parser.isSet(QStringLiteral("version"))) {
        // sizeof counts the literal's terminating NUL, hence the minus one.
        const char version[] = "varnock-serve " VARNOCK_VERSION "\n";
        return std::fwrite(version, 1, sizeof version - 1, stdout) == sizeof version - 1 &&
                       std::fflush(stdout) == 0
                   ? 0
                   : 3;
    }
    if (!parser.positionalArguments().isEmpty()) {
        Say(QStringLiteral("unexpected argument: %1").arg(parser.positionalArguments().front()));
        return 2;
    }
    const QString where =
        parser.isSet(listen) ? parser.value(listen) : QStringLiteral("127.0.0.1:8080");
    // The last colon splits, so an IPv6 host keeps its own colons. "[::1]:8080" gives host
    // "[::1]", stripped to "::1", and port 8080.
    const qsizetype colon = where.lastIndexOf(u':');
    bool portOk = false;
    // Without a colon the port is -1 and the host empty, which make_address refuses, so one check
    // below reports both. Port 0 passes and asks for any free port.
    const int port = colon < 0 ? -1 : where.mid(colon + 1).toInt(&portOk);
    boost::system::error_code addressError;
    QString host = colon < 0 ? QString() : where.left(colon);
    if (host.startsWith(u'[') && host.endsWith(u']')) {
        host = host.mid(1, host.size() - 2);
    }
    const auto address = net::ip::make_address(host.toStdString(), addressError);
    if (colon < 0 || !portOk || port < 0 || port > 65535 || addressError) {
        Say(QStringLiteral("--listen wants ADDRESS:PORT (such as 127.0.0.1:8080), not %1")
                .arg(where));
        return 2;
    }
    // hardware_concurrency may be 0 when unknown, and the max below still gives one thread.
    int threadCount = int(std::thread::hardware_concurrency());
    if (parser.isSet(threads)) {
        bool ok = false;
        threadCount = parser.value(threads).toInt(&ok);
        if (!ok || threadCount < 1 || threadCount > 256) {
            Say(QStringLiteral("--threads takes a number from 1 to 256"));
            return 2;
        }
    }
    threadCount = std::max(1, threadCount);
    varnock::service::HandlerSettings settings;
    if (parser.isSet(saveLimit)) {
        if (const auto problem = settings.SetSaveLimit(parser.value(saveLimit).toStdString())) {
            Say(QStringLiteral("--save-limit: ") + QString::fromStdString(*problem));
            return 2;
        }
    }
    varnock::service::ServerLimits limits;
    limits.trustProxy = parser.isSet(trustProxy);
    // The default is never below 2, even on one core, but an explicit --workers may still be 1.
    limits.pool.workers = std::max(2, int(std::thread::hardware_concurrency()));
    if (parser.isSet(workers)) {
        bool ok = false;
        limits.pool.workers = parser.value(workers).toInt(&ok);
        if (!ok || limits.pool.workers < 1 || limits.pool.workers > 256) {
            Say(QStringLiteral("--workers takes a number from 1 to 256"));
            return 2;
        }
    }
    // An aliasing pointer with no owner: it points at the built-in list and deletes nothing, so
    // the built-in list and a loaded one are held the same way.
    std::shared_ptr<const varnock::PriceList> list(std::shared_ptr<void>(),
                                                   &varnock::BuiltInPriceList());
    if (parser.isSet(priceList)) {
        // Refused as the window and varnock-quote refuse a list: the web page is never priced
        // under a list that cannot price every layer it lists.
        auto read = varnock::LoadUsablePriceList(parser.value(priceList));
        // The variant holds either the reason the list is unusable or the list itself, which is
        // moved into shared ownership.
        if (const auto* problem = std::get_if<QString>(&read)) {
            Say(*problem);
            return 2;
        }
        list = std::make_shared<const varnock::PriceList>(
            std::get<varnock::PriceList>(std::move(read)));
    }

    // Stays null without --book, and the handler is then given no keeper. It is declared before
    // the handler, so it is destroyed after it.
    std::unique_ptr<varnock::service::QuotationKeeper> keeper;
    if (parser.isSet(book)) {
        auto location = varnock::book::ReadBookLocation(parser.value(book));
        if (const auto* problem = std::get_if<QString>(&location)) {
            Say(*problem);
            return 2;
        }
        keeper = std::make_unique<varnock::service::QuotationKeeper>(
            std::get<varnock::book::BookLocation>(location));
        if (!keeper->problem().isEmpty()) {
            Say(keeper->problem());
            return 1;
        }
    }

    // The handler outlives the io_context: connections still held by it at the end are let go
    // when it goes, and they count themselves out in the handler's metrics.
    varnock::service::Handler handler(list, keeper.get(), settings);
    net::io_context io(threadCount);
    // Optional, so the server can be built inside the try. Its constructor opens, binds and
    // listens, and a failure there throws system_error.
    std::optional<varnock::service::Server> server;
    try {
        server.emplace(io, net::ip::tcp::endpoint(address, static_cast<unsigned short>(port)),
                       handler, limits);
    } catch (const boost::system::system_error& error) {
        Say(QStringLiteral("cannot listen on %1: %2")
                .arg(where, QString::fromLocal8Bit(error.code().message().c_str())));
        return 1;
    }
    // Read back from the socket, so that with port 0 the log shows the port actually given.
    const auto bound = server->endpoint();
    Say(QStringLiteral("listening on http://%1:%2/")
            .arg(QString::fromStdString(bound.address().to_string()))
            .arg(bound.port()));
    server->Start();

    // SIGTERM or SIGINT: no new connections, long work cancelled; requests in progress are
    // answered, for a few seconds at most.
    net::signal_set stopSignals(io, SIGTERM, SIGINT);
    net::steady_timer grace(io);
    std::thread watcher;
    // An error means the wait ended without a signal. The wait is not renewed, so a second signal
    // starts nothing more.
    stopSignals.async_wait([&](const boost::system::error_code& error, int) {
        if (error) {
            return;
        }
        Say(QStringLiteral("stopping"));
        // Marks the server stopping, cancels pool work, closes the acceptor and tells each live
        // session to stop.
        server->Stop();
        grace.expires_after(kGrace);
        // Expiry, seen as no error, stops io with connections still open. A cancel from the
        // watcher instead leaves run to return by itself once no work is left.
        grace.async_wait([&](const boost::system::error_code& expired) {
            if (!expired) {
                io.stop();
            }
        });
        // Done early when every connection has closed.
        watcher = std::thread([&] {
            // Polls the open-connection count every 20 ms, and quits too once io has stopped after
            // the grace ran out. The cancel is posted to io's threads, where the timer is used,
            // and it never runs if io has already stopped.
            while (handler.metrics().open() > 0 && !io.stopped()) {
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
            net::post(io, [&] { grace.cancel(); });
        });
    });
    std::vector<std::thread> pool;
    // threadCount - 1 extra threads; main is the last one running io.
    for (int t = 1; t < threadCount; ++t) {
        pool.emplace_back([&] { io.run(); });
    }
    io.run();
    for (std::thread& t : pool) {
        t.join();
    }
    // Joinable only when a signal started the watcher. It uses main's locals by reference, so it
    // is joined before they go.
    if (watcher.joinable()) {
        watcher.join();
    }
    // std::_Exit skips every destructor, ~Server among them, whose pool shutdown would join a
    // worker still busy with that work.
    if (!server->WaitForWork(std::chrono::steady_clock::now() + kWorkGrace)) {
        // Work that does not look at its cancel flag cannot be waited for any longer: the stop
        // was asked for and is done, without it.
        Say(QStringLiteral("停止时仍有计算未结束，已放弃"));
        std::_Exit(0);
    }
    // Locals are destroyed in reverse order: the server, whose destructor joins its pool, goes
    // before io, and io before the handler, the keeper and the price list.
    return 0;
}
