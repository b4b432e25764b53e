// The floor of the start-up probe: an empty Qt dialog of the quotation window's size (given as
// "WIDTH HEIGHT"; Qt's own size without), which says "painted …" once it has painted, then ends.

#include <QApplication>
#include <QDialog>
#include <charconv>
#include <cstdio>
#include <string_view>

#include "app/firstpaint.h"

namespace {

bool ReadSize(std::string_view text, int* value) {
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), *value);
    return error == std::errc() && end == text.data() + text.size() && *value > 0;
}

}  // namespace

int main(int argc, char** argv) {
    int width = 0, height = 0;
    if ((argc != 1 && argc != 3) ||
        (argc == 3 && (!ReadSize(argv[1], &width) || !ReadSize(argv[2], &height)))) {
        std::fprintf(stderr, "用法：varnock_empty_dialog [宽 高]\n");
        return 2;
    }
    int qtArgc = 1;
    QApplication app(qtArgc, argv);
    varnock::probe::FirstPaint paint;
    app.installEventFilter(&paint);
    QDialog dialog;
    if (width > 0) {
        dialog.setFixedSize(width, height);
    }
    dialog.show();
    return app.exec();
}
