// The floor of the start-up probe: an empty Qt dialog, which says "painted <kB resident>" once
// it has painted, then ends.

#include <QApplication>
#include <QDialog>
#include <QFile>
#include <QTimer>
#include <charconv>
#include <cstdio>

namespace {

long ResidentKilobytes() {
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

class FirstPaint : public QObject {
public:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint && !m_said) {
            m_said = true;
            QTimer::singleShot(0, [] {
                std::printf("painted %ld\n", ResidentKilobytes());
                std::fflush(stdout);
                QCoreApplication::exit(0);
            });
        }
        return QObject::eventFilter(watched, event);
    }

private:
    bool m_said = false;
};

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QDialog dialog;
    FirstPaint paint;
    dialog.installEventFilter(&paint);
    dialog.show();
    return app.exec();
}
