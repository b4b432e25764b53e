#include <QCoreApplication>

#include "cli/quotetool.h"
#include "output/arguments.h"
#include "quoting/streams.h"

int main(int argc, char** argv) {
    varnock::cli::PrepareStandardStreams();
    varnock::cli::DescriptorDevice in(0), out(1), err(2);
    if (!in.open(QIODevice::ReadOnly | QIODevice::Unbuffered) ||
        !out.open(QIODevice::WriteOnly | QIODevice::Unbuffered) ||
        !err.open(QIODevice::WriteOnly | QIODevice::Unbuffered)) {
        return varnock::cli::kStreamFailed;
    }
    // Before Qt turns the arguments into text, which would change a name that is not UTF-8.
    if (const auto problem = varnock::UnusableArgument(argc, argv)) {
        err.write("varnock-quote: " + problem->toUtf8() + '\n');
        return varnock::cli::kUnusable;
    }
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("varnock-quote"));
    const QStringList arguments = app.arguments().mid(1);
    // Read: a password given in an address no longer shows in ps.
    varnock::HidePasswords(argc, argv);
    return varnock::cli::Run(arguments, in, out, err);
}
