// Verify on PostgreSQL: the rows through libpq on the connection Qt opened, as the bytes the
// server sends.

#include <libpq-fe.h>

#include <QSqlDatabase>
#include <QSqlDriver>
#include <QVariant>
#include <utility>
#include <vector>

#include "book/bookdeadline.h"
#include "book/bookrow.h"
#include "book/bookverifyrows.h"

namespace varnock::book {

namespace {

// Reads the two verify cursors in batches of the size the caller gives, in binary format. At most
// one fetch is outstanding on the connection at a time, and an answer meant for the other cursor
// is parked in that cursor's Batch.
class PostgresRows : public ChainRows {
public:
    // Each cursor's FETCH statement is built once from the batch size. For example, a batch of 500
    // gives "FETCH FORWARD 500 FROM varnock_verify_quotations".
    PostgresRows(PGconn* connection, const QSqlDriver* driver, int batch)
        : m_connection(connection),
          m_driver(driver),
          m_batch(batch),
          m_quotations(Fetch(batch, "varnock_verify_quotations")),
          m_changes(Fetch(batch, "varnock_verify_changes")) {}
    // A fetch still outstanding is received and dropped first. libpq cannot run the synchronous
    // CLOSE below while an earlier query's answer is still pending.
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
    // Declares the quotation cursor first and the change cursor only if that succeeded. Cursors
    // without HOLD exist only inside a transaction, so the caller must already be in one.
    bool open() {
        m_opened =
            Command("DECLARE varnock_verify_quotations NO SCROLL CURSOR FOR " +
                    (SelectStored() + QLatin1StringView(kQuotationOrder)).toUtf8()) &&
            Command(QByteArray("DECLARE varnock_verify_changes NO SCROLL CURSOR FOR ") + kChanges);
        return m_opened;
    }
    QString error() const override { return m_error; }

    // Fills row with views into the current batch's result. They stay valid only until Advance
    // replaces that result with the next batch.
    bool nextQuotation(QuotationRow* row) override {
        Batch& batch = m_quotations;
        if (!Advance(batch)) {
            return false;
        }
        // Column positions are looked up from the first batch and reused, since every FETCH of the
        // same cursor returns the same columns. A missing column sets m_error and ends the read.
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
        // The positions are consumed in the order they were pushed: content columns, then customer
        // columns, then the seven named ones.
        const int* at = batch.at.data();
        for (QByteArrayView& text : row->content.texts) {
            text = Bytes(batch, *at++);
        }
        for (QByteArrayView& field : row->customer) {
            field = Bytes(batch, *at++);
        }
        // ok only collects failures, so every field is still read after one number is rejected.
        // The first reason is kept in m_error.
        bool ok = Number(batch, *at++, &row->seq);
        row->link = Bytes(batch, *at++);
        row->salt = Bytes(batch, *at++);
        ok = Number(batch, *at++, &row->revision) && ok;
        row->content.revision = row->revision;
        ok = Number(batch, *at++, &row->content.validDays) && ok;
        ok = Number(batch, *at++, &row->content.finished) && ok;
        // finished is reduced to 0 or 1. For example, a stored 5 becomes 1, so the digest sees the
        // same value either way.
        row->content.finished = row->content.finished != 0 ? 1 : 0;
        row->content.sheet = Bytes(batch, *at++);
        // saveId, number and personalDigest are views of content texts 0, 1 and 4, the positions
        // those columns hold in kContentColumns.
        row->saveId = row->content.texts[0];
        row->number = row->content.texts[1];
        row->personalDigest = row->content.texts[4];
        return ok;
    }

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
        // save_id is null only when the LEFT JOIN in kChanges found no quotation for the change.
        row->orphan = PQgetisnull(batch.result, batch.row, at[2]) != 0;
        row->saveId = Bytes(batch, at[2]);
        row->number = Bytes(batch, at[3]);
        row->status = Bytes(batch, at[4]);
        row->at = Bytes(batch, at[5]);
        row->clerk = Bytes(batch, at[6]);
        row->reason = Bytes(batch, at[7]);
        // An orphan's revision column is null, which Number would reject, so it is set to 0 and
        // not read.
        row->revision = 0;
        if (!row->orphan) {
            ok = Number(batch, at[8], &row->revision) && ok;
        }
        return ok;
    }

private:
    // The rows of one cursor fetched last, and which of them is the current one.
    struct Batch {
        explicit Batch(QByteArray sql) : fetch(std::move(sql)) {}
        QByteArray fetch;
        PGresult* result = nullptr;
        PGresult* next = nullptr;  // the batch after it, when it came while the other was read
        // row starts at -1 with rows 0. The first Advance therefore finds no row left and fetches,
        // and each later call steps one row forward.
        int row = -1, rows = 0;
        bool last = false;  // the cursor has no more rows
        std::vector<int> at;
    };

