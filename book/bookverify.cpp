// Verify: the file's integrity, and every quotation and status change against the chain, in
// the order they were kept.

#include <QScopeGuard>
#include <QSqlDriver>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QVariant>
#include <future>
#include <limits>
#include <memory>
#include <set>

#include "book/book.h"
#include "book/bookchain.h"
#include "book/bookdb.h"
#include "book/bookrow.h"
#include "book/bookverifyrows.h"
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

namespace {

QString Shown(QByteArrayView number, qint64 revision) {
    return ShownNumber(QString::fromUtf8(number), int(revision));
}

}  // namespace

BookResult<VerifyReport> Book::Verify() {
    const QString doing = QStringLiteral("检查不了");
    if (auto error = Reconnect()) {
        return *error;
    }
    VerifyReport report;
    const bool sqlite = m_location.engine == BookLocation::Engine::SQLite;
    // The file's own integrity: SQLite reads every page and checks each b-tree, cell and
    // overflow chain (the chain below checks what the rows say), on a connection of its own
    // while the chain is walked; PostgreSQL keeps its own files whole, and the book's rule is
    // that every row has what it refers to.
    std::future<FileCheck> fileCheck;
    if (sqlite) {
        sqlite3* const connection = SqliteHandle(Database());
        if (!connection) {
            return Failure(doing, QStringLiteral("拿不到 SQLite 的连接"));
        }
        fileCheck = CheckSqliteFile(connection, kErased.toString().toUtf8());
    }
    auto walked = WalkChain(sqlite);
    if (sqlite) {
        // A damaged file is named as such, whatever the chain's walk made of its rows.
        const FileCheck checked = fileCheck.get();
        if (!checked.error.isEmpty()) {
            return Failure(doing, checked.error);
        }
        if (!checked.damage.isEmpty()) {
            report.firstBroken = QStringLiteral("报价簿文件");
            report.reason = QStringLiteral("文件已损坏（%1）").arg(checked.damage);
            return report;
        }
        auto* whole = std::get_if<VerifyReport>(&walked);
        if (whole && whole->firstBroken.isEmpty() && !checked.number.isEmpty()) {
            whole->firstBroken = Shown(checked.number, checked.revision);
            whole->reason = QStringLiteral("当前状态与它的历史不符");
        }
    }
    return walked;
}

