#include "varnockapp.h"

#include <QLibraryInfo>
#include <QLocale>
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
    return exec();
}
