// The book's connection: opening (and on first use creating) an SQLite file or connecting to a
// PostgreSQL server, the one guard that reconnects a seat whose connection was lost, the
// check before a seat first writes, transactions and the reasons failures are shown with.

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QSqlDriver>
#include <QUrl>
#include <QUuid>
#include <QVariant>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include "book/book.h"
#include "book/bookdb.h"
#include "book/bookdeadline.h"

#include <libpq-fe.h>

namespace varnock::book {

namespace {

constexpr int kBusyMilliseconds = 10000;
constexpr QByteArrayView kSqliteHeader("SQLite format 3\0", 16);

// Makes an empty file readable by this user alone, and the folders it needs (only those
// missing, each readable by this user alone); the reason when it cannot.
std::optional<QString> MakePrivateFile(const QString& path) {
    const QString folder = QFileInfo(path).absolutePath();
    QStringList missing;
    for (QString at = folder; !QFileInfo::exists(at); at = QFileInfo(at).absolutePath()) {
        missing.prepend(at);
        if (at == QFileInfo(at).absolutePath()) {
            break;
        }
    }
    for (const QString& level : missing) {
        if (mkdir(QFile::encodeName(level).constData(), 0700) != 0 && errno != EEXIST) {
            return QStringLiteral("无法建立文件夹 %1（%2）")
                .arg(level, QString::fromLocal8Bit(strerror(errno)));
        }
    }
    if (!QFileInfo(folder).isDir()) {
        return QStringLiteral("%1 不是文件夹").arg(folder);
    }
    const int fd =
        open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
        if (errno == EEXIST) {
            return std::nullopt;  // another seat made it first
        }
        return QStringLiteral("所在的文件夹不可写（%1）")
            .arg(QString::fromLocal8Bit(strerror(errno)));
    }
    // Whatever the umask, the book is private.
    if (fchmod(fd, 0600) != 0 || close(fd) != 0) {
        return QStringLiteral("建不起来（%1）").arg(QString::fromLocal8Bit(strerror(errno)));
    }
    return std::nullopt;
}

}  // namespace

QString ReasonOf(const QSqlError& error) {
    QString text = error.databaseText().trimmed();
    if (text.isEmpty()) {
        text = error.driverText().trimmed();
    }
    if (text.isEmpty()) {
        return QStringLiteral("数据库没有说明原因");
    }
    if (error.nativeErrorCode() == u"varnock") {
        return text;  // the book's own words (Statements::Fail)
    }
    // Another seat holds the book longer than a seat waits (SQLite's busy wait, PostgreSQL's
    // lock_timeout).
    if (text.startsWith(u"database is locked") || error.nativeErrorCode() == u"55P03" ||
        text.contains(u"lock timeout")) {
        return QStringLiteral("报价簿正被另一处占用，请稍后再试（%1）").arg(text);
    }
    if (error.nativeErrorCode() == u"57014") {
        return QStringLiteral("报价簿的服务器没有及时答复，操作已取消，请稍后再试（%1）").arg(text);
    }
    // SQLite says no more than this of a write the system refused.
    if (text == u"disk I/O error" || text == u"database or disk is full") {
        return QStringLiteral("写不进磁盘（磁盘已满、文件超过大小限制或设备出错）：%1").arg(text);
    }
    // Anything else in the database's own words (most often English), said to be those.
    return QStringLiteral("数据库报错：%1").arg(text);
}

Transaction::Transaction(QSqlDatabase db, bool sqlite)
    : Transaction(std::move(db),
                  sqlite ? QStringLiteral("BEGIN IMMEDIATE") : QStringLiteral("BEGIN")) {}

Transaction::Transaction(QSqlDatabase db, const QString& text) : m_db(std::move(db)) {
    const ReplyDeadline::Wait wait(m_db.driver());
    QSqlQuery begin(m_db);
    m_open = begin.exec(text);
    if (!m_open) {
        m_error = begin.lastError();
    }
}

