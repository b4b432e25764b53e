// The book's hash chain, tried as someone with the database's own tools would: each way of
// rewriting history in plain SQL, on the engine it works on, is caught by varnock-book verify,
// which names the first quotation or change that does not hold. Erasing a customer's personal
// fields keeps every figure, and verify still holds.

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QUuid>
#include <functional>

#include "book/bookverifyrows.h"
#include "booksupport.h"

namespace varnock {
namespace {

using namespace varnock::testing;

// Board arguments appended to every save in FillBook, so all three quotations share one size and
// quantity; the fixed --now pins each save time, which keeps save times reproducible from run to
// run.
const QStringList kBoard{
    u"--length"_qs, u"100"_qs,         u"--width"_qs, u"80"_qs,    u"--quantity"_qs,
    u"10"_qs,       u"--file-name"_qs, u"a.zip"_qs,   u"--now"_qs, u"2026-12-17T10:00:00"_qs};

// Pads the sequence to six decimal digits with zeros, so Number(1) gives "Q2026-000001" and
// Number(99) gives "Q2026-000099", the number the forged row below is given.
QString Number(int sequence) {
    return u"Q2026-%1"_qs.arg(sequence, 6, 10, QLatin1Char('0'));
}

// A book of three quotations, each with its sheet, and three status changes, in this order:
// Q…1 for 甲, Q…2 for 乙, Q…3; then Q…1 sent, Q…2 won and Q…3 voided.
void FillBook(const QString& book, const TemporaryFolder& folder) {
    // The third save is empty, so Q…3 is saved with the board alone and no customer fields. The
    // saves take chain links 1 to 3 and the changes below take links 4 to 6, which is what the
    // expected "link N" messages in the tests rely on.
    const QList<QStringList> saves{
        {u"--customer"_qs, u"深圳甲公司"_qs, u"--phone"_qs, u"0755-1"_qs},
        {u"--customer"_qs, u"乙公司"_qs, u"--contact"_qs, u"王五"_qs, u"--note"_qs, u"老客户"_qs},
        {}};
    // Each sheet gets a fresh UUID file name, so the three saves never write over one another's
    // sheet in the shared folder.
    for (const QStringList& save : saves) {
        // Each with its sheet (--now goes with one).
        const QString sheet =
            folder.file(u"sheet-%1.txt"_qs.arg(QUuid::createUuid().toString(QUuid::WithoutBraces)));
        // Saves go through RunTool with --book and the save's own arguments ahead of kBoard, while
        // the later status changes go through RunBookTool.
        const ToolRun saved = RunTool(
            QStringList{u"--book"_qs, book, u"--save"_qs, u"--sheet"_qs, sheet} + save + kBoard);
        // An ASSERT here only returns from FillBook. Callers wrap the call in
        // ASSERT_NO_FATAL_FAILURE so that the test itself stops as well.
        ASSERT_EQ(saved.status, 0) << saved.errText().toStdString();
    }
    // The order fixes which links the changes hold: link 4 is Q…1 sent, link 5 is Q…2 won and link
    // 6 is Q…3 voided with a reason.
    for (const QStringList& change :
         {QStringList{u"mark"_qs, Number(1), u"sent"_qs},
          QStringList{u"mark"_qs, Number(2), u"won"_qs},
          QStringList{u"void"_qs, Number(3), u"--reason"_qs, u"客户取消"_qs}}) {
        const ToolRun done = RunBookTool(QStringList{u"--book"_qs, book} + change);
        ASSERT_EQ(done.status, 0) << done.errText().toStdString();
    }
}

// What verify says of a book: its exit status, the first that does not hold and why.
struct Verdict {
    // Starts at -1 so that a verdict whose run never set a status cannot be mistaken for success
    // (0) or a broken chain (1).
    int status = -1;
    QString firstBroken, reason, err;
    // -1 means the report carried no such count. Verify passes -1 as the default to toInteger, so
    // a report without the key reads back as -1 rather than 0.
    qint64 quotations = -1, changes = -1;
};

// Runs verify with --json and picks the report apart. A key that is absent reads as an empty
// string, or as -1 for the counts, so a sound book has an empty firstBroken.
Verdict Verify(const QString& book) {
    const ToolRun run = RunBookTool({u"--book"_qs, book, u"verify"_qs, u"--json"_qs});
    const QJsonObject report = run.json();
    // The braces follow the field order of Verdict: status, firstBroken, reason, err, then the two
    // counts.
    return {run.status,
            report.value(u"firstBroken").toString(),
            report.value(u"reason").toString(),
            run.errText(),
            report.value(u"quotations").toInteger(-1),
            report.value(u"changes").toInteger(-1)};
}

// Runs SQL through the sqlite3 shell, as a user at a terminal would.
void Sqlite3(const QString& file, const QString& sql) {
    // A fresh shell process for each call, so every SQL batch runs in its own sqlite3 session
    // against the file.
    QProcess shell;
    // -bail makes the shell stop at the first failing statement and exit nonzero, which the
    // exit-code check below then reports.
    shell.start(u"sqlite3"_qs, {u"-bail"_qs, file});
    ASSERT_TRUE(shell.waitForStarted(10000));
    // The whole script goes in on standard input, as typed text would.
    shell.write(sql.toUtf8());
    // Without closing the write channel the shell would keep waiting for more input and never
    // finish.
    shell.closeWriteChannel();
    // Thirty seconds for the script, after ten for the process to start.
    ASSERT_TRUE(shell.waitForFinished(30000));
    // On failure, the shell's standard error is printed beside the assertion.
    ASSERT_EQ(shell.exitCode(), 0) << shell.readAllStandardError().toStdString();
}

// One way of rewriting the book. name labels the case through SCOPED_TRACE, and the two expected
// strings are compared as prefixes with startsWith, not as whole texts.
struct Tampering {
    const char* name;
    QString sql;
    QString firstBroken;  // how it starts
    QString reason;       // how it starts
};

TEST(BookChain, EveryPlainSqlRewriteOfAnSqliteBookIsCaughtByVerify) {
    // In the first row, the temp copy alters total and renames the "total" key in the fields text.
    // INSERT OR REPLACE then settles the id conflict by deleting the old row and inserting the
    // copy, so no UPDATE trigger fires. In SQLite, deletes made by REPLACE fire delete triggers
    // only when recursive triggers are on. The fifth row clears quotation_search and statuses for
    // quotation 2 before deleting the quotation, and verify then names Q…3, whose link 3 finds no
    // link 2 before it. The copied row keeps row 1's chain data under id 99, so link 1 shows up
    // twice.
    const Tampering rows[] = {
        {"INSERT OR REPLACE rewrites a total without touching a trigger",
         u"CREATE TEMP TABLE t AS SELECT * FROM quotations WHERE number = '%1'; "
         "UPDATE t SET total = '1.00', fields = replace(fields, '\"total\"', '\"total0\"'); "
         "INSERT OR REPLACE INTO quotations SELECT * FROM t;"_qs.arg(Number(1)),
         Number(1), u"内容与链不符"_qs},
        {"UPDATE after DROP TRIGGER changes a phone",
         u"DROP TRIGGER quotations_kept; UPDATE quotations SET phone = '0755-9' WHERE number "
         "= '%1';"_qs.arg(Number(1)),
         Number(1), u"客户信息被改动过"_qs},
        {"UPDATE after DROP TRIGGER changes the valid days",
         u"DROP TRIGGER quotations_kept; UPDATE quotations SET valid_days = 3650 WHERE number "
         "= '%1';"_qs.arg(Number(2)),
         Number(2), u"内容与链不符"_qs},
        {"UPDATE after DROP TRIGGER changes who marked a quotation",
         u"DROP TRIGGER status_changes_kept; UPDATE status_changes SET clerk = '某人' WHERE "
         "status = '已成交';"_qs,
         Number(2) + u" 的状态变更（已成交"_qs, u"内容与链不符"_qs},
        {"DELETE after DROP TRIGGER takes a quotation away",
         u"DROP TRIGGER quotations_not_deleted; DELETE FROM quotation_search WHERE quotation = "
         "2; DELETE FROM statuses WHERE quotation = 2; DELETE FROM quotations WHERE id = 2;"_qs,
         Number(3), u"它前面缺少链上第 2 环"_qs},
        {"DELETE after DROP TRIGGER takes the last change away",
         u"DROP TRIGGER status_changes_not_deleted; DELETE FROM status_changes WHERE status = "
         "'已作废';"_qs,
         u"链尾"_qs, u"链的最后 1 环不见了"_qs},
        {"a row copied in under another number",
         u"CREATE TEMP TABLE t AS SELECT * FROM quotations WHERE id = 1; UPDATE t SET id = 99, "
         "save_id = 'forged', number = 'Q2026-000099'; INSERT INTO quotations SELECT * FROM t;"_qs,
         u"Q2026-000099"_qs, u"链上第 1 环出现了两次"_qs},
        {"the personal fields emptied as an erasure would, with none recorded",
         u"UPDATE quotations SET customer = '', contact = '', phone = '', address = '', note = "
         "'', email = '', tax_id = '', personal_salt = '' WHERE number = '%1';"_qs.arg(Number(2)),
         Number(2), u"客户信息被抹去，但历史里没有这次抹去"_qs},
        {"the status shown rewritten beside its history",
         u"UPDATE statuses SET status = '已成交' WHERE quotation = 1;"_qs, Number(1),
         u"当前状态与它的历史不符"_qs},
    };
    // Each row starts from its own folder and a freshly filled book, so one rewrite never carries
    // over into the next.
    for (const Tampering& row : rows) {
        SCOPED_TRACE(row.name);
        TemporaryFolder folder;
        const QString book = folder.file(u"book.sqlite"_qs);
        InitBook(book);
        ASSERT_NO_FATAL_FAILURE(FillBook(book, folder));
        // A baseline: the untouched book must verify with 3 quotations and 3 changes, so any break
        // seen afterwards comes from the row's SQL alone.
        const Verdict whole = Verify(book);
        ASSERT_EQ(whole.status, 0) << whole.err.toStdString();
        EXPECT_EQ(whole.quotations, 3);
        EXPECT_EQ(whole.changes, 3);
        EXPECT_EQ(whole.firstBroken, QString());

        // The rewrite runs through the sqlite3 shell, not the tools, and only the tools' verify
        // stands between it and the book.
        ASSERT_NO_FATAL_FAILURE(Sqlite3(book, row.sql));
        const Verdict verdict = Verify(book);
        // Exit status 1 is what verify gives for a chain that does not hold. Status 0 would mean
        // the rewrite went unseen.
        EXPECT_EQ(verdict.status, 1);
        EXPECT_TRUE(verdict.firstBroken.startsWith(row.firstBroken))
            << verdict.firstBroken.toStdString();
        EXPECT_TRUE(verdict.reason.startsWith(row.reason)) << verdict.reason.toStdString();
        // Standard error must also carry 不完整 beside the JSON report.
        EXPECT_TRUE(verdict.err.contains(u"不完整"_qs)) << verdict.err.toStdString();
    }
}

TEST(BookChain, ASaveIntoABookWhoseChainHeadIsGoneIsRefusedSayingSoAndAddsNothing) {
    // Each of the two book_info keys is deleted on its own, in a book of its own. Losing either
    // one must be enough to refuse a save.
    for (const char* key : {"chain_head", "chain_seq"}) {
        SCOPED_TRACE(key);
        TemporaryFolder folder;
        const QString book = folder.file(u"book.sqlite"_qs);
        InitBook(book);
        ASSERT_NO_FATAL_FAILURE(FillBook(book, folder));
        // The key is taken out with plain SQL, behind the tools' back.
        ASSERT_NO_FATAL_FAILURE(Sqlite3(
            book, u"DELETE FROM book_info WHERE key = '%1';"_qs.arg(QLatin1StringView(key))));
        // A revision is a save.
        const ToolRun revised =
            RunBookTool({u"--book"_qs, book, u"revise"_qs, Number(1), u"--quantity"_qs, u"20"_qs});
        // revise fails with status 1 and names the lost key, not a generic error.
        EXPECT_EQ(revised.status, 1);
        EXPECT_TRUE(revised.errText().contains(
            u"没有保存报价：报价簿记下的链头不全（book_info 里的 chain_seq 或 chain_head 不见了）"_qs))
            << revised.errText().toStdString();
        // So do a mark and an erasure, which take places in the chain too.
        for (const QStringList& arguments : {QStringList{u"mark"_qs, Number(1), u"won"_qs},
                                             QStringList{u"redact"_qs, Number(1)}}) {
            // Every command that would take a new place in the chain is refused for the same
            // reason.
            const ToolRun run = RunBookTool(QStringList{u"--book"_qs, book} + arguments);
            EXPECT_EQ(run.status, 1) << arguments.join(u' ').toStdString();
            EXPECT_TRUE(run.errText().contains(u"报价簿记下的链头不全"_qs))
                << run.errText().toStdString();
        }
        // The book is still readable, and it lists exactly as many lines as quotations.
        const ToolRun listed = RunBookTool({u"--book"_qs, book, u"list"_qs, u"--json"_qs});
        EXPECT_EQ(listed.status, 0);
        // Three newlines, one per quotation saved by FillBook. A line more would mean a refused
        // command still added a row.
        EXPECT_EQ(listed.out.count('\n'), 3) << listed.out.toStdString();
    }
}

TEST(BookChain, AnSqliteFileDamagedWhereNoRowIsReadIsNamedAsSuchByVerify) {
    // An index verify's walk never reads (the save times'): only the file's own check sees it.
    TemporaryFolder folder;
    const QString book = folder.file(u"book.sqlite"_qs);
    InitBook(book);
    ASSERT_NO_FATAL_FAILURE(FillBook(book, folder));
    ASSERT_EQ(Verify(book).status, 0);
    // The checkpoint moves the write-ahead log into the main file and truncates the log. The bytes
    // written below then land on the index page sqlite actually reads, and not on a stale copy.
    ASSERT_NO_FATAL_FAILURE(Sqlite3(book, u"PRAGMA wal_checkpoint(TRUNCATE);"_qs));
    QProcess shell;
    // Packs two numbers into one output: the index's root page times a million, plus the page
    // size. For root page 5 and 4096-byte pages the output is 5004096. Page sizes stay below a
    // million, so the packing cannot overlap.
    shell.start(u"sqlite3"_qs, {u"-readonly"_qs, book,
                                u"SELECT rootpage * 1000000 + (SELECT page_size FROM "
                                "pragma_page_size) FROM sqlite_master WHERE name = "
                                "'quotations_saved_at'"_qs});
    ASSERT_TRUE(shell.waitForFinished(30000));
    // The packed value is split back apart. toLongLong gives 0 on unreadable output, which the
    // checks below reject.
    const qint64 both = shell.readAllStandardOutput().trimmed().toLongLong();
    // For 5004096, this gives root = 5 and pageSize = 4096.
    const qint64 root = both / 1000000, pageSize = both % 1000000;
    // Page 1 holds the file header, so requiring root > 1 keeps the damage on the index alone. It
    // also rejects a failed query, which reads as 0.
    ASSERT_GT(root, 1);
    ASSERT_GT(pageSize, 0);
    {
        QFile file(book);
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        // Pages are numbered from 1, so page 5 of 4096 bytes starts at offset 16384.
        ASSERT_TRUE(file.seek((root - 1) * pageSize));
        // Sixteen 0xff bytes overwrite the start of the index's root page. The QFile closes at the
        // end of the scope, before verify opens the book.
        ASSERT_EQ(file.write(QByteArray(16, '\xff')), 16);
    }
    const Verdict verdict = Verify(book);
    EXPECT_EQ(verdict.status, 1) << verdict.err.toStdString();
    // The whole file is named, since no quotation or change is where the damage lies.
    EXPECT_EQ(verdict.firstBroken, u"报价簿文件"_qs);
    EXPECT_TRUE(verdict.reason.startsWith(u"文件已损坏"_qs)) << verdict.reason.toStdString();
}

// A database of the throwaway cluster of its own for each row, reached as its superuser (the
// owner of every table).
class PostgresBooks {
public:
    // Empty when the throwaway server came up. Every test here asserts that first.
    QString problem() const { return m_server.problem; }
    QString Make() {
        // Database names run book1, book2 and so on, one per call, from the counter.
        const QString name = u"book%1"_qs.arg(++m_made);
        EXPECT_TRUE(m_server.psql(u"CREATE DATABASE "_qs + name)) << m_server.problem.toStdString();
        QString url = m_server.url();
        // Cuts the length of "postgres" off the end of the server's address before appending the
        // new database name, so the new address keeps the same host and user.
        url.chop(QStringLiteral("postgres").size());
        return url + name;
    }
    // Runs statements as the address's user (the owner, for the superuser's address); the
    // first error, or empty.
    static QString Owner(const QString& url, const QStringList& statements) {
        // std::get throws if ReadBookLocation returned anything but a BookLocation, so an address
        // that fails to parse ends the test with an exception.
        const auto location = std::get<book::BookLocation>(book::ReadBookLocation(url));
        // A new UUID for each connection name, so calls never share or replace another call's
        // QSqlDatabase entry.
        const QString connection = QUuid::createUuid().toString();
        QString error;
        {
            QSqlDatabase db = QSqlDatabase::addDatabase(u"QPSQL"_qs, connection);
            db.setHostName(location.host);
            db.setDatabaseName(location.database);
            db.setUserName(location.user);
            if (!db.open()) {
                return db.lastError().text();
            }
            QSqlQuery query(db);
            // All statements run in one session, in order, so a SET takes effect for the
            // statements after it. The first failure stops the rest, and an empty list returns an
            // empty string.
            for (const QString& statement : statements) {
                if (!query.exec(statement)) {
                    error = query.lastError().text();
                    break;
                }
            }
        }
        QSqlDatabase::removeDatabase(connection);
        return error;
    }

