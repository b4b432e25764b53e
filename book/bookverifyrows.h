#pragma once
// The rows verify reads: every kept quotation and every status change, each in the order of its
// place in the chain, as the bytes the book stores, read straight through the engine's own
// interface (SQLite's, or libpq on the connection Qt opened). Not part of the book's interface.

#include <QByteArrayView>
#include <QString>
#include <array>
#include <future>
#include <memory>

#include "book/bookchain.h"

struct sqlite3;
class QSqlDatabase;

namespace varnock::book {

// What verify reads, in its order: the quotations (SelectStored with this order) and the
// changes with their quotation's names.
inline constexpr const char* kQuotationOrder = " ORDER BY q.chain_seq, q.id";
inline constexpr const char* kChanges =
    "SELECT c.status AS status, c.changed_at AS changed_at, c.clerk AS clerk, c.reason AS "
    "reason, c.chain_seq AS chain_seq, c.link AS link, q.save_id AS save_id, q.number AS number, "
    "q.revision AS revision FROM status_changes c LEFT JOIN quotations q ON q.id = c.quotation "
    "ORDER BY c.chain_seq, c.id";

// One kept quotation as verify reads it: its place, what names it, and its stored bytes.
struct QuotationRow {
    qint64 seq = 0;
    QByteArrayView link, number, saveId, salt, personalDigest;
    qint64 revision = 0;
    std::array<QByteArrayView, 7> customer;
    QuotationBytes content;
};
// One status change: its place, its quotation (none: the quotation is gone) and its texts.
struct ChangeRow {
    qint64 seq = 0;
    QByteArrayView link, saveId, number, status, at, clerk, reason;
    bool orphan = false;
    qint64 revision = 0;
};

// The quotations and the changes, each in the order of their places. A row's bytes stay the
// reader's until the next row of the same kind is read; the two kinds are read in turn, in any
// order, and only a bounded batch of each is held at once.
class ChainRows {
public:
    virtual ~ChainRows() = default;
    // False at the end or on a failure (then error() says why).
    virtual bool nextQuotation(QuotationRow* row) = 0;
    virtual bool nextChange(ChangeRow* row) = 0;
    virtual QString error() const = 0;
};

// Reads a SQLite book through the connection's own handle; nothing, with `error` set, when
// its statements cannot be prepared.
std::unique_ptr<ChainRows> SqliteChainRows(sqlite3* db, QString* error);
// Reads a PostgreSQL book through two cursors on the connection of `db`, which must be inside a
// transaction (the long read's), `batch` rows of each fetched at a time; nothing, with `error`
// set, when they cannot be opened.
std::unique_ptr<ChainRows> PostgresChainRows(const QSqlDatabase& db, QString* error,
                                             int batch = 1000);

// What SQLite's quick_check found: nothing when the file is whole, else its first problems;
// then the first quotation whose status is not the last of its history (its number, empty
// when none); `error` when either could not be run.
struct FileCheck {
    QString damage, error;
    QByteArray number;
    qint64 revision = 0;
};
// Runs quick_check, then compares each quotation's status with its history (the last change
// but those with status `erased`), on a read-only connection of its own to the file of `db`, in
// a thread of its own; where the book has no file of its own, later on `db` itself, when the
// result is asked for.
std::future<FileCheck> CheckSqliteFile(sqlite3* db, const QByteArray& erased);

// The SQLite handle of a connection Qt opened; null when it is not one.
sqlite3* SqliteHandle(const QSqlDatabase& db);

}  // namespace varnock::book
