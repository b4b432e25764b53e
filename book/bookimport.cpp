// Adding an export's quotations to the book, all or none: each checked as a save checks it,
// looked up in the book many at once, and written many to a statement.

#include <QSet>
#include <QSqlQuery>
#include <QVariant>
#include <algorithm>
#include <memory>

#include "book/book.h"
#include "book/bookchain.h"
#include "book/bookdb.h"
#include "book/bookdeadline.h"
#include "book/bookimport.h"
#include "book/bookrow.h"
#include "book/quotationnumber.h"
#include "pricing/pricelistfile.h"

namespace varnock::book {

namespace {

// How many rows of each table one statement adds, and how many quotations are looked for in
// the book at once (their save ids, and their numbers).
// (SQLite, in the same process, gains little from long statements, and reads each one's
// placeholders in a time that grows faster than their number.)
constexpr int kQuotationsPerStatement = 100;
constexpr int kRowsPerStatement = 250;
constexpr int kSqliteRowsPerStatement = 20;
constexpr int kLookedForAtOnce = 250;

// "SELECT … WHERE column IN (?, ?, …)" for as many values as are looked for at once.
QString LookFor(const QString& head) {
    return head + QStringLiteral(" IN (") +
           QStringList(kLookedForAtOnce, QStringLiteral("?")).join(QStringLiteral(", ")) + u')';
}

// A quotation checked and waiting to be looked for in the book, then added.
struct Waiting {
    ImportItem item;
};

// What is added once a quotation's row has its key: its search text, its changes and the
// status it has now.
struct Dependants {
    QString search;
    std::vector<std::pair<StatusChange, ChainPlace>> changes;
    std::optional<QString> status;
};

}  // namespace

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
    Statements chain(query);
    const auto takePlace = [&](const QString& digest, ChainPlace* place) {
        if (!head) {
            if (!TakePlace(chain, !sqlite, digest, place)) {
                return false;
            }
        } else {
            place->seq = head->seq + 1;
            place->link = NextLink(head->link, digest);
        }
        head = ChainHead{place->seq, place->link};
        return true;
    };
    // Rows are added many to a statement; a quotation's own rows follow once its key is known
    // (by its place in the chain, which no other row shares).
    const int perStatement = sqlite ? kSqliteRowsPerStatement : kRowsPerStatement;
    RowBatch searches(db, QStringLiteral("INSERT INTO quotation_search (quotation, text)"), 2,
                      perStatement);
    RowBatch changes(db,
                     QStringLiteral("INSERT INTO status_changes (quotation, status, changed_at, "
                                    "clerk, reason, chain_seq, link)"),
                     7, perStatement);
    RowBatch statuses(db, QStringLiteral("INSERT INTO statuses (quotation, status)"), 2,
                      perStatement);
    RowBatch quotations(
        db, QStringLiteral("INSERT INTO quotations (%1)").arg(InsertedQuotationColumns()),
        int(InsertedQuotationColumns().count(u',') + 1),
        sqlite ? kSqliteRowsPerStatement : kQuotationsPerStatement,
        QStringLiteral(" RETURNING id, chain_seq"));
    QHash<qint64, Dependants> dependants;  // by place in the chain
    std::optional<QSqlError> rowError;
    quotations.returned = [&](const QSqlQuery& row) {
        const qint64 id = row.value(0).toLongLong();
        const auto found = dependants.find(row.value(1).toLongLong());
        if (found == dependants.end()) {
            return false;
        }
        const Dependants& added = *found;
        const auto written = [&](RowBatch& batch) {
            rowError = batch.error();
            return false;
        };
        if (!searches.add({id, added.search})) {
            return written(searches);
        }
        for (const auto& [change, place] : added.changes) {
            if (!changes.add({id, change.status, change.at, change.clerk, change.reason, place.seq,
                              place.link})) {
                return written(changes);
            }
        }
        if (added.status && !statuses.add({id, *added.status})) {
            return written(statuses);
        }
        dependants.erase(found);
        return true;
    };
    const auto rowFailure = [&](const RowBatch& batch) {
        return ReasonOf(rowError ? *rowError : batch.error());
    };
    ImportCustomers customers(db);
    QSqlQuery bySaveId(db), byNumber(db);
    {
        const ReplyDeadline::Wait wait(db.driver());
        if (!bySaveId.prepare(LookFor(
                QStringLiteral("SELECT save_id AS save_id, (SELECT COUNT(*) FROM status_changes "
                               "WHERE status_changes.quotation = quotations.id) AS changes "
                               "FROM quotations WHERE save_id"))) ||
            !byNumber.prepare(LookFor(QStringLiteral(
                "SELECT number AS number, revision AS revision FROM quotations WHERE number")))) {
            return fail(ReasonOf(bySaveId.lastError().isValid() ? bySaveId.lastError()
                                                                : byNumber.lastError()));
        }
    }
    // Each price list is read and checked once.
    QHash<QString, std::optional<PriceList>> lists;
    QHash<QString, QString> listSha256;
    QHash<QString, qint64> listIds;
    QHash<int, qint64> lastSequences;
    QSet<QString> savedIds, numbers;  // added by this import: "number/revision"
    std::vector<Waiting> waiting;
    ImportCount count;
    const auto numberKey = [](const QString& number, int revision) {
        return number + u'/' + QString::number(revision);
    };
    // The quotations waiting are looked for in the book, all at once, then each is left as it
    // is (the same save id is there), refused (another has its number) or added, in the order
    // of the file.
    const auto settle = [&]() -> std::optional<BookResult<ImportCount>> {
        if (waiting.empty()) {
            return std::nullopt;
        }
        QHash<QString, qint64> presentIds;  // save id → its status changes in the book
        QSet<QString> presentNumbers;
        QVariantList ids, numbersLooked;
        for (size_t i = 0; i < size_t(kLookedForAtOnce); ++i) {
            const KeptQuotation& kept = waiting[std::min(i, waiting.size() - 1)].item.quotation;
            ids << kept.saveId;
            numbersLooked << kept.number;
        }
        line = 0;
        if (!RunPrepared(bySaveId, ids)) {
            return fail(ReasonOf(bySaveId.lastError()));
        }
        while (Next(bySaveId)) {
            presentIds.insert(bySaveId.value(0).toString(), bySaveId.value(1).toLongLong());
        }
        if (!RunPrepared(byNumber, numbersLooked)) {
            return fail(ReasonOf(byNumber.lastError()));
        }
        while (Next(byNumber)) {
            presentNumbers.insert(
                numberKey(byNumber.value(0).toString(), byNumber.value(1).toInt()));
        }
        for (Waiting& one : waiting) {
            line = one.item.line;
            const KeptQuotation& kept = one.item.quotation;
            if (presentIds.contains(kept.saveId) || savedIds.contains(kept.saveId)) {
                ++count.present;
                if (const auto inBook = presentIds.constFind(kept.saveId);
                    inBook != presentIds.cend() && kept.statuses.size() > *inBook) {
                    if (count.newerStatuses++ == 0) {
                        count.firstNewer = kept.fullNumber();
                    }
                }
                continue;
            }
            const QString number = numberKey(kept.number, kept.revision);
            if (presentNumbers.contains(number) || numbers.contains(number)) {
                return fail(QStringLiteral("报价簿里已有另一份 %1").arg(kept.fullNumber()));
            }
            savedIds.insert(kept.saveId);
            numbers.insert(number);
            qint64 listId = listIds.value(kept.priceListDigest, -1);
            if (listId < 0) {
                if (!Exec(query,
                          QStringLiteral("INSERT INTO price_lists (digest, name, effective, body) "
                                         "VALUES (?, ?, ?, ?) ON CONFLICT (digest) DO NOTHING"),
                          {kept.priceListDigest, kept.priceListName, kept.priceListEffective,
                           one.item.priceListBody}) ||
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
            std::shared_ptr<const StoredQuotation> taken = one.item.stored;
            if (placed.personalDigest.isEmpty()) {
                placed.personalSalt = NewSalt();
                placed.personalDigest = PersonalDigest(placed.customer, placed.personalSalt);
                taken.reset();
            }
            if (!taken) {
                taken = std::make_shared<const StoredQuotation>(Stored(placed));
            }
            const StoredQuotation& stored = *taken;
            QuotationPlacing placing;
            placing.listId = listId;
            if (!customers.keep(placed.customer, &placing.customerId)) {
                return fail(ReasonOf(customers.error()));
            }
            if (!takePlace(QuotationDigest(stored), &placing.place)) {
                return fail(ReasonOf(chain.lastError()));
            }
            Dependants& added = dependants[placing.place.seq];
            added.search = SearchText(placed);
            for (const StatusChange& change : kept.statuses) {
                ChainPlace place;
                if (!takePlace(ChangeDigest(kept.saveId, change), &place)) {
                    return fail(ReasonOf(chain.lastError()));
                }
                added.changes.emplace_back(change, place);
            }
            // The status it has now: the last one given (an erasure is not one).
            if (std::any_of(kept.statuses.begin(), kept.statuses.end(),
                            [](const StatusChange& change) { return change.status != kErased; })) {
                added.status = kept.status();
            }
            if (!quotations.add(QuotationValues(stored, placing))) {
                return fail(rowFailure(quotations));
            }
            if (const auto read = ReadKeptNumber(kept.number)) {
                lastSequences[read->year] =
                    std::max(lastSequences.value(read->year), read->sequence);
            }
            ++count.added;
        }
        waiting.clear();
        line = 0;
        return std::nullopt;
    };
    while (true) {
        auto read = next();
        if (const auto* error = std::get_if<BookError>(&read)) {
            // A line before it may be refused first.
            if (auto refused = settle()) {
                return *refused;
            }
            return BookError{error->message + nothing};
        }
        auto& item = std::get<std::optional<ImportItem>>(read);
        if (!item) {
            break;
        }
        const KeptQuotation& kept = item->quotation;
        // (Checked already when it was read, as an export's lines are.)
        if (!item->checked) {
            if (!lists.contains(kept.priceListDigest)) {
                auto parsed = ParsePriceList(item->priceListBody.toStdString(), kept.priceListName);
                lists.insert(kept.priceListDigest,
                             std::holds_alternative<PriceList>(parsed)
                                 ? std::optional<PriceList>(std::get<PriceList>(std::move(parsed)))
                                 : std::nullopt);
                listSha256.insert(kept.priceListDigest, Sha256Hex(item->priceListBody));
            }
            const auto& list = lists.value(kept.priceListDigest);
            const QString problem =
                list ? ImportProblemHashed(kept, listSha256.value(kept.priceListDigest), *list)
                     : QStringLiteral("它的价目表读不了");
            if (!problem.isEmpty()) {
                if (auto refused = settle()) {
                    return *refused;
                }
                line = item->line;
                return fail(problem);
            }
        }
        waiting.push_back({std::move(*item)});
        if (waiting.size() == size_t(kLookedForAtOnce)) {
            if (auto refused = settle()) {
                return *refused;
            }
        }
    }
    if (auto refused = settle()) {
        return *refused;
    }
    if (!quotations.flush()) {
        return fail(rowFailure(quotations));
    }
    for (RowBatch* batch : {&searches, &changes, &statuses}) {
        if (!batch->flush()) {
            return fail(ReasonOf(batch->error()));
        }
    }
    if (!dependants.empty()) {
        return fail(QStringLiteral("添加的报价与它们的状态对不上"));
    }
    if (!customers.finish()) {
        return fail(ReasonOf(customers.error()));
    }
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
    bySaveId = QSqlQuery();
    byNumber = QSqlQuery();
    if (!transaction.commit()) {
        return fail(ReasonOf(transaction.error()));
    }
    return count;
}

}  // namespace varnock::book
