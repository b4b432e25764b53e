#include "bookbackup.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSet>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QUuid>
#include <QVariant>
#include <cerrno>
#include <cstring>
#include <ctime>

#include "book/bookdb.h"
#include "book/bookdeadline.h"
#include "book/bookexchange.h"

namespace varnock::book {

namespace {

constexpr QByteArrayView kSqliteHeader("SQLite format 3\0", 16);

QString SystemReason() {
    return QString::fromLocal8Bit(strerror(errno));
}

// Writes a file's data (or a folder's entries) to the disk; the reason when it cannot.
std::optional<QString> Sync(const QString& path, bool folder) {
    const int fd = open(QFile::encodeName(path).constData(),
                        (folder ? O_RDONLY | O_DIRECTORY : O_RDWR) | O_CLOEXEC);
    if (fd < 0) {
        return SystemReason();
    }
    if (fsync(fd) != 0) {
        const QString reason = SystemReason();
        close(fd);
        return reason;
    }
    if (close(fd) != 0) {
        return SystemReason();
    }
    return std::nullopt;
}

// Gives a finished file its name, never replacing a file of that name.
std::optional<QString> Publish(const QString& from, const QString& to) {
    const QByteArray source = QFile::encodeName(from);
    const QByteArray target = QFile::encodeName(to);
    if (renameat2(AT_FDCWD, source.constData(), AT_FDCWD, target.constData(), RENAME_NOREPLACE) ==
        0) {
        return std::nullopt;
    }
    if (errno != EINVAL && errno != ENOSYS) {
        return errno == EEXIST ? QStringLiteral("%1 已存在，没有覆盖").arg(to) : SystemReason();
    }
    // A file system without that rename: a hard link refuses a name taken too.
    if (link(source.constData(), target.constData()) != 0) {
        return errno == EEXIST ? QStringLiteral("%1 已存在，没有覆盖").arg(to) : SystemReason();
    }
    unlink(source.constData());
    return std::nullopt;
}

// A copy being made lives beside its target as ".<name>.<uuid>.part" until it is whole and takes
// the target's name. Its maker holds a lock on its first byte (an open file description lock:
// closing another descriptor of the file, as SQLite does, leaves it; SQLite never locks that
// byte) for as long as it works on it. A part nobody holds was left by a process that died
// (kill -9, a power cut), and the next backup or restore into that folder removes it, with the
// files SQLite kept beside it.
const QRegularExpression& PartName() {
    static const QRegularExpression name(
        QStringLiteral("^\\..+\\.[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}"
                       "\\.part$"));
    return name;
}

constexpr const char* kPartCompanions[] = {"-wal", "-shm", "-journal"};

// Takes the lock that says a part is being worked on; false when another holds it (or, with
// `wait`, until the other lets go), or when the file system has no locks.
bool HoldPart(int fd, bool wait) {
    struct flock lock = {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    lock.l_start = 0;
    lock.l_len = 1;
    int held = -1;
    do {
        held = fcntl(fd, wait ? F_OFD_SETLKW : F_OFD_SETLK, &lock);
    } while (held != 0 && errno == EINTR);
    return held == 0;
}

// Removes the parts in `folder` whose makers are gone. A part of another user, or one whose
// maker still holds it, is left alone.
void RemoveStaleParts(const QString& folder) {
    const QStringList names = QDir(folder).entryList(
        QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
    for (const QString& name : names) {
        if (!PartName().match(name).hasMatch()) {
            continue;
        }
        const QByteArray path = QFile::encodeName(folder + u'/' + name);
        const int fd = open(path.constData(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) {
            continue;
        }
        struct stat held = {}, named = {};
        // A part made by open(O_EXCL) is locked a moment after it appears: an empty new one may
        // be in that moment still.
        const bool stale = fstat(fd, &held) == 0 && S_ISREG(held.st_mode) &&
                           held.st_uid == geteuid() && HoldPart(fd, false) &&
                           (held.st_size > 0 || time(nullptr) - held.st_mtime > 60) &&
                           lstat(path.constData(), &named) == 0 && named.st_ino == held.st_ino &&
                           named.st_dev == held.st_dev;
        if (stale) {
            for (const char* suffix : kPartCompanions) {
                unlink((path + suffix).constData());
            }
            unlink(path.constData());
        }
        close(fd);
    }
}

// A part beside `target` for the copy being made, private to this user (0600) and held while
// the object lives; removed with the files SQLite kept beside it unless it was given its name.
class WorkingFile {
public:
    explicit WorkingFile(const QString& target) {
        const QFileInfo info(target);
        const QString folder = info.absolutePath();
        RemoveStaleParts(folder);
        m_path =
            folder + QStringLiteral("/.%1.%2.part")
                         .arg(info.fileName(), QUuid::createUuid().toString(QUuid::WithoutBraces));
        const QByteArray path = QFile::encodeName(m_path);
#ifdef O_TMPFILE
        // Made without a name, locked, then named: no one sees it unheld.
        m_fd = open(QFile::encodeName(folder).constData(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
        if (m_fd >= 0) {
            const QByteArray self = "/proc/self/fd/" + QByteArray::number(m_fd);
            if (fchmod(m_fd, 0600) != 0 || !HoldPart(m_fd, false) ||
                linkat(AT_FDCWD, self.constData(), AT_FDCWD, path.constData(), AT_SYMLINK_FOLLOW) !=
                    0) {
                close(m_fd);
                m_fd = -1;
            } else {
                m_named = true;
            }
        }
#endif
        if (m_fd < 0) {
            // A file system without unnamed files (or no /proc): named first, held at once.
            m_fd = open(path.constData(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
            if (m_fd < 0) {
                m_problem = QStringLiteral("在 %1 建不了副本（%2）").arg(folder, SystemReason());
                return;
            }
            m_named = true;
            if (fchmod(m_fd, 0600) != 0) {
                m_problem = QStringLiteral("在 %1 建不了副本（%2）").arg(folder, SystemReason());
                return;
            }
            // Held once a sweep that may be looking at it lets go. On a file system without
            // locks it goes unheld: a sweep there cannot hold a part either, so takes none for
            // stale.
            HoldPart(m_fd, true);
        }
    }
    ~WorkingFile() {
        if (!m_kept && m_named) {
            QFile::remove(m_path);
            for (const char* suffix : kPartCompanions) {
                QFile::remove(m_path + QLatin1StringView(suffix));
            }
        }
        if (m_fd >= 0) {
            close(m_fd);
        }
    }
    WorkingFile(const WorkingFile&) = delete;
    WorkingFile& operator=(const WorkingFile&) = delete;

    // Why it could not be made, or empty.
    const QString& problem() const {
        return m_problem;
    }
    // Open for reading and writing while the object lives.
    int descriptor() const {
        return m_fd;
    }
    const QString& path() const {
        return m_path;
    }
    void keep() {
        m_kept = true;
    }

private:
    QString m_path;
    QString m_problem;
    int m_fd = -1;
    bool m_named = false;
    bool m_kept = false;
};

// Writes to a descriptor through a buffer, every byte or the system's reason for the first
// failure.
class DescriptorWriter {
public:
    explicit DescriptorWriter(int fd) : m_fd(fd) {}
    bool write(QByteArrayView bytes) {
        m_buffer.append(bytes);
        return m_buffer.size() < (1 << 20) || flush();
    }
    bool flush() {
        if (!m_reason.isEmpty()) {
            return false;
        }
        qsizetype done = 0;
        while (done < m_buffer.size()) {
            const ssize_t n =
                ::write(m_fd, m_buffer.constData() + done, size_t(m_buffer.size() - done));
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n <= 0) {
                m_reason = n < 0 ? SystemReason() : QStringLiteral("一个字节也没有写进去");
                return false;
            }
            done += n;
        }
        m_buffer.clear();
        return true;
    }
    // Why a write failed, or empty.
    const QString& reason() const { return m_reason; }

private:
    int m_fd;
    QByteArray m_buffer;
    QString m_reason;
};

// One connection of its own to an SQLite file, closed and removed with the object.
class SqliteFile {
public:
    SqliteFile(const QString& path, bool readOnly)
        : m_name(QStringLiteral("varnock-backup-%1").arg(QUuid::createUuid().toString())) {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_name);
        db.setDatabaseName(path);
        db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=10000") +
                             (readOnly ? QStringLiteral(";QSQLITE_OPEN_READONLY") : QString()));
        if (!db.open()) {
            m_error = Reason(db.lastError());
        }
    }
    ~SqliteFile() {
        {
            QSqlDatabase db = QSqlDatabase::database(m_name, false);
            if (db.isValid()) {
                db.close();
            }
        }
        QSqlDatabase::removeDatabase(m_name);
    }
    const QString& error() const { return m_error; }
    QSqlDatabase db() const { return QSqlDatabase::database(m_name, false); }

    static QString Reason(const QSqlError& error) {
        const QString text = error.databaseText().isEmpty() ? error.driverText().trimmed()
                                                            : error.databaseText().trimmed();
        return text.isEmpty() ? QStringLiteral("数据库没有说明原因") : text;
    }

    // Why the file is not a whole book, or empty; `quotations` counts its quotations.
    QString CheckBook(qint64* quotations) {
        QSqlQuery query(db());
        if (!query.exec(QStringLiteral("PRAGMA integrity_check"))) {
            return Reason(query.lastError());
        }
        QStringList problems;
        while (query.next()) {
            problems.append(query.value(0).toString());
        }
        if (problems != QStringList{QStringLiteral("ok")}) {
            return QStringLiteral("完整性检查没有通过（%1）")
                .arg(problems.mid(0, 3).join(QStringLiteral("；")));
        }
        if (!query.exec(QStringLiteral("SELECT value FROM book_info WHERE key = 'schema'")) ||
            !query.next()) {
            return QStringLiteral("它不是报价簿（没有结构版本）");
        }
        if (!query.exec(QStringLiteral("SELECT count(*) FROM quotations")) || !query.next()) {
            return Reason(query.lastError());
        }
        if (quotations) {
            *quotations = query.value(0).toLongLong();
        }
        return {};
    }

private:
    QString m_name;
    QString m_error;
};

BookError Refusal(const QString& file, const QString& reason) {
    return {QStringLiteral("没有备份到 %1：%2").arg(file, reason)};
}

std::optional<BookError> BackupSqlite(Book& book, const QString& file, qint64* quotations) {
    WorkingFile working(file);
    if (!working.problem().isEmpty()) {
        return Refusal(file, working.problem());
    }
    {
        // A read of its own: VACUUM INTO copies the book as it stood when the read began,
        // while other seats go on writing.
        SqliteFile source(book.location().path, book.readOnly());
        if (!source.error().isEmpty()) {
            return Refusal(file, QStringLiteral("报价簿 %1 打不开（%2）")
                                     .arg(book.location().display(), source.error()));
        }
        QSqlQuery copy(source.db());
        copy.prepare(QStringLiteral("VACUUM INTO ?"));
        copy.addBindValue(working.path());
        if (!copy.exec()) {
            // A book held too long by another seat, and a copy the disk or a file-size limit
            // (ulimit -f) refuses, are said as the book's own writes say them.
            return Refusal(file, ReasonOf(copy.lastError()));
        }
    }
    if (const auto problem = Sync(working.path(), false)) {
        return Refusal(file, QStringLiteral("写不进磁盘（%1）").arg(*problem));
    }
    {
        SqliteFile copy(working.path(), true);
        const QString problem = copy.error().isEmpty() ? copy.CheckBook(quotations) : copy.error();
        if (!problem.isEmpty()) {
            return Refusal(file,
                           QStringLiteral("备份的副本检查没有通过，没有留下（%1）").arg(problem));
        }
    }
    {
        // And the chain holds in the copy, from its first quotation to its head.
        BookLocation copied;
        copied.path = working.path();
        copied.create = false;
        auto opened = Book::Open(copied);
        if (const auto* error = std::get_if<BookError>(&opened)) {
            return Refusal(file,
                           QStringLiteral("备份的副本打不开，没有留下（%1）").arg(error->message));
        }
        auto report = std::get<std::unique_ptr<Book>>(opened)->Verify();
        if (const auto* error = std::get_if<BookError>(&report)) {
            return Refusal(
                file, QStringLiteral("备份的副本核对不了，没有留下（%1）").arg(error->message));
        }
        if (const auto& verified = std::get<VerifyReport>(report);
            !verified.firstBroken.isEmpty()) {
            return Refusal(file, QStringLiteral("备份的副本核对没有通过，没有留下（%1：%2）")
                                     .arg(verified.firstBroken, verified.reason));
        }
    }
    if (const auto problem = Publish(working.path(), file)) {
        return Refusal(file, *problem);
    }
    working.keep();
    if (const auto problem = Sync(QFileInfo(file).absolutePath(), true)) {
        return Refusal(file, QStringLiteral("写不进磁盘（%1）").arg(*problem));
    }
    return std::nullopt;
}

// Reads an export back: every line whole, each price list's text with its digest, each
// quotation after its price list; the reason it is not, or empty. Counts the quotations.
QString CheckExport(const QString& path, qint64* quotations) {
    QFile in(path);
    if (!in.open(QIODevice::ReadOnly)) {
        return in.errorString();
    }
    QSet<QString> lists;
    qint64 line = 0;
    qint64 count = 0;
    while (!in.atEnd()) {
        const QByteArray text = in.readLine(qint64(64) << 20);
        ++line;
        if (!text.endsWith('\n')) {
            return QStringLiteral("第 %1 行不完整").arg(line);
        }
        auto read = ReadExportLine(text);
        if (const auto* why = std::get_if<QString>(&read)) {
            return QStringLiteral("第 %1 行：%2").arg(line).arg(*why);
        }
        if (const auto* list = std::get_if<ExportedPriceList>(&read)) {
            const QString digest = QString::fromLatin1(
                QCryptographicHash::hash(list->body.toUtf8(), QCryptographicHash::Sha256).toHex());
            if (digest != list->digest) {
                return QStringLiteral("第 %1 行：价目表的内容与摘要不符").arg(line);
            }
            lists.insert(list->digest);
            continue;
        }
        const auto* kept = std::get_if<KeptQuotation>(&read);
        if (!kept) {
            continue;  // the chain's head, which an import checks
        }
        if (!lists.contains(kept->priceListDigest)) {
            return QStringLiteral("第 %1 行：它的价目表不在前面").arg(line);
        }
        ++count;
    }
    if (in.error() != QFileDevice::NoError) {
        return in.errorString();
    }
    *quotations = count;
    return {};
}

std::optional<BookError> BackupExport(Book& book, const QString& file, qint64* quotations) {
    WorkingFile working(file);
    if (!working.problem().isEmpty()) {
        return Refusal(file, working.problem());
    }
    // Written through the part's own descriptor: a failed write keeps the system's reason
    // (a full disk, a file-size limit), which a buffered QFile loses.
    DescriptorWriter out(working.descriptor());
    qint64 written = 0;
    const auto problem = book.Snapshot([&]() {
        return ExportJsonLines(
            book, [&](QByteArrayView bytes) { return out.write(bytes); }, &written);
    });
    if (!out.reason().isEmpty()) {
        return Refusal(file, QStringLiteral("写不进去（%1）").arg(out.reason()));
    }
    if (problem) {
        return Refusal(file, problem->message);
    }
    if (!out.flush()) {
        return Refusal(file, QStringLiteral("写不进去（%1）").arg(out.reason()));
    }
    if (const auto failure = Sync(working.path(), false)) {
        return Refusal(file, QStringLiteral("写不进磁盘（%1）").arg(*failure));
    }
    qint64 read = 0;
    if (const QString why = CheckExport(working.path(), &read); !why.isEmpty()) {
        return Refusal(file, QStringLiteral("读回的备份不对，没有留下（%1）").arg(why));
    }
    if (read != written) {
        return Refusal(file, QStringLiteral("读回的备份有 %1 份报价，写的是 %2 份，没有留下")
                                 .arg(read)
                                 .arg(written));
    }
    if (const auto failure = Publish(working.path(), file)) {
        return Refusal(file, *failure);
    }
    working.keep();
    if (const auto failure = Sync(QFileInfo(file).absolutePath(), true)) {
        return Refusal(file, QStringLiteral("写不进磁盘（%1）").arg(*failure));
    }
    if (quotations) {
        *quotations = written;
    }
    return std::nullopt;
}

BookError NotRestored(const QString& file, const QString& reason) {
    return {QStringLiteral("没有从 %1 恢复：%2").arg(file, reason)};
}

// Opens the book a backup is brought into; refused when it holds quotations already.
BookResult<std::unique_ptr<Book>> OpenEmpty(const BookLocation& into, const QString& file) {
    auto opened = Book::Open(into);
    if (auto* error = std::get_if<BookError>(&opened)) {
        return NotRestored(file, error->message);
    }
    Book& book = *std::get<std::unique_ptr<Book>>(opened);
    ListQuery any;
    any.limit = 1;
    auto rows = book.List(any);
    if (auto* error = std::get_if<BookError>(&rows)) {
        return NotRestored(file, error->message);
    }
    if (!std::get<std::vector<KeptQuotation>>(rows).empty()) {
        return NotRestored(
            file,
            QStringLiteral("报价簿 %1 里已有报价；备份只恢复到新的报价簿").arg(into.display()));
    }
    return opened;
}

BookResult<ImportCount> ImportFile(Book& book, const QString& exported, const QString& file,
                                   bool unchained) {
    QFile in(exported);
    if (!in.open(QIODevice::ReadOnly)) {
        return NotRestored(file, in.errorString());
    }
    auto count = ImportJsonLines(book, in, {.unchained = unchained, .backup = true});
    if (auto* error = std::get_if<BookError>(&count)) {
        return NotRestored(file, error->message);
    }
    return count;
}

// Makes an SQLite copy of a backup (of either kind) at `path`, checked whole; counts its
// quotations.
BookResult<ImportCount> RestoreInto(const QString& file, bool sqlite, const QString& path,
                                    bool unchained) {
    if (!sqlite) {
        BookLocation made;
        made.path = path;
        auto opened = Book::Open(made);
        if (auto* error = std::get_if<BookError>(&opened)) {
            return NotRestored(file, error->message);
        }
        return ImportFile(*std::get<std::unique_ptr<Book>>(opened), file, file, unchained);
    }
    {
        QFile source(file);
        QFile target(path);
        if (!source.open(QIODevice::ReadOnly) || !target.open(QIODevice::WriteOnly)) {
            return NotRestored(file, source.isOpen() ? target.errorString() : source.errorString());
        }
        QByteArray block;
        while (!(block = source.read(1 << 20)).isEmpty()) {
            if (target.write(block) != block.size()) {
                return NotRestored(file, target.errorString());
            }
        }
        if (source.error() != QFileDevice::NoError) {
            return NotRestored(file, source.errorString());
        }
        if (!target.flush()) {
            return NotRestored(file, target.errorString());
        }
    }
    qint64 quotations = 0;
    {
        SqliteFile copy(path, true);
        const QString problem = copy.error().isEmpty() ? copy.CheckBook(&quotations) : copy.error();
        if (!problem.isEmpty()) {
            return NotRestored(file, problem);
        }
    }
    // Opened once as a book: a backup of an earlier schema is brought up to date.
    BookLocation made;
    made.path = path;
    made.create = false;
    auto opened = Book::Open(made);
    if (auto* error = std::get_if<BookError>(&opened)) {
        return NotRestored(file, error->message);
    }
    // And its chain holds, from the first quotation to the head, as verify finds it: a backup
    // with rows taken out or changed is not brought back.
    auto report = std::get<std::unique_ptr<Book>>(opened)->Verify();
    if (const auto* error = std::get_if<BookError>(&report)) {
        return NotRestored(file, QStringLiteral("备份核对不了（%1）").arg(error->message));
    }
    if (const auto& verified = std::get<VerifyReport>(report); !verified.firstBroken.isEmpty()) {
        return NotRestored(file,
                           QStringLiteral("备份被删改过，链从 %1 起不符（%2）；什么也没有恢复")
                               .arg(verified.firstBroken, verified.reason));
    }
    ImportCount count;
    count.added = quotations;
    return count;
}

}  // namespace

std::optional<BookError> Book::Snapshot(const std::function<std::optional<BookError>()>& work) {
    if (m_broken) {
        if (auto error = Connect()) {
            return error;
        }
    }
    const bool sqlite = m_location.engine == BookLocation::Engine::SQLite;
    QSqlDatabase db = QSqlDatabase::database(m_connection, false);
    {
        QSqlQuery begin(db);
        // The work's own reads open their transaction inside this one (PostgreSQL keeps this
        // one's snapshot) and end it: the server would warn, in English on standard error, of
        // the BEGIN it ignores and of the COMMIT below that finds nothing left to end.
        if (!sqlite && !begin.exec(QStringLiteral("SET client_min_messages = error"))) {
            m_broken = true;
            return Failure(QStringLiteral("查不了"), SqliteFile::Reason(begin.lastError()));
        }
        // SQLite: a read transaction sees one state of the file (WAL keeps it while others
        // write). PostgreSQL: one snapshot for every statement, and no deadline on them.
        if (!begin.exec(sqlite
                            ? QStringLiteral("BEGIN")
                            : QStringLiteral("BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY")) ||
            (!sqlite && !begin.exec(QStringLiteral("SET LOCAL statement_timeout = 0")))) {
            m_broken = !sqlite;
            return Failure(QStringLiteral("查不了"), SqliteFile::Reason(begin.lastError()));
        }
    }
    m_inSnapshot = true;
    if (m_deadline) {
        m_deadline->setLimit(kLongReadLimit);
    }
    auto failure = work();
    if (m_deadline) {
        m_deadline->setLimit(kReplyLimit);
    }
    m_inSnapshot = false;
    QSqlQuery end(db);
    if (!end.exec(QStringLiteral("COMMIT")) && !failure) {
        m_broken = !sqlite;
        return Failure(QStringLiteral("查不了"), SqliteFile::Reason(end.lastError()));
    }
    if (!sqlite && !end.exec(QStringLiteral("RESET client_min_messages"))) {
        m_broken = true;  // the next use connects again, with the server's own setting
    }
    return failure;
}

std::optional<BookError> Book::BeginLongRead(bool* began) {
    *began = false;
    if (m_location.engine != BookLocation::Engine::PostgreSQL || m_inSnapshot) {
        return std::nullopt;
    }
    QSqlQuery begin(Database());
    if (!begin.exec(QStringLiteral("BEGIN READ ONLY")) ||
        !begin.exec(QStringLiteral("SET LOCAL statement_timeout = 0"))) {
        return Lost(QStringLiteral("查不了"), begin.lastError());
    }
    *began = true;
    if (m_deadline) {
        m_deadline->setLimit(kLongReadLimit);
    }
    return std::nullopt;
}

void Book::EndLongRead(bool began) {
    if (began) {
        // Only read: ending it can change nothing, and a failure shows at the next statement.
        QSqlQuery(Database()).exec(QStringLiteral("COMMIT"));
        if (m_deadline) {
            m_deadline->setLimit(kReplyLimit);
        }
    }
}

std::optional<BookError> Backup(Book& book, const QString& file, qint64* quotations) {
    if (file.isEmpty()) {
        return Refusal(file, QStringLiteral("没有给文件名"));
    }
    if (QFileInfo::exists(file) || QFileInfo(file).isSymLink()) {
        return Refusal(file, QStringLiteral("文件已存在；备份不覆盖已有的文件"));
    }
    if (!QFileInfo(QFileInfo(file).absolutePath()).isDir()) {
        return Refusal(file,
                       QStringLiteral("文件夹 %1 不存在").arg(QFileInfo(file).absolutePath()));
    }
    return book.location().engine == BookLocation::Engine::SQLite
               ? BackupSqlite(book, file, quotations)
               : BackupExport(book, file, quotations);
}

BookResult<ImportCount> Restore(const QString& file, const BookLocation& into, bool unchained) {
    QFile head(file);
    if (!head.open(QIODevice::ReadOnly)) {
        return NotRestored(file, head.errorString());
    }
    const bool sqlite = head.read(kSqliteHeader.size()) == kSqliteHeader;
    head.close();
    if (into.engine == BookLocation::Engine::SQLite && !QFileInfo::exists(into.path) &&
        !QFileInfo(into.path).isSymLink()) {
        // A new SQLite book is made under a name of its own and takes its name only once it
        // is whole: a restore that stops leaves nothing behind.
        const QString folder = QFileInfo(into.path).absolutePath();
        if (!QFileInfo(folder).isDir()) {
            return NotRestored(file,
                               QStringLiteral("文件夹 %1 不存在（什么也没有建立）").arg(folder));
        }
        WorkingFile working(into.path);
        if (!working.problem().isEmpty()) {
            return NotRestored(file, working.problem());
        }
        auto count = RestoreInto(file, sqlite, working.path(), unchained);
        if (std::holds_alternative<BookError>(count)) {
            return count;
        }
        if (const auto problem = Sync(working.path(), false)) {
            return NotRestored(file, *problem);
        }
        if (const auto problem = Publish(working.path(), into.path)) {
            return NotRestored(file, *problem);
        }
        working.keep();
        if (const auto problem = Sync(folder, true)) {
            return NotRestored(file, *problem);
        }
        return count;
    }
    if (!sqlite) {
        auto opened = OpenEmpty(into, file);
        if (auto* error = std::get_if<BookError>(&opened)) {
            return *error;
        }
        return ImportFile(*std::get<std::unique_ptr<Book>>(opened), file, file, unchained);
    }
    // An SQLite backup into PostgreSQL, or into a book that is there: a copy of it (the
    // backup itself is only read) is checked, exported and imported.
    QTemporaryDir work;
    if (!work.isValid()) {
        return NotRestored(file, work.errorString());
    }
    const QString copy = work.filePath(QStringLiteral("backup.sqlite"));
    if (auto made = RestoreInto(file, true, copy, unchained);
        std::holds_alternative<BookError>(made)) {
        return made;
    }
    const QString exported = work.filePath(QStringLiteral("backup.jsonl"));
    {
        BookLocation copyLocation;
        copyLocation.path = copy;
        copyLocation.create = false;
        auto source = Book::Open(copyLocation);
        if (auto* error = std::get_if<BookError>(&source)) {
            return NotRestored(file, error->message);
        }
        QFile out(exported);
        if (!out.open(QIODevice::WriteOnly)) {
            return NotRestored(file, out.errorString());
        }
        qint64 written = 0;
        const auto problem = ExportJsonLines(
            *std::get<std::unique_ptr<Book>>(source),
            [&](QByteArrayView bytes) {
                return out.write(bytes.data(), bytes.size()) == bytes.size();
            },
            &written);
        if (problem || !out.flush()) {
            return NotRestored(file, problem && !problem->message.isEmpty() ? problem->message
                                                                            : out.errorString());
        }
    }
    auto opened = OpenEmpty(into, file);
    if (auto* error = std::get_if<BookError>(&opened)) {
        return *error;
    }
    return ImportFile(*std::get<std::unique_ptr<Book>>(opened), exported, file, unchained);
}

}  // namespace varnock::book
