// varnock_chain_bench's work on each engine: reading verify's rows once (the floor), the
// statuses query alone, and copying a generated SQLite book into PostgreSQL.

#include "book/chainbenchengines.h"

#include <QElapsedTimer>
#include <QStringList>
#include <string_view>

#include "book/bookrow.h"
#include "book/bookverifyrows.h"

namespace varnock::bench {

namespace {

// The rows verify reads, in its order.
QByteArray QuotationRows() {
    // Verify's quotation ordering is appended to the stored-row select, and the result is encoded
    // as UTF-8, so the SQLite prepare and the PostgreSQL COPY wrapper get the same bytes.
    return (book::SelectStored() + QLatin1StringView(book::kQuotationOrder)).toUtf8();
}
const char* const kChangeRows = book::kChanges;

// A value in COPY's text format.
void AppendCopied(QByteArray& line, sqlite3_stmt* statement, int at) {
    // Null and blob values take COPY's own spellings; integers, reals and text fall through and
    // are written as SQLite's text form of the value.
    switch (sqlite3_column_type(statement, at)) {
        case SQLITE_NULL:
            // \N is COPY's null marker; an empty string appends nothing, so the two stay distinct.
            line += "\\N";
            return;
        case SQLITE_BLOB:
            // The backslash is doubled because COPY text unescapes once, leaving \x and hex digits
            // for bytea; bytes 0x01 0xAB become \\x01ab on the line.
            line += "\\\\x";
            line += QByteArray::fromRawData(
                        static_cast<const char*>(sqlite3_column_blob(statement, at)),
                        sqlite3_column_bytes(statement, at))
                        .toHex();
            return;
        default:
            break;
    }
    // The text is fetched before its length so that the byte count describes the text conversion,
    // which is the order SQLite asks for.
    const char* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, at));
    const int size = sqlite3_column_bytes(statement, at);
    // Only the escape character and the tab, newline and carriage return that COPY uses as
    // separators are escaped; every other byte, UTF-8 included, is copied as it is.
    for (int i = 0; i < size; ++i) {
        switch (text[i]) {
            case '\\':
                line += "\\\\";
                break;
            case '\t':
                line += "\\t";
                break;
            case '\n':
                line += "\\n";
                break;
            case '\r':
                line += "\\r";
                break;
            default:
                line += text[i];
        }
    }
}

}  // namespace

// The floor on SQLite: the same rows stepped through once, every column's bytes fetched.
qint64 ReadSqlite(sqlite3* db) {
    // For each value this adds one when its pointer is non-null, then its byte length, so the
    // total depends on every column actually being fetched.
    qint64 bytes = 0;
    for (const QByteArray& sql : {QuotationRows(), QByteArray(kChangeRows)}) {
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v2(db, sql.constData(), int(sql.size()), &statement, nullptr) !=
            SQLITE_OK) {
            return -1;
        }
        // Any step result other than SQLITE_ROW ends the loop, so an error midway is not told
        // apart from the end of the rows.
        while (sqlite3_step(statement) == SQLITE_ROW) {
            for (int i = 0; i < sqlite3_column_count(statement); ++i) {
                // Blobs are fetched as blobs, so no text conversion is done for them.
                if (sqlite3_column_type(statement, i) == SQLITE_BLOB) {
                    bytes += sqlite3_column_blob(statement, i) != nullptr;
                } else {
                    bytes += sqlite3_column_text(statement, i) != nullptr;
                }
                bytes += sqlite3_column_bytes(statement, i);
            }
        }
        sqlite3_finalize(statement);
    }
    return bytes;
}

// The floor on PostgreSQL: the same rows sent once in binary (COPY … TO STDOUT).
qint64 ReadPostgres(PGconn* connection) {
    qint64 bytes = 0;
    for (const QByteArray& sql : {QuotationRows(), QByteArray(kChangeRows)}) {
        // COPY TO STDOUT streams the rows without building a result set; the count is of binary
        // wire bytes, so field lengths and headers are included.
        PGresult* result = PQexec(connection, "COPY (" + sql + ") TO STDOUT (FORMAT binary)");
        const bool copying = PQresultStatus(result) == PGRES_COPY_OUT;
        PQclear(result);
        if (!copying) {
            return -1;
        }
        char* buffer = nullptr;
        int size = 0;
        // With async set to 0 the call blocks until a row arrives; it returns -1 at the end of the
        // copy and -2 on error, and both end the loop.
        while ((size = PQgetCopyData(connection, &buffer, 0)) > 0) {
            bytes += size;
            PQfreemem(buffer);
        }
        // The copy's final result must be drained before the connection accepts the next
        // statement.
        while ((result = PQgetResult(connection))) {
            PQclear(result);
        }
    }
    return bytes;
}

