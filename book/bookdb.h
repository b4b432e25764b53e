#pragma once
// What the book's own units share when they talk to the database: the reason a failure is
// shown with, one transaction, a prepared statement run with its values, and the book's
// times. Not part of the book's interface.

#include <QDateTime>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QString>
#include <QStringView>
#include <QVariantList>
#include <memory>
#include <utility>
#include <vector>

namespace varnock::book {

// The channel another seat's save or mark is announced on (PostgreSQL).
inline constexpr QStringView kNotifyChannel = u"varnock_book";

// A database's reason for a failure, in the words a user is shown.
QString ReasonOf(const QSqlError& error);

// One transaction: a write takes the book at once (SQLite) so that two seats never both read
// before writing; rolled back unless committed.
class Transaction {
public:
    Transaction(QSqlDatabase db, bool sqlite);
    // A transaction that only reads: every statement in it sees the book as it was at its
    // first (SQLite's snapshot; PostgreSQL's REPEATABLE READ).
    static Transaction Reading(QSqlDatabase db, bool sqlite);
    ~Transaction();
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;
    Transaction(Transaction&& other) noexcept;
    bool open() const { return m_open; }
    const QSqlError& error() const { return m_error; }
    bool commit();

private:
    Transaction(QSqlDatabase db, const QString& begin);
    QSqlDatabase m_db;
    bool m_open = false;
    QSqlError m_error;
};

// Runs a prepared statement with its values; false with the query's error when it fails.
bool Exec(QSqlQuery& query, const QString& text, const QVariantList& values = {});
// Runs a statement prepared once with its values (a null text as an empty one: the book's
// texts are never NULL), under the connection's deadline; false with the query's error.
bool RunPrepared(QSqlQuery& query, const QVariantList& values);

// Statements kept prepared on one connection, each by its text, for what a seat does again and
// again (a save): prepared when first run, then run again with new values, which on PostgreSQL
// is one exchange with the server instead of three (prepare, execute, let go). Their rows are
// let go of (Finish) before their transaction ends; they are dropped before their connection
// is closed.
class KeptStatements {
public:
    // The statement of `text` on `db`, run with `values`; nothing when it could not be
    // prepared or run (`error` says why).
    QSqlQuery* Run(const QSqlDatabase& db, const QString& text, const QVariantList& values,
                   QSqlError* error);
    void Finish();
    void Clear();

private:
    std::vector<std::pair<QString, std::unique_ptr<QSqlQuery>>> m_statements;
};

// Where a unit's statements run: each prepared on the caller's query as it is run, or, given
// kept statements, on those. query() is the statement run last, its rows to be read.
class Statements {
public:
    explicit Statements(QSqlQuery& query) : m_own(query), m_last(&query) {}
    Statements(QSqlQuery& query, KeptStatements& kept, QSqlDatabase db)
        : m_own(query), m_last(&query), m_kept(&kept), m_db(std::move(db)) {}
    bool Exec(const QString& text, const QVariantList& values = {});
    QSqlQuery& query() { return *m_last; }
    QSqlError lastError() const { return m_error.isValid() ? m_error : m_last->lastError(); }
    // A failure the book itself found in what the statements read, in the words a user is
    // shown (ReasonOf gives them back as they are).
    void Fail(const QString& reason);

private:
    QSqlQuery& m_own;
    QSqlQuery* m_last;
    KeptStatements* m_kept = nullptr;
    QSqlDatabase m_db;
    QSqlError m_error;
};

// The next row of a query, waited for under the connection's deadline.
bool Next(QSqlQuery& query);

// A time as the book keeps it: UTC, ISO 8601 with milliseconds.
QString UtcText(const QDateTime& time);
QDateTime FromUtcText(const QString& text);

// The SHA-256 of a text's UTF-8, in lower-case hex.
QString Sha256Hex(const QString& text);
// Random bytes from the system's source, in base64url without padding.
QString RandomToken(int bytes);

}  // namespace varnock::book
