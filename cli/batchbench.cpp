// Prices a batch of generated boards in memory and reports boards per second.
// Usage: varnock_batch_bench [boards]   (default 1000000)

#include <QBuffer>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <cstdio>

#include "cli/batch.h"

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const qsizetype boards = argc > 1 ? QByteArray(argv[1]).toLongLong() : 1000000;

    // A mix of order types, layer counts and sizes, some of which stop.
    static const char* const kTemplates[] = {
        R"({"id":%1,"length":100,"width":80,"quantity":%2})",
        R"({"id":%1,"length":"123.4","width":"56.7","quantity":%2,"layers":"4 层","orderType":"后续订购"})",
        R"({"id":%1,"length":200,"width":150,"quantity":%2,"orderType":"直接批量","silkLayers":"双面字符"})",
        R"({"id":%1,"length":50,"width":50,"quantity":%2,"layers":"单面","outline":"非直角直边","cnc":200})",
        R"({"id":%1,"length":0,"width":80,"quantity":%2})",
    };
    QByteArray input;
    for (qsizetype i = 0; i < boards; ++i) {
        input += QString::fromUtf8(kTemplates[i % 5]).arg(i).arg(1 + i % 300).toUtf8();
        input += '\n';
    }
    QBuffer in(&input);
    in.open(QIODevice::ReadOnly);
    QByteArray output;
    QBuffer out(&output);
    out.open(QIODevice::WriteOnly);

    QElapsedTimer timer;
    timer.start();
    QBuffer err;
    err.open(QIODevice::WriteOnly);
    varnock::cli::RunBatch(in, out, err);
    const double seconds = double(timer.nsecsElapsed()) / 1e9;
    std::fprintf(stdout, "%lld boards in %.3f s: %.0f boards/s (%lld bytes out)\n",
                 static_cast<long long>(boards), seconds, double(boards) / seconds,
                 static_cast<long long>(output.size()));
    return 0;
}