BookResult<VerifyReport> Book::WalkChain(bool sqlite) {
    const QString doing = QStringLiteral("检查不了");
    VerifyReport report;
    QSqlDatabase db = Database();
    QSqlQuery query(db);
    // Every row of the book is read: on PostgreSQL past the server's per-statement deadline,
    // as export reads it (its rows' references checked first, inside the same read).
    bool longRead = false;
    if (auto error = BeginLongRead(&longRead)) {
        return *error;
    }
    const auto ended = qScopeGuard([&] { EndLongRead(longRead); });
    if (!sqlite) {
        auto whole = IntegrityCheck();
        if (const auto* error = std::get_if<BookError>(&whole)) {
            return *error;
        }
        if (const QString damage = std::get<QString>(whole); !damage.isEmpty()) {
            report.firstBroken = QStringLiteral("报价簿文件");
            report.reason = QStringLiteral("文件已损坏（%1）").arg(damage);
            return report;
        }
    }
    ChainHead head;
    if (!ReadHead(query, &head)) {
        return Lost(doing, query.lastError());
    }
    query = QSqlQuery(db);
    QString failure;
    std::unique_ptr<ChainRows> rows;
    if (sqlite) {
        sqlite3* const connection = SqliteHandle(db);
        if (!connection) {
            return Failure(doing, QStringLiteral("拿不到 SQLite 的连接"));
        }
        rows = SqliteChainRows(connection, &failure);
    } else {
        rows = PostgresChainRows(db, &failure);
    }
    if (!rows) {
        m_broken = !sqlite;
        return Failure(doing, failure);
    }

    QuotationRow quotation;
    ChangeRow change;
    bool moreQuotations = rows->nextQuotation(&quotation);
    bool moreChanges = rows->nextChange(&change);
    QByteArray previous;
    qint64 expected = 1;
    // Quotations whose personal fields are gone, by save id, and the erasures the history holds.
    std::set<QByteArray> erasedFields, erasures;
    QHash<QByteArray, QString> erasedNumbers;
    const QByteArray erased = kErased.toString().toUtf8();
    const auto broken = [&](const QString& what, const QString& why) {
        report.firstBroken = what;
        report.reason = why;
        report.head = head.link;
        return report;
    };
    while (moreQuotations || moreChanges) {
        const qint64 quotationSeq =
            moreQuotations ? quotation.seq : std::numeric_limits<qint64>::max();
        const qint64 changeSeq = moreChanges ? change.seq : std::numeric_limits<qint64>::max();
        QByteArray digest;
        QByteArrayView link;
        qint64 seq = 0;
        const bool isQuotation = quotationSeq <= changeSeq;
        // What the row is called, worked out only when it is named (its bytes are the current
        // row's until the next is read).
        const auto what = [&] {
            return isQuotation
                       ? Shown(quotation.number, quotation.revision)
                       : QStringLiteral("%1 的状态变更（%2，%3）")
                             .arg(Shown(change.number, change.revision),
                                  QString::fromUtf8(change.status), QString::fromUtf8(change.at));
        };
        if (isQuotation) {
            const QuotationRow& row = quotation;
            seq = row.seq;
            link = row.link;
            if (!row.salt.isEmpty()) {
                if (PersonalDigestOf(row.customer, row.salt) != row.personalDigest) {
                    return broken(what(), QStringLiteral("客户信息被改动过（与它的摘要不符）"));
                }
            } else {
                for (const QByteArrayView field : row.customer) {
                    if (!field.isEmpty()) {
                        return broken(what(),
                                      QStringLiteral("客户信息被改动过（盐已抹去，信息仍在）"));
                    }
                }
                erasedFields.insert(row.saveId.toByteArray());
                erasedNumbers.insert(row.saveId.toByteArray(), what());
            }
            digest = QuotationDigestOf(row.content);
            ++report.quotations;
        } else {
            const ChangeRow& row = change;
            seq = row.seq;
            link = row.link;
            if (row.orphan) {
                return broken(what(), QStringLiteral("它的报价不在了（被删除）"));
            }
            if (row.status == erased) {
                erasures.insert(row.saveId.toByteArray());
            }
            digest = ChangeDigestOf(row.saveId, row.status, row.at, row.clerk, row.reason);
            ++report.changes;
        }
        if (seq < expected) {
            return broken(what(), seq == 0 ? QStringLiteral("不在链上（不是由本程序写入的）")
                                           : QStringLiteral("链上第 %1 环出现了两次").arg(seq));
        }
        if (seq > expected) {
            return broken(what(),
                          QStringLiteral("它前面缺少链上第 %1 环（记录被删除）").arg(expected));
        }
        QByteArray next = NextLinkOf(previous, digest);
        if (next != link) {
            return broken(what(), QStringLiteral("内容与链不符（保存后被改动过）"));
        }
        previous = std::move(next);
        ++expected;
        if (isQuotation) {
            moreQuotations = rows->nextQuotation(&quotation);
        } else {
            moreChanges = rows->nextChange(&change);
        }
    }
    if (!rows->error().isEmpty()) {
        m_broken = !sqlite;
        return Failure(doing, rows->error());
    }
    rows.reset();
    if (expected - 1 != head.seq || QString::fromLatin1(previous) != head.link) {
        return broken(QStringLiteral("链尾"),
                      expected - 1 < head.seq
                          ? QStringLiteral("链的最后 %1 环不见了（记录被删除或清空）")
                                .arg(head.seq - (expected - 1))
                          : QStringLiteral("链尾与报价簿记下的不符"));
    }
    for (const QByteArray& saveId : erasedFields) {
        if (!erasures.contains(saveId)) {
            return broken(erasedNumbers.value(saveId),
                          QStringLiteral("客户信息被抹去，但历史里没有这次抹去"));
        }
    }
    // The status each quotation has now is the last of its history: on SQLite, checked beside
    // the file's own check; on PostgreSQL, each quotation's last change found in one pass over
    // the history rather than one look-up each.
    if (!sqlite) {
        if (!Exec(query,
                  QStringLiteral(
                      "SELECT q.number AS number, q.revision AS revision FROM quotations q LEFT "
                      "JOIN statuses s ON s.quotation = q.id LEFT JOIN (SELECT DISTINCT ON "
                      "(quotation) quotation, status FROM status_changes WHERE status <> ? ORDER "
                      "BY quotation, chain_seq DESC) c ON c.quotation = q.id WHERE COALESCE("
                      "s.status, '') <> COALESCE(c.status, '') LIMIT 1"),
                  {kErased.toString()})) {
            return Lost(doing, query.lastError());
        }
        if (query.next()) {
            return broken(ShownNumber(query.value(QStringLiteral("number")).toString(),
                                      query.value(QStringLiteral("revision")).toInt()),
                          QStringLiteral("当前状态与它的历史不符"));
        }
    }
    report.head = QString::fromLatin1(previous);
    return report;
}

}  // namespace varnock::book
