// Creating a book and taking it from the schema it was written with to the one this program
// writes, one step at a time, by one seat at a time.

#include <QSqlQuery>
#include <QSqlRecord>
#include <QVariant>
#include <vector>

#include "book/book.h"
#include "book/bookchain.h"
#include "book/bookdb.h"
#include "book/bookrow.h"
#include "book/bookschema.h"
#include "pricing/controls.h"

namespace varnock::book {

namespace {

// Gives every quotation kept before the chain its salt, personal digest, customer record and
// place, then every status change its place; the reason when it cannot.
QString PlaceKept(const QSqlDatabase& db, bool postgres) {
    // Two queries share the connection: rows only reads, query only writes. Every kept quotation
    // is read into kept before the first UPDATE runs, so no write happens while the forward-only
    // read is still open.
    QSqlQuery rows(db);
    QSqlQuery query(db);
    rows.setForwardOnly(true);
    // Ordering by q.id fixes the order in which the loop below hands quotations to TakePlace, so
    // their places in the chain follow the order the rows were kept.
    if (!Exec(rows, SelectStored() + QStringLiteral(" ORDER BY q.id"))) {
        return ReasonOf(rows.lastError());
    }
    struct Placed {
        qint64 id;
        StoredQuotation stored;
    };
    std::vector<Placed> kept;
    // The reader is built once from the result's record, so column positions are found once and
    // not looked up for every row.
    const StoredReader reader(rows.record());
    while (rows.next()) {
        kept.push_back({reader.Id(rows), reader.Read(rows)});
    }
    // next() returns false both at the end of the rows and on an error. The last error tells the
    // two apart, so a read that stopped partway is reported rather than half-placed.
    if (rows.lastError().isValid()) {
        return ReasonOf(rows.lastError());
    }
    // Replacing rows drops the finished SELECT, so the same name can run the status-change read
    // later with nothing left over from this one.
    rows = QSqlQuery(db);
    for (Placed& placed : kept) {
        StoredQuotation& stored = placed.stored;
        // Each quotation gets a fresh salt, and its personal digest is computed from its own
        // customer fields with that salt.
        stored.personalSalt = NewSalt();
        stored.personalDigest = PersonalDigest(stored.customer, stored.personalSalt);
        // customerId stays 0 when KeepCustomer yields no id. In that case the UPDATE binds a typed
        // null (LongLong) instead of 0.
        qint64 customerId = 0;
        ChainPlace place;
        // The three steps short-circuit. If KeepCustomer or TakePlace fails, neither later step
        // nor the UPDATE runs, and the reason comes from query's last error.
        if (!KeepCustomer(query, stored.customer, &customerId) ||
            !TakePlace(query, postgres, QuotationDigest(stored), &place) ||
            !Exec(query,
                  QStringLiteral("UPDATE quotations SET customer_id = ?, personal_salt = ?, "
                                 "personal_digest = ?, chain_seq = ?, link = ? WHERE id = ?"),
                  {customerId > 0 ? QVariant(customerId) : QVariant(QMetaType(QMetaType::LongLong)),
                   stored.personalSalt, stored.personalDigest, place.seq, place.link, placed.id})) {
            return ReasonOf(query.lastError());
        }
    }
    // Each change carries its own row id for the UPDATE and its quotation's save id, which
    // ChangeDigest takes along with the change's fields.
    struct Change {
        qint64 id;
        QString saveId;
        StatusChange change;
    };
    std::vector<Change> changes;
    // The join supplies each change's save_id. Because this loop runs only after every quotation
    // has been placed, all status changes take places after all quotations.
    if (!Exec(rows, QStringLiteral("SELECT c.id AS change_id, q.save_id AS save_id, c.status AS "
                                   "status, c.changed_at AS changed_at, c.clerk AS clerk, "
                                   "c.reason AS reason FROM status_changes c JOIN quotations q ON "
                                   "q.id = c.quotation ORDER BY c.id"))) {
        return ReasonOf(rows.lastError());
    }
    while (rows.next()) {
        changes.push_back({rows.value(QStringLiteral("change_id")).toLongLong(),
                           rows.value(QStringLiteral("save_id")).toString(),
                           {rows.value(QStringLiteral("status")).toString(),
                            rows.value(QStringLiteral("changed_at")).toString(),
                            rows.value(QStringLiteral("clerk")).toString(),
                            rows.value(QStringLiteral("reason")).toString()}});
    }
    for (const Change& change : changes) {
        ChainPlace place;
        if (!TakePlace(query, postgres, ChangeDigest(change.saveId, change.change), &place) ||
            !Exec(query,
                  QStringLiteral("UPDATE status_changes SET chain_seq = ?, link = ? WHERE id = ?"),
                  {place.seq, place.link, change.id})) {
            return ReasonOf(query.lastError());
        }
    }
    // An empty reason means success. Prepare treats any non-empty result as a failed upgrade.
    return {};
}

}  // namespace

std::optional<BookError> Book::Prepare() {
    QSqlDatabase db = Database();
    const bool sqlite = m_location.engine == BookLocation::Engine::SQLite;
    // readVersion gives 0 for a database with no tables, and a failure when there are tables but
    // no book_info, no schema row, or a value that is not a whole number of at least 1. It is
    // called once before the book is held and once after.
    const auto readVersion = [&]() -> BookResult<int> {
        const QStringList tables = db.tables();
        if (db.lastError().isValid()) {
            return Failure(QStringLiteral("打不开"), ReasonOf(db.lastError()));
        }
        // No tables at all counts as version 0, which the steps below turn into a new book by
        // running every step from 1.
        if (tables.isEmpty()) {
            return 0;
        }
        if (!tables.contains(QStringLiteral("book_info"))) {
            return Failure(QStringLiteral("打不开"),
                           QStringLiteral("它不是报价簿（没有报价簿的表）；数据库没有改动"));
        }
        QSqlQuery query(db);
        if (!query.exec(QStringLiteral("SELECT value FROM book_info WHERE key = 'schema'")) ||
            !query.next()) {
            return Failure(QStringLiteral("打不开"), query.lastError().isValid()
                                                         ? ReasonOf(query.lastError())
                                                         : QStringLiteral("没有结构版本"));
        }
        bool ok = false;
        // The version is stored as text. For example, "3" yields 3, while "abc" (ok false) or "0"
        // (below 1) is refused.
        const int version = query.value(QStringLiteral("value")).toString().toInt(&ok);
        if (!ok || version < 1) {
            return Failure(QStringLiteral("打不开"), QStringLiteral("结构版本无法识别"));
        }
        return version;
    };
    auto version = readVersion();
    if (auto* error = std::get_if<BookError>(&version)) {
        return *error;
    }
    // An empty database is only turned into a book when the location asks for creation. Otherwise
    // nothing is written.
    if (std::get<int>(version) == 0 && !m_location.create) {
        return Failure(QStringLiteral("打不开"),
                       QStringLiteral("它不是报价簿（数据库是空的）；新的报价簿用 varnock-book "
                                      "init 建立，数据库没有改动"));
    }
    // Settle runs only for books this program can read. A book from a newer schema skips it and is
    // refused just below without being touched.
    if (std::get<int>(version) <= kSchemaVersion) {
        if (auto error = Settle()) {
            return error;
        }
    }
    if (std::get<int>(version) > kSchemaVersion) {
        return Failure(QStringLiteral("打不开"),
                       QStringLiteral("它由较新的版本写成（结构第 %1 版，本程序认识到第 %2 版）；"
                                      "请更新本程序，报价簿没有改动")
                           .arg(std::get<int>(version))
                           .arg(kSchemaVersion));
    }
    // A book already at the current schema needs no transaction. It gets the same reset of
    // m_dataVersion and ChangedElsewhere call as after a finished upgrade.
    if (std::get<int>(version) == kSchemaVersion) {
        m_dataVersion = -1;
        ChangedElsewhere();
        return std::nullopt;
    }
    // Both creating and upgrading write, so a read-only book below the current schema is refused.
    // The message depends on whether it is empty (version 0).
    if (m_readOnly) {
        return Failure(QStringLiteral("打不开"), std::get<int>(version) == 0
                                                     ? QStringLiteral("它是空的，而且只读")
                                                     : QStringLiteral("它需要升级，而且只读"));
    }
    // Creating or upgrading: one seat at a time, and each looks again once it holds the book.
    Transaction transaction(db, sqlite);
    if (!transaction.open()) {
        return Failure(QStringLiteral("建不起来"), ReasonOf(transaction.error()));
    }
    QSqlQuery query(db);
    // On PostgreSQL, pg_advisory_xact_lock makes concurrent preparers wait for one another. It is
    // held until this transaction commits or rolls back. On SQLite no such lock is taken here.
    if (!sqlite && !query.exec(QStringLiteral("SELECT pg_advisory_xact_lock(7436101)"))) {
        return Failure(QStringLiteral("建不起来"), ReasonOf(query.lastError()));
    }
    // The version is read again once the book is held. For example, if two seats both saw 3 and
    // the first has since upgraded to the current schema, the second now reads that version and
    // its loop runs no steps.
    version = readVersion();
    if (auto* error = std::get_if<BookError>(&version)) {
        return *error;
    }
    // Steps run from the version after the stored one up to kSchemaVersion. A book at 2 runs step
    // 3 onward, and a new book (0) runs every step from 1.
    for (int step = std::get<int>(version) + 1; step <= kSchemaVersion; ++step) {
        // Within each step the order is: its schema statements, then any data work for that step,
        // then its guards. The guards therefore run only after that step's rows have been filled.
        for (const QString& statement : SchemaSteps(m_location.engine, step)) {
            if (!query.exec(statement)) {
                return Failure(QStringLiteral("建不起来"), ReasonOf(query.lastError()));
            }
        }
        // Schema 4 places every quotation and status change kept so far in the chain, in the
        // order they were kept, and gives each customer a record.
        if (step == 4) {
            // A failure here returns before commit, so the upgrade's changes are not committed.
            if (const QString problem = PlaceKept(db, !sqlite); !problem.isEmpty()) {
                return Failure(QStringLiteral("升级不了"), problem);
            }
        }
        for (const QString& statement : SchemaGuards(m_location.engine, step)) {
            if (!query.exec(statement)) {
                return Failure(QStringLiteral("建不起来"), ReasonOf(query.lastError()));
            }
        }
        // Schema 5 on PostgreSQL: the trigram index, where the extension may be created (it
        // comes with the server; creating it may need more rights than the book's own). Tried
        // in a savepoint: without it, the upgrade goes on and searches read the whole table.
        if (step == 5 && !sqlite) {
            // On PostgreSQL a failed statement aborts the whole transaction. The savepoint lets a
            // failed extension or index be undone alone, so the rest of the upgrade can still
            // commit.
            if (!query.exec(QStringLiteral("SAVEPOINT search_index"))) {
                return Failure(QStringLiteral("升级不了"), ReasonOf(query.lastError()));
            }
            if (!query.exec(QStringLiteral("CREATE EXTENSION IF NOT EXISTS pg_trgm")) ||
                !query.exec(QStringLiteral("CREATE INDEX quotation_search_trigrams ON "
                                           "quotation_search USING gin (text gin_trgm_ops)"))) {
                // ROLLBACK TO undoes only the extension and index attempt. The savepoint remains
                // afterwards, so the RELEASE below is valid on both paths.
                if (!query.exec(QStringLiteral("ROLLBACK TO SAVEPOINT search_index"))) {
                    return Failure(QStringLiteral("升级不了"), ReasonOf(query.lastError()));
                }
            }
            if (!query.exec(QStringLiteral("RELEASE SAVEPOINT search_index"))) {
                return Failure(QStringLiteral("升级不了"), ReasonOf(query.lastError()));
            }
        }
        // Schema 2 searches a table of its own, filled here for the quotations already kept.
        if (step == 2) {
            // A separate query reads the quotations while query inserts search rows for them on
            // the same connection.
            QSqlQuery rows(db);
            if (!Exec(rows, QStringLiteral("SELECT id, number, customer, file_name, note FROM "
                                           "quotations"))) {
                return Failure(QStringLiteral("升级不了"), ReasonOf(rows.lastError()));
            }
            while (rows.next()) {
                // The search entry is built from the old columns number, customer, file_name and
                // note. Every other field of KeptQuotation keeps its default.
                KeptQuotation kept;
                kept.number = rows.value(QStringLiteral("number")).toString();
                kept.customer.company = rows.value(QStringLiteral("customer")).toString();
                kept.fields = {
                    {KeyOf(ctl::FileName), rows.value(QStringLiteral("file_name")).toString()}};
                kept.customer.note = rows.value(QStringLiteral("note")).toString();
                if (!Exec(query,
                          QStringLiteral(
                              "INSERT INTO quotation_search (quotation, text) VALUES (?, ?)"),
                          {rows.value(QStringLiteral("id")).toLongLong(), SearchText(kept)})) {
                    return Failure(QStringLiteral("升级不了"), ReasonOf(query.lastError()));
                }
            }
        }
    }
    // Releasing the statement means no query is still active on the connection when the
    // transaction commits.
    query = QSqlQuery();
    if (!transaction.commit()) {
        return Failure(QStringLiteral("建不起来"), ReasonOf(transaction.error()));
    }
    // After an upgrade, m_dataVersion is reset and ChangedElsewhere is called, the same as when
    // the schema was already current.
    m_dataVersion = -1;
    ChangedElsewhere();
    return std::nullopt;
}

}  // namespace varnock::book
