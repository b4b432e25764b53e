// Reading every quotation out (export) and adding many at once (import), the kept price
// lists' texts, and the database's own check.

#include <QScopeGuard>
#include <QSqlQuery>
#include <QVariant>
#include <algorithm>

#include "book/book.h"
#include "book/bookchain.h"
#include "book/bookdb.h"
#include "book/bookdeadline.h"
#include "book/bookrow.h"
#include "book/quotationnumber.h"
#include "pricing/pricelistfile.h"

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

BookResult<ImportCount> Book::Import(const ImportNext& next) {
    const QString nothing = QStringLiteral("；什么也没有导入");
    if (auto refusal = Unwritable(QStringLiteral("没有导入"))) {
        return BookError{refusal->message + nothing};
    }
    if (auto error = Reconnect()) {
        return *error;
    }
    const bool sqlite = m_location.engine == BookLocation::Engine::SQLite;
    QSqlDatabase db = Database();
    Transaction transaction(db, sqlite);
    QSqlQuery query(db);
    qint64 line = 0;
    const auto fail = [&](const QString& reason) -> BookResult<ImportCount> {
        m_broken = !sqlite;
        return BookError{
            line > 0 ? QStringLiteral("第 %1 行不能导入：%2%3").arg(line).arg(reason, nothing)
                     : Failure(QStringLiteral("没有导入"), reason).message + nothing};
    };
    if (!transaction.open()) {
        return fail(ReasonOf(transaction.error()));
    }
    // The chain's head is taken (and on PostgreSQL held) at the first place, moved on here,
    // and written back once at the end: not once a row, which on PostgreSQL leaves a version
    // of the head's row behind each time for every later read to walk.
    std::optional<ChainHead> head;
    const auto takePlace = [&](const QString& digest, ChainPlace* place) {
        if (!head) {
            if (!TakePlace(query, !sqlite, digest, place)) {
                return false;
            }
        } else {
            place->seq = head->seq + 1;
            place->link = NextLink(head->link, digest);
        }
        head = ChainHead{place->seq, place->link};
        return true;
    };
    // Each price list is read and checked once.
    QHash<QString, std::optional<PriceList>> lists;
    QHash<QString, qint64> listIds;
    QHash<int, qint64> lastSequences;
    ImportCount count;
    while (true) {
        auto read = next();
        if (const auto* error = std::get_if<BookError>(&read)) {
            return BookError{error->message + nothing};
        }
        const auto& item = std::get<std::optional<ImportItem>>(read);
        if (!item) {
            break;
        }
        line = item->line;
        const KeptQuotation& kept = item->quotation;
        if (!lists.contains(kept.priceListDigest)) {
            auto parsed = ParsePriceList(item->priceListBody.toStdString(), kept.priceListName);
            lists.insert(kept.priceListDigest,
                         std::holds_alternative<PriceList>(parsed)
                             ? std::optional<PriceList>(std::get<PriceList>(std::move(parsed)))
                             : std::nullopt);
        }
        const auto& list = lists.value(kept.priceListDigest);
        if (!list) {
            return fail(QStringLiteral("它的价目表读不了"));
        }
        if (const QString problem = ImportProblem(kept, item->priceListBody, *list);
            !problem.isEmpty()) {
            return fail(problem);
        }
        if (!Exec(query, QStringLiteral("SELECT 1 FROM quotations WHERE save_id = ?"),
                  {kept.saveId})) {
            return fail(ReasonOf(query.lastError()));
        }
        if (query.next()) {
            ++count.present;
            continue;
        }
        if (!Exec(query,
                  QStringLiteral("SELECT 1 FROM quotations WHERE number = ? AND revision = ?"),
                  {kept.number, kept.revision})) {
            return fail(ReasonOf(query.lastError()));
        }
        if (query.next()) {
            return fail(QStringLiteral("报价簿里已有另一份 %1").arg(kept.fullNumber()));
        }
        qint64 listId = listIds.value(kept.priceListDigest, -1);
        if (listId < 0) {
            if (!Exec(query,
                      QStringLiteral("INSERT INTO price_lists (digest, name, effective, body) "
                                     "VALUES (?, ?, ?, ?) ON CONFLICT (digest) DO NOTHING"),
                      {kept.priceListDigest, kept.priceListName, kept.priceListEffective,
                       item->priceListBody}) ||
                !Exec(query, QStringLiteral("SELECT id FROM price_lists WHERE digest = ?"),
                      {kept.priceListDigest}) ||
                !query.next()) {
                return fail(ReasonOf(query.lastError()));
            }
            listId = query.value(QStringLiteral("id")).toLongLong();
            listIds.insert(kept.priceListDigest, listId);
        }
        // An export written before the chain has no personal digest: it is given one here.
        KeptQuotation placed = kept;
        if (placed.personalDigest.isEmpty()) {
            placed.personalSalt = NewSalt();
            placed.personalDigest = PersonalDigest(placed.customer, placed.personalSalt);
        }
        const StoredQuotation stored = Stored(placed);
        QuotationPlacing placing;
        placing.listId = listId;
        qint64 id = 0;
        if (!KeepCustomer(query, placed.customer, &placing.customerId) ||
            !takePlace(QuotationDigest(stored), &placing.place) ||
            !InsertQuotation(query, placed, stored, placing, &id)) {
            return fail(ReasonOf(query.lastError()));
        }
        for (const StatusChange& change : kept.statuses) {
            ChainPlace place;
            if (!takePlace(ChangeDigest(kept.saveId, change), &place) ||
                !Exec(
                    query,
                    QStringLiteral("INSERT INTO status_changes (quotation, status, changed_at, "
                                   "clerk, reason, chain_seq, link) VALUES (?, ?, ?, ?, ?, ?, ?)"),
                    {id, change.status, change.at, change.clerk, change.reason, place.seq,
                     place.link})) {
                return fail(ReasonOf(query.lastError()));
            }
        }
        // The status it has now: the last one given (an erasure is not one).
        if (std::any_of(kept.statuses.begin(), kept.statuses.end(),
                        [](const StatusChange& change) { return change.status != kErased; }) &&
            !Exec(query, QStringLiteral("INSERT INTO statuses (quotation, status) VALUES (?, ?)"),
                  {id, kept.status()})) {
            return fail(ReasonOf(query.lastError()));
        }
        if (const auto read = ReadKeptNumber(kept.number)) {
            lastSequences[read->year] = std::max(lastSequences.value(read->year), read->sequence);
        }
        ++count.added;
    }
    line = 0;
    if (head &&
        (!Exec(query, QStringLiteral("UPDATE book_info SET value = ? WHERE key = 'chain_seq'"),
               {QString::number(head->seq)}) ||
         !Exec(query, QStringLiteral("UPDATE book_info SET value = ? WHERE key = 'chain_head'"),
               {head->link}))) {
        return fail(ReasonOf(query.lastError()));
    }
    // Numbers given later follow the imported ones.
    for (auto it = lastSequences.cbegin(); it != lastSequences.cend(); ++it) {
        if (!Exec(query,
                  QStringLiteral("INSERT INTO number_counters (number_year, last_sequence) VALUES "
                                 "(?, ?) ON CONFLICT (number_year) DO UPDATE SET last_sequence = "
                                 "CASE WHEN number_counters.last_sequence < excluded.last_sequence "
                                 "THEN excluded.last_sequence ELSE number_counters.last_sequence "
                                 "END"),
                  {it.key(), it.value()})) {
            return fail(ReasonOf(query.lastError()));
        }
    }
    query = QSqlQuery();
    if (!transaction.commit()) {
        return fail(ReasonOf(transaction.error()));
    }
    return count;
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
