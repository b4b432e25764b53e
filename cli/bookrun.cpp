/*
 * Helpers shared by varnock-book's commands: a checked write to standard output, a box's JSON key,
 * a kept UTC time turned into local display time, and the lookup of the quotation that a command's
 * first argument names.
 */
#include "cli/bookrun.h"

#include "pricing/boxes.h"

namespace varnock::cli::bookcli {

using namespace quoting;

bool WriteOut(QIODevice& out, QIODevice& err, QByteArrayView bytes) {
    // A short write counts as a failure, and the message carries the device's own error string.
    if (out.write(bytes.data(), bytes.size()) == bytes.size()) {
        return true;
    }
    err.write(
        QStringLiteral("varnock-book: 标准输出写不进去（%1）\n").arg(out.errorString()).toUtf8());
    return false;
}

QString KeyOf(int control) {
    return FindBox(control)->key.toString();
}

QString LocalTime(const QString& utc) {
    return QDateTime::fromString(utc, Qt::ISODateWithMs)
        .toLocalTime()
        .toString(QStringLiteral("yyyy-MM-dd HH:mm"));
}

std::variant<KeptQuotation, int> FindNamed(BookRun& run) {
    if (const auto status = run.open()) {
        return *status;
    }
    // The book is opened first, so its own problem comes back as its exit status unchanged, and
    // only a failed lookup goes through refused.
    auto found = run.book->Find(run.positional[0]);
    if (const auto* problem = std::get_if<BookError>(&found)) {
        return run.refused(problem->message);
    }
    return std::move(std::get<KeptQuotation>(found));
}

}  // namespace varnock::cli::bookcli
