// Prices a batch of generated boards in memory and compares it with its floor.
// Usage: varnock_batch_bench [boards]   (default 300000)
//
// The floor is the work no batch can avoid: the engine pricing each board from a form whose
// boxes already hold the board's texts, the number boxes read and formatted back. The batch
// path adds reading JSON, composing the quotation lines and writing JSON. Both are measured in
// the same run, on the same boards, so that the ratio holds on a busy machine too.

#include <QBuffer>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>
#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "pricing/controls.h"
#include "pricing/engine.h"
#include "pricing/headlessform.h"
#include "quoting/batch.h"

namespace {

// A mix of order types, layer counts and sizes, some of which stop.
struct Board {
    const char16_t* length;
    const char16_t* width;
    const char16_t* layers;
    const char16_t* orderType;
    const char16_t* silkLayers;
    const char16_t* outline;
    const char16_t* cnc;
};
const Board kBoards[] = {
    {u"100", u"80", nullptr, nullptr, nullptr, nullptr, nullptr},
    {u"123.4", u"56.7", u"4 层", u"后续订购", nullptr, nullptr, nullptr},
    {u"200", u"150", nullptr, u"直接批量", u"双面字符", nullptr, nullptr},
    {u"50", u"50", u"单面", nullptr, nullptr, u"非直角直边", u"200"},
    {u"0", u"80", nullptr, nullptr, nullptr, nullptr, nullptr},
};
constexpr int kKinds = 5;

int Quantity(long long i) {
    return int(1 + i % 300);
}

QByteArray BatchInput(long long boards) {
    QByteArray input;
    for (long long i = 0; i < boards; ++i) {
        const Board& b = kBoards[i % kKinds];
        QString line =
            QStringLiteral("{\"id\":%1,\"length\":\"%2\",\"width\":\"%3\",\"quantity\":%4")
                .arg(i)
                .arg(QString::fromUtf16(b.length), QString::fromUtf16(b.width))
                .arg(Quantity(i));
        const auto add = [&](const char* key, const char16_t* value) {
            if (value) {
                line += QStringLiteral(",\"%1\":\"%2\"")
                            .arg(QString::fromLatin1(key), QString::fromUtf16(value));
            }
        };
        add("layers", b.layers);
        add("orderType", b.orderType);
        add("silkLayers", b.silkLayers);
        add("outline", b.outline);
        add("cnc", b.cnc);
        input += line.toUtf8() + "}\n";
    }
    return input;
}

// Puts board `i`'s texts into a fresh form.
void FillForm(varnock::HeadlessForm& form, long long i) {
    const Board& b = kBoards[i % kKinds];
    form.setControlText(varnock::ctl::BoardLength, QString::fromUtf16(b.length));
    form.setControlText(varnock::ctl::BoardWidth, QString::fromUtf16(b.width));
    form.setControlText(varnock::ctl::Quantity, QString::number(Quantity(i)));
    const auto set = [&](int control, const char16_t* value) {
        if (value) {
            form.setControlText(control, QString::fromUtf16(value));
        }
    };
    set(varnock::ctl::Layers, b.layers);
    set(varnock::ctl::OrderType, b.orderType);
    set(varnock::ctl::SilkLayers, b.silkLayers);
    set(varnock::ctl::Outline, b.outline);
    set(varnock::ctl::CncLength, b.cnc);
}

// The floor: ComputeQuote on forms that already hold each board's texts, shared among
// `threads` threads in runs of consecutive boards, as the batch shares its lines. Forms are
// filled a few thousand at a time, as the batch prices its rounds, so that the floor works in
// the cache as the batch does; only the pricing is timed. The time is that of the slowest
// thread.
double FloorSeconds(long long boards, int threads) {
    using Clock = std::chrono::steady_clock;
    constexpr long long kChunk = 4096;
    std::vector<double> seconds(size_t(threads), 0);
    std::vector<long long> finished(size_t(threads), 0);
    const auto price = [&](int part) {
        const long long first = boards * part / threads;
        const long long last = boards * (part + 1) / threads;
        std::vector<varnock::HeadlessForm> forms(kChunk);
        std::chrono::duration<double> took{0};
        long long done = 0;  // counted here: threads writing neighbouring counters slow down
        for (long long chunk = first; chunk < last; chunk += kChunk) {
            const long long count = std::min(kChunk, last - chunk);
            for (long long j = 0; j < count; ++j) {
                forms[size_t(j)].Reset();
                FillForm(forms[size_t(j)], chunk + j);
            }
            const auto start = Clock::now();
            for (long long j = 0; j < count; ++j) {
                varnock::QuoteRecord record;
                varnock::MessageList sink;
                done += varnock::ComputeQuote(record, forms[size_t(j)], sink) ==
                        varnock::QuoteOutcome::Finished;
            }
            took += Clock::now() - start;
        }
        seconds[size_t(part)] = took.count();
        finished[size_t(part)] = done;
    };
    std::vector<std::thread> helpers;
    for (int part = 1; part < threads; ++part) {
        helpers.emplace_back(price, part);
    }
    price(0);
    for (std::thread& helper : helpers) {
        helper.join();
    }
    if (finished[0] == 0) {
        std::fprintf(stderr, "no board was priced\n");
    }
    return *std::max_element(seconds.begin(), seconds.end());
}

// Takes the answers as a pipe to another program would, counting them: keeping 300 MB of
// answers in memory would time the memory, not the batch.
class ByteCounter : public QIODevice {
public:
    qsizetype bytes = 0;

protected:
    qint64 readData(char*, qint64) override { return -1; }
    qint64 writeData(const char*, qint64 size) override {
        bytes += size;
        return size;
    }
};

double BatchSeconds(const QByteArray& input, int threads, qsizetype& bytesOut) {
    QByteArray in = input;
    QBuffer inDevice(&in);
    inDevice.open(QIODevice::ReadOnly);
    ByteCounter out;
    QBuffer err;
    // Unbuffered, as the tool opens its standard output.
    out.open(QIODevice::WriteOnly | QIODevice::Unbuffered);
    err.open(QIODevice::WriteOnly);
    QElapsedTimer timer;
    timer.start();
    varnock::quoting::RunBatch(inDevice, out, err, varnock::BuiltInPriceList(), threads);
    const double seconds = double(timer.nsecsElapsed()) / 1e9;
    bytesOut = out.bytes;
    return seconds;
}

// A number with a fixed count of decimals, independent of the locale.
std::string Fixed(double value, int decimals) {
    char buffer[64];
    const auto result =
        std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, decimals);
    return std::string(buffer, result.ptr);
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const long long boards = argc > 1 ? QByteArray(argv[1]).toLongLong() : 300000;
    const int cores = std::max(1, QThread::idealThreadCount());
    const QByteArray input = BatchInput(boards);