Transaction::Transaction(Transaction&& other) noexcept
    : m_db(other.m_db), m_open(std::exchange(other.m_open, false)), m_error(other.m_error) {}

Transaction Transaction::Reading(QSqlDatabase db, bool sqlite) {
    return Transaction(std::move(db),
                       sqlite ? QStringLiteral("BEGIN")
                              : QStringLiteral("BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY"));
}

Transaction::~Transaction() {
    // (A connection that was lost has no transaction left to roll back.)
    if (m_open && m_db.isOpen()) {
        const ReplyDeadline::Wait wait(m_db.driver());
        QSqlQuery(m_db).exec(QStringLiteral("ROLLBACK"));
    }
}

bool Transaction::commit() {
    const ReplyDeadline::Wait wait(m_db.driver());
    QSqlQuery commit(m_db);
    if (!commit.exec(QStringLiteral("COMMIT"))) {
        m_error = commit.lastError();
        return false;
    }
    m_open = false;
    return true;
}

bool Exec(QSqlQuery& query, const QString& text, const QVariantList& values) {
    {
        const ReplyDeadline::Wait wait(query.driver());
        if (!query.prepare(text)) {
            return false;
        }
    }
    return RunPrepared(query, values);
}

bool RunPrepared(QSqlQuery& query, const QVariantList& values) {
    const ReplyDeadline::Wait wait(query.driver());
    for (qsizetype i = 0; i < values.size(); ++i) {
        const QVariant& value = values[i];
        // A null text would be stored as NULL; the book's texts are never NULL.
        query.bindValue(int(i), value.typeId() == QMetaType::QString && value.toString().isNull()
                                    ? QVariant(QStringLiteral(""))
                                    : value);
    }
    return query.exec();
}

QSqlQuery* KeptStatements::Run(const QSqlDatabase& db, const QString& text,
                               const QVariantList& values, QSqlError* error) {
    // (A save runs a dozen statements: a look along them costs less than hashing each text.)
    auto kept = std::find_if(m_statements.begin(), m_statements.end(),
                             [&](const auto& statement) { return statement.first == text; });
    if (kept == m_statements.end()) {
        auto query = std::make_unique<QSqlQuery>(db);
        const ReplyDeadline::Wait wait(db.driver());
        if (!query->prepare(text)) {
            *error = query->lastError();
            return nullptr;
        }
        m_statements.emplace_back(text, std::move(query));
        kept = m_statements.end() - 1;
    }
    QSqlQuery& query = *kept->second;
    if (!RunPrepared(query, values)) {
        *error = query.lastError();
        return nullptr;
    }
    return &query;
}

void KeptStatements::Finish() {
    for (auto& statement : m_statements) {
        statement.second->finish();
    }
}

void KeptStatements::Clear() {
    m_statements.clear();
}

namespace {
constexpr QStringView kOwnFailure = u"varnock";
}

void Statements::Fail(const QString& reason) {
    m_error = QSqlError(QString(), reason, QSqlError::UnknownError, kOwnFailure.toString());
}

bool Statements::Exec(const QString& text, const QVariantList& values) {
    m_error = QSqlError();
    if (!m_kept) {
        m_last = &m_own;
        return book::Exec(m_own, text, values);
    }
    QSqlQuery* const run = m_kept->Run(m_db, text, values, &m_error);
    if (!run) {
        return false;
    }
    m_last = run;
    return true;
}

bool Next(QSqlQuery& query) {
    const ReplyDeadline::Wait wait(query.driver());
    return query.next();
}

QString UtcText(const QDateTime& time) {
    return time.toUTC().toString(Qt::ISODateWithMs);
}

QDateTime FromUtcText(const QString& text) {
    return QDateTime::fromString(text, Qt::ISODateWithMs);  // it ends in Z: UTC
}

QString Sha256Hex(const QString& text) {
    return QString::fromLatin1(
        QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Sha256).toHex());
}