    // A login role in the tools' role, and the book's address as that role.
    QString AsClerk(const QString& url, const QString& clerk) {
        // Creates a login role as the server's superuser, with varnock_clerk as its group.
        EXPECT_TRUE(m_server.psql(u"CREATE ROLE %1 LOGIN IN ROLE varnock_clerk"_qs.arg(clerk)))
            << m_server.problem.toStdString();
        return QString(url).replace(u"postgresql://postgres@"_qs,
                                    u"postgresql://%1@"_qs.arg(clerk));
    }

private:
    ThrowawayPostgres m_server;
    // Counts the databases made, so each name is new.
    int m_made = 0;
};

TEST(BookChain, OnPostgreSqlTheOwnersTruncateAndDisabledTriggersAreCaughtByVerify) {
    // One throwaway server serves every database this test makes.
    PostgresBooks books;
    ASSERT_EQ(books.problem(), QString());
    TemporaryFolder folder;
    {
        // The guards stop even the owner's TRUNCATE while they are on.
        const QString book = books.Make();
        InitBook(book);
        ASSERT_NO_FATAL_FAILURE(FillBook(book, folder));
        // With the guards in place, TRUNCATE of each of the four tables is refused even for the
        // owner, with the guards' own message. Afterwards the book still verifies.
        for (const char* table : {"quotations", "status_changes", "statuses", "book_info"}) {
            EXPECT_TRUE(PostgresBooks::Owner(book, {u"TRUNCATE %1 CASCADE"_qs.arg(table)})
                            .contains(u"never changed or deleted"_qs))
                << table;
        }
        EXPECT_EQ(Verify(book).status, 0);
    }
    // One case per row, each run against a database and book of its own.
    const struct {
        const char* name;
        QStringList sql;
        // As in Tampering, both strings are compared as prefixes.
        QString firstBroken, reason;
    } rows[] = {
        {"TRUNCATE as the owner with the guards set aside",
         {u"SET session_replication_role = replica"_qs, u"TRUNCATE quotations CASCADE"_qs},
         u"链尾"_qs,
         u"链的最后 6 环不见了"_qs},
        {"UPDATE after DISABLE TRIGGER",
         {u"ALTER TABLE quotations DISABLE TRIGGER quotations_kept"_qs,
          u"UPDATE quotations SET total = '1.00' WHERE number = '%1'"_qs.arg(Number(1))},
         Number(1),
         u"内容与链不符"_qs},
        {"DELETE of a change after DISABLE TRIGGER",
         {u"ALTER TABLE status_changes DISABLE TRIGGER status_changes_kept"_qs,
          u"DELETE FROM status_changes WHERE status = '已成交'"_qs},
         Number(3) + u" 的状态变更（已作废"_qs,
         u"它前面缺少链上第 5 环"_qs},
    };
    // For each row, the book is filled and verified, then the SQL runs as its owner and verify
    // runs again.
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const QString book = books.Make();
        InitBook(book);
        ASSERT_NO_FATAL_FAILURE(FillBook(book, folder));
        ASSERT_EQ(Verify(book).status, 0);
        // The SQL must succeed: here the guards are set aside by the owner, not broken.
        ASSERT_EQ(PostgresBooks::Owner(book, row.sql), QString());
        const Verdict verdict = Verify(book);
        // Setting session_replication_role to replica keeps ordinary triggers from firing for that
        // session, so the TRUNCATE passes. With every quotation and change gone, verify names the
        // chain's end and all 6 links missing. Deleting the won change takes link 5, so Q…3's
        // void, link 6, is the first to find a gap.
        EXPECT_EQ(verdict.status, 1);
        EXPECT_TRUE(verdict.firstBroken.startsWith(row.firstBroken))
            << verdict.firstBroken.toStdString();
        EXPECT_TRUE(verdict.reason.startsWith(row.reason)) << verdict.reason.toStdString();
    }
}

TEST(BookChain, OnPostgreSqlABookFilledByImportHoldsAndItsTamperingIsCaughtByVerify) {
    // A SQLite book whose quotations have changes of their own (Q…1 two), exported once; the
    // import places each quotation's changes right after it, so that verify reads quotations
    // and changes in turn.
    TemporaryFolder folder;
    const QString source = folder.file(u"source.sqlite"_qs);
    InitBook(source);
    ASSERT_NO_FATAL_FAILURE(FillBook(source, folder));
    // A second mark on Q…1 gives the source four changes, so the import has a quotation with more
    // than one change to place.
    ASSERT_EQ(RunBookTool({u"--book"_qs, source, u"mark"_qs, Number(1), u"won"_qs}).status, 0);
    // The export goes to standard output, and is written to a file for import.
    const ToolRun exported = RunBookTool({u"--book"_qs, source, u"export"_qs, u"--jsonl"_qs});
    ASSERT_EQ(exported.status, 0) << exported.errText().toStdString();
    const QString file = folder.file(u"export.jsonl"_qs);
    {
        QFile out(file);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        // A short write would import a truncated file, so the byte count is checked.
        ASSERT_EQ(out.write(exported.out), exported.out.size());
    }
    PostgresBooks books;
    ASSERT_EQ(books.problem(), QString());
    // After import the links run Q…1 = 1, its sent = 2, its won = 3, Q…2 = 4, its won = 5, Q…3 =
    // 6, its void = 7. Removing the sent change therefore leaves Q…1's won change missing link 2.
    // The statuses row is updated with its trigger left on, and the owner's update goes through;
    // only verify, comparing the status shown with its history, catches it.
    const struct {
        const char* name;
        QStringList sql;
        QString firstBroken, reason;
    } rows[] = {
        {"nothing changed", {}, QString(), QString()},
        {"who voided Q…3, changed after DISABLE TRIGGER",
         {u"ALTER TABLE status_changes DISABLE TRIGGER status_changes_kept"_qs,
          u"UPDATE status_changes SET clerk = '某人' WHERE status = '已作废'"_qs},
         Number(3) + u" 的状态变更（已作废"_qs,
         u"内容与链不符"_qs},
        {"Q…2's total, changed after DISABLE TRIGGER",
         {u"ALTER TABLE quotations DISABLE TRIGGER quotations_kept"_qs,
          u"UPDATE quotations SET total = '1.00' WHERE number = '%1'"_qs.arg(Number(2))},
         Number(2),
         u"内容与链不符"_qs},
        {"Q…1's first change taken away",
         {u"ALTER TABLE status_changes DISABLE TRIGGER status_changes_kept"_qs,
          u"DELETE FROM status_changes WHERE status = '已发送'"_qs},
         Number(1) + u" 的状态变更（已成交"_qs,
         u"它前面缺少链上第 2 环"_qs},
        {"Q…1's status set back to its first change's",
         {u"UPDATE statuses SET status = '已发送' WHERE quotation = (SELECT id FROM quotations "
          "WHERE number = '%1')"_qs.arg(Number(1))},
         Number(1),
         u"当前状态与它的历史不符"_qs},
    };
    // Each row imports the same file into a database of its own.
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const QString book = books.Make();
        InitBook(book);
        const ToolRun imported = RunBookTool({u"--book"_qs, book, u"import"_qs, file});
        ASSERT_EQ(imported.status, 0) << imported.errText().toStdString();
        ASSERT_EQ(PostgresBooks::Owner(book, row.sql), QString());
        const Verdict verdict = Verify(book);
        // The untouched row must verify (status 0); every other row must break (status 1).
        EXPECT_EQ(verdict.status, row.firstBroken.isEmpty() ? 0 : 1) << verdict.err.toStdString();
        EXPECT_TRUE(verdict.firstBroken.startsWith(row.firstBroken))
            << verdict.firstBroken.toStdString() << " " << verdict.reason.toStdString();
        EXPECT_TRUE(verdict.reason.startsWith(row.reason)) << verdict.reason.toStdString();
        // Only the sound book is counted: 3 quotations and the four changes, three from FillBook
        // plus Q…1's won.
        if (row.firstBroken.isEmpty()) {
            EXPECT_EQ(verdict.quotations, 3);
            EXPECT_EQ(verdict.changes, 4);
        }
    }
}