    // Each the fastest of five runs, interleaved, so that a busy moment on a shared machine
    // weighs on neither side alone. The floor is also run on all threads: cores shared with
    // other machines do not add up, and the batch on all threads is held against that.
    double floor = 1e300, floorAll = 1e300, single = 1e300, all = 1e300;
    qsizetype bytes = 0;
    for (int run = 0; run < 5; ++run) {
        floor = std::min(floor, FloorSeconds(boards, 1));
        single = std::min(single, BatchSeconds(input, 1, bytes));
        floorAll = std::min(floorAll, FloorSeconds(boards, cores));
        all = std::min(all, BatchSeconds(input, cores, bytes));
    }
    const auto rate = [&](double seconds) { return Fixed(double(boards) / seconds, 0); };
    const std::string threads = Fixed(cores, 0) + " threads";
    const std::string report =
        Fixed(double(boards), 0) + " boards, " + Fixed(double(bytes), 0) + " bytes of answers\n" +
        "floor (engine on filled forms), 1 thread: " + rate(floor) + " boards/s\n" +
        "batch, 1 thread: " + rate(single) + " boards/s, " + Fixed(single / floor, 2) +
        "x the floor\n" + "floor, " + threads + ": " + rate(floorAll) + " boards/s (" +
        Fixed(floor / floorAll, 2) + "x one thread)\n" + "batch, " + threads + ": " + rate(all) +
        " boards/s, " + Fixed(all / floorAll, 2) + "x the floor on " + threads + "\n";
    std::fputs(report.c_str(), stdout);
    return 0;
}
