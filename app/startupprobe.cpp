// How long the quotation window takes to its first paint, and the memory it holds then, beside
// an empty Qt dialog of the same size started the same way: the floor and the ratio, in one run.
//   varnock_startup_probe [runs]
// Each run starts a fresh process of each kind, which reports once its first window has painted:
//   - the quotation program's start-up as it is (this program with "--child", linked as the
//     quotation program is, running its start-up routine);
//   - varnock_empty_dialog, an empty Qt dialog given the window's size (the floor);
//   - varnock_template_dialog, the template's 69 controls alone, which shows how much of the
//     gap any window of these controls has (and the window is compared with it too).
// The time runs from just before the process is started to its first paint, on the monotonic
// clock that parent and child share; the processor time is the child's own until then (what a
// busy machine changes least); the memory is the child's resident set then. The kinds take
// turns in a rotating order after one uncounted run of each, and the medians are compared. All
// run on the same Qt platform (the one the environment names).

#include <QCoreApplication>
#include <QProcess>
#include <QTemporaryDir>
#include <algorithm>
#include <array>
#include <charconv>
#include <cstdio>
#include <string>
#include <vector>

#include "app/firstpaint.h"
#include "app/varnockapp.h"

namespace {

int Child(char** argv) {
    // The start-up routine would read the probe's own arguments as files.
    int argc = 1;
    CVarnockApp app(argc, argv);
    varnock::probe::FirstPaint paint;
    app.installEventFilter(&paint);
    return app.InitInstance();
}

enum Kind { kEmpty, kTemplate, kWindow };
constexpr std::array<const char*, 3> kKindNames{"空白对话框", "模板对话框", "报价窗口"};

struct Sample {
    double ms = 0;
    double cpuMs = 0;  // processor time
    long kilobytes = 0;
    int width = 0;
    int height = 0;
    QString platform;
};

// Reads "painted <kB> <ns> <width> <height> <platform> <processor ns>".
bool ReadReport(const QByteArray& out, long long startedNs, Sample* sample) {
    const QList<QByteArray> words = out.trimmed().split(' ');
    if (words.size() != 7 || words[0] != "painted") {
        return false;
    }
    long long paintedNs = 0, usedNs = 0;
    const auto number = [](const QByteArray& word, auto* value) {
        const auto [end, error] =
            std::from_chars(word.constData(), word.constData() + word.size(), *value);
        return error == std::errc() && end == word.constData() + word.size();
    };
    if (!number(words[1], &sample->kilobytes) || !number(words[2], &paintedNs) ||
        !number(words[3], &sample->width) || !number(words[4], &sample->height) ||
        !number(words[6], &usedNs) || sample->kilobytes <= 0 || paintedNs <= startedNs ||
        usedNs <= 0) {
        return false;
    }
    sample->ms = double(paintedNs - startedNs) / 1e6;
    sample->cpuMs = double(usedNs) / 1e6;
    sample->platform = QString::fromUtf8(words[5]);
    return true;
}

bool Run(Kind kind, const Sample& window, Sample* sample) {
    const QString dir = QCoreApplication::applicationDirPath();
    QString program = QCoreApplication::applicationFilePath();
    QStringList arguments{QStringLiteral("--child")};
    if (kind == kEmpty) {
        program = dir + QStringLiteral("/varnock_empty_dialog");
        arguments = {QString::number(window.width), QString::number(window.height)};
    } else if (kind == kTemplate) {
        program = dir + QStringLiteral("/varnock_template_dialog");
        arguments = {};
    }
    QProcess child;
    const long long started = varnock::probe::MonotonicNanoseconds();
    child.start(program, arguments);
    if (!child.waitForFinished(60000) || child.exitStatus() != QProcess::NormalExit ||
        child.exitCode() != 0) {
        std::fprintf(stderr, "子进程（%s）没有正常结束：%s\n", kKindNames[kind],
                     child.readAllStandardError().constData());
        return false;
    }
    const QByteArray out = child.readAllStandardOutput();
    if (!ReadReport(out, started, sample)) {
        std::fprintf(stderr, "子进程（%s）的报告无法读取：%s\n", kKindNames[kind], out.constData());
        return false;
    }
    return true;
}

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const size_t half = values.size() / 2;
    return values.size() % 2 ? values[half] : (values[half - 1] + values[half]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2 && std::string(argv[1]) == "--child") {
        return Child(argv);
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
    } else if (argc > 2) {
        std::fprintf(stderr, "用法：varnock_startup_probe [次数]\n");
        return 2;
    }
    // The window's settings of a folder of its own: no list remembered, nothing to read.
    QTemporaryDir settings;
    if (!settings.isValid()) {
        std::fprintf(stderr, "无法建立临时文件夹\n");
        return 1;
    }
    qputenv("XDG_CONFIG_HOME", settings.path().toUtf8());
    qputenv("XDG_DATA_HOME", settings.path().toUtf8());

