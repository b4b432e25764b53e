// Verify: the file's integrity, and every quotation and status change against the chain, in
// the order they were kept.

#include <sqlite3.h>
#include <QScopeGuard>
#include <QSqlDriver>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QVariant>
#include <limits>
#include <memory>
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

namespace {

// One kept quotation as verify reads it: its place, what names it, and its stored bytes.
struct QuotationRow {
    qint64 seq = 0;
    QByteArrayView link, number, saveId, salt, personalDigest;
    qint64 revision = 0;
    std::array<QByteArrayView, 7> customer;
    QuotationBytes content;
};
// One status change: its place, its quotation (none: the quotation is gone) and its texts.
struct ChangeRow {
    qint64 seq = 0;
    QByteArrayView link, saveId, number, status, at, clerk, reason;
    bool orphan = false;
    qint64 revision = 0;
};

// The quotations and the changes, each in the order of their places.
class ChainRows {
public:
    virtual ~ChainRows() = default;
    // False at the end or on a failure (then error() says why).
    virtual bool nextQuotation(QuotationRow* row) = 0;
    virtual bool nextChange(ChangeRow* row) = 0;
    virtual QString error() const = 0;
};

const char* const kQuotationOrder = " ORDER BY q.chain_seq, q.id";
const char* const kChanges =
    "SELECT c.status AS status, c.changed_at AS changed_at, c.clerk AS clerk, c.reason AS "
    "reason, c.chain_seq AS chain_seq, c.link AS link, q.save_id AS save_id, q.number AS number, "
    "q.revision AS revision FROM status_changes c LEFT JOIN quotations q ON q.id = c.quotation "
    "ORDER BY c.chain_seq, c.id";

// Through SQLite's own interface: each row's bytes as the file holds them, nothing copied.
class SqliteRows : public ChainRows {
public:
    explicit SqliteRows(sqlite3* db) : m_db(db) {
        m_quotations = Prepare((SelectStored() + QLatin1StringView(kQuotationOrder)).toUtf8());
        m_changes = Prepare(kChanges);
    }
    ~SqliteRows() override {
        sqlite3_finalize(m_quotations);
        sqlite3_finalize(m_changes);
    }
    bool ready() const { return m_quotations && m_changes; }
    QString error() const override { return m_error; }

    bool nextQuotation(QuotationRow* row) override {
        if (!Step(m_quotations)) {
            return false;
        }
        if (m_contentAt.empty()) {
            for (const char* name : kContentColumns) {
                m_contentAt.push_back(At(m_quotations, name));
            }
            for (const char* name : kCustomerColumns) {
                m_customerAt.push_back(At(m_quotations, name));
            }
            for (const char* name :
                 {"chain_seq", "link", "salt", "revision", "valid_days", "finished", "sheet"}) {
                m_otherAt.push_back(
                    At(m_quotations, name == std::string_view("salt") ? "personal_salt" : name));
            }
        }
        for (size_t i = 0; i < m_contentAt.size(); ++i) {
            row->content.texts[i] = Bytes(m_quotations, m_contentAt[i]);
        }
        for (size_t i = 0; i < m_customerAt.size(); ++i) {
            row->customer[i] = Bytes(m_quotations, m_customerAt[i]);
        }
        row->seq = sqlite3_column_int64(m_quotations, m_otherAt[0]);
        row->link = Bytes(m_quotations, m_otherAt[1]);
        row->salt = Bytes(m_quotations, m_otherAt[2]);
        row->revision = row->content.revision = sqlite3_column_int64(m_quotations, m_otherAt[3]);
        row->content.validDays = sqlite3_column_int64(m_quotations, m_otherAt[4]);
        row->content.finished = sqlite3_column_int64(m_quotations, m_otherAt[5]) != 0 ? 1 : 0;
        row->content.sheet = Bytes(m_quotations, m_otherAt[6]);
        row->saveId = row->content.texts[0];
        row->number = row->content.texts[1];
        row->personalDigest = row->content.texts[4];
        return true;
    }

