// Verify on SQLite: the rows through SQLite's own interface, each row's bytes as the file holds
// them, and the file's own check on a connection of its own.

#include <sqlite3.h>

#include <QSqlDatabase>
#include <QSqlDriver>
#include <QStringList>
#include <QVariant>
#include <string_view>
#include <vector>

#include "book/bookrow.h"
#include "book/bookverifyrows.h"

namespace varnock::book {

namespace {

// Through SQLite's own interface: each row's bytes as the file holds them, nothing copied.
class SqliteRows : public ChainRows {
public:
    // Both statements are prepared even when the first fails, so `m_error` holds the message of
    // the last failure; ready() reports whether both exist. The quotation query is SelectStored
    // with kQuotationOrder appended, so rows come by chain place and then id.
    explicit SqliteRows(sqlite3* db) : m_db(db) {
        m_quotations = Prepare((SelectStored() + QLatin1StringView(kQuotationOrder)).toUtf8());
        m_changes = Prepare(kChanges);
    }
    // sqlite3_finalize accepts a null statement, so a reader whose preparation failed is still
    // destroyed without harm.
    ~SqliteRows() override {
        sqlite3_finalize(m_quotations);
        sqlite3_finalize(m_changes);
    }
    bool ready() const { return m_quotations && m_changes; }
    QString error() const override { return m_error; }

    // A row's views point into SQLite's buffers for the current step, so they stay valid only
    // until the next call steps this statement again.
    bool nextQuotation(QuotationRow* row) override {
        if (!Step(m_quotations)) {
            return false;
        }
        // Column positions are looked up by name once, on the first row, and reused for every
        // later row. A column that is missing gives -1 and sets the error text.
        if (m_contentAt.empty()) {
            for (const char* name : kContentColumns) {
                m_contentAt.push_back(At(m_quotations, name));
            }
            for (const char* name : kCustomerColumns) {
                m_customerAt.push_back(At(m_quotations, name));
            }
            for (const char* name :
                 {"chain_seq", "link", "salt", "revision", "valid_days", "finished", "sheet"}) {
                m_otherAt.push_back(
                    At(m_quotations, name == std::string_view("salt") ? "personal_salt" : name));
            }
        }
        for (size_t i = 0; i < m_contentAt.size(); ++i) {
            row->content.texts[i] = Bytes(m_quotations, m_contentAt[i]);
        }
        for (size_t i = 0; i < m_customerAt.size(); ++i) {
            row->customer[i] = Bytes(m_quotations, m_customerAt[i]);
        }
        // `m_otherAt` keeps the order of the name list above: 0 chain place, 1 link, 2 salt, 3
        // revision, 4 valid days, 5 finished, 6 sheet.
        row->seq = sqlite3_column_int64(m_quotations, m_otherAt[0]);
        row->link = Bytes(m_quotations, m_otherAt[1]);
        row->salt = Bytes(m_quotations, m_otherAt[2]);
        row->revision = row->content.revision = sqlite3_column_int64(m_quotations, m_otherAt[3]);
        row->content.validDays = sqlite3_column_int64(m_quotations, m_otherAt[4]);
        // Any nonzero stored value becomes 1, so 7 and 1 give the same content.
        row->content.finished = sqlite3_column_int64(m_quotations, m_otherAt[5]) != 0 ? 1 : 0;
        row->content.sheet = Bytes(m_quotations, m_otherAt[6]);
        // These depend on kContentColumns listing the save id, the number and the personal digest
        // at positions 0, 1 and 4; reordering that list changes what these fields hold.
        row->saveId = row->content.texts[0];
        row->number = row->content.texts[1];
        row->personalDigest = row->content.texts[4];
        return true;
    }