    // One uncounted run of each kind; the window's tells the size of the floor.
    Sample window, sample;
    if (!Run(kWindow, window, &window) || !Run(kEmpty, window, &sample) ||
        !Run(kTemplate, window, &sample)) {
        return 1;
    }
    std::array<std::vector<double>, 3> ms, cpuMs, kb;
    for (int i = 0; i < runs; ++i) {
        for (int turn = 0; turn < 3; ++turn) {
            const auto kind = Kind((i + turn) % 3);
            if (!Run(kind, window, &sample)) {
                return 1;
            }
            if (sample.platform != window.platform ||
                (kind == kEmpty &&
                 (sample.width != window.width || sample.height != window.height))) {
                std::fprintf(
                    stderr, "子进程（%s）与报价窗口的条件不同：%dx%d %s，而报价窗口 %dx%d %s\n",
                    kKindNames[kind], sample.width, sample.height, qPrintable(sample.platform),
                    window.width, window.height, qPrintable(window.platform));
                return 1;
            }
            ms[kind].push_back(sample.ms);
            cpuMs[kind].push_back(sample.cpuMs);
            kb[kind].push_back(double(sample.kilobytes));
        }
    }
    std::array<double, 3> medianMs, medianCpuMs, medianKb;
    for (int kind = 0; kind < 3; ++kind) {
        medianMs[kind] = Median(ms[kind]);
        medianCpuMs[kind] = Median(cpuMs[kind]);
        medianKb[kind] = Median(kb[kind]);
    }
    using varnock::probe::Decimal, varnock::probe::Fixed;
    const std::string said =
        "start-up to first paint (median of " + Decimal(runs) + ", " + Decimal(window.width) + "x" +
        Decimal(window.height) + " px, Qt platform " + window.platform.toStdString() +
        "): empty Qt dialog " + Fixed(medianMs[kEmpty], 1) + " ms, quotation window " +
        Fixed(medianMs[kWindow], 1) + " ms, ratio " +
        Fixed(medianMs[kWindow] / medianMs[kEmpty], 3) +
        "\nresident memory at first paint: empty Qt dialog " + Fixed(medianKb[kEmpty], 0) +
        " kB, quotation window " + Fixed(medianKb[kWindow], 0) + " kB, ratio " +
        Fixed(medianKb[kWindow] / medianKb[kEmpty], 3) +
        "\nprocessor time to first paint: empty Qt dialog " + Fixed(medianCpuMs[kEmpty], 1) +
        " ms, quotation window " + Fixed(medianCpuMs[kWindow], 1) + " ms, ratio " +
        Fixed(medianCpuMs[kWindow] / medianCpuMs[kEmpty], 3) +
        "\nthe template's 69 controls alone: " + Fixed(medianMs[kTemplate], 1) + " ms (ratio " +
        Fixed(medianMs[kTemplate] / medianMs[kEmpty], 3) + "), processor " +
        Fixed(medianCpuMs[kTemplate], 1) + " ms (ratio " +
        Fixed(medianCpuMs[kTemplate] / medianCpuMs[kEmpty], 3) + "), " +
        Fixed(medianKb[kTemplate], 0) + " kB (ratio " +
        Fixed(medianKb[kTemplate] / medianKb[kEmpty], 3) + ")\n" +
        "the quotation window beside the template's controls alone: time ratio " +
        Fixed(medianMs[kWindow] / medianMs[kTemplate], 3) + ", processor ratio " +
        Fixed(medianCpuMs[kWindow] / medianCpuMs[kTemplate], 3) + ", memory ratio " +
        Fixed(medianKb[kWindow] / medianKb[kTemplate], 3) + "\n";
    if (std::fwrite(said.data(), 1, said.size(), stdout) != said.size() ||
        std::fflush(stdout) != 0) {
        return 3;
    }
    return 0;
}
