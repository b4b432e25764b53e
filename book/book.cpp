// The book: opening it, finding and listing kept quotations, and their statuses.

#include "book.h"

#include <QScopeGuard>
#include <QSqlQuery>
#include <QVariant>
#include <algorithm>
#include <limits>

#include "book/bookchain.h"
#include "book/bookdb.h"
#include "book/bookrow.h"
#include "book/quotationnumber.h"

namespace varnock::book {

namespace {

// Fewer found than this by the trigram index, and a search starts from what it found.
constexpr int kFewFound = 2000;

// Backslashes are doubled first, and only then are % and _ escaped, so that a LIKE with ESCAPE '\'
// matches all three literally; in the other order the backslashes added for % and _ would be
// doubled too. For example, a\b%_ becomes a\\b\%\_.
QString Escaped(QString text) {
    text.replace(u'\\', QStringLiteral("\\\\"));
    text.replace(u'%', QStringLiteral("\\%"));
    text.replace(u'_', QStringLiteral("\\_"));
    return text;
}

}  // namespace

// Each pair of kStatusNames is checked in turn, and either of its spellings gives back the shown
// one. A name that matches neither spelling of any pair gives nullopt.
std::optional<QString> StatusByName(QStringView name) {
    for (const auto& [command, shown] : kStatusNames) {
        if (name == command || name == shown) {
            return shown.toString();
        }
    }
    return std::nullopt;
}

// True for a shown name, which StatusByName gives back unchanged, but not for a command spelling
// that differs from its shown name. Confirmed, voided and erased are also accepted, whether or not
// kStatusNames holds them.
bool IsKeptStatus(QStringView status) {
    return StatusByName(status) == status || status == kConfirmed || status == kVoided ||
           status == kErased;
}

// Walks the fields in order and gives the first one with that key; a missing key gives an empty
// string.
QString KeptQuotation::field(QStringView key) const {
    for (const auto& [name, text] : fields) {
        if (name == key) {
            return text;
        }
    }
    return {};
}

QString KeptQuotation::fullNumber() const {
    return ShownNumber(number, revision);
}

QString KeptQuotation::exactNumber() const {
    return ExactNumber(number, revision);
}

// Erased once any change in the history is an erasure, wherever it falls.
bool KeptQuotation::erased() const {
    return std::any_of(statuses.begin(), statuses.end(),
                       [](const StatusChange& change) { return change.status == kErased; });
}

// Walks the history from its newest change back and skips erasures, so an erased quotation still
// shows the status it had. An empty history, or one holding only erasures, reads as a draft.
QString KeptQuotation::status() const {
    for (auto change = statuses.rbegin(); change != statuses.rend(); ++change) {
        if (change->status != kErased) {
            return change->status;
        }
    }
    return kDraft.toString();
}

// The saved time, kept as UTC text, is turned into a local date before the days are added. A
// quotation saved on 3 March locally, with 30 valid days, stays valid through 2 April.
QDate KeptQuotation::lastValidDay() const {
    return FromUtcText(savedAt).toLocalTime().date().addDays(validDays);
}

// Only drafts and sent quotations expire, and only from the local day after their last valid day.
// On the last valid day itself they keep their own status.
QString KeptQuotation::shownStatus(const QDateTime& now) const {
    const QString current = status();
    if ((current == kDraft || current == kSent) && now.toLocalTime().date() > lastValidDay()) {
        return kExpired.toString();
    }
    return current;
}

// Connects, then prepares. The first error ends the opening, and the partly opened book is freed
// with its unique_ptr.
BookResult<std::unique_ptr<Book>> Book::Open(const BookLocation& location) {
    std::unique_ptr<Book> book(new Book(location));
    if (auto error = book->Connect()) {
        return *error;
    }
    if (auto error = book->Prepare()) {
        return *error;
    }
    return book;
}

// With a revision above 0, that exact revision is looked up. Without one, the highest revision of
// the number is taken.
BookResult<KeptQuotation> Book::Find(const QString& text) {
    const auto number = ReadQuotationNumber(text);
    if (!number) {
        return BookError{
            QStringLiteral("%1 不是报价编号（例如 Q2026-000123 或 Q2026-000123-r2）").arg(text)};
    }
    if (auto error = Reconnect()) {
        return *error;
    }
    QSqlQuery query(Database());
    const QString select =
        SelectQuotations({.sheet = true}) + QStringLiteral(" WHERE q.number = ? ");
    const bool found =
        number->revision > 0
            ? Exec(query, select + QStringLiteral("AND q.revision = ?"),
                   {number->number, number->revision})
            : Exec(query, select + QStringLiteral("ORDER BY q.revision DESC LIMIT 1"),
                   {number->number});
    if (!found) {
        return Lost(QStringLiteral("查不了"), query.lastError());
    }
    if (!query.next()) {
        return BookError{QStringLiteral("报价簿 %1 里没有报价 %2").arg(m_location.display(), text)};
    }
    const QuotationReader reader(query.record());
    KeptQuotation kept = reader.Read(query);
    const qint64 id = reader.Id(query);
    // The same query object is reused for the history once the quotation's row has been read.
    // Ordering by id gives the changes in the order they were written.
    if (!Exec(query, SelectStatusChanges() + QStringLiteral(" WHERE quotation = ? ORDER BY id"),
              {id})) {
        return Failure(QStringLiteral("查不了"), ReasonOf(query.lastError()));
    }
    const StatusChangeReader changes(query.record());
    while (query.next()) {
        kept.statuses.append(changes.Read(query));
    }
    return kept;
}

// Gathers every row that Stream hands on. The callback always returns true, so only the limit or
// an error stops the gathering.
BookResult<std::vector<KeptQuotation>> Book::List(const ListQuery& request, const QDateTime& now) {
    std::vector<KeptQuotation> rows;
    if (auto error = Stream(
            request,
            [&](const KeptQuotation& kept) {
                rows.push_back(kept);
                return true;
            },
            now)) {
        return *error;
    }
    return rows;
}

std::optional<BookError> Book::Stream(const ListQuery& request,
                                      const std::function<bool(const KeptQuotation&)>& each,
                                      const QDateTime& now) {
    if (auto error = Reconnect()) {
        return error;
    }
    // A list shows no messages or lines: they are neither read nor decoded.
    QString text = SelectQuotations({.messagesAndLines = false}) + QStringLiteral(" WHERE 1 = 1");
    QVariantList values;
    if (!request.after.isEmpty()) {
        // Keyset paging: the rows after that one in the list's order, found through the index
        // on saved_at, however deep the page.
        const auto after = ReadQuotationNumber(request.after);
        if (!after) {
            return BookError{
                QStringLiteral("%1 不是报价编号（例如 Q2026-000123 或 Q2026-000123-r2）")
                    .arg(request.after)};
        }
        QSqlQuery where(Database());
        // A number without a revision (0) is taken here as revision 1, not as the newest revision
        // as Find takes it.
        if (!Exec(where,
                  QStringLiteral(
                      "SELECT saved_at, id FROM quotations WHERE number = ? AND revision = ?"),
                  {after->number, std::max(after->revision, 1)})) {
            return Lost(QStringLiteral("查不了"), where.lastError());
        }
        if (!where.next()) {
            return BookError{
                QStringLiteral("报价簿 %1 里没有报价 %2").arg(m_location.display(), request.after)};
        }
        // Matches the ORDER BY below exactly: rows with an earlier saved_at, or with the same
        // saved_at and a smaller id. This way ties are neither repeated nor skipped across pages.
        text += QStringLiteral(" AND (q.saved_at < ? OR (q.saved_at = ? AND q.id < ?))");
        values << where.value(QStringLiteral("saved_at")) << where.value(QStringLiteral("saved_at"))
               << where.value(QStringLiteral("id"));
    }
    if (!request.search.isEmpty()) {
        const QString lowered = request.search.toLower();
        const QString like = u'%' + Escaped(lowered) + u'%';
        const bool sqlite = m_location.engine == BookLocation::Engine::SQLite;
        bool few = false;
        QString phrase;
        // toUcs4 counts characters, not UTF-16 units, so a single character outside the BMP still
        // counts as one of the three.
        if (sqlite && lowered.toUcs4().size() >= 3) {
            // The trigram index finds the quotations holding every three characters of the
            // text (the search table's own text then holds it whole).
            phrase = lowered;
            // Doubling each " and wrapping the whole text in quotes turns it into one phrase for
            // MATCH, so its words and signs are not read as query syntax.
            phrase.replace(u'"', QStringLiteral("\"\""));
            phrase = u'"' + phrase + u'"';
            QSqlQuery count(Database());
            // The inner LIMIT stops the count at kFewFound, so a common trigram costs at most that
            // many rows to count. few holds only when fewer were found.
            if (!Exec(count,
                      QStringLiteral("SELECT count(*) AS found FROM (SELECT 1 FROM "
                                     "quotation_trigrams WHERE quotation_trigrams MATCH ? LIMIT "
                                     "%1)")
                          .arg(kFewFound),
                      {phrase}) ||
                !count.next()) {
                return Lost(QStringLiteral("查不了"), count.lastError());
            }
            few = count.value(QStringLiteral("found")).toLongLong() < kFewFound;
        }
        if (few) {
            // Few found: the list starts from them.
            text += QStringLiteral(
                " AND q.id IN (SELECT quotation FROM quotation_search WHERE quotation IN (SELECT "
                "rowid FROM quotation_trigrams WHERE quotation_trigrams MATCH ?) AND text LIKE ? "
                "ESCAPE '\\')");
            values << phrase << like;
        } else if (sqlite) {
            // Many found, or fewer than three characters: the quotations are walked newest
            // first, each looked up in the narrow search table, and the walk ends with its
            // page instead of gathering and sorting all that match.
            text += QStringLiteral(
                " AND EXISTS (SELECT 1 FROM quotation_search f WHERE f.quotation = q.id AND "
                "f.text LIKE ? ESCAPE '\\')");
            values << like;
        } else {
            // PostgreSQL's trigram index serves this LIKE, where the extension was made.
            text += QStringLiteral(
                " AND q.id IN (SELECT quotation FROM quotation_search WHERE text LIKE ? ESCAPE "
                "'\\')");
            values << like;
        }
    }
    // from is inclusive from its local midnight. to is exclusive at the next day's midnight, so
    // the whole of that day is included.
    if (request.from) {
        text += QStringLiteral(" AND q.saved_at >= ?");
        values << UtcText(request.from->startOfDay());
    }
    if (request.to) {
        text += QStringLiteral(" AND q.saved_at < ?");
        values << UtcText(request.to->addDays(1).startOfDay());
    }
    // 已过期 is worked out below; the book holds the status a user gave.
    if (request.status == kWon || request.status == kLost || request.status == kConfirmed ||
        request.status == kVoided) {
        text += QStringLiteral(" AND s.status = ?");
        values << request.status;
    } else if (!request.status.isEmpty()) {
        text += QStringLiteral(" AND (s.status IS NULL OR s.status IN (?, ?))");
        values << kDraft.toString() << kSent.toString();
    }
    text += QStringLiteral(" ORDER BY q.saved_at DESC, q.id DESC");
    // Drafts and sent quotations may have expired: those are sorted out below, row by row.
    const bool exact = request.status.isEmpty() || request.status == kWon ||
                       request.status == kLost || request.status == kConfirmed ||
                       request.status == kVoided;
    // A LIMIT is used only when no rows are dropped after the query. It is limit plus offset,
    // since the offset is skipped in the loop: limit 50 and offset 100 give LIMIT 150. The
    // comparison keeps limit + offset within int, and a larger request gets no LIMIT.
    if (exact && request.limit < std::numeric_limits<int>::max() - request.offset) {
        text += QStringLiteral(" LIMIT %1").arg(qint64(request.limit) + request.offset);
    }
    // Forward only: each row is handed on as it arrives and then let go, so that a list of
    // every quotation takes no more memory than one. A long list runs past the server's
    // per-statement deadline.
    bool longRead = false;
    if (request.limit > kFewFound) {
        if (auto error = BeginLongRead(&longRead)) {
            return error;
        }
    }
    // EndLongRead runs on every return from here on, and is told whether a long read was begun.
    const auto ended = qScopeGuard([&] { EndLongRead(longRead); });
    QSqlQuery query(Database());
    query.setForwardOnly(true);
    if (!Exec(query, text, values)) {
        return Lost(QStringLiteral("查不了"), query.lastError());
    }
    const QuotationReader reader(query.record());
    int given = 0;
    int skipped = 0;
    // Stops once limit rows have been handed on, or when Next gives no further row.
    while (given < request.limit && Next(query)) {
        KeptQuotation kept = reader.Read(query);
        if (const auto status = reader.Status(query)) {
            kept.statuses.append({*status, {}, {}, {}});
        }
        // The status filter comes before the offset, so the offset counts only the rows that
        // match.
        if (!request.status.isEmpty() && kept.shownStatus(now) != request.status) {
            continue;
        }
        if (skipped < request.offset) {
            ++skipped;
            continue;
        }
        ++given;
        // A callback that returns false ends the listing early, and this is not an error.
        if (!each(kept)) {
            return std::nullopt;
        }
    }
    // Next may have stopped because of an error rather than at the end of the rows, so the query's
    // last error is checked.
    if (query.lastError().isValid()) {
        return Lost(QStringLiteral("查不了"), query.lastError());
    }
    return std::nullopt;
}

BookResult<KeptQuotation> Book::Mark(const QString& number, const QString& status,
                                     const QString& clerk) {
    // Voiding needs a reason, so it is refused here and left to Void.
    if (status == kVoided) {
        return Failure(QStringLiteral("没有改状态"),
                       QStringLiteral("作废须说明原因：varnock-book void 编号 --reason 原因"));
    }
    return MarkOnce(number, status, clerk, false);
}

BookResult<KeptQuotation> Book::Void(const QString& number, const QString& reason,
                                     const QString& clerk) {
    if (reason.trimmed().isEmpty()) {
        return Failure(QStringLiteral("没有作废报价"), QStringLiteral("须说明作废的原因"));
    }
    // size() counts UTF-16 units. The trimmed reason is what gets stored.
    if (reason.contains(QChar(0)) || reason.size() > 1000) {
        return Failure(QStringLiteral("没有作废报价"),
                       QStringLiteral("作废的原因须少于 1000 个字，不含 NUL 字符（\\x00）"));
    }
    return MarkOnce(number, kVoided.toString(), clerk, false, reason.trimmed());
}

// With once set, a status already present in the history is not written again, and the quotation
// is read back as it stands.
BookResult<KeptQuotation> Book::MarkOnce(const QString& number, const QString& status,
                                         const QString& clerk, bool once, const QString& reason) {
    const QString doing =
        status == kVoided ? QStringLiteral("没有作废报价") : QStringLiteral("没有改状态");
    if (auto refusal = Unwritable(doing)) {
        return *refusal;
    }
    // Erasure is refused here, even though IsKeptStatus accepts it.
    if (!IsKeptStatus(status) || status == kErased) {
        return Failure(doing, QStringLiteral("%1 不是报价簿的状态").arg(status));
    }
    // Find resolves a number without a revision to its newest revision. From here on, kept's exact
    // number and revision are used.
    auto found = Find(number);
    if (std::holds_alternative<BookError>(found)) {
        return found;
    }
    KeptQuotation& kept = std::get<KeptQuotation>(found);
    const bool sqlite = m_location.engine == BookLocation::Engine::SQLite;
    QSqlDatabase db = Database();
    // The local clock, written as UTC text. A shared book replaces it with the server's time
    // below.
    QString at = UtcText(QDateTime::currentDateTime());
    const QString who = clerk.isEmpty() ? LoginName() : clerk;
    {
        Transaction transaction(db, sqlite);
        QSqlQuery query(db);
        const auto fail = [&](const QSqlError& error) { return Lost(doing, error); };
        if (!transaction.open()) {
            return fail(transaction.error());
        }
        // The quotation's row is held until the change is committed, so that the history and
        // the status it has now are written by one seat at a time, in one order (SQLite holds
        // the whole book already).
        if (!Exec(query,
                  QStringLiteral(
                      "SELECT id AS id FROM quotations WHERE number = ? AND revision = ?") +
                      (sqlite ? QString() : QStringLiteral(" FOR UPDATE")),
                  {kept.number, kept.revision}) ||
            !query.next()) {
            return fail(query.lastError());
        }
        const qint64 id = query.value(QStringLiteral("id")).toLongLong();
        // A shared book takes its times from the server's clock.
        if (!sqlite) {
            if (!Exec(query, QStringLiteral("SELECT to_char(clock_timestamp() AT TIME ZONE 'UTC', "
                                            "'YYYY-MM-DD\"T\"HH24:MI:SS.MS\"Z\"') AS now")) ||
                !query.next()) {
                return fail(query.lastError());
            }
            at = query.value(QStringLiteral("now")).toString();
        }
        // Read again now that the quotation is held: another seat may have voided it.
        if (!Exec(query,
                  QStringLiteral("SELECT 1 FROM status_changes WHERE quotation = ? AND status = ?"),
                  {id, kVoided.toString()})) {
            return fail(query.lastError());
        }
        if (query.next()) {
            return Failure(doing, QStringLiteral("报价 %1 已作废，不再改状态").arg(number));
        }
        if (once) {
            if (!Exec(query,
                      QStringLiteral(
                          "SELECT 1 FROM status_changes WHERE quotation = ? AND status = ?"),
                      {id, status})) {
                return fail(query.lastError());
            }
            if (query.next()) {
                // The statement is let go before the commit, so that no statement is still open on
                // the transaction while it commits.
                query = QSqlQuery();
                transaction.commit();
                // Reads the quotation again after the commit, so its whole history comes back as
                // the book holds it.
                return Find(kept.exactNumber());
            }
        }
        const StatusChange change{status, at, who, reason};
        ChainPlace place;
        Statements chain(query);
        // The chain's place is taken from a digest of the quotation's save and this change. Then
        // the history row is added, the current status is set or replaced, and a shared book is
        // notified with the number. Any failed step returns before the commit, leaving none of
        // them written.
        if (!TakePlace(chain, !sqlite, ChangeDigest(kept.saveId, change), &place) ||
            !Exec(query,
                  QStringLiteral("INSERT INTO status_changes (quotation, status, changed_at, "
                                 "clerk, reason, chain_seq, link) VALUES (?, ?, ?, ?, ?, ?, ?)"),
                  {id, status, at, who, reason, place.seq, place.link}) ||
            !Exec(query,
                  QStringLiteral("INSERT INTO statuses (quotation, status) VALUES (?, ?) ON "
                                 "CONFLICT (quotation) DO UPDATE SET status = excluded.status"),
                  {id, status}) ||
            (!sqlite && !Exec(query, QStringLiteral("SELECT pg_notify(?, ?)"),
                              {kNotifyChannel.toString(), kept.number}))) {
            return fail(chain.lastError());
        }
        query = QSqlQuery();
        if (!transaction.commit()) {
            return fail(transaction.error());
        }
    }
    // Appended locally with the same time and clerk that were written, instead of reading the
    // quotation again.
    kept.statuses.append({status, at, who, reason});
    return kept;
}

}  // namespace varnock::book