TEST(BookChain, OnPostgreSqlVerifysReaderGivesEveryRowInItsPlaceWhateverTheBatch) {
    // The imported book: quotations and changes in turn, read a row, two rows and a thousand
    // at a time, the cursors' next batches asked for while the last is read.
    TemporaryFolder folder;
    const QString source = folder.file(u"source.sqlite"_qs);
    InitBook(source);
    ASSERT_NO_FATAL_FAILURE(FillBook(source, folder));
    ASSERT_EQ(RunBookTool({u"--book"_qs, source, u"mark"_qs, Number(1), u"won"_qs}).status, 0);
    const ToolRun exported = RunBookTool({u"--book"_qs, source, u"export"_qs, u"--jsonl"_qs});
    ASSERT_EQ(exported.status, 0) << exported.errText().toStdString();
    const QString file = folder.file(u"export.jsonl"_qs);
    {
        QFile out(file);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        ASSERT_EQ(out.write(exported.out), exported.out.size());
    }
    PostgresBooks books;
    ASSERT_EQ(books.problem(), QString());
    // The same imported book as the previous test, built once and read below with three batch
    // sizes.
    const QString book = books.Make();
    InitBook(book);
    ASSERT_EQ(RunBookTool({u"--book"_qs, book, u"import"_qs, file}).status, 0);

    // Connects as the book's owner, straight to the database, and drives the reader without the
    // tool.
    const auto location = std::get<book::BookLocation>(book::ReadBookLocation(book));
    const QString connection = QUuid::createUuid().toString();
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(u"QPSQL"_qs, connection);
        db.setHostName(location.host);
        db.setDatabaseName(location.database);
        db.setUserName(location.user);
        ASSERT_TRUE(db.open()) << db.lastError().text().toStdString();
        // PostgreSQL cursors that are not declared WITH HOLD live only inside a transaction, so
        // all three readers share this one, left open until the COMMIT below.
        ASSERT_TRUE(QSqlQuery(db).exec(u"BEGIN"_qs));
        std::vector<QString> byOne;
        // One row, two rows and a thousand rows per fetch. The thousand reads all seven rows in a
        // single batch.
        for (const int batch : {1, 2, 1000}) {
            SCOPED_TRACE(batch);
            QString error;
            // In one transaction: each reader closes its cursors when it is done.
            const auto rows = book::PostgresChainRows(db, &error, batch);
            ASSERT_TRUE(rows) << error.toStdString();
            book::QuotationRow quotation;
            book::ChangeRow change;
            // Each stream's first row is read before the merge, so the loop compares two current
            // rows.
            bool moreQuotations = rows->nextQuotation(&quotation);
            bool moreChanges = rows->nextChange(&change);
            std::vector<QString> read;
            while (moreQuotations || moreChanges) {
                // A two-way merge by link number: the quotation is taken while it is the lower, or
                // once the changes run out. With quotation 4 waiting and change 3 current, the
                // change goes first.
                if (moreQuotations && (!moreChanges || quotation.seq < change.seq)) {
                    read.push_back(u"%1 %2 %3"_qs.arg(quotation.seq)
                                       .arg(QString::fromUtf8(quotation.number),
                                            QString::fromUtf8(quotation.link)));
                    moreQuotations = rows->nextQuotation(&quotation);
                } else {
                    read.push_back(u"%1 %2 %3 %4"_qs.arg(change.seq)
                                       .arg(QString::fromUtf8(change.number),
                                            QString::fromUtf8(change.status),
                                            QString::fromUtf8(change.link)));
                    moreChanges = rows->nextChange(&change);
                }
            }
            EXPECT_EQ(rows->error(), QString());
            // Seven rows for three quotations and four changes. Row i must carry link i + 1, so
            // the links come out as 1 to 7 with no gap or repeat.
            ASSERT_EQ(read.size(), 7u);
            for (size_t i = 0; i < read.size(); ++i) {
                // Change rows carry their quotation's number, so every line has Q2026- after its
                // link.
                EXPECT_TRUE(read[i].startsWith(u"%1 Q2026-"_qs.arg(i + 1)))
                    << read[i].toStdString();
            }
            // The first batch size, one row at a time, is kept as the reference.
            if (byOne.empty()) {
                byOne = read;
            }
            // The two- and thousand-row readers must give the very same lines as the one-row
            // reader.
            EXPECT_EQ(read, byOne);
        }
        EXPECT_TRUE(QSqlQuery(db).exec(u"COMMIT"_qs));
    }
    QSqlDatabase::removeDatabase(connection);
}