QString RandomToken(int bytes) {
    QByteArray random(bytes, Qt::Uninitialized);
    QRandomGenerator::system()->generate(random.begin(), random.end());
    return QString::fromLatin1(
        random.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

QString Book::LoginName() {
    if (const passwd* entry = getpwuid(getuid()); entry && entry->pw_name) {
        return QString::fromLocal8Bit(entry->pw_name);
    }
    return qEnvironmentVariable("USER");
}

Book::Book(BookLocation location)
    : m_location(std::move(location)),
      m_connection(QStringLiteral("varnock-book-%1").arg(QUuid::createUuid().toString())),
      m_kept(std::make_unique<KeptStatements>()) {
    if (m_location.engine == BookLocation::Engine::PostgreSQL) {
        m_deadline = std::make_unique<ReplyDeadline>();
    }
}

Book::~Book() {
    if (m_deadline) {
        m_deadline->Forget();
    }
    {
        QSqlDatabase db = QSqlDatabase::database(m_connection, false);
        if (db.isValid()) {
            db.close();
        }
    }
    QSqlDatabase::removeDatabase(m_connection);
    // After the driver is gone, so that no statement asks a closed connection to let it go
    // (the connection's end let go of them all).
    m_kept->Clear();
}

BookError Book::Failure(const QString& doing, const QString& reason) const {
    if (m_deadline && m_deadline->fired()) {
        // The socket was shut down by the deadline: libpq's own words would only say that the
        // connection was closed.
        return {QStringLiteral(
                    "报价簿 %1 %2：报价簿的服务器 %3 秒没有答复，连接已断开；请检查网络后再试")
                    .arg(m_location.display(), doing,
                         QString::number(m_deadline->limit().count() / 1000))};
    }
    return {QStringLiteral("报价簿 %1 %2：%3").arg(m_location.display(), doing, reason)};
}

std::optional<BookError> Book::Reconnect() {
    if (!m_broken) {
        return std::nullopt;
    }
    return Connect();
}

BookError Book::Lost(const QString& doing, const QSqlError& error) {
    // A PostgreSQL seat whose statement failed may have lost its connection: the next
    // operation connects again first. An SQLite file stays open.
    m_broken = m_location.engine == BookLocation::Engine::PostgreSQL;
    return Failure(doing, ReasonOf(error));
}

QSqlDatabase Book::Database() const {
    return QSqlDatabase::database(m_connection, false);
}

std::optional<BookError> Book::Connect() {
    if (m_deadline) {
        m_deadline->Forget();
    }
    {
        QSqlDatabase old = QSqlDatabase::database(m_connection, false);
        if (old.isValid()) {
            old.close();
        }
    }
    QSqlDatabase::removeDatabase(m_connection);
    m_kept->Clear();  // (as in ~Book)
    m_broken = false;
    if (m_location.engine == BookLocation::Engine::PostgreSQL) {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), m_connection);
        if (!db.isValid()) {
            return Failure(QStringLiteral("打不开"),
                           QStringLiteral("没有 PostgreSQL 的 Qt SQL 驱动（libqt6sql6-psql）"));
        }
        db.setHostName(m_location.host);
        db.setPort(m_location.port);
        db.setDatabaseName(m_location.database);
        if (!m_location.user.isEmpty()) {
            db.setUserName(m_location.user);
        }
        if (!m_location.password.isEmpty()) {
            db.setPassword(m_location.password);
        }
        // A server that is gone is reported within seconds, never waited for; a peer that stops
        // acknowledging is given up after 5 s of unacknowledged data. The address's own
        // parameters (sslmode=require …) come first and win.
        QStringList options;
        QStringList given;
        for (const auto& [key, value] : m_location.parameters) {
            options.append(key + u'=' + value);
            given.append(key);
        }
        for (const auto& [key, value] :
             {std::pair{u"connect_timeout", u"3"}, std::pair{u"keepalives_idle", u"5"},
              std::pair{u"keepalives_interval", u"2"}, std::pair{u"keepalives_count", u"2"},
              std::pair{u"tcp_user_timeout", u"5000"}}) {
            if (!given.contains(QStringView(key))) {
                options.append(QString::fromUtf16(key) + u'=' + QString::fromUtf16(value));
            }
        }
        db.setConnectOptions(options.join(u';'));
        if (!db.open()) {
            m_broken = true;
            return Failure(QStringLiteral("连接不上"), ReasonOf(db.lastError()));
        }
        // From here every answer is waited for under the book's own deadline.
        if (const QVariant handle = db.driver()->handle();
            handle.isValid() && (qstrcmp(handle.typeName(), "PGconn*") == 0 ||
                                 qstrcmp(handle.typeName(), "pg_conn*") == 0)) {
            if (PGconn* connection = *static_cast<PGconn* const*>(handle.constData())) {
                m_deadline->Watch(db.driver(), PQsocket(connection));
            }
        }
        QSqlQuery setup(db);
        // A seat that stalls holds no lock for long, and no seat waits for it without a word:
        // a lock is waited for 5 s, a statement runs 8 s at most, and a transaction left idle
        // is ended by the server after 10 s.
        for (const char* statement :
             {"SET client_min_messages = warning", "SET lock_timeout = 5000",
              "SET statement_timeout = 8000", "SET idle_in_transaction_session_timeout = 10000"}) {
            const ReplyDeadline::Wait wait(db.driver());
            if (!setup.exec(QString::fromLatin1(statement))) {
                m_broken = true;
                return Failure(QStringLiteral("连接不上"), ReasonOf(setup.lastError()));
            }
        }
        // Another seat's save or mark is heard at once (where an event loop runs).
        QSqlDriver* driver = db.driver();
        driver->subscribeToNotification(kNotifyChannel.toString());
        connect(driver, &QSqlDriver::notification, this,
                [this](const QString&, QSqlDriver::NotificationSource source, const QVariant&) {
                    if (source == QSqlDriver::OtherSource) {
                        emit changed();
                    }
                });
        return std::nullopt;
    }

    const QFileInfo file(m_location.path);
    if (file.exists()) {
        if (!file.isFile()) {
            return Failure(QStringLiteral("打不开"), QStringLiteral("它不是普通文件"));
        }
        QFile head(m_location.path);
        if (!head.open(QIODevice::ReadOnly)) {
            return Failure(QStringLiteral("打不开"), head.errorString());
        }
        const QByteArray start = head.read(kSqliteHeader.size());
        if (file.size() > 0 && start != kSqliteHeader) {
            return Failure(QStringLiteral("打不开"),
                           QStringLiteral("它不是报价簿（不是 SQLite 数据库文件）；文件没有改动"));
        }
    }
    if (!file.exists()) {
        if (!m_location.create) {
            // A mistyped or unmounted place never becomes a second book.
            return Failure(QStringLiteral("打不开"),
                           QStringLiteral("没有这个报价簿（什么也没有建立）；新的报价簿用 "
                                          "varnock-book init %1 建立")
                               .arg(m_location.path));
        }
        // The folder first (private, as the book), then the book itself, private from its
        // first byte: SQLite takes an empty file as a new database.
        if (const auto problem = MakePrivateFile(m_location.path)) {
            return Failure(QStringLiteral("建不起来"), *problem);
        }
    }
    const QFileInfo made(m_location.path);
    m_readOnly = !made.isWritable() || !QFileInfo(made.absolutePath()).isWritable();
    const auto open = [&](bool immutable) {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_connection);
        QString options = QStringLiteral("QSQLITE_BUSY_TIMEOUT=%1").arg(kBusyMilliseconds);
        if (m_readOnly) {
            options += QStringLiteral(";QSQLITE_OPEN_READONLY");
        }
        if (immutable) {
            // A book on a folder this user cannot write: read as it is, without the files
            // that sharing it would need.
            options += QStringLiteral(";QSQLITE_OPEN_URI");
            db.setDatabaseName(
                QStringLiteral("file:%1?immutable=1")
                    .arg(QString::fromLatin1(QUrl::toPercentEncoding(m_location.path, "/"))));
        } else {
            db.setDatabaseName(m_location.path);
        }
        db.setConnectOptions(options);
        return db;
    };
    QSqlDatabase db = open(false);
    if (!db.isValid()) {
        return Failure(QStringLiteral("打不开"),
                       QStringLiteral("没有 SQLite 的 Qt SQL 驱动（libqt6sql6-sqlite）"));
    }
    if (!db.open()) {
        return Failure(QStringLiteral("打不开"), ReasonOf(db.lastError()));
    }
    QSqlQuery probe(db);
    if (!probe.exec(QStringLiteral("SELECT count(*) FROM sqlite_master"))) {
        const QString reason = ReasonOf(probe.lastError());
        probe = QSqlQuery();
        if (!m_readOnly) {
            return Failure(QStringLiteral("打不开"), reason);
        }
        db.close();
        db = QSqlDatabase();
        QSqlDatabase::removeDatabase(m_connection);
        db = open(true);
        if (!db.open() ||
            !QSqlQuery(db).exec(QStringLiteral("SELECT count(*) FROM sqlite_master"))) {
            return Failure(QStringLiteral("打不开"), reason);
        }
    }
    return std::nullopt;
}

