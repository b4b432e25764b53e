// The floor of the start-up probe: an empty Qt dialog, which says "painted <kB resident>" once
// it has painted, then ends.

#include <QApplication>
#include <QDialog>

#include "app/firstpaint.h"

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QDialog dialog;
    varnock::probe::FirstPaint paint;
    dialog.installEventFilter(&paint);
    dialog.show();
    return app.exec();
}