TEST(BookChain, AnExportCarriesTheChainHeadAndATamperedOneIsRefusedWithNothingAdded) {
    TemporaryFolder folder;
    const QString source = folder.file(u"source.sqlite"_qs);
    InitBook(source);
    ASSERT_NO_FATAL_FAILURE(FillBook(source, folder));
    const ToolRun exported = RunBookTool({u"--book"_qs, source, u"export"_qs, u"--jsonl"_qs});
    ASSERT_EQ(exported.status, 0) << exported.errText().toStdString();
    // The export ends with a newline, trimmed before splitting so there is no empty last line.
    QList<QByteArray> lines = exported.out.trimmed().split('\n');
    ASSERT_EQ(lines.size(), 5);  // a price list, three quotations, the head
    // The head is the book's own, as verify reports it.
    const QJsonObject head = QJsonDocument::fromJson(lines[4]).object()[u"chainHead"].toObject();
    const ToolRun verified = RunBookTool({u"--book"_qs, source, u"verify"_qs, u"--json"_qs});
    EXPECT_EQ(head[u"link"].toString(), verified.json()[u"head"].toString());
    // Six links: three saves and three changes. quotations counts the saves only.
    EXPECT_EQ(head[u"seq"].toInt(), 6);
    EXPECT_EQ(head[u"quotations"].toInt(), 3);

    // Copies the export with one line (counted from 1) parsed, changed and written back compact.
    // Every other line stays byte for byte, and the copy ends in a newline.
    const auto edited = [&](int line, const std::function<void(QJsonObject&)>& change) {
        QList<QByteArray> copy = lines;
        QJsonObject object = QJsonDocument::fromJson(copy[line - 1]).object();
        change(object);
        copy[line - 1] = QJsonDocument(object).toJson(QJsonDocument::Compact);
        return copy.join('\n') + '\n';
    };
    // Copies the export with one line, counted from 1, left out.
    const auto without = [&](int line) {
        QList<QByteArray> copy = lines;
        copy.removeAt(line - 1);
        return copy.join('\n') + '\n';
    };
    const auto firstChange = [](QJsonObject& o) {
        QJsonArray statuses = o[u"statuses"].toArray();
        QJsonObject change = statuses[0].toObject();
        change[u"clerk"] = u"别人"_qs;
        statuses[0] = change;
        o[u"statuses"] = statuses;
    };
    const struct {
        const char* name;
        QByteArray file;
        QString says;
    } rows[] = {
        {"who marked a quotation, changed", edited(2, firstChange),
         Number(1) + u" 的状态变更（已发送"_qs},
        {"a save time moved an hour",
         edited(3,
                [](QJsonObject& o) {
                    // Moves Q…2's save time back an hour, in the same ISO form with milliseconds,
                    // so only the value differs.
                    o[u"savedAt"] =
                        QDateTime::fromString(o[u"savedAt"].toString(), Qt::ISODateWithMs)
                            .addSecs(-3600)
                            .toString(Qt::ISODateWithMs);
                }),
         Number(2) + u"：内容与链不符"_qs},
        {"a quotation taken out", without(3), u"它前面缺少链上第 2 环"_qs},
        {"the head taken off", without(5), u"没有链头"_qs},
        {"another head",
         edited(5,
                [](QJsonObject& o) {
                    // Swaps the head's link for one no quotation in the file leads to.
                    QJsonObject head = o[u"chainHead"].toObject();
                    head[u"link"] = QString(64, u'0');
                    o[u"chainHead"] = head;
                }),
         u"链头与导出的报价不符"_qs},
        {"a customer's phone changed",
         edited(2,
                [](QJsonObject& o) {
                    QJsonObject customer = o[u"customer"].toObject();
                    customer[u"phone"] = u"0755-9"_qs;
                    o[u"customer"] = customer;
                }),
         u"第 2 行不能导入：客户信息与它的摘要不符"_qs},
    };
    // The same target book takes every tampered file, so the empty list after each row proves that
    // the refused import left nothing behind for the next.
    const QString file = folder.file(u"export.jsonl"_qs);
    const QString target = folder.file(u"target.sqlite"_qs);
    InitBook(target);
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        {
            QFile out(file);
            // Truncate so a shorter file leaves no tail of the one before.
            ASSERT_TRUE(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
            out.write(row.file);
        }
        const ToolRun run = RunBookTool({u"--book"_qs, target, u"import"_qs, file});
        // Each import is refused with status 1, with the row's own reason and the statement that
        // nothing was imported.
        EXPECT_EQ(run.status, 1);
        EXPECT_TRUE(run.errText().contains(row.says)) << run.errText().toStdString();
        EXPECT_TRUE(run.errText().contains(u"什么也没有导入"_qs)) << run.errText().toStdString();
        EXPECT_EQ(RunBookTool({u"--book"_qs, target, u"list"_qs}).out, QByteArray());
    }
    // The export as written is taken whole, and the book it went into holds.
    {
        QFile out(file);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
        out.write(exported.out);
    }
    // Only after all the refusals does the untouched export go in whole, into the still-empty
    // target.
    const ToolRun imported = RunBookTool({u"--book"_qs, target, u"import"_qs, file});
    EXPECT_EQ(imported.status, 0) << imported.errText().toStdString();
    EXPECT_EQ(Verify(target).status, 0);
    EXPECT_EQ(Verify(target).quotations, 3);
}

