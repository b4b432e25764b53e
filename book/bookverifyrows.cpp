// Verify's readers: SQLite's own interface, and libpq on the connection Qt opened, each
// handing over a row's bytes as the engine holds them, with nothing converted or copied.

#include "book/bookverifyrows.h"

#include <libpq-fe.h>
#include <sqlite3.h>

#include <QSqlDatabase>
#include <QSqlDriver>
#include <QStringList>
#include <QVariant>
#include <string_view>
#include <utility>
#include <vector>

#include "book/bookdeadline.h"
#include "book/bookrow.h"

namespace varnock::book {

namespace {

// Ordering by chain_seq and then id means rows sharing a seq, such as several at 0, come out in a
// fixed order on both engines.
const char* const kQuotationOrder = " ORDER BY q.chain_seq, q.id";
// The LEFT JOIN keeps a change whose quotation row is gone, with save_id, number and revision all
// null. Verify reports such a change as an orphan instead of skipping it.
const char* const kChanges =
    "SELECT c.status AS status, c.changed_at AS changed_at, c.clerk AS clerk, c.reason AS "
    "reason, c.chain_seq AS chain_seq, c.link AS link, q.save_id AS save_id, q.number AS number, "
    "q.revision AS revision FROM status_changes c LEFT JOIN quotations q ON q.id = c.quotation "
    "ORDER BY c.chain_seq, c.id";

// Through SQLite's own interface: each row's bytes as the file holds them, nothing copied.
class SqliteRows : public ChainRows {
public:
    // Prepares both statements up front. A failure leaves that pointer null with the reason in
    // m_error, which ready() and SqliteChainRows check.
    explicit SqliteRows(sqlite3* db) : m_db(db) {
        m_quotations = Prepare((SelectStored() + QLatin1StringView(kQuotationOrder)).toUtf8());
        m_changes = Prepare(kChanges);
    }
    // sqlite3_finalize accepts a null statement, so finalizing after a failed Prepare is harmless.
    ~SqliteRows() override {
        sqlite3_finalize(m_quotations);
        sqlite3_finalize(m_changes);
    }
    bool ready() const { return m_quotations && m_changes; }
    QString error() const override { return m_error; }

