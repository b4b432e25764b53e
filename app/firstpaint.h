#pragma once
// What the start-up probe's programs share: the resident memory, and a filter on the
// application that, once the first window has painted (and its painting has been handed to the
// platform), says on standard output
//   painted <kB resident> <ns on the monotonic clock> <width> <height> <Qt platform> <ns of CPU>
// and ends the program at once. Numbers are written without the C library's locale.

#include <QCoreApplication>
#include <QEvent>
#include <QFile>
#include <QGuiApplication>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>

namespace varnock::probe {

inline long ResidentKilobytes() {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly)) {
        return -1;
    }
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:")) {
            const QByteArray digits = line.mid(6).trimmed().split(' ').front();
            long value = -1;
            std::from_chars(digits.constData(), digits.constData() + digits.size(), value);
            return value;
        }
    }
    return -1;
}

// The monotonic clock, which every process of the machine shares, in nanoseconds.
inline long long MonotonicNanoseconds() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// The processor time the process has used since it started (user and system, the dynamic
// linker's work included), in nanoseconds: what a busy machine changes least.
inline long long ProcessorNanoseconds() {
    timespec used{};
    if (clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &used) != 0) {
        return -1;
    }
    return (long long)used.tv_sec * 1000000000 + used.tv_nsec;
}

// `value` in decimal, as to_chars writes it.
template <class Number>
std::string Decimal(Number value) {
    char digits[32];
    const auto written = std::to_chars(digits, digits + sizeof digits, value);
    return std::string(digits, written.ptr);
}

// `value` with `decimals` digits after the point.
inline std::string Fixed(double value, int decimals) {
    char digits[64];
    const auto written =
        std::to_chars(digits, digits + sizeof digits, value, std::chars_format::fixed, decimals);
    return std::string(digits, written.ptr);
}

// Installed on the application, so that every program is watched the same way, whatever
// builds its window and however it starts.
class FirstPaint : public QObject {
public:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint && !m_said && watched->isWidgetType() &&
            static_cast<QWidget*>(watched)->isWindow()) {
            m_said = true;
            // After the whole window has painted and been flushed: the next turn of the loop.
            QTimer::singleShot(0, [window = QPointer<QWidget>(static_cast<QWidget*>(watched))] {
                const long long painted = MonotonicNanoseconds();
                const long long used = ProcessorNanoseconds();
                const long kilobytes = ResidentKilobytes();
                const QSize size = window ? window->size() : QSize();
                const std::string line =
                    "painted " + Decimal(kilobytes) + ' ' + Decimal(painted) + ' ' +
                    Decimal(size.width()) + ' ' + Decimal(size.height()) + ' ' +
                    QGuiApplication::platformName().toStdString() + ' ' + Decimal(used) + '\n';
                const bool said = std::fwrite(line.data(), 1, line.size(), stdout) == line.size() &&
                                  std::fflush(stdout) == 0;
                // At once: what a program does once its window has painted (the quotation
                // window reads its remembered price list then) is neither run nor seen by
                // those that watch what is loaded before the first paint.
                std::_Exit(said ? 0 : 3);
            });
        }
        return QObject::eventFilter(watched, event);
    }

private:
    bool m_said = false;
};

}  // namespace varnock::probe