TEST(BookChain, OnPostgreSqlTheToolsRoleDoesItsWorkButCannotTruncateOrSetTheGuardsAside) {
    PostgresBooks books;
    ASSERT_EQ(books.problem(), QString());
    TemporaryFolder folder;
    const QString owner = books.Make();
    // init with --roles on the owner's address sets up the tools' role, and its message names
    // varnock_clerk.
    const ToolRun init = RunBookTool({u"init"_qs, owner, u"--roles"_qs});
    ASSERT_EQ(init.status, 0) << init.errText().toStdString();
    EXPECT_TRUE(init.errText().contains(u"varnock_clerk"_qs)) << init.errText().toStdString();
    // From here on, the book is reached only through the clerk's address.
    const QString clerk = books.AsClerk(owner, u"wang"_qs);
    // Everything the tools do, as the clerk: save, mark, void, revise, erase, import, verify.
    ASSERT_NO_FATAL_FAILURE(FillBook(clerk, folder));
    // Each piece of work must succeed as the clerk, after the saves and marks made by FillBook.
    for (const QStringList& work :
         {QStringList{u"revise"_qs, Number(1), u"--quantity"_qs, u"30"_qs},
          QStringList{u"redact"_qs, Number(2)}, QStringList{u"key"_qs, u"add"_qs, u"网店"_qs},
          QStringList{u"verify"_qs}, QStringList{u"customers"_qs}}) {
        const ToolRun run = RunBookTool(QStringList{u"--book"_qs, clerk} + work);
        EXPECT_EQ(run.status, 0) << work.join(u' ').toStdString() << ": "
                                 << run.errText().toStdString();
    }
    // What the clerk's role may not do, each refused by the server.
    const struct {
        // Each statement, with the text the server's refusal must contain.
        QString sql, says;
    } refused[] = {
        {u"TRUNCATE quotations CASCADE"_qs, u"permission denied"_qs},
        {u"TRUNCATE status_changes"_qs, u"permission denied"_qs},
        {u"ALTER TABLE quotations DISABLE TRIGGER quotations_kept"_qs, u"must be owner"_qs},
        {u"ALTER TABLE status_changes DISABLE TRIGGER ALL"_qs, u"must be owner"_qs},
        {u"DROP TRIGGER quotations_kept ON quotations"_qs, u"must be owner"_qs},
        {u"UPDATE quotations SET total = '1.00'"_qs, u"permission denied"_qs},
        {u"DELETE FROM status_changes"_qs, u"permission denied"_qs},
        {u"UPDATE quotations SET phone = '1'"_qs, u"never changed"_qs},
    };
    for (const auto& row : refused) {
        // Owner runs as the address's user, so here each statement runs as the clerk, not the
        // owner.
        const QString error = PostgresBooks::Owner(clerk, {row.sql});
        EXPECT_TRUE(error.contains(row.says))
            << row.sql.toStdString() << ": " << error.toStdString();
    }
    // None of the refused attempts changed anything verify reads.
    EXPECT_EQ(Verify(clerk).status, 0);
    // --roles is for PostgreSQL only.
    EXPECT_EQ(RunBookTool({u"init"_qs, folder.file(u"b.sqlite"_qs), u"--roles"_qs}).status, 2);
}