    // The change query LEFT JOINs the quotations, so a change whose quotation is gone still
    // arrives, with NULL quotation columns.
    bool nextChange(ChangeRow* row) override {
        if (!Step(m_changes)) {
            return false;
        }
        if (m_changeAt.empty()) {
            for (const char* name : {"chain_seq", "link", "save_id", "number", "status",
                                     "changed_at", "clerk", "reason", "revision"}) {
                m_changeAt.push_back(At(m_changes, name));
            }
        }
        row->seq = sqlite3_column_int64(m_changes, m_changeAt[0]);
        row->link = Bytes(m_changes, m_changeAt[1]);
        // The type must be tested before Bytes reads the column, because a NULL save id otherwise
        // looks like an empty one. Only a NULL marks the change as an orphan.
        row->orphan = sqlite3_column_type(m_changes, m_changeAt[2]) == SQLITE_NULL;
        row->saveId = Bytes(m_changes, m_changeAt[2]);
        row->number = Bytes(m_changes, m_changeAt[3]);
        row->status = Bytes(m_changes, m_changeAt[4]);
        row->at = Bytes(m_changes, m_changeAt[5]);
        row->clerk = Bytes(m_changes, m_changeAt[6]);
        row->reason = Bytes(m_changes, m_changeAt[7]);
        row->revision = sqlite3_column_int64(m_changes, m_changeAt[8]);
        return true;
    }

private:
    // On failure the message is taken from the connection and the partial statement is finalized.
    // The caller then gets null, which ready() detects.
    sqlite3_stmt* Prepare(const QByteArray& sql) {
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v2(m_db, sql.constData(), int(sql.size()), &statement, nullptr) !=
            SQLITE_OK) {
            m_error = QString::fromUtf8(sqlite3_errmsg(m_db));
            sqlite3_finalize(statement);
            return nullptr;
        }
        return statement;
    }
    // SQLITE_DONE ends the rows without setting an error; any other result that is not a row is
    // recorded. Both cases return false, so callers tell an end from a failure by error().
    bool Step(sqlite3_stmt* statement) {
        const int result = sqlite3_step(statement);
        if (result != SQLITE_ROW && result != SQLITE_DONE) {
            m_error = QString::fromUtf8(sqlite3_errmsg(m_db));
        }
        return result == SQLITE_ROW;
    }
    // A column by its name.
    int At(sqlite3_stmt* statement, const char* name) {
        for (int i = 0; i < sqlite3_column_count(statement); ++i) {
            if (std::string_view(sqlite3_column_name(statement, i)) == name) {
                return i;
            }
        }
        m_error = QStringLiteral("没有栏目 %1").arg(QLatin1StringView(name));
        return -1;
    }
    // A blob is read as a blob; anything else is read as text, which SQLite converts if needed.
    // The length is taken after the pointer, as SQLite requires. A NULL value or a missing column
    // (-1) gives an empty view.
    static QByteArrayView Bytes(sqlite3_stmt* statement, int at) {
        if (at < 0) {
            return {};
        }
        const void* data = sqlite3_column_type(statement, at) == SQLITE_BLOB
                               ? sqlite3_column_blob(statement, at)
                               : static_cast<const void*>(sqlite3_column_text(statement, at));
        return QByteArrayView(static_cast<const char*>(data), sqlite3_column_bytes(statement, at));
    }

    sqlite3* m_db;
    sqlite3_stmt* m_quotations = nullptr;
    sqlite3_stmt* m_changes = nullptr;
    std::vector<int> m_contentAt, m_customerAt, m_otherAt, m_changeAt;
    QString m_error;
};

// Through libpq, on the connection Qt opened: two cursors of the caller's transaction, each
// fetched a batch at a time in binary (texts as their UTF-8 bytes, numbers as big-endian
// integers), so that quotations and changes are read in turn and at most a batch of each is
// held. Qt's driver cannot: it streams only the query it ran last on a connection.
}  // namespace

// `error` is written only on failure and must point to a string. On success the reader is returned
// with both statements prepared.
std::unique_ptr<ChainRows> SqliteChainRows(sqlite3* db, QString* error) {
    auto rows = std::make_unique<SqliteRows>(db);
    if (!rows->ready()) {
        *error = rows->error();
        return nullptr;
    }
    return rows;
}

