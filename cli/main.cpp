#include <QCoreApplication>

#include "cli/quotetool.h"
#include "cli/streams.h"

int main(int argc, char** argv) {
    varnock::cli::PrepareStandardStreams();
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("varnock-quote"));
    varnock::cli::DescriptorDevice in(0), out(1), err(2);
    if (!in.open(QIODevice::ReadOnly | QIODevice::Unbuffered) ||
        !out.open(QIODevice::WriteOnly | QIODevice::Unbuffered) ||
        !err.open(QIODevice::WriteOnly | QIODevice::Unbuffered)) {
        return varnock::cli::kStreamFailed;
    }
    return varnock::cli::Run(app.arguments().mid(1), in, out, err);
}