    bool nextChange(ChangeRow* row) override {
        if (!Step(m_changes)) {
            return false;
        }
        if (m_changeAt.empty()) {
            for (const char* name : {"chain_seq", "link", "save_id", "number", "status",
                                     "changed_at", "clerk", "reason", "revision"}) {
                m_changeAt.push_back(At(m_changes, name));
            }
        }
        row->seq = sqlite3_column_int64(m_changes, m_changeAt[0]);
        row->link = Bytes(m_changes, m_changeAt[1]);
        row->orphan = sqlite3_column_type(m_changes, m_changeAt[2]) == SQLITE_NULL;
        row->saveId = Bytes(m_changes, m_changeAt[2]);
        row->number = Bytes(m_changes, m_changeAt[3]);
        row->status = Bytes(m_changes, m_changeAt[4]);
        row->at = Bytes(m_changes, m_changeAt[5]);
        row->clerk = Bytes(m_changes, m_changeAt[6]);
        row->reason = Bytes(m_changes, m_changeAt[7]);
        row->revision = sqlite3_column_int64(m_changes, m_changeAt[8]);
        return true;
    }

private:
    sqlite3_stmt* Prepare(const QByteArray& sql) {
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v2(m_db, sql.constData(), int(sql.size()), &statement, nullptr) !=
            SQLITE_OK) {
            m_error = QString::fromUtf8(sqlite3_errmsg(m_db));
            sqlite3_finalize(statement);
            return nullptr;
        }
        return statement;
    }
    bool Step(sqlite3_stmt* statement) {
        const int result = sqlite3_step(statement);
        if (result != SQLITE_ROW && result != SQLITE_DONE) {
            m_error = QString::fromUtf8(sqlite3_errmsg(m_db));
        }
        return result == SQLITE_ROW;
    }
    // A column by its name.
    int At(sqlite3_stmt* statement, const char* name) {
        for (int i = 0; i < sqlite3_column_count(statement); ++i) {
            if (std::string_view(sqlite3_column_name(statement, i)) == name) {
                return i;
            }
        }
        m_error = QStringLiteral("没有栏目 %1").arg(QLatin1StringView(name));
        return -1;
    }
    static QByteArrayView Bytes(sqlite3_stmt* statement, int at) {
        if (at < 0) {
            return {};
        }
        const void* data = sqlite3_column_type(statement, at) == SQLITE_BLOB
                               ? sqlite3_column_blob(statement, at)
                               : static_cast<const void*>(sqlite3_column_text(statement, at));
        return QByteArrayView(static_cast<const char*>(data), sqlite3_column_bytes(statement, at));
    }

    sqlite3* m_db;
    sqlite3_stmt* m_quotations = nullptr;
    sqlite3_stmt* m_changes = nullptr;
    std::vector<int> m_contentAt, m_customerAt, m_otherAt, m_changeAt;
    QString m_error;
};

// Through Qt SQL (PostgreSQL): the texts converted to UTF-8 once a row. PostgreSQL streams one
// query of a connection at a time, so the changes, fewer, are read whole first, and their
// columns found before the quotations stream (finding them may ask the server).
class QtRows : public ChainRows {
public:
    explicit QtRows(const QSqlDatabase& db) : m_quotations(db), m_changes(db) {
        m_changes.setForwardOnly(false);
        if (!Exec(m_changes, QLatin1StringView(kChanges))) {
            m_error = ReasonOf(m_changes.lastError());
            return;
        }
        const QSqlRecord changeColumns = m_changes.record();
        for (const char* name : {"chain_seq", "link", "save_id", "number", "status", "changed_at",
                                 "clerk", "reason", "revision"}) {
            m_changeAt.push_back(changeColumns.indexOf(QLatin1StringView(name)));
        }
        m_quotations.setForwardOnly(true);
        if (!Exec(m_quotations, SelectStored() + QLatin1StringView(kQuotationOrder))) {
            m_error = ReasonOf(m_quotations.lastError());
            return;
        }
        const QSqlRecord columns = m_quotations.record();
        for (const char* name : kContentColumns) {
            m_contentAt.push_back(columns.indexOf(QLatin1StringView(name)));
        }
        for (const char* name : kCustomerColumns) {
            m_customerAt.push_back(columns.indexOf(QLatin1StringView(name)));
        }
        for (const char* name : {"chain_seq", "link", "personal_salt", "revision", "valid_days",
                                 "finished", "sheet"}) {
            m_otherAt.push_back(columns.indexOf(QLatin1StringView(name)));
        }
        m_ready = true;
    }
    bool ready() const { return m_ready; }
    QString error() const override { return m_error; }