namespace {

// Runs two checks in turn on `db`; the second runs only when the first finds neither a failure nor
// damage.
FileCheck QuickCheck(sqlite3* db, const QByteArray& erased) {
    FileCheck check;
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db, "PRAGMA quick_check", -1, &statement, nullptr) != SQLITE_OK) {
        check.error = QString::fromUtf8(sqlite3_errmsg(db));
        return check;
    }
    QStringList problems;
    int step = SQLITE_ROW;
    // quick_check yields one row per problem, or a single row "ok" when the file is whole.
    while ((step = sqlite3_step(statement)) == SQLITE_ROW) {
        problems.append(
            QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(statement, 0))));
    }
    if (step != SQLITE_DONE) {
        check.error = QString::fromUtf8(sqlite3_errmsg(db));
    } else if (problems != QStringList{QStringLiteral("ok")}) {
        // Only the first three problems are kept, joined with a full-width semicolon.
        check.damage = problems.mid(0, 3).join(QStringLiteral("；"));
    }
    sqlite3_finalize(statement);
    if (!check.error.isEmpty() || !check.damage.isEmpty()) {
        return check;
    }
    // Each quotation's status now, against the last of its history (found through the
    // changes' index on their quotation).
    if (sqlite3_prepare_v2(
            db,
            "SELECT q.number, q.revision FROM quotations q LEFT JOIN statuses s ON s.quotation = "
            "q.id WHERE COALESCE(s.status, '') <> COALESCE((SELECT c.status FROM status_changes "
            "c WHERE c.quotation = q.id AND c.status <> ?1 ORDER BY c.chain_seq DESC LIMIT 1), "
            "'') LIMIT 1",
            -1, &statement, nullptr) != SQLITE_OK ||
        sqlite3_bind_text(statement, 1, erased.constData(), int(erased.size()), SQLITE_TRANSIENT) !=
            SQLITE_OK) {
        // Reached when either preparation or binding fails; finalizing a null statement does
        // nothing.
        check.error = QString::fromUtf8(sqlite3_errmsg(db));
        sqlite3_finalize(statement);
        return check;
    }
    step = sqlite3_step(statement);
    if (step == SQLITE_ROW) {
        check.number = QByteArray(reinterpret_cast<const char*>(sqlite3_column_text(statement, 0)),
                                  sqlite3_column_bytes(statement, 0));
        check.revision = sqlite3_column_int64(statement, 1);
    } else if (step != SQLITE_DONE) {
        check.error = QString::fromUtf8(sqlite3_errmsg(db));
    }
    sqlite3_finalize(statement);
    return check;
}

}  // namespace

// sqlite3_db_filename gives an empty name for an in-memory or temporary database. Such a book is
// checked on `db` itself, deferred until the future's get().
std::future<FileCheck> CheckSqliteFile(sqlite3* db, const QByteArray& erased) {
    const char* const name = sqlite3_db_filename(db, "main");
    if (!name || !*name) {
        return std::async(std::launch::deferred, [db, erased] { return QuickCheck(db, erased); });
    }
    // The name is copied because its pointer belongs to `db`. The thread then opens a read-only
    // connection of its own, so it needs nothing from the caller's connection.
    return std::async(std::launch::async, [file = QByteArray(name), erased] {
        sqlite3* own = nullptr;
        FileCheck check;
        // SQLite can hand back a handle even when opening fails, and then it carries the message;
        // a null handle means memory ran out. sqlite3_close accepts either.
        if (sqlite3_open_v2(file.constData(), &own, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
            check.error = QString::fromUtf8(own ? sqlite3_errmsg(own) : "out of memory");
        } else {
            // Waits up to 10 seconds for another connection's lock instead of failing at once.
            sqlite3_busy_timeout(own, 10000);
            check = QuickCheck(own, erased);
        }
        sqlite3_close(own);
        return check;
    });
}

// Qt's SQLite driver exposes its connection as a QVariant holding a `sqlite3*`; any other driver's
// handle has another type name, so null is returned.
sqlite3* SqliteHandle(const QSqlDatabase& db) {
    const QVariant handle = db.driver()->handle();
    return handle.isValid() && qstrcmp(handle.typeName(), "sqlite3*") == 0
               ? *static_cast<sqlite3* const*>(handle.constData())
               : nullptr;
}

}  // namespace varnock::book
