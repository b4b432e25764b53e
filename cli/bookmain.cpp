/*
 * Opens descriptors 0, 1 and 2 as unbuffered devices, rejects unusable arguments with kUnusable,
 * and then passes the arguments after the program name to RunBook under the application name
 * varnock-book.
 */
#include <QCoreApplication>

#include "cli/booktool.h"
#include "output/arguments.h"
#include "quoting/quotation.h"
#include "quoting/streams.h"

int main(int argc, char** argv) {
    varnock::quoting::PrepareStandardStreams();
    varnock::quoting::DescriptorDevice in(0), out(1), err(2);
    // If any standard stream cannot be opened, the run ends with kStreamFailed before anything is
    // written.
    if (!in.open(QIODevice::ReadOnly | QIODevice::Unbuffered) ||
        !out.open(QIODevice::WriteOnly | QIODevice::Unbuffered) ||
        !err.open(QIODevice::WriteOnly | QIODevice::Unbuffered)) {
        return varnock::quoting::kStreamFailed;
    }
    if (const auto problem = varnock::UnusableArgument(argc, argv, varnock::Wording::Chinese)) {
        err.write("varnock-book: " + problem->toUtf8() + '\n');
        return varnock::quoting::kUnusable;
    }
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("varnock-book"));
    const QStringList arguments = app.arguments().mid(1);
    // Read: a password given in an address no longer shows in ps.
    varnock::HidePasswords(argc, argv);
    return varnock::cli::RunBook(arguments, in, out, err);
}