    // Fills row with views into the statement's current row. They stay valid only until the next
    // sqlite3_step on m_quotations.
    bool nextQuotation(QuotationRow* row) override {
        if (!Step(m_quotations)) {
            return false;
        }
        // Column positions are resolved at the first row and kept in three vectors, reused for
        // every later row.
        if (m_contentAt.empty()) {
            for (const char* name : kContentColumns) {
                m_contentAt.push_back(At(m_quotations, name));
            }
            for (const char* name : kCustomerColumns) {
                m_customerAt.push_back(At(m_quotations, name));
            }
            for (const char* name :
                 {"chain_seq", "link", "salt", "revision", "valid_days", "finished", "sheet"}) {
                // The reader's third slot is called salt, but the stored column is personal_salt,
                // so only that name is translated.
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
        // Fixed slots of m_otherAt: 0 chain_seq, 1 link, 2 personal_salt, 3 revision, 4
        // valid_days, 5 finished, 6 sheet.
        row->seq = sqlite3_column_int64(m_quotations, m_otherAt[0]);
        row->link = Bytes(m_quotations, m_otherAt[1]);
        row->salt = Bytes(m_quotations, m_otherAt[2]);
        row->revision = row->content.revision = sqlite3_column_int64(m_quotations, m_otherAt[3]);
        row->content.validDays = sqlite3_column_int64(m_quotations, m_otherAt[4]);
        // finished is reduced to 0 or 1, as in the PostgreSQL reader, so both engines feed the
        // digest the same value.
        row->content.finished = sqlite3_column_int64(m_quotations, m_otherAt[5]) != 0 ? 1 : 0;
        row->content.sheet = Bytes(m_quotations, m_otherAt[6]);
        // saveId, number and personalDigest are views of content texts 0, 1 and 4 and add no
        // further column reads.
        row->saveId = row->content.texts[0];
        row->number = row->content.texts[1];
        row->personalDigest = row->content.texts[4];
        return true;
    }

    // Fills a change row from the current step of m_changes. Its views last until the next step of
    // that statement.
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
        // A NULL save_id marks a change whose quotation row was not found by the LEFT JOIN.
        row->orphan = sqlite3_column_type(m_changes, m_changeAt[2]) == SQLITE_NULL;
        row->saveId = Bytes(m_changes, m_changeAt[2]);
        row->number = Bytes(m_changes, m_changeAt[3]);
        row->status = Bytes(m_changes, m_changeAt[4]);
        row->at = Bytes(m_changes, m_changeAt[5]);
        row->clerk = Bytes(m_changes, m_changeAt[6]);
        row->reason = Bytes(m_changes, m_changeAt[7]);
        // For an orphan the revision column is NULL, which sqlite3_column_int64 reads as 0, the
        // same value the PostgreSQL reader sets.
        row->revision = sqlite3_column_int64(m_changes, m_changeAt[8]);
        return true;
    }

private:
    // Returns null and records SQLite's message if the statement cannot be prepared.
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
    // Returns true only for a row. SQLITE_DONE and errors both return false, and only an error
    // sets m_error, which is how the caller tells the end of the rows from a failed read.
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
    // A missing column (-1) reads as an empty view. Blobs are read as blobs and every other type
    // as text, and sqlite3_column_bytes is called after the pointer, so the length matches the
    // bytes returned.
    static QByteArrayView Bytes(sqlite3_stmt* statement, int at) {
        if (at < 0) {
            return {};
        }
        const void* data = sqlite3_column_type(statement, at) == SQLITE_BLOB
                               ? sqlite3_column_blob(statement, at)
                               : static_cast<const void*>(sqlite3_column_text(statement, at));
        return QByteArrayView(static_cast<const char*>(data), sqlite3_column_bytes(statement, at));
    }

    // Not owned: the destructor finalizes the two statements but never closes this connection.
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
class PostgresRows : public ChainRows {
public:
    // Unlike the reader built with a batch size, this one always fetches in batches of kBatch.
    PostgresRows(PGconn* connection, const QSqlDriver* driver)
        : m_connection(connection), m_driver(driver) {}
    // A fetch still outstanding is received and dropped first, since libpq cannot run the
    // synchronous CLOSE while an earlier answer is pending.
    ~PostgresRows() override {
        if (m_pending) {
            PQclear(Receive());
        }
        for (PGresult* result :
             {m_quotations.result, m_quotations.next, m_changes.result, m_changes.next}) {
            PQclear(result);
        }
        // Closed with the transaction in any case; closed here so that a snapshot read
        // around verify goes on without them.
        if (m_opened && m_error.isEmpty()) {
            Command("CLOSE varnock_verify_changes; CLOSE varnock_verify_quotations");
        }
    }
    // Declares the quotation cursor, then the change cursor only if the first succeeded. Both must
    // be declared inside the caller's transaction.
    bool open() {
        m_opened =
            Command("DECLARE varnock_verify_quotations NO SCROLL CURSOR FOR " +
                    (SelectStored() + QLatin1StringView(kQuotationOrder)).toUtf8()) &&
            Command(QByteArray("DECLARE varnock_verify_changes NO SCROLL CURSOR FOR ") + kChanges);
        return m_opened;
    }
    QString error() const override { return m_error; }

    // Gives views into the current batch's result, valid until Advance replaces that result.
    bool nextQuotation(QuotationRow* row) override {
        Batch& batch = m_quotations;
        if (!Advance(batch)) {
            return false;
        }
        // Positions are found once from the first batch, in the order content, customer, then the
        // seven named columns, and that order is walked below.
        if (batch.at.empty()) {
            for (const char* name : kContentColumns) {
                batch.at.push_back(At(batch, name));
            }
            for (const char* name : kCustomerColumns) {
                batch.at.push_back(At(batch, name));
            }
            for (const char* name : {"chain_seq", "link", "personal_salt", "revision", "valid_days",
                                     "finished", "sheet"}) {
                batch.at.push_back(At(batch, name));
            }
            if (!m_error.isEmpty()) {
                return false;
            }
        }
        const int* at = batch.at.data();
        for (QByteArrayView& text : row->content.texts) {
            text = Bytes(batch, *at++);
        }
        for (QByteArrayView& field : row->customer) {
            field = Bytes(batch, *at++);
        }
        // ok only collects failures, so every field is still read after a bad number. The first
        // reason stays in m_error.
        bool ok = Number(batch, *at++, &row->seq);
        row->link = Bytes(batch, *at++);
        row->salt = Bytes(batch, *at++);
        ok = Number(batch, *at++, &row->revision) && ok;
        row->content.revision = row->revision;
        ok = Number(batch, *at++, &row->content.validDays) && ok;
        ok = Number(batch, *at++, &row->content.finished) && ok;
        // finished is reduced to 0 or 1 to match the SQLite reader.
        row->content.finished = row->content.finished != 0 ? 1 : 0;
        row->content.sheet = Bytes(batch, *at++);
        row->saveId = row->content.texts[0];
        row->number = row->content.texts[1];
        row->personalDigest = row->content.texts[4];
        return ok;
    }

    // Reads one status change. An orphan (null save_id) gets revision 0 and its null revision
    // column is never decoded.
    bool nextChange(ChangeRow* row) override {
        Batch& batch = m_changes;
        if (!Advance(batch)) {
            return false;
        }
        if (batch.at.empty()) {
            for (const char* name : {"chain_seq", "link", "save_id", "number", "status",
                                     "changed_at", "clerk", "reason", "revision"}) {
                batch.at.push_back(At(batch, name));
            }
            if (!m_error.isEmpty()) {
                return false;
            }
        }
        const std::vector<int>& at = batch.at;
        bool ok = Number(batch, at[0], &row->seq);
        row->link = Bytes(batch, at[1]);
        row->orphan = PQgetisnull(batch.result, batch.row, at[2]) != 0;
        row->saveId = Bytes(batch, at[2]);
        row->number = Bytes(batch, at[3]);
        row->status = Bytes(batch, at[4]);
        row->at = Bytes(batch, at[5]);
        row->clerk = Bytes(batch, at[6]);
        row->reason = Bytes(batch, at[7]);
        row->revision = 0;
        if (!row->orphan) {
            ok = Number(batch, at[8], &row->revision) && ok;
        }
        return ok;
    }

private:
    // The rows of one cursor fetched last, and which of them is the current one.
    struct Batch {
        // fetch points to a string literal, so the Batch never owns it.
        explicit Batch(const char* sql) : fetch(sql) {}
        const char* fetch;
        PGresult* result = nullptr;
        PGresult* next = nullptr;  // the batch after it, when it came while the other was read
        int row = -1, rows = 0;
        bool last = false;  // the cursor has no more rows
        std::vector<int> at;
    };

    bool Command(const QByteArray& sql) {
        PGresult* result = nullptr;
        {
            const ReplyDeadline::Wait wait(m_driver);
            result = PQexec(m_connection, sql.constData());
        }
        const bool ok = PQresultStatus(result) == PGRES_COMMAND_OK;
        if (!ok && m_error.isEmpty()) {
            m_error = QString::fromUtf8(PQerrorMessage(m_connection)).trimmed();
        }
        PQclear(result);
        return ok;
    }
    // To the next row, taking the next batch when this one is done. The batch after it is
    // asked for at once, so that the server reads it while this one is checked; only one
    // question is out at a time, and an answer for the other cursor is kept until it is read.
    bool Advance(Batch& batch) {
        // With kBatch 1000, the call made at row 999 reaches 1000 and fetches the next batch.
        if (++batch.row < batch.rows) {
            return true;
        }
        if (batch.last || !m_error.isEmpty()) {
            return false;
        }
        // A batch that already arrived while the other cursor was being read is taken without
        // another round trip.
        PGresult* result = std::exchange(batch.next, nullptr);
        if (!result) {
            // The other cursor's answer is received into its own Batch first, so the connection is
            // free before this cursor's question is sent.
            if (m_pending && m_pending != &batch) {
                Batch& other = *m_pending;
                other.next = Receive();
                if (PQresultStatus(other.next) != PGRES_TUPLES_OK) {
                    Failed(other.next);
                    return false;
                }
            }
            if (!m_pending && !Send(batch)) {
                return false;
            }
            result = Receive();
        }
        PQclear(batch.result);
        batch.result = result;
        batch.rows = 0;
        if (PQresultStatus(result) != PGRES_TUPLES_OK) {
            Failed(result);
            return false;
        }
        batch.rows = PQntuples(result);
        batch.row = 0;
        // A batch shorter than kBatch marks the cursor as done. Exactly 1000 rows means one more
        // fetch, which returns 0 rows and ends the read.
        batch.last = batch.rows < kBatch;
        // Prefetches only while the connection has no other question out.
        if (!batch.last && !m_pending) {
            Send(batch);
        }
        return batch.rows > 0;
    }
    // The last argument asks for binary results, as Bytes and Number expect.
    bool Send(Batch& batch) {
        if (PQsendQueryParams(m_connection, batch.fetch, 0, nullptr, nullptr, nullptr, nullptr,
                              1) != 1) {
            Failed(nullptr);
            return false;
        }
        m_pending = &batch;
        return true;
    }
    // The answer to the question out, with the connection left with none pending.
    PGresult* Receive() {
        const ReplyDeadline::Wait wait(m_driver);
        // Drains PQgetResult to null so libpq will accept the next query.
        PGresult* result = PQgetResult(m_connection);
        while (PGresult* more = PQgetResult(m_connection)) {
            PQclear(more);
        }
        m_pending = nullptr;
        return result;
    }
    void Failed(const PGresult* result) {
        const char* const message =
            result ? PQresultErrorMessage(result) : PQerrorMessage(m_connection);
        m_error = QString::fromUtf8(*message ? message : PQerrorMessage(m_connection)).trimmed();
    }
    // A column by its name.
    int At(const Batch& batch, const char* name) {
        // -1 when the name is absent. Only the first missing column is reported.
        const int at = PQfnumber(batch.result, name);
        if (at < 0 && m_error.isEmpty()) {
            m_error = QStringLiteral("没有栏目 %1").arg(QLatin1StringView(name));
        }
        return at;
    }
    static QByteArrayView Bytes(const Batch& batch, int at) {
        return QByteArrayView(PQgetvalue(batch.result, batch.row, at),
                              PQgetlength(batch.result, batch.row, at));
    }
    // A whole number as the server sends it: big-endian, of its type's width.
    bool Number(const Batch& batch, int at, qint64* value) {
        const auto* bytes =
            reinterpret_cast<const unsigned char*>(PQgetvalue(batch.result, batch.row, at));
        const int size = PQgetlength(batch.result, batch.row, at);
        const Oid type = PQftype(batch.result, at);
        const bool whole = (type == kInt8 && size == 8) || (type == kInt4 && size == 4) ||
                           (type == kInt2 && size == 2);
        if (!whole || PQgetisnull(batch.result, batch.row, at)) {
            m_error = QStringLiteral("栏目 %1 不是整数")
                          .arg(QString::fromUtf8(PQfname(batch.result, at)));
            return false;
        }
        quint64 bits = bytes[0] & 0x80 ? ~quint64(0) : 0;
        for (int i = 0; i < size; ++i) {
            bits = (bits << 8) | bytes[i];
        }
        *value = qint64(bits);
        return true;
    }

    // The server's type ids of its whole numbers (fixed since its first release).
    static constexpr Oid kInt8 = 20, kInt2 = 21, kInt4 = 23;
    // Must equal the count in the two FETCH strings below. The last-batch test compares the number
    // of rows returned against this constant, not against what was fetched.
    static constexpr int kBatch = 1000;

    PGconn* m_connection;
    const QSqlDriver* m_driver;
    Batch m_quotations{"FETCH FORWARD 1000 FROM varnock_verify_quotations"};
    Batch m_changes{"FETCH FORWARD 1000 FROM varnock_verify_changes"};
    Batch* m_pending = nullptr;  // the cursor whose batch was asked for and not yet taken
    bool m_opened = false;
    QString m_error;
};

}  // namespace

// Returns null with error set when either statement fails to prepare.
std::unique_ptr<ChainRows> SqliteChainRows(sqlite3* db, QString* error) {
    auto rows = std::make_unique<SqliteRows>(db);
    if (!rows->ready()) {
        *error = rows->error();
        return nullptr;
    }
    return rows;
}

// Returns null with error set when Qt's handle is not a PGconn*, or when declaring the cursors
// fails.
std::unique_ptr<ChainRows> PostgresChainRows(const QSqlDatabase& db, QString* error) {
    const QVariant handle = db.driver()->handle();
    PGconn* const connection = handle.isValid() && (qstrcmp(handle.typeName(), "PGconn*") == 0 ||
                                                    qstrcmp(handle.typeName(), "pg_conn*") == 0)
                                   ? *static_cast<PGconn* const*>(handle.constData())
                                   : nullptr;
    if (!connection) {
        *error = QStringLiteral("拿不到 PostgreSQL 的连接");
        return nullptr;
    }
    auto rows = std::make_unique<PostgresRows>(connection, db.driver());
    if (!rows->open()) {
        *error = rows->error();
        return nullptr;
    }
    return rows;
}

namespace {

// Runs SQLite's quick_check and, only if the file is sound, compares each quotation's current
// status with its history. The result holds an error, a damage report, or the first quotation that
// disagrees.
FileCheck QuickCheck(sqlite3* db, const QByteArray& erased) {
    FileCheck check;
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db, "PRAGMA quick_check", -1, &statement, nullptr) != SQLITE_OK) {
        check.error = QString::fromUtf8(sqlite3_errmsg(db));
        return check;
    }
    QStringList problems;
    int step = SQLITE_ROW;
    // quick_check returns the single row "ok" for a sound file, and otherwise one row per problem
    // found.
    while ((step = sqlite3_step(statement)) == SQLITE_ROW) {
        problems.append(
            QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(statement, 0))));
    }
    if (step != SQLITE_DONE) {
        check.error = QString::fromUtf8(sqlite3_errmsg(db));
    } else if (problems != QStringList{QStringLiteral("ok")}) {
        // Only the first three problems are shown. For example, five rows give three joined by
        // "；".
        check.damage = problems.mid(0, 3).join(QStringLiteral("；"));
    }
    sqlite3_finalize(statement);
    // A damaged or unreadable file skips the status comparison, since its rows cannot be relied
    // on.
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
        // Both preparing and binding the erased marker report through the same path. The statement
        // is finalized either way.
        check.error = QString::fromUtf8(sqlite3_errmsg(db));
        sqlite3_finalize(statement);
        return check;
    }
    step = sqlite3_step(statement);
    // The query stops at the first quotation whose status differs, and only its number and
    // revision are kept for the report.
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