std::optional<BookError> Book::Unwritable(const QString& doing) {
    if (m_readOnly) {
        return Failure(doing, QStringLiteral("报价簿只读（文件或所在文件夹不可写）"));
    }
    if (m_location.engine != BookLocation::Engine::SQLite || m_checkedWhole) {
        return std::nullopt;
    }
    // Before this seat first writes, every page of the file is read and its structure checked
    // (the quick check: each b-tree page, cell and overflow chain, without matching the indexes
    // to their tables row by row), so that a damaged book is never written further. Once a
    // book is open: a window writes many times on one check.
    QSqlQuery query(QSqlDatabase::database(m_connection, false));
    if (!query.exec(QStringLiteral("PRAGMA quick_check"))) {
        return Failure(
            doing, QStringLiteral("检查不了报价簿是否完好：%1").arg(ReasonOf(query.lastError())));
    }
    QStringList problems;
    while (query.next()) {
        problems.append(query.value(QStringLiteral("quick_check")).toString());
    }
    if (problems != QStringList{QStringLiteral("ok")}) {
        return Failure(doing,
                       QStringLiteral("报价簿已损坏，不再写入；能读的报价仍可用 varnock-book "
                                      "export 取出（%1）")
                           .arg(problems.mid(0, 3).join(QStringLiteral("；"))));
    }
    m_checkedWhole = true;
    return std::nullopt;
}

