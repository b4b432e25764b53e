#pragma once

#include <QApplication>
#include <optional>

class CVarnockDlg;

namespace varnock {

// Shows `dialog` as the program's window. What its first paint does without follows once it
// has painted: its icon, the price list of the last session (and the module that reads it),
// then `files` read as if dropped on it, or why the command line's file cannot be read.
void ShowQuotationWindow(CVarnockDlg& dialog, const QStringList& files,
                         const std::optional<QString>& unusableArgument);

}  // namespace varnock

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
