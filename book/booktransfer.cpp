// Reading every quotation out (export), the kept price lists' texts, and the database's own
// check.

#include <QScopeGuard>
#include <QSqlQuery>
#include <QVariant>

#include "book/book.h"
#include "book/bookdb.h"
#include "book/bookdeadline.h"
#include "book/bookrow.h"

namespace varnock::book {

BookResult<QString> Book::PriceListBody(const QString& digest) {
    QSqlDatabase db = Database();
    QSqlQuery query(db);
    if (!Exec(query, QStringLiteral("SELECT body FROM price_lists WHERE digest = ?"), {digest})) {
        return Failure(QStringLiteral("查不了"), ReasonOf(query.lastError()));
    }
    if (!query.next()) {
        return Failure(QStringLiteral("查不了"), QStringLiteral("没有价目表 %1").arg(digest));
    }
    return query.value(QStringLiteral("body")).toString();
}

BookResult<QHash<QString, QString>> Book::PriceListBodies() {
    QSqlDatabase db = Database();
    QSqlQuery query(db);
    if (!Exec(query, QStringLiteral("SELECT digest, body FROM price_lists"))) {
        return Failure(QStringLiteral("查不了"), ReasonOf(query.lastError()));
    }
    QHash<QString, QString> bodies;
    while (query.next()) {
        bodies.insert(query.value(QStringLiteral("digest")).toString(),
                      query.value(QStringLiteral("body")).toString());
    }
    return bodies;
}

std::optional<BookError> Book::ForEach(const std::function<bool(const KeptQuotation&)>& each,
                                       std::optional<QDate> since) {
    return ForEachPlaced(
        [&](const KeptQuotation& kept, const QuotationPlaces&) { return each(kept); }, since);
}

std::optional<BookError> Book::ForEachPlaced(
    const std::function<bool(const KeptQuotation&, const QuotationPlaces&)>& each,
    std::optional<QDate> since) {
    if (auto error = Reconnect()) {
        return *error;
    }
    QSqlDatabase db = Database();
    // One snapshot: the changes and the quotations as they were at one moment, whatever other
    // seats write meanwhile.
    Transaction snapshot =
        Transaction::Reading(db, m_location.engine == BookLocation::Engine::SQLite);
    if (!snapshot.open()) {
        return Lost(QStringLiteral("查不了"), snapshot.error());
    }
    // The whole book is read: past the server's per-statement deadline, with room for the
    // server to sort before the first row (the book's own deadline still watches every row).
    if (m_location.engine == BookLocation::Engine::PostgreSQL) {
        QSqlQuery unlimited(db);
        if (!unlimited.exec(QStringLiteral("SET LOCAL statement_timeout = 0"))) {
            return Lost(QStringLiteral("查不了"), unlimited.lastError());
        }
        if (m_deadline) {
            m_deadline->setLimit(kLongReadLimit);
        }
    }
    const auto ended = qScopeGuard([&] {
        if (m_deadline) {
            m_deadline->setLimit(kReplyLimit);
        }
    });
    // Every status change first, by quotation, so that the quotations are read in one pass.
    QHash<qint64, std::pair<QList<StatusChange>, QList<ChainPlace>>> history;
    {
        QSqlQuery query(db);
        query.setForwardOnly(true);
        if (!Exec(query, SelectStatusChanges() + QStringLiteral(" ORDER BY id"))) {
            return Failure(QStringLiteral("查不了"), ReasonOf(query.lastError()));
        }
        const StatusChangeReader reader(query.record());
        while (Next(query)) {
            auto& [changes, places] = history[reader.Quotation(query)];
            changes.append(reader.Read(query));
            places.append(reader.Place(query));
        }
    }
    QSqlQuery query(db);
    query.setForwardOnly(true);
    QString text = SelectQuotations({.sheet = true});
    QVariantList values;
    if (since) {
        text += QStringLiteral(" WHERE q.saved_at >= ?");
        values << UtcText(since->startOfDay());
    }
    text += QStringLiteral(" ORDER BY q.saved_at, q.number, q.revision");
    if (!Exec(query, text, values)) {
        return Lost(QStringLiteral("查不了"), query.lastError());
    }
    const QuotationReader reader(query.record());
    while (Next(query)) {
        KeptQuotation kept = reader.Read(query);
        auto [changes, places] = history.value(reader.Id(query));
        kept.statuses = std::move(changes);
        if (!each(kept, QuotationPlaces{reader.Place(query), std::move(places)})) {
            break;
        }
    }
    if (query.lastError().isValid()) {
        return Failure(QStringLiteral("查不了"), ReasonOf(query.lastError()));
    }
    return std::nullopt;
}

BookResult<QString> Book::IntegrityCheck() {
    QSqlDatabase db = Database();
    QSqlQuery query(db);
    if (m_location.engine == BookLocation::Engine::PostgreSQL) {
        // The server keeps its own files whole; the book's own rule is that every row has the
        // price list and quotation it names.
        if (!query.exec(QStringLiteral("SELECT count(*) AS missing FROM quotations q LEFT JOIN "
                                       "price_lists p ON p.id = q.price_list "
                                       "WHERE p.id IS NULL")) ||
            !query.next()) {
            return Failure(QStringLiteral("查不了"), ReasonOf(query.lastError()));
        }
        return query.value(QStringLiteral("missing")).toLongLong() == 0
                   ? QString()
                   : QStringLiteral("价目表缺失");
    }
    if (!query.exec(QStringLiteral("PRAGMA integrity_check"))) {
        return Failure(QStringLiteral("查不了"), ReasonOf(query.lastError()));
    }
    QStringList problems;
    while (query.next()) {
        problems.append(query.value(QStringLiteral("integrity_check")).toString());
    }
    if (problems == QStringList{QStringLiteral("ok")}) {
        return QString();
    }
    return problems.join(u'\n');
}

}  // namespace varnock::book
