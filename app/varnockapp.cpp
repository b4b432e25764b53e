#include "varnockapp.h"

#include <QEvent>
#include <QLibraryInfo>
#include <QLocale>
#include <QMessageBox>
#include <QTimer>
#include <QTranslator>
#include <functional>
#include <utility>

#include "dialog/focusstyle.h"
#include "dialog/varnockdlg.h"
#include "output/arguments.h"
#include "pricing/texts.h"

namespace {

constexpr QStringView kCannotReadArgument = u"无法读取命令行给出的文件：";

// Runs `then` once the window it watches has painted for the first time, after that painting
// has been handed to the platform (the next turn of the event loop), then goes. A key or button
// pressed before then runs `then` first, so the press meets the window as it will be (its
// remembered price list read), never the window still starting.
class FirstPaintWatch : public QObject {
public:
    FirstPaintWatch(QWidget& window, std::function<void()> then)
        : QObject(&window), m_then(std::move(then)), m_input(this) {
        // The paint is watched on the window itself, so that the application's own watchers
        // (the start-up probe's) see it first; input anywhere in the application.
        window.installEventFilter(this);
        qApp->installEventFilter(&m_input);
    }

    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint && !m_queued) {
            m_queued = true;
            QTimer::singleShot(0, this, &FirstPaintWatch::Run);
        }
        return QObject::eventFilter(watched, event);
    }

private:
    class InputWatch : public QObject {
    public:
        explicit InputWatch(FirstPaintWatch* watch) : m_watch(watch) {}
        bool eventFilter(QObject* watched, QEvent* event) override {
            switch (event->type()) {
                case QEvent::KeyPress:
                case QEvent::ShortcutOverride:
                case QEvent::MouseButtonPress:
                case QEvent::MouseButtonDblClick:
                case QEvent::Wheel:
                case QEvent::Drop:
                    m_watch->Run();
                    break;
                default:
                    break;
            }
            return QObject::eventFilter(watched, event);
        }

    private:
        FirstPaintWatch* m_watch;
    };

    void Run() {
        if (!m_then) {
            return;
        }
        qApp->removeEventFilter(&m_input);
        parent()->removeEventFilter(this);
        std::exchange(m_then, {})();
        deleteLater();
    }

    std::function<void()> m_then;
    InputWatch m_input;
    bool m_queued = false;
};

}  // namespace

CVarnockApp::CVarnockApp(int& argc, char** argv)
    : QApplication(argc, argv),
      m_unusableArgument(varnock::UnusableArgument(argc, argv, varnock::Wording::Chinese)) {
    setApplicationName(QStringLiteral("Varnock"));
    setApplicationVersion(QStringLiteral(VARNOCK_VERSION));
    setDesktopFileName(QStringLiteral(VARNOCK_APP_ID));
    setStyle(new varnock::FocusStyle(style()->name()));
    // Qt's own texts (standard buttons, the file dialog, questions) in Chinese, like the rest
    // of the program, whatever the user's locale.
    auto* translator = new QTranslator(this);
    if (translator->load(QLocale(QLocale::Chinese, QLocale::China), QStringLiteral("qtbase"),
                         QStringLiteral("_"), QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        installTranslator(translator);
    }
}

int CVarnockApp::InitInstance() {
    CVarnockDlg dialog;
    connect(&dialog, &QDialog::finished, this, &QCoreApplication::quit);
    // Files named on the command line (a board's Gerber archive, as a file manager's "Open
    // with" passes it) are read as if dropped on the window. A name that is not UTF-8 would be
    // read as another file's: nothing is read, and the window says why.
    varnock::ShowQuotationWindow(dialog, m_unusableArgument ? QStringList() : arguments().mid(1),
                                 m_unusableArgument);
    return exec();
}

void varnock::ShowQuotationWindow(CVarnockDlg& dialog, const QStringList& files,
                                  const std::optional<QString>& unusableArgument) {
    new FirstPaintWatch(dialog, [&dialog, files, unusableArgument] {
        dialog.ShowIcon();
        dialog.LoadRememberedPriceList();
        if (unusableArgument) {
            QMessageBox::warning(&dialog, QApplication::applicationName(),
                                 Concat(kCannotReadArgument, *unusableArgument));
        }
        if (!files.isEmpty()) {
            dialog.ReadBoardFiles(files);
        }
    });
    dialog.show();
}
