#pragma once
// What the start-up probe's two programs share: the resident memory, and a filter that says
// "painted <kB resident>" on standard output once a window has painted, then ends the program.
// Numbers are written without the C library's locale.

#include <QCoreApplication>
#include <QEvent>
#include <QFile>
#include <QObject>
#include <QTimer>
#include <charconv>
#include <cstdio>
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

class FirstPaint : public QObject {
public:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint && !m_said) {
            m_said = true;
            QTimer::singleShot(0, [] {
                const std::string line = "painted " + Decimal(ResidentKilobytes()) + '\n';
                const bool said = std::fwrite(line.data(), 1, line.size(), stdout) == line.size() &&
                                  std::fflush(stdout) == 0;
                QCoreApplication::exit(said ? 0 : 3);
            });
        }
        return QObject::eventFilter(watched, event);
    }

private:
    bool m_said = false;
};

}  // namespace varnock::probe