// Each test below runs once per engine, named by EngineName.
class BookChainEngines : public ::testing::TestWithParam<Engine> {};

TEST_P(BookChainEngines, RedactionErasesThePersonalFieldsKeepsEveryFigureAndVerifyHolds) {
    // The book's place for the engine. problem() is empty when it is ready.
    BookPlace place(GetParam());
    ASSERT_EQ(place.problem(), QString());
    const QString book = place.location();
    InitBook(book);
    ASSERT_NO_FATAL_FAILURE(FillBook(book, place.folder()));
    // A revision of Q…1 for the same customer.
    ASSERT_EQ(RunBookTool({u"--book"_qs, book, u"revise"_qs, Number(1), u"--quantity"_qs, u"20"_qs})
                  .status,
              0);
    // Runs show --json for a number. A failed show is reported here, but the JSON is still
    // returned for the caller's checks.
    const auto show = [&](const QString& number) {
        const ToolRun shown = RunBookTool({u"--book"_qs, book, u"show"_qs, number, u"--json"_qs});
        EXPECT_EQ(shown.status, 0) << shown.errText().toStdString();
        return shown.json();
    };
    // Q…1-r1 before any erasure, kept to compare its figures afterwards.
    const QJsonObject before = show(Number(1) + u"-r1"_qs);
    ASSERT_EQ(before[u"customer"][u"phone"].toString(), u"0755-1"_qs);

    // Steps run in order, and some depend on earlier ones. The customer erasure covers Q…1 and
    // Q…1-r1, hence 2. Repeating it returns 1, since no quotation of that customer has fields
    // left. Q…9 was never saved, so erasing it returns 1. An empty err means the message is not
    // checked.
    const struct {
        QStringList arguments;
        int status;
        QString err;
    } steps[] = {
        {{u"redact"_qs},
         2,
         u"varnock-book: 命令 redact 要 NUMBER 或 --customer，只要其中一个（用法：redact [NUMBER] "
         u"[--customer TEXT]）\n"_qs},
        {{u"redact"_qs, Number(1), u"--customer"_qs, u"x"_qs},
         2,
         u"varnock-book: 命令 redact 要 NUMBER 或 --customer，只要其中一个（用法：redact [NUMBER] "
         u"[--customer TEXT]）\n"_qs},
        {{u"redact"_qs, u"--customer"_qs, u"深圳甲公司"_qs},
         0,
         u"varnock-book: 抹去了 2 份报价的客户个人信息，报价的数字都保留\n"_qs},
        {{u"redact"_qs, u"--customer"_qs, u"深圳甲公司"_qs}, 1, {}},
        {{u"redact"_qs, Number(2)},
         0,
         u"varnock-book: 抹去了 1 份报价的客户个人信息，报价的数字都保留\n"_qs},
        {{u"redact"_qs, Number(9)}, 1, {}},
    };
    for (const auto& step : steps) {
        const ToolRun run = RunBookTool(QStringList{u"--book"_qs, book} + step.arguments);
        EXPECT_EQ(run.status, step.status) << step.arguments.join(u' ').toStdString();
        if (!step.err.isEmpty()) {
            EXPECT_EQ(run.errText(), step.err);
        }
    }
    // The revision, the quotation it revises and Q…2: each must be erased, with an erasure entry
    // as the last in its history.
    for (const QString& number : {Number(1) + u"-r1"_qs, Number(1), Number(2)}) {
        SCOPED_TRACE(number.toStdString());
        const QJsonObject after = show(number);
        // Every field of the customer object is now an empty string, whatever the field's name.
        for (const QJsonValue field : after[u"customer"].toObject()) {
            EXPECT_EQ(field.toString(), QString());
        }
        const QJsonArray history = after[u"statuses"].toArray();
        ASSERT_FALSE(history.isEmpty());
        EXPECT_EQ(history.last()[u"status"].toString(), u"已抹去个人信息"_qs);
        EXPECT_FALSE(history.last()[u"reason"].toString().isEmpty());
    }
    // Every figure stays, and the status it had.
    const QJsonObject after = show(Number(1) + u"-r1"_qs);
    // These keys must be equal before and after: the sums, lines, sheet, price list, save time and
    // number are not touched by the erasure.
    for (const char* key : {"fields", "lines", "sheet", "priceList", "savedAt", "number"}) {
        EXPECT_EQ(after[QLatin1StringView(key)], before[QLatin1StringView(key)]) << key;
    }
    // One quotation is still listed as sent, so erasure entries leave the status shown as it was.
    EXPECT_EQ(RunBookTool({u"--book"_qs, book, u"list"_qs, u"--status"_qs, u"sent"_qs})
                  .outText()
                  .count(u'\n'),
              1);
    // No customer is left but the one never erased, and a search finds no erased name.
    EXPECT_EQ(RunBookTool({u"--book"_qs, book, u"customers"_qs}).outText(), QString());
    // A search for a character from the erased name finds nothing, so the search index was cleared
    // along with the fields.
    EXPECT_EQ(RunBookTool({u"--book"_qs, book, u"list"_qs, u"--search"_qs, u"甲"_qs}).outText(),
              QString());
    // The erased book must still verify, since each erasure was recorded as a change.
    const Verdict verdict = Verify(book);
    EXPECT_EQ(verdict.status, 0) << verdict.firstBroken.toStdString() << " "
                                 << verdict.reason.toStdString();
    // Four quotations, counting Q…1-r1.
    EXPECT_EQ(verdict.quotations, 4);
    EXPECT_EQ(verdict.changes, 6);  // three marks and three erasures
}