    bool nextQuotation(QuotationRow* row) override {
        if (!m_quotations.next()) {
            if (m_quotations.lastError().isValid()) {
                m_error = ReasonOf(m_quotations.lastError());
            }
            return false;
        }
        m_texts.clear();
        const auto text = [&](int at) {
            m_texts.push_back(m_quotations.value(at).toString().toUtf8());
            return QByteArrayView(m_texts.back());
        };
        m_texts.reserve(m_contentAt.size() + m_customerAt.size() + 3);
        for (size_t i = 0; i < m_contentAt.size(); ++i) {
            row->content.texts[i] = text(m_contentAt[i]);
        }
        for (size_t i = 0; i < m_customerAt.size(); ++i) {
            row->customer[i] = text(m_customerAt[i]);
        }
        row->seq = m_quotations.value(m_otherAt[0]).toLongLong();
        row->link = text(m_otherAt[1]);
        row->salt = text(m_otherAt[2]);
        row->revision = row->content.revision = m_quotations.value(m_otherAt[3]).toLongLong();
        row->content.validDays = m_quotations.value(m_otherAt[4]).toLongLong();
        row->content.finished = m_quotations.value(m_otherAt[5]).toLongLong() != 0 ? 1 : 0;
        m_sheet = m_quotations.value(m_otherAt[6]).toByteArray();
        row->content.sheet = m_sheet;
        row->saveId = row->content.texts[0];
        row->number = row->content.texts[1];
        row->personalDigest = row->content.texts[4];
        return true;
    }

    bool nextChange(ChangeRow* row) override {
        if (!m_changes.next()) {
            return false;
        }
        m_changeTexts.clear();
        m_changeTexts.reserve(m_changeAt.size());
        const auto text = [&](int at) {
            m_changeTexts.push_back(m_changes.value(at).toString().toUtf8());
            return QByteArrayView(m_changeTexts.back());
        };
        row->seq = m_changes.value(m_changeAt[0]).toLongLong();
        row->link = text(m_changeAt[1]);
        row->orphan = m_changes.value(m_changeAt[2]).isNull();
        row->saveId = text(m_changeAt[2]);
        row->number = text(m_changeAt[3]);
        row->status = text(m_changeAt[4]);
        row->at = text(m_changeAt[5]);
        row->clerk = text(m_changeAt[6]);
        row->reason = text(m_changeAt[7]);
        row->revision = m_changes.value(m_changeAt[8]).toLongLong();
        return true;
    }

private:
    QSqlQuery m_quotations, m_changes;
    std::vector<int> m_contentAt, m_customerAt, m_otherAt, m_changeAt;
    std::vector<QByteArray> m_texts, m_changeTexts;
    QByteArray m_sheet;
    QString m_error;
    bool m_ready = false;
};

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
    QSqlDatabase db = Database();
    QSqlQuery query(db);
    const bool sqlite = m_location.engine == BookLocation::Engine::SQLite;
    // The file's own integrity: SQLite reads every page and checks each b-tree, cell and
    // overflow chain (the chain below checks what the rows say); PostgreSQL keeps its own files
    // whole, and the book's rule is that every row has what it refers to.
    QString damage;
    if (sqlite) {
        if (!query.exec(QStringLiteral("PRAGMA quick_check"))) {
            return Lost(doing, query.lastError());
        }
        QStringList problems;
        while (query.next()) {
            problems.append(query.value(QStringLiteral("quick_check")).toString());
        }
        if (problems != QStringList{QStringLiteral("ok")}) {
            damage = problems.mid(0, 3).join(QStringLiteral("；"));
        }
    } else {
        auto whole = IntegrityCheck();
        if (const auto* error = std::get_if<BookError>(&whole)) {
            return *error;
        }
        damage = std::get<QString>(whole);
    }
    if (!damage.isEmpty()) {
        report.firstBroken = QStringLiteral("报价簿文件");
        report.reason = QStringLiteral("文件已损坏（%1）").arg(damage);
        return report;
    }
    // Every row of the book is read: on PostgreSQL past the server's per-statement deadline,
    // as export reads it.
    bool longRead = false;
    if (auto error = BeginLongRead(&longRead)) {
        return *error;
    }
    const auto ended = qScopeGuard([&] { EndLongRead(longRead); });
    ChainHead head;
    if (!ReadHead(query, &head)) {
        return Lost(doing, query.lastError());
    }
    query = QSqlQuery(db);
    std::unique_ptr<ChainRows> rows;
    if (sqlite) {
        const QVariant handle = db.driver()->handle();
        sqlite3* const connection = qstrcmp(handle.typeName(), "sqlite3*") == 0
                                        ? *static_cast<sqlite3* const*>(handle.constData())
                                        : nullptr;
        if (!connection) {
            return Failure(doing, QStringLiteral("拿不到 SQLite 的连接"));
        }
        auto sqliteRows = std::make_unique<SqliteRows>(connection);
        if (!sqliteRows->ready()) {
            return Failure(doing, sqliteRows->error());
        }
        rows = std::move(sqliteRows);
    } else {
        auto qtRows = std::make_unique<QtRows>(db);
        if (!qtRows->ready()) {
            m_broken = true;
            return Failure(doing, qtRows->error());
        }
        rows = std::move(qtRows);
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
    report.head = QString::fromLatin1(previous);
    return report;
}

}  // namespace varnock::book
