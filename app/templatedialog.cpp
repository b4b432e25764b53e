// Beside the start-up probe's floor: a dialog of the quotation window's template and nothing
// else (its 69 controls in its font, none of the program's work), which says "painted …" once
// it has painted, then ends. What it costs above the empty dialog is what any window of these
// controls costs; what the quotation window costs above it is the program's own.

#include <QApplication>
#include <QDialog>

#include "app/firstpaint.h"
#include "dialog/dialogtemplate.h"

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    varnock::probe::FirstPaint paint;
    app.installEventFilter(&paint);
    QDialog dialog;
    dialog.setFont(varnock::DialogFont());
    const varnock::DialogUnits units(dialog.font());
    auto* page = new QWidget(&dialog);
    page->setFixedSize(units.x(varnock::kDialogWidth), units.y(varnock::kDialogHeight));
    varnock::CreateControls(page, units);
    dialog.setFixedSize(page->size());
    dialog.show();
    return app.exec();
}