// A backup of an SQLite book with a quotation deleted behind the guards is not brought back
// into either engine: the first quotation the gap breaks is named, and nothing is made (no book,
// no working copy beside it). The backup as it was made is restored whole.
TEST_P(BookChainEngines, ARestoreRefusesAnSqliteBackupWhoseChainWasBrokenAndMakesNothing) {
    BookPlace place(GetParam());
    ASSERT_EQ(place.problem(), QString());
    // The backup and its tampered copy are always SQLite files in a folder of their own, whatever
    // engine the restore goes into.
    const TemporaryFolder folder;
    const QString source = folder.file(u"source.sqlite"_qs);
    InitBook(source);
    ASSERT_NO_FATAL_FAILURE(FillBook(source, folder));
    const QString backup = folder.file(u"backup.sqlite"_qs);
    const ToolRun made = RunBookTool({u"--book"_qs, source, u"backup"_qs, backup});
    ASSERT_EQ(made.status, 0) << made.errText().toStdString();
    const QString tampered = folder.file(u"tampered.sqlite"_qs);
    // The backup itself stays untouched, for the restore at the end.
    ASSERT_TRUE(QFile::copy(backup, tampered));
    // Dropping the delete guard lets Q…2 go with plain SQL, leaving a gap at link 2 that Q…3 runs
    // into.
    ASSERT_NO_FATAL_FAILURE(
        Sqlite3(tampered,
                u"DROP TRIGGER quotations_not_deleted; DELETE FROM quotations WHERE number = "
                "'%1';"_qs.arg(Number(2))));
    const QString book = place.location();
    const ToolRun refused = RunBookTool({u"--book"_qs, book, u"restore"_qs, tampered});
    EXPECT_EQ(refused.status, 1);
    // The refusal names the file, the backup's state, the first quotation that fails and the
    // missing link.
    for (const QString& says : {u"没有从 "_qs + tampered + u" 恢复"_qs, u"备份被删改过"_qs,
                                Number(3), u"它前面缺少链上第 2 环"_qs}) {
        EXPECT_TRUE(refused.errText().contains(says)) << refused.errText().toStdString();
    }
    // Neither an export file nor a restore count appears in the refusal.
    EXPECT_FALSE(refused.errText().contains(u"导出文件"_qs)) << refused.errText().toStdString();
    EXPECT_FALSE(refused.errText().contains(u"恢复了"_qs)) << refused.errText().toStdString();
    // For SQLite, neither the book nor any working copy ending in .part may be left in the place's
    // folder, hidden files included. For PostgreSQL, the book lists nothing.
    if (GetParam() == Engine::SQLite) {
        EXPECT_FALSE(QFileInfo::exists(book));
        for (const QString& name :
             QDir(place.folder().file({})).entryList(QDir::Hidden | QDir::Files)) {
            EXPECT_FALSE(name.endsWith(u".part"_qs)) << name.toStdString();
        }
    } else {
        const ToolRun listed = RunBookTool({u"--book"_qs, book, u"list"_qs});
        EXPECT_EQ(listed.out, QByteArray()) << listed.errText().toStdString();
    }
    // The untouched backup then restores in full, into the same place.
    const ToolRun restored = RunBookTool({u"--book"_qs, book, u"restore"_qs, backup});
    EXPECT_EQ(restored.status, 0) << restored.errText().toStdString();
    EXPECT_TRUE(restored.errText().contains(u"恢复了 3 份报价"_qs))
        << restored.errText().toStdString();
    EXPECT_EQ(Verify(book).status, 0);
}

