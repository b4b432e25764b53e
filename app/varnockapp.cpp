#include "varnockapp.h"

#include <QLibraryInfo>
#include <QLocale>
#include <QMessageBox>
#include <QTimer>
#include <QTranslator>

#include "dialog/focusstyle.h"
#include "dialog/varnockdlg.h"
#include "output/arguments.h"
#include "pricing/texts.h"

namespace {

constexpr QStringView kCannotReadArgument = u"无法读取命令行给出的文件：";

}  // namespace

CVarnockApp::CVarnockApp(int& argc, char** argv)
    : QApplication(argc, argv), m_unusableArgument(varnock::UnusableArgument(argc, argv)) {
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
    dialog.show();
    // The shop's price list is read once the window is up.
    QTimer::singleShot(0, &dialog, &CVarnockDlg::LoadRememberedPriceList);
    // Files named on the command line (a board's Gerber archive, as a file manager's "Open
    // with" passes it) are read as if dropped on the window, once it is up.
    // A name that is not UTF-8 would be read as another file's: nothing is read, and the
    // window says why.
    const QStringList paths = m_unusableArgument ? QStringList() : arguments().mid(1);
    if (m_unusableArgument) {
        const QString why = *m_unusableArgument;
        QTimer::singleShot(0, &dialog, [&dialog, why] {
            QMessageBox::warning(&dialog, applicationName(),
                                 varnock::Concat(kCannotReadArgument, why));
        });
    }
    if (!paths.isEmpty()) {
        QTimer::singleShot(0, &dialog, [&dialog, paths] { dialog.ReadBoardFiles(paths); });
    }
    return exec();
}
