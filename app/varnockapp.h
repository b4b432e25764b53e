#pragma once

#include <QApplication>

// The application: names itself "Varnock" (the title of every message box) and runs the
// quotation window until it is closed.
class CVarnockApp : public QApplication {
    Q_OBJECT

public:
    CVarnockApp(int& argc, char** argv);

    // Shows the quotation window and runs until it is closed; nothing is saved when it
    // closes.
    int InitInstance();
};