// An export without the chain (every "chain" and the head taken out) does not show a line
// deleted: it is refused, and taken only when --unchained says so. A
// newer export imported again leaves the kept quotations as they are, and says which of them
// carried status changes the book does not have.
TEST_P(BookChainEngines, AnUnchainedExportNeedsItsOptionAndNewerMarksLeftOutAreSaid) {
    BookPlace place(GetParam());
    ASSERT_EQ(place.problem(), QString());
    const TemporaryFolder folder;
    const QString source = folder.file(u"source.sqlite"_qs);
    InitBook(source);
    ASSERT_NO_FATAL_FAILURE(FillBook(source, folder));
    // Each call exports the source as it is at that moment. Its second use comes after the new
    // marks below.
    const auto exportOf = [&] {
        const ToolRun exported = RunBookTool({u"--book"_qs, source, u"export"_qs, u"--jsonl"_qs});
        EXPECT_EQ(exported.status, 0) << exported.errText().toStdString();
        return exported.out;
    };
    const QByteArray first = exportOf();
    const QString file = folder.file(u"export.jsonl"_qs);
    // Writes the bytes over the file from its start and checks that all were written.
    const auto write = [&](const QByteArray& bytes) {
        QFile out(file);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
        ASSERT_EQ(out.write(bytes), bytes.size());
    };
    // Q…2 taken out, and the chain with it.
    QByteArray stripped;
    // Builds an export without the head line, without Q…2's line and without any chain key, so
    // that neither the gap nor the chain can be seen.
    for (const QByteArray& line : first.trimmed().split('\n')) {
        QJsonObject o = QJsonDocument::fromJson(line).object();
        if (o.contains(u"chainHead") || o.value(u"number").toString() == Number(2)) {
            continue;
        }
        o.remove(u"chain"_qs);
        stripped += QJsonDocument(o).toJson(QJsonDocument::Compact) + '\n';
    }
    const QString book = place.location();
    InitBook(book);
    ASSERT_NO_FATAL_FAILURE(write(stripped));
    // Without --unchained the import is refused, and the message names the first quotation from
    // which nothing can be checked.
    const ToolRun refused = RunBookTool({u"--book"_qs, book, u"import"_qs, file});
    EXPECT_EQ(refused.status, 1);
    for (const QString& says : {u"导出文件不带链"_qs, u"从 "_qs + Number(1) + u" 起"_qs,
                                u"查不出来"_qs, u"--unchained"_qs, u"什么也没有导入"_qs}) {
        EXPECT_TRUE(refused.errText().contains(says)) << refused.errText().toStdString();
    }
    // The refusal added nothing to the book.
    EXPECT_EQ(RunBookTool({u"--book"_qs, book, u"list"_qs}).out, QByteArray());
    // With the option, the two quotations left in the file go in.
    const ToolRun taken = RunBookTool({u"--book"_qs, book, u"import"_qs, u"--unchained"_qs, file});
    EXPECT_EQ(taken.status, 0) << taken.errText().toStdString();
    EXPECT_TRUE(taken.errText().contains(u"导入 2 份报价，0 份原已在报价簿中\n"_qs))
        << taken.errText().toStdString();

    // The whole first export: Q…2 is added, Q…1 and Q…3 are there with the same history.
    ASSERT_NO_FATAL_FAILURE(write(first));
    const ToolRun again = RunBookTool({u"--book"_qs, book, u"import"_qs, file});
    EXPECT_EQ(again.status, 0) << again.errText().toStdString();
    EXPECT_TRUE(again.errText().contains(u"导入 1 份报价，2 份原已在报价簿中\n"_qs))
        << again.errText().toStdString();
    // Marked again in the source: Q…1 twice, Q…2 once; Q…3 not.
    for (const QStringList& change : {QStringList{u"mark"_qs, Number(1), u"won"_qs},
                                      QStringList{u"mark"_qs, Number(1), u"lost"_qs},
                                      QStringList{u"mark"_qs, Number(2), u"lost"_qs}}) {
        const ToolRun done = RunBookTool(QStringList{u"--book"_qs, source} + change);
        ASSERT_EQ(done.status, 0) << done.errText().toStdString();
    }
    ASSERT_NO_FATAL_FAILURE(write(exportOf()));
    // The import succeeds, counts the two quotations whose newer changes were left out, and names
    // Q…1 as the example.
    const ToolRun newer = RunBookTool({u"--book"_qs, book, u"import"_qs, file});
    EXPECT_EQ(newer.status, 0) << newer.errText().toStdString();
    EXPECT_TRUE(newer.errText().contains(
        u"导入 0 份报价，3 份原已在报价簿中；其中 2 份在导出文件中有报价簿没有的状态变化，"
        u"没有导入（如 %1）\n"_qs.arg(Number(1))))
        << newer.errText().toStdString();
    // The book is as it was: Q…1 still sent.
    const ToolRun shown = RunBookTool({u"--book"_qs, book, u"show"_qs, Number(1), u"--json"_qs});
    // The sent mark is the only entry in Q…1's history, so none of the source's newer marks came
    // in.
    EXPECT_EQ(shown.json()[u"statuses"].toArray().size(), 1) << shown.outText().toStdString();
    EXPECT_EQ(Verify(book).status, 0);
}

// Runs each BookChainEngines test on SQLite and on PostgreSQL.
INSTANTIATE_TEST_SUITE_P(Engines, BookChainEngines,
                         ::testing::Values(Engine::SQLite, Engine::PostgreSQL), EngineName);

}  // namespace
}  // namespace varnock