    // Runs one statement synchronously, with the driver's reply deadline applied while waiting.
    // Only the first failure's message is kept.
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
    static QByteArray Fetch(int batch, const char* cursor) {
        return "FETCH FORWARD " + QByteArray::number(batch) + " FROM " + cursor;
    }
    // To the next row, taking the next batch when this one is done. The batch after it is
    // asked for at once, so that the server reads it while this one is checked; only one
    // question is out at a time, and an answer for the other cursor is kept until it is read.
    bool Advance(Batch& batch) {
        // With a batch of 1000 rows, the call made at row 999 moves row to 1000, which is not
        // below rows, so the next batch is taken.
        if (++batch.row < batch.rows) {
            return true;
        }
        if (batch.last || !m_error.isEmpty()) {
            return false;
        }
        // If this cursor's next batch already arrived while the other cursor was being read, it is
        // used without asking the server again.
        PGresult* result = std::exchange(batch.next, nullptr);
        if (!result) {
            // The other cursor's fetch is still outstanding. Its answer is received and parked in
            // other.next so that the connection is free for this cursor's question.
            if (m_pending && m_pending != &batch) {
                Batch& other = *m_pending;
                other.next = Receive();
                if (PQresultStatus(other.next) != PGRES_TUPLES_OK) {
                    Failed(other.next);
                    return false;
                }
            }
            // If the outstanding fetch is this cursor's own, nothing is sent and Receive takes
            // that answer.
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
        // A short batch means the cursor has run dry. With a batch of 1000, 437 rows sets last.
        // Exactly 1000 leaves last false, and the next fetch returns 0 rows, so Advance returns
        // false.
        batch.last = batch.rows < m_batch;
        // The prefetch is sent only while no other question is out, which keeps at most one
        // outstanding.
        if (!batch.last && !m_pending) {
            Send(batch);
        }
        return batch.rows > 0;
    }
    // The final argument 1 asks for every result column in binary format, which is what Bytes and
    // Number expect.
    bool Send(Batch& batch) {
        if (PQsendQueryParams(m_connection, batch.fetch.constData(), 0, nullptr, nullptr, nullptr,
                              nullptr, 1) != 1) {
            Failed(nullptr);
            return false;
        }
        m_pending = &batch;
        return true;
    }
    // The answer to the question out, with the connection left with none pending.
    PGresult* Receive() {
        // PQgetResult is called until it returns null. libpq accepts a new query only after the
        // previous one's results are exhausted.
        const ReplyDeadline::Wait wait(m_driver);
        PGresult* result = PQgetResult(m_connection);
        while (PGresult* more = PQgetResult(m_connection)) {
            PQclear(more);
        }
        m_pending = nullptr;
        return result;
    }
    // Uses the result's own message, falling back to the connection's message when that is empty
    // or there is no result.
    void Failed(const PGresult* result) {
        const char* const message =
            result ? PQresultErrorMessage(result) : PQerrorMessage(m_connection);
        m_error = QString::fromUtf8(*message ? message : PQerrorMessage(m_connection)).trimmed();
    }
    // A column by its name.
    int At(const Batch& batch, const char* name) {
        // PQfnumber returns -1 for an unknown name. Only the first missing column is reported.
        const int at = PQfnumber(batch.result, name);
        if (at < 0 && m_error.isEmpty()) {
            m_error = QStringLiteral("没有栏目 %1").arg(QLatin1StringView(name));
        }
        return at;
    }
    // A view into the result's own memory, with no copy. A null field reads as an empty view.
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
        // The accumulator starts as all ones when the top bit is set, so shifting sign-extends.
        // For example, int2 bytes FF FE yield -2, and 00 2A yield 42.
        quint64 bits = bytes[0] & 0x80 ? ~quint64(0) : 0;
        for (int i = 0; i < size; ++i) {
            bits = (bits << 8) | bytes[i];
        }
        *value = qint64(bits);
        return true;
    }

    // The server's type ids of its whole numbers (fixed since its first release).
    static constexpr Oid kInt8 = 20, kInt2 = 21, kInt4 = 23;

    PGconn* m_connection;
    const QSqlDriver* m_driver;
    const int m_batch;
    Batch m_quotations, m_changes;
    Batch* m_pending = nullptr;  // the cursor whose batch was asked for and not yet taken
    bool m_opened = false;
    QString m_error;
};

}  // namespace

// Uses libpq directly only when Qt's driver handle is a PGconn*, which appears under either type
// name. Otherwise, or if declaring the cursors fails, it returns null with error set.
std::unique_ptr<ChainRows> PostgresChainRows(const QSqlDatabase& db, QString* error, int batch) {
    const QVariant handle = db.driver()->handle();
    PGconn* const connection = handle.isValid() && (qstrcmp(handle.typeName(), "PGconn*") == 0 ||
                                                    qstrcmp(handle.typeName(), "pg_conn*") == 0)
                                   ? *static_cast<PGconn* const*>(handle.constData())
                                   : nullptr;
    if (!connection) {
        *error = QStringLiteral("拿不到 PostgreSQL 的连接");
        return nullptr;
    }
    auto rows = std::make_unique<PostgresRows>(connection, db.driver(), batch);
    if (!rows->open()) {
        *error = rows->error();
        return nullptr;
    }
    return rows;
}

}  // namespace varnock::book
