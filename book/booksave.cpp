// Keeping a finished quotation: its number (or its next revision), its price list, the
// repeat order it repeats, and a save retried after a lost answer kept once.

#include <QCryptographicHash>
#include <QScopeGuard>
#include <QSqlQuery>
#include <QUuid>
#include <QVariant>

#include "book/book.h"
#include "book/bookchain.h"
#include "book/bookdb.h"
#include "book/bookdeadline.h"
#include "book/bookrow.h"
#include "book/quotationnumber.h"
#include "book/repeatorder.h"
#include "output/summary.h"
#include "pricing/boxes.h"
#include "pricing/controls.h"
#include "pricing/pricelistfile.h"
#include "pricing/texts.h"

namespace varnock::book {

namespace {

// The won quotations a repeat order of this board repeats, as the 报价记录 window matches them:
// the newest won one of the same board (every box that prices the board as it was, the file
// name included), shown as its number; none when there is none. False with the query's error.
bool MatchRepeated(QSqlQuery& query, const QList<std::pair<QString, QString>>& board,
                   const QString& fileName, RepeatMatch* repeated) {
    if (!Exec(query,
              SelectQuotations({.messagesAndLines = false}) +
                  QStringLiteral(" WHERE s.status = ? AND q.file_name = ?"),
              {kWon.toString(), fileName})) {
        return false;
    }
    const QuotationReader reader(query.record());
    std::vector<KeptQuotation> won;
    while (query.next()) {
        won.push_back(reader.Read(query));
        won.back().statuses.append({kWon.toString(), {}, {}, {}});
    }
    // A won first revision whose number was revised since is named exactly: its bare number
    // means the newest revision.
    QSet<QString> revised;
    for (const KeptQuotation& kept : won) {
        if (kept.revision > 1 || revised.contains(kept.number)) {
            continue;
        }
        if (!Exec(query,
                  QStringLiteral("SELECT MAX(revision) AS newest FROM quotations WHERE number = ?"),
                  {kept.number})) {
            return false;
        }
        if (query.next() && query.value(QStringLiteral("newest")).toInt() > 1) {
            revised.insert(kept.number);
        }
    }
    *repeated = MatchRepeat(board, won, revised);
    return true;
}

}  // namespace

QString CustomerProblem(const Customer& customer) {
    for (const CustomerField& field : kCustomerFields) {
        const qsizetype length = (customer.*field.member).size();
        if (length > LongestCustomerText(field)) {
            return QStringLiteral("客户的%1有 %2 个字，最多 %3 个字")
                .arg(field.label == u"客户" ? QStringLiteral("名称") : field.label.toString())
                .arg(length)
                .arg(LongestCustomerText(field));
        }
    }
    return {};
}

BookResult<KeptQuotation> Book::Save(const SaveRequest& request) {
    const QString doing = QStringLiteral("没有保存报价");
    if (auto refusal = Unwritable(doing)) {
        return *refusal;
    }
    if (!request.quotation || !request.quotation->finished || !request.list) {
        return Failure(doing, QStringLiteral("只保存算完的报价"));
    }
    if (request.validDays < 0 || request.validDays > 3650) {
        return Failure(doing,
                       QStringLiteral("有效天数 %1 不在 0 到 3650 之间").arg(request.validDays));
    }
    if (const QString problem = CustomerProblem(request.customer); !problem.isEmpty()) {
        return Failure(doing, problem);
    }
    const quoting::Quotation& quotation = *request.quotation;
    const QString saveId = request.saveId.isEmpty()
                               ? QUuid::createUuid().toString(QUuid::WithoutBraces)
                               : request.saveId;
    QDateTime now = request.now.value_or(QDateTime::currentDateTime());
    const QString clerk = request.clerk.isEmpty() ? LoginName() : request.clerk;
    const bool sqlite = m_location.engine == BookLocation::Engine::SQLite;
    // A revision is of a number, whichever of its revisions it was made from.
    QString reviseNumber;
    if (!request.reviseNumber.isEmpty()) {
        const auto read = ReadQuotationNumber(request.reviseNumber);
        if (!read) {
            return Failure(doing, QStringLiteral("%1 不是报价编号").arg(request.reviseNumber));
        }
        reviseNumber = read->number;
    }

    QList<std::pair<QString, QString>> fields;
    for (const Box& box : Boxes()) {
        if (!box.key.isEmpty()) {
            fields.append({box.key.toString(), quotation.form.text(box.control)});
        }
    }
    const std::string listText = PriceListText(*request.list);
    const QString digest = QString::fromLatin1(
        QCryptographicHash::hash(QByteArrayView(listText.data(), qsizetype(listText.size())),
                                 QCryptographicHash::Sha256)
            .toHex());
    const QString fileName = quotation.form.text(ctl::FileName);
    const QString orderType = quotation.form.text(ctl::OrderType);

    // A save whose answer was lost with its connection is tried once more on a new one; its id
    // makes sure it is kept once.
    QString lastReason;
    const int attempts = sqlite ? 1 : 2;
    for (int attempt = 0; attempt < attempts; ++attempt) {
        if (m_broken || attempt > 0) {
            if (auto error = Connect()) {
                // The book is named once: "报价簿 X 没有保存报价：连接不上：…".
                const QString named = QStringLiteral("报价簿 %1 ").arg(m_location.display());
                return Failure(doing, error->message.startsWith(named)
                                          ? error->message.mid(named.size())
                                          : error->message);
            }
        }
        QSqlDatabase db = Database();
        std::optional<KeptQuotation> kept;
        QString alreadyKept;       // the number and revision a save of this id was kept under
        bool refusedHere = false;  // refused for what it holds: trying again changes nothing
        const auto work = [&]() -> bool {
            Transaction transaction(db, sqlite);
            if (!transaction.open()) {
                lastReason = ReasonOf(transaction.error());
                return false;
            }
            // The statements a seat runs at every save stay prepared on its connection; their
            // rows are let go of before the transaction ends, whichever way it ends.
            QSqlQuery own(db);
            Statements statements(own, *m_kept, db);
            const auto finished = qScopeGuard([this] { m_kept->Finish(); });
            const auto fail = [&] {
                lastReason = ReasonOf(statements.lastError());
                return false;
            };
            if (!statements.Exec(
                    QStringLiteral("SELECT number, revision FROM quotations WHERE save_id = ?"),
                    {saveId})) {
                return fail();
            }
            if (statements.query().next()) {
                QSqlQuery& query = statements.query();
                alreadyKept = ExactNumber(query.value(QStringLiteral("number")).toString(),
                                          query.value(QStringLiteral("revision")).toInt());
                return true;
            }
            // The price list is added the first time it prices a save.
            const QString findList = QStringLiteral("SELECT id FROM price_lists WHERE digest = ?");
            if (!statements.Exec(findList, {digest})) {
                return fail();
            }
            if (!statements.query().next()) {
                if (!statements.Exec(
                        QStringLiteral("INSERT INTO price_lists (digest, name, effective, body) "
                                       "VALUES (?, ?, ?, ?) ON CONFLICT (digest) DO NOTHING"),
                        {digest, request.list->name,
                         request.list->effective.isValid()
                             ? request.list->effective.toString(Qt::ISODate)
                             : QStringLiteral(""),
                         QString::fromStdString(listText)}) ||
                    !statements.Exec(findList, {digest}) || !statements.query().next()) {
                    return fail();
                }
            }
            const qint64 listId = statements.query().value(QStringLiteral("id")).toLongLong();
            // A shared book takes its times from the server's clock, not each seat's own.
            if (!sqlite && !request.now) {
                if (!statements.Exec(
                        QStringLiteral("SELECT to_char(clock_timestamp() AT TIME ZONE "
                                       "'UTC', 'YYYY-MM-DD\"T\"HH24:MI:SS.MS\"Z\"') AS now")) ||
                    !statements.query().next()) {
                    return fail();
                }
                now = FromUtcText(statements.query().value(QStringLiteral("now")).toString());
            }
            QString number;
            int revision = 1;
            if (!reviseNumber.isEmpty()) {
                // Seats revising one number at once take turns (PostgreSQL; SQLite's write
                // transaction holds the whole book): each reads the last revision after the
                // one before it committed, and takes the next.
                if (!sqlite &&
                    !statements.Exec(
                        QStringLiteral("SELECT pg_advisory_xact_lock(7436102, hashtext(?))"),
                        {reviseNumber})) {
                    return fail();
                }
                if (!statements.Exec(
                        QStringLiteral(
                            "SELECT max(revision) AS last FROM quotations WHERE number = ?"),
                        {reviseNumber}) ||
                    !statements.query().next()) {
                    return fail();
                }
                if (statements.query().value(QStringLiteral("last")).isNull()) {
                    lastReason = QStringLiteral("没有编号为 %1 的报价").arg(reviseNumber);
                    return false;
                }
                number = reviseNumber;
                revision = statements.query().value(QStringLiteral("last")).toInt() + 1;
            } else {
                const int year = now.toLocalTime().date().year();
                if (!statements.Exec(
                        QStringLiteral("INSERT INTO number_counters (number_year, last_sequence) "
                                       "VALUES (?, 1) ON CONFLICT (number_year) DO UPDATE SET "
                                       "last_sequence = number_counters.last_sequence + 1 "
                                       "RETURNING last_sequence"),
                        {year}) ||
                    !statements.query().next()) {
                    return fail();
                }
                const qint64 sequence =
                    statements.query().value(QStringLiteral("last_sequence")).toLongLong();
                if (sequence > kLastSequence) {
                    lastReason = QStringLiteral("%1 年的报价编号已用完").arg(year);
                    return false;
                }
                number = NumberOf(year, sequence);
            }
            RepeatMatch repeatOf;
            if (request.asRepeat && orderType == text::kFollowUp && !fileName.isEmpty()) {
                if (!MatchRepeated(own, fields, fileName, &repeatOf)) {
                    lastReason = ReasonOf(own.lastError());
                    return false;
                }
            }
            KeptQuotation made;
            made.saveId = saveId;
            made.number = number;
            made.revision = revision;
            made.savedAt = UtcText(now);
            made.clerk = clerk;
            made.customer = request.customer;
            made.validDays = request.validDays;
            made.state = quotation.state;
            made.finished = true;
            made.fields = fields;
            made.messages = quotation.messages;
            made.lines = quotation.lines.isEmpty() ? QuoteLines(QuoteSnapshot::Read(quotation.form))
                                                   : quotation.lines;
            made.priceListDigest = digest;
            made.priceListName = request.list->name;
            made.priceListEffective = request.list->effective.isValid()
                                          ? request.list->effective.toString(Qt::ISODate)
                                          : QString();
            made.sheet = request.sheet;
            made.sheetName = request.sheetName;
            made.repeatOf = repeatOf.number;
            made.personalSalt = NewSalt();
            made.personalDigest = PersonalDigest(made.customer, made.personalSalt);
            if (const QString problem = TextProblem(made); !problem.isEmpty()) {
                lastReason = problem;
                refusedHere = true;
                return false;
            }
            const StoredQuotation stored = Stored(made);
            QuotationPlacing placing;
            placing.listId = listId;
            qint64 id = 0;
            if (!KeepCustomer(statements, made.customer, &placing.customerId) ||
                !TakePlace(statements, !sqlite, QuotationDigest(stored), &placing.place) ||
                !InsertQuotation(statements, made, stored, placing, &id)) {
                return fail();
            }
            if (!sqlite && !statements.Exec(QStringLiteral("SELECT pg_notify(?, ?)"),
                                            {kNotifyChannel.toString(), made.number})) {
                return fail();
            }
            m_kept->Finish();
            if (!transaction.commit()) {
                lastReason = ReasonOf(transaction.error());
                return false;
            }
            kept = std::move(made);
            return true;
        };
        if (work()) {
            if (!alreadyKept.isEmpty()) {
                // The save was kept before: that quotation, as it is now.
                auto found = Find(alreadyKept);
                if (const auto* error = std::get_if<BookError>(&found)) {
                    lastReason = error->message;
                    continue;
                }
                return found;
            }
            return *kept;
        }
        // Refused for what it holds, a seat holds the book, or the server did not answer in
        // time: trying again at once would not help, and the user is told now.
        if (refusedHere || lastReason.startsWith(u"报价簿正被另一处占用")) {
            break;
        }
        if (m_deadline && m_deadline->fired()) {
            // Its socket was shut down: the next operation connects again.
            m_broken = true;
            break;
        }
        m_broken = !sqlite;
    }
    return Failure(doing, lastReason);
}

BookResult<RepeatMatch> Book::RepeatOf(const QList<std::pair<QString, QString>>& board) {
    const QString fileName = BoardField(board, ctl::FileName);
    if (fileName.trimmed().isEmpty()) {
        return RepeatMatch();
    }
    if (auto error = Reconnect()) {
        return *error;
    }
    QSqlQuery query(Database());
    RepeatMatch repeated;
    if (!MatchRepeated(query, board, fileName, &repeated)) {
        return Lost(QStringLiteral("查不了"), query.lastError());
    }
    return repeated;
}

}  // namespace varnock::book
