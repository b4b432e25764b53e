#include "varnockapp.h"

#include "dialog/varnockdlg.h"

CVarnockApp::CVarnockApp(int& argc, char** argv) : QApplication(argc, argv) {
    setApplicationName(QStringLiteral("Varnock"));
    setDesktopFileName(QStringLiteral("varnock"));
}

int CVarnockApp::InitInstance() {
    CVarnockDlg dialog;
    dialog.exec();
    return 0;
}
