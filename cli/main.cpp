#include <QCoreApplication>
#include <QFile>

#include "cli/quotetool.h"

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("varnock-quote"));
    QFile in, out, err;
    if (!in.open(stdin, QIODevice::ReadOnly) || !out.open(stdout, QIODevice::WriteOnly) ||
        !err.open(stderr, QIODevice::WriteOnly)) {
        return 2;
    }
    return varnock::cli::Run(app.arguments().mid(1), in, out, err);
}