// A database without a file name is checked on the caller's own connection, deferred until get()
// runs on the calling thread. A file is checked on a separate read-only connection on another
// thread, so the check runs while the chain is walked.
std::future<FileCheck> CheckSqliteFile(sqlite3* db, const QByteArray& erased) {
    const char* const name = sqlite3_db_filename(db, "main");
    if (!name || !*name) {
        return std::async(std::launch::deferred, [db, erased] { return QuickCheck(db, erased); });
    }
    return std::async(std::launch::async, [file = QByteArray(name), erased] {
        sqlite3* own = nullptr;
        FileCheck check;
        // sqlite3_open_v2 usually returns a handle even on failure, so its message can be read. A
        // null handle is reported as out of memory, and sqlite3_close accepts null.
        if (sqlite3_open_v2(file.constData(), &own, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
            check.error = QString::fromUtf8(own ? sqlite3_errmsg(own) : "out of memory");
        } else {
            // Waits up to 10000 milliseconds for a lock held by another connection before a step
            // gives up as busy.
            sqlite3_busy_timeout(own, 10000);
            check = QuickCheck(own, erased);
        }
        sqlite3_close(own);
        return check;
    });
}

// Null when the Qt driver's handle is not a sqlite3*, which callers report as having no SQLite
// connection.
sqlite3* SqliteHandle(const QSqlDatabase& db) {
    const QVariant handle = db.driver()->handle();
    return handle.isValid() && qstrcmp(handle.typeName(), "sqlite3*") == 0
               ? *static_cast<sqlite3* const*>(handle.constData())
               : nullptr;
}

}  // namespace varnock::book
