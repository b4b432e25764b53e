// How long the quotation window takes to its first paint, and the memory it holds then, beside
// an empty Qt dialog started the same way: the floor and the ratio, in one run.
//   varnock_startup_probe [runs]
// Each run starts a fresh process, which reports once its window has painted: this program
// ("--child window", linked as the quotation program is) or varnock_empty_dialog (Qt Widgets
// alone, beside this program); the time counts from the start of the process.

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <charconv>
#include <cstdio>
#include <string>
#include <vector>

#include "app/firstpaint.h"
#include "app/varnockapp.h"
#include "dialog/varnockdlg.h"

namespace {

int Child(int argc, char** argv) {
    CVarnockApp app(argc, argv);
    CVarnockDlg dialog;
    varnock::probe::FirstPaint paint;
    dialog.installEventFilter(&paint);
    dialog.show();
    return app.exec();
}

struct Sample {
    double ms;
    long kilobytes;
};

bool Run(const QString& kind, Sample* sample) {
    QProcess child;
    QElapsedTimer clock;
    clock.start();
    if (kind == u"window") {
        child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--child"), kind});
    } else {
        child.start(
            QCoreApplication::applicationDirPath() + QStringLiteral("/varnock_empty_dialog"), {});
    }
    if (!child.waitForFinished(60000) || child.exitCode() != 0) {
        std::fprintf(stderr, "子进程（%s）没有正常结束：%s\n", qPrintable(kind),
                     child.readAllStandardError().constData());
        return false;
    }
    sample->ms = double(clock.nsecsElapsed()) / 1e6;
    const QByteArray out = child.readAllStandardOutput().trimmed();
    if (!out.startsWith("painted ")) {
        std::fprintf(stderr, "子进程（%s）没有报告：%s\n", qPrintable(kind), out.constData());
        return false;
    }
    sample->kilobytes = out.mid(8).toLong();
    return true;
}

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::string(argv[1]) == "--child") {
        return Child(argc, argv);
    }
    QCoreApplication app(argc, argv);
    int runs = 15;
    if (argc == 2) {
        const std::string text = argv[1];
        const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), runs);
        if (error != std::errc() || end != text.data() + text.size() || runs < 1) {
            std::fprintf(stderr, "用法：varnock_startup_probe [次数]\n");
            return 2;
        }
    }
    // The window's settings of a folder of its own: no list remembered, nothing to read.
    QTemporaryDir settings;
    if (!settings.isValid()) {
        std::fprintf(stderr, "无法建立临时文件夹\n");
        return 1;
    }
    qputenv("XDG_CONFIG_HOME", settings.path().toUtf8());
    qputenv("XDG_DATA_HOME", settings.path().toUtf8());
    std::vector<double> emptyMs, windowMs, emptyKb, windowKb;
    for (int i = 0; i < runs; ++i) {
        Sample empty{}, window{};
        if (!Run(QStringLiteral("empty"), &empty) || !Run(QStringLiteral("window"), &window)) {
            return 1;
        }
        emptyMs.push_back(empty.ms);
        windowMs.push_back(window.ms);
        emptyKb.push_back(double(empty.kilobytes));
        windowKb.push_back(double(window.kilobytes));
    }
    const double floorMs = Median(emptyMs), ms = Median(windowMs);
    const double floorKb = Median(emptyKb), kb = Median(windowKb);
    using varnock::probe::Decimal, varnock::probe::Fixed;
    const std::string said = "start-up to first paint (median of " + Decimal(runs) +
                             "): empty Qt dialog " + Fixed(floorMs, 1) + " ms, quotation window " +
                             Fixed(ms, 1) + " ms, ratio " + Fixed(ms / floorMs, 3) +
                             "\nresident memory at first paint: empty Qt dialog " +
                             Fixed(floorKb, 0) + " kB, quotation window " + Fixed(kb, 0) +
                             " kB, ratio " + Fixed(kb / floorKb, 3) + "\n";
    if (std::fwrite(said.data(), 1, said.size(), stdout) != said.size() ||
        std::fflush(stdout) != 0) {
        return 3;
    }
    return 0;
}