// Copies the generated book's rows into a new PostgreSQL book as they are (keys, places and
// links), and moves its head to the copied chain's; empty, or what failed.
std::string CopyToPostgres(sqlite3* from, PGconn* to) {
    // The step's name is followed by the server's last error message.
    const auto failed = [&](const std::string& what) { return what + ": " + PQerrorMessage(to); };
    const auto command = [&](const QByteArray& sql) {
        PGresult* result = PQexec(to, sql.constData());
        const bool ok = PQresultStatus(result) == PGRES_COMMAND_OK;
        PQclear(result);
        return ok;
    };
    // Every table and the head update run in one transaction, committed only after all of them
    // succeed.
    if (!command("BEGIN")) {
        return failed("BEGIN");
    }
    // The column names come from SQLite's result, so each COPY lists the fields in SQLite's order
    // rather than the server's.
    for (const char* table : {"price_lists", "customers", "quotations", "status_changes",
                              "statuses", "quotation_search"}) {
        const QByteArray select = QByteArray("SELECT * FROM ") + table;
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v2(from, select.constData(), -1, &statement, nullptr) != SQLITE_OK) {
            return std::string("reading ") + table;
        }
        QStringList names;
        for (int i = 0; i < sqlite3_column_count(statement); ++i) {
            names << QString::fromUtf8(sqlite3_column_name(statement, i));
        }
        // A table or column that the server lacks makes this fail, and the error is reported under
        // the table's name.
        PGresult* result = PQexec(to, QStringLiteral("COPY %1 (%2) FROM STDIN")
                                          .arg(QLatin1StringView(table), names.join(u','))
                                          .toUtf8()
                                          .constData());
        const bool copying = PQresultStatus(result) == PGRES_COPY_IN;
        PQclear(result);
        if (!copying) {
            sqlite3_finalize(statement);
            return failed(std::string("COPY ") + table);
        }
        QByteArray lines;
        bool ok = true;
        while (ok && sqlite3_step(statement) == SQLITE_ROW) {
            for (int i = 0; i < names.size(); ++i) {
                if (i > 0) {
                    lines += '\t';
                }
                AppendCopied(lines, statement, i);
            }
            lines += '\n';
            // Rows are batched until the buffer passes 1 << 20 bytes (1 MiB), so large tables go
            // in chunks; a failed send stops the reading of further rows.
            if (lines.size() > (1 << 20)) {
                ok = PQputCopyData(to, lines.constData(), int(lines.size())) == 1;
                lines.clear();
            }
        }
        sqlite3_finalize(statement);
        // The remainder is sent even when it is empty, then PQputCopyEnd closes the copy; the
        // server's verdict arrives in the results drained below.
        ok = ok && PQputCopyData(to, lines.constData(), int(lines.size())) == 1 &&
             PQputCopyEnd(to, nullptr) == 1;
        // Results are read until null, and any result that is not COMMAND_OK marks the table as
        // failed.
        while ((result = PQgetResult(to))) {
            ok = ok && PQresultStatus(result) == PGRES_COMMAND_OK;
            PQclear(result);
        }
        if (!ok) {
            return failed(std::string("copying ") + table);
        }
    }
    sqlite3_stmt* head = nullptr;
    // Only the two chain keys are carried over, as updates, so a key that is absent on the server
    // changes nothing.
    if (sqlite3_prepare_v2(from,
                           "SELECT key, value FROM book_info WHERE key IN ('chain_seq', "
                           "'chain_head')",
                           -1, &head, nullptr) != SQLITE_OK) {
        return "reading the head";
    }
    bool ok = true;
    while (ok && sqlite3_step(head) == SQLITE_ROW) {
        // The value comes first and the key second to match $1 and $2; both are sent as text.
        const char* values[] = {reinterpret_cast<const char*>(sqlite3_column_text(head, 1)),
                                reinterpret_cast<const char*>(sqlite3_column_text(head, 0))};
        PGresult* result = PQexecParams(to, "UPDATE book_info SET value = $1 WHERE key = $2", 2,
                                        nullptr, values, nullptr, nullptr, 0);
        ok = PQresultStatus(result) == PGRES_COMMAND_OK;
        PQclear(result);
    }
    sqlite3_finalize(head);
    // ANALYZE runs after COMMIT so the planner has statistics for the newly filled tables.
    if (!ok || !command("COMMIT") || !command("ANALYZE")) {
        return failed("the head");
    }
    return {};
}

// Verify's last query, the statuses against their history, run alone; its milliseconds.
double TimeStatuses(sqlite3* file, PGconn* server) {
    // As verify asks each engine.
    QElapsedTimer timer;
    // The timer spans the whole call, including the round trip for the server.
    timer.start();
    if (server) {
        // The result is cleared unchecked, so a failing query still returns a time. DISTINCT ON
        // takes, for each quotation, the highest chain_seq whose status is not 'x', the same row
        // the SQLite branch finds with a correlated LIMIT 1.
        PQclear(PQexec(server,
                       "SELECT q.number FROM quotations q LEFT JOIN statuses s ON s.quotation = "
                       "q.id LEFT JOIN (SELECT DISTINCT ON (quotation) quotation, status FROM "
                       "status_changes WHERE status <> 'x' ORDER BY quotation, chain_seq DESC) c "
                       "ON c.quotation = q.id WHERE COALESCE(s.status, '') <> COALESCE(c.status, "
                       "'') LIMIT 1"));
    } else {
        // With no callback the query is simply stepped to its end; LIMIT 1 stops at the first
        // quotation that does not match.
        sqlite3_exec(file,
                     "SELECT q.number FROM quotations q LEFT JOIN statuses s ON s.quotation = "
                     "q.id WHERE COALESCE(s.status, '') <> COALESCE((SELECT c.status FROM "
                     "status_changes c WHERE c.quotation = q.id AND c.status <> 'x' ORDER BY "
                     "c.chain_seq DESC LIMIT 1), '') LIMIT 1",
                     nullptr, nullptr, nullptr);
    }
    // Nanoseconds divided by 1e6 give fractional milliseconds, so 2,500,000 ns becomes 2.5.
    return double(timer.nsecsElapsed()) / 1e6;
}

}  // namespace varnock::bench
