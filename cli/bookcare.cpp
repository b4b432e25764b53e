/*
 * Carries out the book-care commands of varnock-book: backup, restore, export, import, verify,
 * init and the shop-key commands add, list and revoke. The commands that work on an existing book
 * open it through run.open(), and return its status at once when opening stops. Book calls answer
 * with a variant that holds either a BookError or the result, and a BookError becomes run.refused
 * with its message. Data meant for the user goes to run.output, and a failed write there ends the
 * command with kStreamFailed. Confirmations go to run.err as UTF-8 text.
 */
#include "cli/bookrun.h"

#include <QFile>
#include <QFileInfo>
#include <string>

#include "book/bookbackup.h"
#include "book/bookexchange.h"
#include "quoting/jsonwriter.h"

namespace varnock::cli::bookcli {

using namespace quoting;

// Copies the opened book to the first positional argument. book::Backup counts the quotations it
// copied into quotations, and the confirmation reports that count. An empty optional from it means
// the backup succeeded.
int BackupCommand(BookRun& run) {
    if (const auto status = run.open()) {
        return *status;
    }
    qint64 quotations = 0;
    if (const auto problem = book::Backup(*run.book, run.positional[0], &quotations)) {
        return run.refused(problem->message);
    }
    run.err.write(
        QStringLiteral("varnock-book: 报价簿 %1 已备份到 %2（%3 份报价，已检查）\n")
            .arg(run.book->location().display(), run.positional[0], QString::number(quotations))
            .toUtf8());
    return kFinished;
}

// Restore does not open an existing book. The target comes from --book, or from
// book::ChooseBookLocation given an empty string when --book is absent. A location that cannot be
// read is unusable, not refused.
int RestoreCommand(BookRun& run) {
    const QString given = run.parser.isSet(QStringLiteral("book"))
                              ? run.parser.value(QStringLiteral("book"))
                              : QString();
    auto location = book::ChooseBookLocation(given);
    if (const auto* problem = std::get_if<QString>(&location)) {
        return run.unusable(*problem);
    }
    // A restore is asked for: the book it makes is made, as init makes one.
    auto& into = std::get<book::BookLocation>(location);
    into.create = true;
    // The result counts only the quotations added, and --unchained is passed to Restore as given.
    auto count =
        book::Restore(run.positional[0], into, run.parser.isSet(QStringLiteral("unchained")));
    if (const auto* problem = std::get_if<BookError>(&count)) {
        return run.refused(problem->message);
    }
    run.err.write(QStringLiteral("varnock-book: 从 %1 恢复了 %2 份报价到报价簿 %3\n")
                      .arg(run.positional[0],
                           QString::number(std::get<book::ImportCount>(count).added),
                           into.display())
                      .toUtf8());
    return kFinished;
}

// Streams the whole book through sink into run.output, as CSV when --csv is set and as JSON lines
// otherwise, counting the rows into count.
int ExportCommand(BookRun& run) {
    if (const auto status = run.open()) {
        return *status;
    }
    qint64 count = 0;
    const auto sink = [&](QByteArrayView bytes) { return run.output.put(bytes); };
    const auto problem = run.parser.isSet(QStringLiteral("csv"))
                             ? book::ExportCsv(*run.book, sink, &count)
                             : book::ExportJsonLines(*run.book, sink, &count);
    // Output failure is tested before the export's own problem, so a broken output gives
    // kStreamFailed whatever problem the export reports alongside it.
    if (run.output.failed()) {
        return kStreamFailed;
    }
    if (problem) {
        return run.refused(problem->message);
    }
    return run.finish(kFinished);
}

// Reads the JSON-lines file named by the first positional argument into the opened book. A file
// that cannot be opened is refused with Qt's error text, and an import problem is prefixed with
// the file name.
int ImportCommand(BookRun& run) {
    if (const auto status = run.open()) {
        return *status;
    }
    QFile file(run.positional[0]);
    if (!file.open(QIODevice::ReadOnly)) {
        return run.refused(
            QStringLiteral("读不了 %1：%2").arg(run.positional[0], file.errorString()));
    }
    auto count = book::ImportJsonLines(
        *run.book, file, {.unchained = run.parser.isSet(QStringLiteral("unchained"))});
    if (const auto* problem = std::get_if<BookError>(&count)) {
        return run.refused(QStringLiteral("%1：%2").arg(run.positional[0], problem->message));
    }
    const auto& done = std::get<book::ImportCount>(count);
    // A quotation already kept is left as it is: status changes the file has beyond the book's
    // are not taken, and said so.
    const QString newer =
        done.newerStatuses == 0
            ? QString()
            : QStringLiteral("；其中 %1 份在导出文件中有报价簿没有的状态变化，没有导入（如 %2）")
                  .arg(done.newerStatuses)
                  .arg(done.firstNewer);
    // Example: with added 3, present 2 and newerStatuses 0, newer is empty and the line ends right
    // after the present count.
    run.err.write(QStringLiteral("varnock-book: 导入 %1 份报价，%2 份原已在报价簿中%3\n")
                      .arg(done.added)
                      .arg(done.present)
                      .arg(newer)
                      .toUtf8());
    return kFinished;
}

// Writes the summary to run.output first, as JSON or as one line of text, and only then turns a
// broken chain into a refusal. The counts therefore come out in either case.
int VerifyCommand(BookRun& run) {
    if (const auto status = run.open()) {
        return *status;
    }
    auto verified = run.book->Verify();
    if (const auto* problem = std::get_if<BookError>(&verified)) {
        return run.refused(problem->message);
    }
    const book::VerifyReport& report = std::get<book::VerifyReport>(verified);
    QByteArray text;
    if (run.json()) {
        std::string json = "{\"quotations\":" + std::to_string(report.quotations) +
                           ",\"changes\":" + std::to_string(report.changes) + ",\"head\":";
        AppendJsonString(json, report.head);
        json += ",\"firstBroken\":";
        // An empty firstBroken means the chain held, and then firstBroken and reason are both
        // written as JSON null. Otherwise both are written as strings.
        if (report.firstBroken.isEmpty()) {
            json += "null,\"reason\":null}\n";
        } else {
            AppendJsonString(json, report.firstBroken);
            json += ",\"reason\":";
            AppendJsonString(json, report.reason);
            json += "}\n";
        }
        text = QByteArray::fromStdString(json);
    } else {
        // An empty head is shown as a placeholder word, so the text never ends in a blank field.
        text = QStringLiteral("报价 %1 份，状态变更 %2 次，链头 %3\n")
                   .arg(report.quotations)
                   .arg(report.changes)
                   .arg(report.head.isEmpty() ? QStringLiteral("（空）") : report.head)
                   .toUtf8();
    }
    // Flushed here because the command may end in run.refused below rather than in run.finish.
    if (!run.output.put(text) || !run.output.flush()) {
        return kStreamFailed;
    }
    if (!report.firstBroken.isEmpty()) {
        return run.refused(
            QStringLiteral("报价簿 %1 不完整：%2 不符：%3")
                .arg(run.book->location().display(), Shown(report.firstBroken), report.reason));
    }
    run.err.write(QStringLiteral("varnock-book: 报价簿 %1 完好\n")
                      .arg(run.book->location().display())
                      .toUtf8());
    return kFinished;
}

// Makes the book named by its one positional argument, and refuses --book as a second way of
// naming it. Opening with create set is what makes the book.
int InitCommand(BookRun& run) {
    if (run.parser.isSet(QStringLiteral("book"))) {
        return run.unusable(
            QStringLiteral("命令 init 的报价簿写在参数里，不用 --book（用法：init PATH-OR-URL）"));
    }
    auto location = book::ReadBookLocation(run.positional[0]);
    if (const auto* problem = std::get_if<QString>(&location)) {
        return run.unusable(*problem);
    }
    auto& where = std::get<book::BookLocation>(location);
    where.create = true;
    // existed is tested only for SQLite, as a file path. For any other engine it stays false, so
    // the message never says the book was already there.
    const bool existed =
        where.engine == book::BookLocation::Engine::SQLite && QFileInfo::exists(where.path);
    const bool roles = run.parser.isSet(QStringLiteral("roles"));
    // --roles is turned away before anything is opened or created unless the engine is PostgreSQL.
    if (roles && where.engine != book::BookLocation::Engine::PostgreSQL) {
        return run.unusable(QStringLiteral("选项 --roles 只用于 PostgreSQL 报价簿"));
    }
    auto opened = Book::Open(where);
    if (const auto* problem = std::get_if<BookError>(&opened)) {
        return run.refused(problem->message);
    }
    run.err.write(QStringLiteral("varnock-book: %1\n")
                      .arg(existed
                               ? QStringLiteral("报价簿 %1 已存在，可以用了").arg(where.display())
                               : QStringLiteral("报价簿 %1 可以用了").arg(where.display()))
                      .toUtf8());
    // The ready line is written before this step, so a refused grant still leaves the book made
    // and reported. The role name that is returned fills the CREATE ROLE example.
    if (roles) {
        auto role = std::get<std::unique_ptr<Book>>(opened)->GrantToolsRole();
        if (const auto* problem = std::get_if<BookError>(&role)) {
            return run.refused(problem->message);
        }
        run.err.write(QStringLiteral("varnock-book: 工具的角色 %1 已就绪：它不拥有任何表，不能 "
                                     "TRUNCATE，也不能关掉或删掉触发器。每位业务员用自己的登录"
                                     "角色：CREATE ROLE 名字 LOGIN IN ROLE %1，密码写在 "
                                     "~/.pgpass\n")
                          .arg(std::get<QString>(role))
                          .toUtf8());
    }
    return kFinished;
}

// Adds a key with the name given as the second positional argument, and writes the key text that
// AddKey returns to run.output as one line.
int KeyAddCommand(BookRun& run) {
    if (const auto status = run.open()) {
        return *status;
    }
    auto key = run.book->AddKey(run.positional[1]);
    if (const auto* problem = std::get_if<BookError>(&key)) {
        return run.refused(problem->message);
    }
    // Shown this once: the book keeps only its SHA-256.
    if (!run.output.put((std::get<QString>(key) + u'\n').toUtf8())) {
        return kStreamFailed;
    }
    return run.finish(kFinished);
}

int KeyListCommand(BookRun& run) {
    if (const auto status = run.open()) {
        return *status;
    }
    auto keys = run.book->Keys();
    if (const auto* problem = std::get_if<BookError>(&keys)) {
        return run.refused(problem->message);
    }
    // One line per key: its name, its creation time, and either the valid word or the revocation
    // time, joined by tabs. An empty revokedAt means the key is still valid.
    for (const book::ShopKey& key : std::get<std::vector<book::ShopKey>>(keys)) {
        const QString line = QStringList{key.name, LocalTime(key.createdAt),
                                         key.revokedAt.isEmpty()
                                             ? QStringLiteral("有效")
                                             : QStringLiteral("已撤销 ") + LocalTime(key.revokedAt)}
                                 .join(u'\t') +
                             u'\n';
        if (!run.output.put(line.toUtf8())) {
            return kStreamFailed;
        }
    }
    return run.finish(kFinished);
}

int KeyRevokeCommand(BookRun& run) {
    if (const auto status = run.open()) {
        return *status;
    }
    auto revoked = run.book->RevokeKey(run.positional[1]);
    if (const auto* problem = std::get_if<BookError>(&revoked)) {
        return run.refused(problem->message);
    }
    // A false answer without a BookError means no valid key had that name, and that is refused as
    // well. A successful revoke writes nothing.
    if (!std::get<bool>(revoked)) {
        return run.refused(QStringLiteral("报价簿 %1 里没有名为 %2 的有效密钥")
                               .arg(run.book->location().display(), run.positional[1]));
    }
    return kFinished;
}

}  // namespace varnock::cli::bookcli
