// Verify: the file's integrity, and every quotation and status change against the chain, in
// the order they were kept.

#include <QSqlQuery>
#include <QSqlRecord>
#include <QVariant>
#include <set>

#include "book/book.h"
#include "book/bookchain.h"
#include "book/bookdb.h"
#include "book/bookrow.h"
#include "book/quotationnumber.h"

namespace varnock::book {

BookResult<ChainHead> Book::Head() {
    if (auto error = Reconnect()) {
        return *error;
    }
    QSqlQuery query(Database());
    ChainHead head;
    if (!ReadHead(query, &head)) {
        return Lost(QStringLiteral("查不了"), query.lastError());
    }
    return head;
}

BookResult<VerifyReport> Book::Verify() {
    const QString doing = QStringLiteral("检查不了");
    if (auto error = Reconnect()) {
        return *error;
    }
    VerifyReport report;
    auto whole = IntegrityCheck();
    if (const auto* error = std::get_if<BookError>(&whole)) {
        return *error;
    }
    if (const QString& problem = std::get<QString>(whole); !problem.isEmpty()) {
        report.firstBroken = QStringLiteral("报价簿文件");
        report.reason = QStringLiteral("文件已损坏（%1）").arg(problem.section(u'\n', 0, 2));
        return report;
    }
    QSqlDatabase db = Database();
    QSqlQuery query(db);
    ChainHead head;
    if (!ReadHead(query, &head)) {
        return Lost(doing, query.lastError());
    }
    // The quotations and the changes, each in the order of their places, read side by side.
    // (PostgreSQL streams one query of a connection at a time: there the changes, fewer, are
    // read whole first.)
    const bool postgres = m_location.engine == BookLocation::Engine::PostgreSQL;
    QSqlQuery changes(db);
    changes.setForwardOnly(!postgres);
    if (!Exec(changes,
              QStringLiteral(
                  "SELECT c.status AS status, c.changed_at AS changed_at, c.clerk AS clerk, "
                  "c.reason AS reason, c.chain_seq AS chain_seq, c.link AS link, q.save_id AS "
                  "save_id, q.number AS number, q.revision AS revision FROM status_changes c LEFT "
                  "JOIN quotations q ON q.id = c.quotation ORDER BY c.chain_seq, c.id"))) {
        return Lost(doing, changes.lastError());
    }
    QSqlQuery quotations(db);
    quotations.setForwardOnly(true);
    if (!Exec(quotations, SelectStored() + QStringLiteral(" ORDER BY q.chain_seq, q.id"))) {
        return Lost(doing, quotations.lastError());
    }
    const StoredReader stored(quotations.record());
    const QSqlRecord changeColumns = changes.record();
    const int status = changeColumns.indexOf(QStringLiteral("status"));
    const int at = changeColumns.indexOf(QStringLiteral("changed_at"));
    const int clerk = changeColumns.indexOf(QStringLiteral("clerk"));
    const int reason = changeColumns.indexOf(QStringLiteral("reason"));
    const int changeSeq = changeColumns.indexOf(QStringLiteral("chain_seq"));
    const int changeLink = changeColumns.indexOf(QStringLiteral("link"));
    const int saveId = changeColumns.indexOf(QStringLiteral("save_id"));
    const int number = changeColumns.indexOf(QStringLiteral("number"));
    const int revision = changeColumns.indexOf(QStringLiteral("revision"));

    bool moreQuotations = quotations.next();
    bool moreChanges = changes.next();
    QString previous;
    qint64 expected = 1;
    // Quotations whose personal fields are gone, by save id and number, and the erasures the
    // history holds.
    std::set<QString> erasedFields, erasures;
    QHash<QString, QString> erasedNumbers;
    const auto broken = [&](const QString& what, const QString& why) {
        report.firstBroken = what;
        report.reason = why;
        report.head = head.link;
        return report;
    };
    while (moreQuotations || moreChanges) {
        const qint64 quotationSeq =
            moreQuotations ? stored.Place(quotations).seq : std::numeric_limits<qint64>::max();
        const qint64 nextChangeSeq = moreChanges ? changes.value(changeSeq).toLongLong()
                                                 : std::numeric_limits<qint64>::max();
        QString what, digest, link;
        qint64 seq = 0;
        if (quotationSeq <= nextChangeSeq) {
            const StoredQuotation row = stored.Read(quotations);
            const ChainPlace place = stored.Place(quotations);
            what = ShownNumber(row.number, row.revision);
            seq = place.seq;
            link = place.link;
            if (!row.personalSalt.isEmpty()) {
                if (PersonalDigest(row.customer, row.personalSalt) != row.personalDigest) {
                    return broken(what, QStringLiteral("客户信息被改动过（与它的摘要不符）"));
                }
            } else {
                if (row.customer != Customer{}) {
                    return broken(what, QStringLiteral("客户信息被改动过（盐已抹去，信息仍在）"));
                }
                erasedFields.insert(row.saveId);
                erasedNumbers.insert(row.saveId, what);
            }
            digest = QuotationDigest(row);
            ++report.quotations;
            moreQuotations = quotations.next();
        } else {
            const StatusChange change{changes.value(status).toString(),
                                      changes.value(at).toString(), changes.value(clerk).toString(),
                                      changes.value(reason).toString()};
            what = QStringLiteral("%1 的状态变更（%2，%3）")
                       .arg(ShownNumber(changes.value(number).toString(),
                                        changes.value(revision).toInt()),
                            change.status, change.at);
            seq = nextChangeSeq;
            link = changes.value(changeLink).toString();
            if (changes.value(saveId).isNull()) {
                return broken(what, QStringLiteral("它的报价不在了（被删除）"));
            }
            const QString quotation = changes.value(saveId).toString();
            if (change.status == kErased) {
                erasures.insert(quotation);
            }
            digest = ChangeDigest(quotation, change);
            ++report.changes;
            moreChanges = changes.next();
        }
        if (seq < expected) {
            return broken(what, seq == 0 ? QStringLiteral("不在链上（不是由本程序写入的）")
                                         : QStringLiteral("链上第 %1 环出现了两次").arg(seq));
        }
        if (seq > expected) {
            return broken(what,
                          QStringLiteral("它前面缺少链上第 %1 环（记录被删除）").arg(expected));
        }
        const QString next = NextLink(previous, digest);
        if (next != link) {
            return broken(what, QStringLiteral("内容与链不符（保存后被改动过）"));
        }
        previous = next;
        ++expected;
    }
    if (quotations.lastError().isValid() || changes.lastError().isValid()) {
        return Lost(
            doing, quotations.lastError().isValid() ? quotations.lastError() : changes.lastError());
    }
    if (expected - 1 != head.seq || previous != head.link) {
        return broken(QStringLiteral("链尾"),
                      expected - 1 < head.seq
                          ? QStringLiteral("链的最后 %1 环不见了（记录被删除或清空）")
                                .arg(head.seq - (expected - 1))
                          : QStringLiteral("链尾与报价簿记下的不符"));
    }
    for (const QString& quotation : erasedFields) {
        if (!erasures.contains(quotation)) {
            return broken(erasedNumbers.value(quotation),
                          QStringLiteral("客户信息被抹去，但历史里没有这次抹去"));
        }
    }
    // The status each quotation has now is the last of its history.
    if (!Exec(query,
              QStringLiteral(
                  "SELECT q.number AS number, q.revision AS revision FROM quotations q LEFT JOIN "
                  "statuses s ON s.quotation = q.id WHERE COALESCE(s.status, '') <> COALESCE(("
                  "SELECT c.status FROM status_changes c WHERE c.quotation = q.id AND c.status <> "
                  "? ORDER BY c.chain_seq DESC LIMIT 1), '') LIMIT 1"),
              {kErased.toString()})) {
        return Lost(doing, query.lastError());
    }
    if (query.next()) {
        return broken(ShownNumber(query.value(QStringLiteral("number")).toString(),
                                  query.value(QStringLiteral("revision")).toInt()),
                      QStringLiteral("当前状态与它的历史不符"));
    }
    report.head = previous;
    return report;
}

}  // namespace varnock::book