std::optional<BookError> Book::Settle() {
    // Written only once the file is known to be a book (or a new one): a database of another
    // program is never switched to WAL.
    if (m_location.engine != BookLocation::Engine::SQLite || m_readOnly) {
        return std::nullopt;
    }
    QSqlQuery probe(QSqlDatabase::database(m_connection, false));
    for (const char* pragma :
         {"PRAGMA journal_mode = WAL", "PRAGMA synchronous = FULL", "PRAGMA foreign_keys = ON"}) {
        if (!probe.exec(QString::fromLatin1(pragma))) {
            return Failure(QStringLiteral("打不开"), ReasonOf(probe.lastError()));
        }
    }
    return std::nullopt;
}

bool Book::ChangedElsewhere() {
    QSqlDatabase db = QSqlDatabase::database(m_connection, false);
    if (m_location.engine != BookLocation::Engine::SQLite || !db.isOpen()) {
        return false;
    }
    QSqlQuery query(db);
    if (!query.exec(QStringLiteral("PRAGMA data_version")) || !query.next()) {
        return false;
    }
    const qint64 version = query.value(QStringLiteral("data_version")).toLongLong();
    const bool changed = m_dataVersion >= 0 && version != m_dataVersion;
    m_dataVersion = version;
    return changed;
}

}  // namespace varnock::book
