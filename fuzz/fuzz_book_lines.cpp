// The book's exchange lines and locations, from hostile bytes. A line is a quotation, a price
// list, or refused with a reason; a quotation read back is written again as the same
// quotation. A location is a file or a PostgreSQL address with a host, a database and a port
// in range, and is never shown with its password.

#include <QByteArray>
#include <cstdint>
#include <cstdlib>

#include "book/bookexchange.h"
#include "book/booklocation.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArrayView bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    const auto read = varnock::book::ReadExportLine(bytes);
    if (const auto* kept = std::get_if<varnock::book::KeptQuotation>(&read)) {
        const QByteArray again = varnock::book::KeptQuotationJson(*kept, std::nullopt);
        const auto reread = varnock::book::ReadExportLine(again);
        const auto* same = std::get_if<varnock::book::KeptQuotation>(&reread);
        if (!same || !(*same == *kept)) {
            std::abort();
        }
    } else if (const auto* why = std::get_if<QString>(&read); why && why->isEmpty()) {
        std::abort();
    }

    const auto location = varnock::book::ReadBookLocation(QString::fromUtf8(bytes));
    if (const auto* where = std::get_if<varnock::book::BookLocation>(&location)) {
        if (where->engine == varnock::book::BookLocation::Engine::PostgreSQL) {
            if (where->host.isEmpty() || where->database.isEmpty() || where->port < 1 ||
                where->port > 65535) {
                std::abort();
            }
            // The password is never written where an address would hold it: right after
            // the user.
            const QString start = where->user.isEmpty()
                                      ? QStringLiteral("postgresql://")
                                      : QStringLiteral("postgresql://%1@").arg(where->user);
            if (!where->display().startsWith(start)) {
                std::abort();
            }
        } else if (where->path.isEmpty()) {
            std::abort();
        }
    } else if (std::get<QString>(location).isEmpty()) {
        std::abort();
    }
    return 0;
}
