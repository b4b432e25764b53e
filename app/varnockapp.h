#pragma once

#include <QApplication>
#include <optional>

// The application: names itself "Varnock" (the title of every message box) and runs the
// quotation window until it is closed.
class CVarnockApp : public QApplication {
    Q_OBJECT

public:
    CVarnockApp(int& argc, char** argv);

    // Shows the quotation window and runs until it is closed; nothing is saved when it
    // closes.
    int InitInstance();

private:
    // Why an argument of the command line cannot be used (a file name that is not UTF-8).
    std::optional<QString> m_unusableArgument;
};
