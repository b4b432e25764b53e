#include "varnockapp.h"

#include <QLibraryInfo>
#include <QLocale>
#include <QTimer>
#include <QTranslator>

#include "dialog/focusstyle.h"
#include "dialog/varnockdlg.h"

CVarnockApp::CVarnockApp(int& argc, char** argv) : QApplication(argc, argv) {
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
    // Files named on the command line (a board's Gerber archive, as a file manager's "Open
    // with" passes it) are read as if dropped on the window, once it is up.
    const QStringList paths = arguments().mid(1);
    if (!paths.isEmpty()) {
        QTimer::singleShot(0, &dialog, [&dialog, paths] { dialog.ReadBoardFiles(paths); });
    }
    return exec();
}
