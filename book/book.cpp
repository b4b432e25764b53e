#include "book.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSet>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QUrl>
#include <QUuid>
#include <QVariant>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>

#include "book/bookschema.h"
#include "output/summary.h"
#include "pricing/boxes.h"
#include "pricing/controls.h"
#include "pricing/pricelistfile.h"
#include "pricing/texts.h"

namespace varnock::book {

namespace {

constexpr int kBusyMilliseconds = 10000;
constexpr QStringView kNotifyChannel = u"varnock_book";
constexpr QByteArrayView kSqliteHeader("SQLite format 3\0", 16);

QString UtcText(const QDateTime& time) {
    return time.toUTC().toString(Qt::ISODateWithMs);
}

QDateTime FromUtcText(const QString& text) {
    return QDateTime::fromString(text, Qt::ISODateWithMs);  // it ends in Z: UTC
}

QString JsonText(const QJsonValue& value) {
    if (value.isArray()) {
        return QString::fromUtf8(QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact));
    }
    return QString::fromUtf8(QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact));
}

QStringList ReadStrings(const QString& json) {
    QStringList texts;
    for (const QJsonValue& value : QJsonDocument::fromJson(json.toUtf8()).array()) {
        texts.append(value.toString());
    }
    return texts;
}

QString FieldsJson(const QList<std::pair<QString, QString>>& fields) {
    QJsonObject object;
    for (const auto& [key, text] : fields) {
        object.insert(key, text);
    }
    return JsonText(object);
}

QList<std::pair<QString, QString>> ReadFields(const QString& json) {
    const QJsonObject object = QJsonDocument::fromJson(json.toUtf8()).object();
    QList<std::pair<QString, QString>> fields;
    for (const Box& box : Boxes()) {
        if (!box.key.isEmpty() && object.contains(box.key)) {
            fields.append({box.key.toString(), object.value(box.key).toString()});
        }
    }
    return fields;
}

QString KeyOf(int control) {
    return FindBox(control)->key.toString();
}

// Q2026-000123 or Q2026-000123-r2: the number and the revision (0 when none is named).
std::optional<std::pair<QString, int>> ReadNumber(const QString& text) {
    static const QRegularExpression pattern(
        QStringLiteral("^(Q\\d{4}-\\d{6,9})(?:-r(\\d{1,6}))?$"));
    const auto match = pattern.match(text.trimmed());
    if (!match.hasMatch()) {
        return std::nullopt;
    }
    const int revision = match.captured(2).isEmpty() ? 0 : match.captured(2).toInt();
    if (!match.captured(2).isEmpty() && revision < 1) {
        return std::nullopt;
    }
    return std::pair{match.captured(1), revision};
}

// The columns every read takes, in this order.
constexpr const char* kColumns =
    "q.id, q.save_id, q.number, q.revision, q.saved_at, q.clerk, q.customer, q.contact, "
    "q.phone, q.address, q.note, q.valid_days, q.state, q.finished, q.fields, q.messages, "
    "q.lines, q.sheet_name, q.repeat_of, p.digest, p.name, p.effective, s.status, q.email, "
    "q.tax_id";
// Where the status column is, and where a column added after kColumns goes.
constexpr int kStatusAt = 22;
constexpr int kAfterColumns = 25;
constexpr const char* kFrom =
    " FROM quotations q JOIN price_lists p ON p.id = q.price_list "
    "LEFT JOIN statuses s ON s.quotation = q.id";

KeptQuotation ReadRow(const QSqlQuery& row) {
    KeptQuotation kept;
    kept.saveId = row.value(1).toString();
    kept.number = row.value(2).toString();
    kept.revision = row.value(3).toInt();
    kept.savedAt = row.value(4).toString();
    kept.clerk = row.value(5).toString();
    kept.customer.company = row.value(6).toString();
    kept.customer.contact = row.value(7).toString();
    kept.customer.phone = row.value(8).toString();
    kept.customer.address = row.value(9).toString();
    kept.customer.note = row.value(10).toString();
    kept.validDays = row.value(11).toInt();
    kept.state = row.value(12).toString();
    kept.finished = row.value(13).toInt() != 0;
    kept.fields = ReadFields(row.value(14).toString());
    kept.messages = ReadStrings(row.value(15).toString());
    kept.lines = ReadStrings(row.value(16).toString());
    kept.sheetName = row.value(17).toString();
    kept.repeatOf = row.value(18).toString();
    kept.priceListDigest = row.value(19).toString();
    kept.priceListName = row.value(20).toString();
    kept.priceListEffective = row.value(21).toString();
    kept.customer.email = row.value(23).toString();
    kept.customer.taxId = row.value(24).toString();
    return kept;
}

QString Escaped(QString text) {
    text.replace(u'\\', QStringLiteral("\\\\"));
    text.replace(u'%', QStringLiteral("\\%"));
    text.replace(u'_', QStringLiteral("\\_"));
    return text;
}

}  // namespace

std::optional<QString> StatusByName(QStringView name) {
    for (const auto& [command, shown] : kStatusNames) {
        if (name == command || name == shown) {
            return shown.toString();
        }
    }
    return std::nullopt;
}

bool IsKeptStatus(QStringView status) {
    return StatusByName(status) == status || status == kConfirmed;
}

QString KeptQuotation::field(QStringView key) const {
    for (const auto& [name, text] : fields) {
        if (name == key) {
            return text;
        }
    }
    return {};
}

QString KeptQuotation::fullNumber() const {
    return revision > 1 ? QStringLiteral("%1-r%2").arg(number).arg(revision) : number;
}

QString KeptQuotation::exactNumber() const {
    return QStringLiteral("%1-r%2").arg(number).arg(revision);
}

QString KeptQuotation::status() const {
    return statuses.isEmpty() ? kDraft.toString() : statuses.back().status;
}

QDate KeptQuotation::lastValidDay() const {
    return FromUtcText(savedAt).toLocalTime().date().addDays(validDays);
}

QString KeptQuotation::shownStatus(const QDateTime& now) const {
    const QString current = status();
    if ((current == kDraft || current == kSent) && now.toLocalTime().date() > lastValidDay()) {
        return kExpired.toString();
    }
    return current;
}

QString Book::LoginName() {
    if (const passwd* entry = getpwuid(getuid()); entry && entry->pw_name) {
        return QString::fromLocal8Bit(entry->pw_name);
    }
    return qEnvironmentVariable("USER");
}

Book::Book(BookLocation location)
    : m_location(std::move(location)),
      m_connection(QStringLiteral("varnock-book-%1").arg(QUuid::createUuid().toString())) {}

Book::~Book() {
    {
        QSqlDatabase db = QSqlDatabase::database(m_connection, false);
        if (db.isValid()) {
            db.close();
        }
    }
    QSqlDatabase::removeDatabase(m_connection);
}

BookError Book::Failure(const QString& doing, const QString& reason) const {
    return {QStringLiteral("报价簿 %1 %2：%3").arg(m_location.display(), doing, reason)};
}

namespace {

QString ReasonOf(const QSqlError& error) {
    QString text = error.databaseText().trimmed();
    if (text.isEmpty()) {
        text = error.driverText().trimmed();
    }
    if (text.isEmpty()) {
        return QStringLiteral("数据库没有说明原因");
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
    return text;
}

}  // namespace

namespace {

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

std::optional<BookError> Book::Connect() {
    {
        QSqlDatabase old = QSqlDatabase::database(m_connection, false);
        if (old.isValid()) {
            old.close();
        }
    }
    QSqlDatabase::removeDatabase(m_connection);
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
        QSqlQuery setup(db);
        // A seat that stalls holds no lock for long, and no seat waits for it without a word:
        // a lock is waited for 5 s, a statement runs 8 s at most, and a transaction left idle
        // is ended by the server after 10 s.
        for (const char* statement :
             {"SET client_min_messages = warning", "SET lock_timeout = 5000",
              "SET statement_timeout = 8000", "SET idle_in_transaction_session_timeout = 10000"}) {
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
        problems.append(query.value(0).toString());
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

namespace {

// One transaction: a write takes the book at once (SQLite) so that two seats never both read
// before writing; rolled back unless committed.
class Transaction {
public:
    Transaction(QSqlDatabase db, bool sqlite) : m_db(std::move(db)) {
        QSqlQuery begin(m_db);
        m_open = begin.exec(sqlite ? QStringLiteral("BEGIN IMMEDIATE") : QStringLiteral("BEGIN"));
        if (!m_open) {
            m_error = begin.lastError();
        }
    }
    ~Transaction() {
        if (m_open) {
            QSqlQuery(m_db).exec(QStringLiteral("ROLLBACK"));
        }
    }
    bool open() const { return m_open; }
    const QSqlError& error() const { return m_error; }
    bool commit() {
        QSqlQuery commit(m_db);
        if (!commit.exec(QStringLiteral("COMMIT"))) {
            m_error = commit.lastError();
            return false;
        }
        m_open = false;
        return true;
    }

private:
    QSqlDatabase m_db;
    bool m_open = false;
    QSqlError m_error;
};

// Runs a prepared statement with its values; false with the query's error when it fails.
bool Exec(QSqlQuery& query, const QString& text, const QVariantList& values = {}) {
    if (!query.prepare(text)) {
        return false;
    }
    for (const QVariant& value : values) {
        // A null text would be stored as NULL; the book's texts are never NULL.
        if (value.typeId() == QMetaType::QString && value.toString().isNull()) {
            query.addBindValue(QStringLiteral(""));
        } else {
            query.addBindValue(value);
        }
    }
    return query.exec();
}

}  // namespace

namespace {

// The text a search looks in: number, customer, file name and note, in lower case (every
// letter, not only A to Z, and the same on both engines), one per line.
QString SearchText(const KeptQuotation& kept) {
    return QStringList{kept.number, kept.customer.company, kept.field(KeyOf(ctl::FileName)),
                       kept.customer.note}
        .join(u'\n')
        .toLower();
}

// Adds a quotation's row and its search text; false with the query's error when it fails.
bool InsertQuotation(QSqlQuery& query, const KeptQuotation& kept, qint64 listId) {
    QJsonArray messages, lines;
    for (const QString& m : kept.messages) {
        messages.append(m);
    }
    for (const QString& l : kept.lines) {
        lines.append(l);
    }
    const QString size = QStringLiteral("%1×%2").arg(kept.field(KeyOf(ctl::BoardLength)),
                                                     kept.field(KeyOf(ctl::BoardWidth)));
    if (!Exec(query,
              QStringLiteral(
                  "INSERT INTO quotations (save_id, number, revision, saved_at, clerk, customer, "
                  "contact, phone, address, note, valid_days, price_list, state, finished, "
                  "fields, messages, lines, file_name, layers, board_size, quantity, order_type, "
                  "total, sheet, sheet_name, repeat_of, email, tax_id) VALUES (?, ?, ?, ?, ?, ?, "
                  "?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?) RETURNING id"),
              {kept.saveId,
               kept.number,
               kept.revision,
               kept.savedAt,
               kept.clerk,
               kept.customer.company,
               kept.customer.contact,
               kept.customer.phone,
               kept.customer.address,
               kept.customer.note,
               kept.validDays,
               listId,
               kept.state,
               kept.finished ? 1 : 0,
               FieldsJson(kept.fields),
               JsonText(messages),
               JsonText(lines),
               kept.field(KeyOf(ctl::FileName)),
               kept.field(KeyOf(ctl::Layers)),
               size,
               kept.field(KeyOf(ctl::Quantity)),
               kept.field(KeyOf(ctl::OrderType)),
               kept.field(KeyOf(ctl::Total)),
               kept.sheet.isEmpty() ? QVariant(QMetaType(QMetaType::QByteArray))
                                    : QVariant(kept.sheet),
               kept.sheetName,
               kept.repeatOf,
               kept.customer.email,
               kept.customer.taxId}) ||
        !query.next()) {
        return false;
    }
    const qint64 id = query.value(0).toLongLong();
    return Exec(query,
                QStringLiteral("INSERT INTO quotation_search (quotation, text) VALUES (?, ?)"),
                {id, SearchText(kept)});
}

}  // namespace

std::optional<BookError> Book::Prepare() {
    QSqlDatabase db = QSqlDatabase::database(m_connection, false);
    const bool sqlite = m_location.engine == BookLocation::Engine::SQLite;
    const auto readVersion = [&]() -> BookResult<int> {
        const QStringList tables = db.tables();
        if (db.lastError().isValid()) {
            return Failure(QStringLiteral("打不开"), ReasonOf(db.lastError()));
        }
        if (tables.isEmpty()) {
            return 0;
        }
        if (!tables.contains(QStringLiteral("book_info"))) {
            return Failure(QStringLiteral("打不开"),
                           QStringLiteral("它不是报价簿（没有报价簿的表）；数据库没有改动"));
        }
        QSqlQuery query(db);
        if (!query.exec(QStringLiteral("SELECT value FROM book_info WHERE key = 'schema'")) ||
            !query.next()) {
            return Failure(QStringLiteral("打不开"), query.lastError().isValid()
                                                         ? ReasonOf(query.lastError())
                                                         : QStringLiteral("没有结构版本"));
        }
        bool ok = false;
        const int version = query.value(0).toString().toInt(&ok);
        if (!ok || version < 1) {
            return Failure(QStringLiteral("打不开"), QStringLiteral("结构版本无法识别"));
        }
        return version;
    };
    auto version = readVersion();
    if (auto* error = std::get_if<BookError>(&version)) {
        return *error;
    }
    if (std::get<int>(version) == 0 && !m_location.create) {
        return Failure(QStringLiteral("打不开"),
                       QStringLiteral("它不是报价簿（数据库是空的）；新的报价簿用 varnock-book "
                                      "init 建立，数据库没有改动"));
    }
    if (std::get<int>(version) <= kSchemaVersion) {
        if (auto error = Settle()) {
            return error;
        }
    }
    if (std::get<int>(version) > kSchemaVersion) {
        return Failure(QStringLiteral("打不开"),
                       QStringLiteral("它由较新的版本写成（结构第 %1 版，本程序认识到第 %2 版）；"
                                      "请更新本程序，报价簿没有改动")
                           .arg(std::get<int>(version))
                           .arg(kSchemaVersion));
    }
    if (std::get<int>(version) == kSchemaVersion) {
        m_dataVersion = -1;
        ChangedElsewhere();
        return std::nullopt;
    }
    if (m_readOnly) {
        return Failure(QStringLiteral("打不开"), std::get<int>(version) == 0
                                                     ? QStringLiteral("它是空的，而且只读")
                                                     : QStringLiteral("它需要升级，而且只读"));
    }
    // Creating or upgrading: one seat at a time, and each looks again once it holds the book.
    Transaction transaction(db, sqlite);
    if (!transaction.open()) {
        return Failure(QStringLiteral("建不起来"), ReasonOf(transaction.error()));
    }
    QSqlQuery query(db);
    if (!sqlite && !query.exec(QStringLiteral("SELECT pg_advisory_xact_lock(7436101)"))) {
        return Failure(QStringLiteral("建不起来"), ReasonOf(query.lastError()));
    }
    version = readVersion();
    if (auto* error = std::get_if<BookError>(&version)) {
        return *error;
    }
    for (int step = std::get<int>(version) + 1; step <= kSchemaVersion; ++step) {
        for (const QString& statement : SchemaSteps(m_location.engine, step)) {
            if (!query.exec(statement)) {
                return Failure(QStringLiteral("建不起来"), ReasonOf(query.lastError()));
            }
        }
        // Schema 2 searches a table of its own, filled here for the quotations already kept.
        if (step == 2) {
            QSqlQuery rows(db);
            if (!Exec(rows, QStringLiteral("SELECT id, number, customer, file_name, note FROM "
                                           "quotations"))) {
                return Failure(QStringLiteral("升级不了"), ReasonOf(rows.lastError()));
            }
            while (rows.next()) {
                KeptQuotation kept;
                kept.number = rows.value(1).toString();
                kept.customer.company = rows.value(2).toString();
                kept.fields = {{KeyOf(ctl::FileName), rows.value(3).toString()}};
                kept.customer.note = rows.value(4).toString();
                if (!Exec(query,
                          QStringLiteral(
                              "INSERT INTO quotation_search (quotation, text) VALUES (?, ?)"),
                          {rows.value(0).toLongLong(), SearchText(kept)})) {
                    return Failure(QStringLiteral("升级不了"), ReasonOf(query.lastError()));
                }
            }
        }
    }
    query = QSqlQuery();
    if (!transaction.commit()) {
        return Failure(QStringLiteral("建不起来"), ReasonOf(transaction.error()));
    }
    m_dataVersion = -1;
    ChangedElsewhere();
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
    const qint64 version = query.value(0).toLongLong();
    const bool changed = m_dataVersion >= 0 && version != m_dataVersion;
    m_dataVersion = version;
    return changed;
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
    const quoting::Quotation& quotation = *request.quotation;
    const QString saveId = request.saveId.isEmpty()
                               ? QUuid::createUuid().toString(QUuid::WithoutBraces)
                               : request.saveId;
    const QDateTime now = request.now.value_or(QDateTime::currentDateTime());
    const QString clerk = request.clerk.isEmpty() ? LoginName() : request.clerk;
    const bool sqlite = m_location.engine == BookLocation::Engine::SQLite;
    // A revision is of a number, whichever of its revisions it was made from.
    QString reviseNumber;
    if (!request.reviseNumber.isEmpty()) {
        const auto read = ReadNumber(request.reviseNumber);
        if (!read) {
            return Failure(doing, QStringLiteral("%1 不是报价编号").arg(request.reviseNumber));
        }
        reviseNumber = read->first;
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
        QSqlDatabase db = QSqlDatabase::database(m_connection, false);
        std::optional<KeptQuotation> kept;
        QString alreadyKept;       // the number and revision a save of this id was kept under
        bool refusedHere = false;  // refused for what it holds: trying again changes nothing
        const auto work = [&]() -> bool {
            Transaction transaction(db, sqlite);
            if (!transaction.open()) {
                lastReason = ReasonOf(transaction.error());
                return false;
            }
            QSqlQuery query(db);
            const auto fail = [&] {
                lastReason = ReasonOf(query.lastError());
                return false;
            };
            if (!Exec(query,
                      QStringLiteral("SELECT number, revision FROM quotations WHERE save_id = ?"),
                      {saveId})) {
                return fail();
            }
            if (query.next()) {
                alreadyKept = QStringLiteral("%1-r%2")
                                  .arg(query.value(0).toString())
                                  .arg(query.value(1).toInt());
                return true;
            }
            if (!Exec(query,
                      QStringLiteral("INSERT INTO price_lists (digest, name, effective, body) "
                                     "VALUES (?, ?, ?, ?) ON CONFLICT (digest) DO NOTHING"),
                      {digest, request.list->name,
                       request.list->effective.isValid()
                           ? request.list->effective.toString(Qt::ISODate)
                           : QStringLiteral(""),
                       QString::fromStdString(listText)}) ||
                !Exec(query, QStringLiteral("SELECT id FROM price_lists WHERE digest = ?"),
                      {digest}) ||
                !query.next()) {
                return fail();
            }
            const qint64 listId = query.value(0).toLongLong();
            QString number;
            int revision = 1;
            if (!reviseNumber.isEmpty()) {
                if (!Exec(query,
                          QStringLiteral("SELECT max(revision) FROM quotations WHERE number = ?"),
                          {reviseNumber}) ||
                    !query.next()) {
                    return fail();
                }
                if (query.value(0).isNull()) {
                    lastReason = QStringLiteral("没有编号为 %1 的报价").arg(reviseNumber);
                    return false;
                }
                number = reviseNumber;
                revision = query.value(0).toInt() + 1;
            } else {
                const int year = now.toLocalTime().date().year();
                if (!Exec(query,
                          QStringLiteral("INSERT INTO number_counters (number_year, last_sequence) "
                                         "VALUES (?, 1) ON CONFLICT (number_year) DO UPDATE SET "
                                         "last_sequence = number_counters.last_sequence + 1 "
                                         "RETURNING last_sequence"),
                          {year}) ||
                    !query.next()) {
                    return fail();
                }
                const qint64 sequence = query.value(0).toLongLong();
                if (sequence > kLastSequence) {
                    lastReason = QStringLiteral("%1 年的报价编号已用完").arg(year);
                    return false;
                }
                number = QStringLiteral("Q%1-%2").arg(year).arg(sequence, 6, 10, QLatin1Char('0'));
            }
            QString repeatOf;
            if (orderType == text::kFollowUp && !fileName.isEmpty()) {
                if (!Exec(query,
                          QStringLiteral("SELECT q.number, q.revision FROM quotations q JOIN "
                                         "statuses s ON s.quotation = q.id WHERE s.status = ? AND "
                                         "q.file_name = ? ORDER BY q.saved_at DESC, q.id DESC "
                                         "LIMIT 1"),
                          {kWon.toString(), fileName})) {
                    return fail();
                }
                if (query.next()) {
                    const int r = query.value(1).toInt();
                    repeatOf = r > 1
                                   ? QStringLiteral("%1-r%2").arg(query.value(0).toString()).arg(r)
                                   : query.value(0).toString();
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
            made.repeatOf = repeatOf;
            if (const QString problem = TextProblem(made); !problem.isEmpty()) {
                lastReason = problem;
                refusedHere = true;
                return false;
            }
            if (!InsertQuotation(query, made, listId)) {
                return fail();
            }
            if (!sqlite && !Exec(query, QStringLiteral("SELECT pg_notify(?, ?)"),
                                 {kNotifyChannel.toString(), made.number})) {
                return fail();
            }
            query = QSqlQuery();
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
        // Refused for what it holds, or a seat holds the book: trying again at once would not
        // help, and the user is told now.
        if (refusedHere || lastReason.startsWith(u"报价簿正被另一处占用")) {
            break;
        }
        m_broken = !sqlite;
    }
    return Failure(doing, lastReason);
}

BookResult<KeptQuotation> Book::Find(const QString& text) {
    const auto number = ReadNumber(text);
    if (!number) {
        return BookError{
            QStringLiteral("%1 不是报价编号（例如 Q2026-000123 或 Q2026-000123-r2）").arg(text)};
    }
    if (m_broken) {
        if (auto error = Connect()) {
            return *error;
        }
    }
    QSqlDatabase db = QSqlDatabase::database(m_connection, false);
    QSqlQuery query(db);
    const QString select = QStringLiteral("SELECT %1, q.sheet%2 WHERE q.number = ? ")
                               .arg(QLatin1StringView(kColumns), QLatin1StringView(kFrom));
    const bool found =
        number->second > 0
            ? Exec(query, select + QStringLiteral("AND q.revision = ?"),
                   {number->first, number->second})
            : Exec(query, select + QStringLiteral("ORDER BY q.revision DESC LIMIT 1"),
                   {number->first});
    if (!found) {
        m_broken = m_location.engine == BookLocation::Engine::PostgreSQL;
        return Failure(QStringLiteral("查不了"), ReasonOf(query.lastError()));
    }
    if (!query.next()) {
        return BookError{QStringLiteral("报价簿 %1 里没有报价 %2").arg(m_location.display(), text)};
    }
    KeptQuotation kept = ReadRow(query);
    kept.sheet = query.value(kAfterColumns).toByteArray();
    const qint64 id = query.value(0).toLongLong();
    if (!Exec(query,
              QStringLiteral("SELECT status, changed_at, clerk FROM status_changes WHERE "
                             "quotation = ? ORDER BY id"),
              {id})) {
        return Failure(QStringLiteral("查不了"), ReasonOf(query.lastError()));
    }
    while (query.next()) {
        kept.statuses.append(
            {query.value(0).toString(), query.value(1).toString(), query.value(2).toString()});
    }
    return kept;
}

BookResult<std::vector<KeptQuotation>> Book::List(const ListQuery& request, const QDateTime& now) {
    if (m_broken) {
        if (auto error = Connect()) {
            return *error;
        }
    }
    QSqlDatabase db = QSqlDatabase::database(m_connection, false);
    // A list shows no messages or lines: they are neither read nor decoded.
    QString columns = QLatin1StringView(kColumns);
    columns.replace(QStringLiteral("q.messages, q.lines"), QStringLiteral("'[]', '[]'"));
    QString text = QStringLiteral("SELECT %1, s.quotation%2 WHERE 1 = 1")
                       .arg(columns, QLatin1StringView(kFrom));
    QVariantList values;
    if (!request.search.isEmpty()) {
        // A narrow table of its own: the search reads a few bytes a quotation, not its row.
        // ("+q.id" keeps SQLite walking the quotations newest first, so that a page of a
        // search that finds many ends early, instead of sorting all it finds.)
        text += QStringLiteral(
            " AND +q.id IN (SELECT quotation FROM quotation_search WHERE text LIKE ? ESCAPE "
            "'\\')");
        values << u'%' + Escaped(request.search.toLower()) + u'%';
    }
    if (request.from) {
        text += QStringLiteral(" AND q.saved_at >= ?");
        values << UtcText(request.from->startOfDay());
    }
    if (request.to) {
        text += QStringLiteral(" AND q.saved_at < ?");
        values << UtcText(request.to->addDays(1).startOfDay());
    }
    // 已过期 is worked out below; the book holds the status a user gave.
    if (request.status == kWon || request.status == kLost || request.status == kConfirmed) {
        text += QStringLiteral(" AND s.status = ?");
        values << request.status;
    } else if (!request.status.isEmpty()) {
        text += QStringLiteral(" AND (s.status IS NULL OR s.status IN (?, ?))");
        values << kDraft.toString() << kSent.toString();
    }
    text += QStringLiteral(" ORDER BY q.saved_at DESC, q.id DESC");
    // Drafts and sent quotations may have expired: those are sorted out below, row by row.
    const bool exact = request.status.isEmpty() || request.status == kWon ||
                       request.status == kLost || request.status == kConfirmed;
    if (exact && request.limit < std::numeric_limits<int>::max() - request.offset) {
        text += QStringLiteral(" LIMIT %1").arg(qint64(request.limit) + request.offset);
    }
    QSqlQuery query(db);
    query.setForwardOnly(true);
    if (!Exec(query, text, values)) {
        m_broken = m_location.engine == BookLocation::Engine::PostgreSQL;
        return Failure(QStringLiteral("查不了"), ReasonOf(query.lastError()));
    }
    std::vector<KeptQuotation> rows;
    int skipped = 0;
    while (int(rows.size()) < request.limit && query.next()) {
        KeptQuotation kept = ReadRow(query);
        if (!query.value(kStatusAt).isNull()) {
            kept.statuses.append({query.value(kStatusAt).toString(), {}, {}});
        }
        if (!request.status.isEmpty() && kept.shownStatus(now) != request.status) {
            continue;
        }
        if (skipped < request.offset) {
            ++skipped;
            continue;
        }
        rows.push_back(std::move(kept));
    }
    return rows;
}

BookResult<KeptQuotation> Book::Mark(const QString& number, const QString& status,
                                     const QString& clerk) {
    return MarkOnce(number, status, clerk, false);
}

BookResult<KeptQuotation> Book::MarkOnce(const QString& number, const QString& status,
                                         const QString& clerk, bool once) {
    const QString doing = QStringLiteral("没有改状态");
    if (auto refusal = Unwritable(doing)) {
        return *refusal;
    }
    if (!IsKeptStatus(status)) {
        return Failure(doing, QStringLiteral("%1 不是报价簿的状态").arg(status));
    }
    auto found = Find(number);
    if (std::holds_alternative<BookError>(found)) {
        return found;
    }
    KeptQuotation& kept = std::get<KeptQuotation>(found);
    const bool sqlite = m_location.engine == BookLocation::Engine::SQLite;
    QSqlDatabase db = QSqlDatabase::database(m_connection, false);
    const QString at = UtcText(QDateTime::currentDateTime());
    const QString who = clerk.isEmpty() ? LoginName() : clerk;
    {
        Transaction transaction(db, sqlite);
        QSqlQuery query(db);
        const auto fail = [&](const QSqlError& error) {
            m_broken = !sqlite;
            return Failure(doing, ReasonOf(error));
        };
        if (!transaction.open()) {
            return fail(transaction.error());
        }
        // The quotation's row is held until the change is committed, so that the history and
        // the status it has now are written by one seat at a time, in one order (SQLite holds
        // the whole book already).
        if (!Exec(query,
                  QStringLiteral("SELECT id FROM quotations WHERE number = ? AND revision = ?") +
                      (sqlite ? QString() : QStringLiteral(" FOR UPDATE")),
                  {kept.number, kept.revision}) ||
            !query.next()) {
            return fail(query.lastError());
        }
        const qint64 id = query.value(0).toLongLong();
        if (once) {
            if (!Exec(query,
                      QStringLiteral(
                          "SELECT 1 FROM status_changes WHERE quotation = ? AND status = ?"),
                      {id, status})) {
                return fail(query.lastError());
            }
            if (query.next()) {
                query = QSqlQuery();
                transaction.commit();
                return Find(kept.exactNumber());
            }
        }
        if (!Exec(
                query,
                QStringLiteral("INSERT INTO status_changes (quotation, status, changed_at, clerk) "
                               "VALUES (?, ?, ?, ?)"),
                {id, status, at, who}) ||
            !Exec(query,
                  QStringLiteral("INSERT INTO statuses (quotation, status) VALUES (?, ?) ON "
                                 "CONFLICT (quotation) DO UPDATE SET status = excluded.status"),
                  {id, status}) ||
            (!sqlite && !Exec(query, QStringLiteral("SELECT pg_notify(?, ?)"),
                              {kNotifyChannel.toString(), kept.number}))) {
            return fail(query.lastError());
        }
        query = QSqlQuery();
        if (!transaction.commit()) {
            return fail(transaction.error());
        }
    }
    kept.statuses.append({status, at, who});
    return kept;
}

namespace {

// Random bytes from the system's source, in base64url without padding.
QString RandomToken(int bytes) {
    QByteArray random(bytes, Qt::Uninitialized);
    QRandomGenerator::system()->generate(random.begin(), random.end());
    return QString::fromLatin1(
        random.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

QString Sha256Hex(const QString& text) {
    return QString::fromLatin1(
        QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Sha256).toHex());
}

}  // namespace

BookResult<QString> Book::AddKey(const QString& name) {
    const QString doing = QStringLiteral("没有建立密钥");
    if (auto refusal = Unwritable(doing)) {
        return *refusal;
    }
    if (name.trimmed().isEmpty() || name.size() > 100 ||
        std::any_of(name.begin(), name.end(),
                    [](QChar c) { return c.category() == QChar::Other_Control; })) {
        return Failure(doing, QStringLiteral("密钥的名称须为 1 到 100 个字，不含控制字符"));
    }
    if (m_broken) {
        if (auto error = Connect()) {
            return *error;
        }
    }
    // 256 random bits; the key itself is never written anywhere, only its SHA-256.
    const QString key = QStringLiteral("vk_") + RandomToken(32);
    const bool sqlite = m_location.engine == BookLocation::Engine::SQLite;
    QSqlDatabase db = QSqlDatabase::database(m_connection, false);
    Transaction transaction(db, sqlite);
    QSqlQuery query(db);
    const auto fail = [&](const QSqlError& error) {
        m_broken = !sqlite;
        return Failure(doing, ReasonOf(error));
    };
    if (!transaction.open()) {
        return fail(transaction.error());
    }
    if (!sqlite && !query.exec(QStringLiteral("LOCK TABLE shop_keys IN EXCLUSIVE MODE"))) {
        return fail(query.lastError());
    }
    if (!Exec(query, QStringLiteral("SELECT 1 FROM shop_keys WHERE name = ? AND revoked_at = ''"),
              {name})) {
        return fail(query.lastError());
    }
    if (query.next()) {
        return Failure(doing, QStringLiteral("已有名为 %1 的有效密钥；先撤销它").arg(name));
    }
    if (!Exec(query,
              QStringLiteral("INSERT INTO shop_keys (name, digest, created_at, revoked_at) VALUES "
                             "(?, ?, ?, '')"),
              {name, Sha256Hex(key), UtcText(QDateTime::currentDateTime())})) {
        return fail(query.lastError());
    }
    query = QSqlQuery();
    if (!transaction.commit()) {
        return fail(transaction.error());
    }
    return key;
}

BookResult<std::vector<ShopKey>> Book::Keys() {
    if (m_broken) {
        if (auto error = Connect()) {
            return *error;
        }
    }
    QSqlQuery query(QSqlDatabase::database(m_connection, false));
    if (!Exec(query,
              QStringLiteral("SELECT name, created_at, revoked_at FROM shop_keys ORDER BY id"))) {
        m_broken = m_location.engine == BookLocation::Engine::PostgreSQL;
        return Failure(QStringLiteral("查不了"), ReasonOf(query.lastError()));
    }
    std::vector<ShopKey> keys;
    while (query.next()) {
        keys.push_back(
            {query.value(0).toString(), query.value(1).toString(), query.value(2).toString()});
    }
    return keys;
}

BookResult<bool> Book::RevokeKey(const QString& name) {
    const QString doing = QStringLiteral("没有撤销密钥");
    if (auto refusal = Unwritable(doing)) {
        return *refusal;
    }
    if (m_broken) {
        if (auto error = Connect()) {
            return *error;
        }
    }
    QSqlQuery query(QSqlDatabase::database(m_connection, false));
    if (!Exec(query,
              QStringLiteral(
                  "UPDATE shop_keys SET revoked_at = ? WHERE name = ? AND revoked_at = ''"),
              {UtcText(QDateTime::currentDateTime()), name})) {
        m_broken = m_location.engine == BookLocation::Engine::PostgreSQL;
        return Failure(doing, ReasonOf(query.lastError()));
    }
    return query.numRowsAffected() > 0;
}

BookResult<std::optional<QString>> Book::KeyOwner(const QString& key) {
    if (key.isEmpty()) {
        return std::optional<QString>();
    }
    if (m_broken) {
        if (auto error = Connect()) {
            return *error;
        }
    }
    QSqlQuery query(QSqlDatabase::database(m_connection, false));
    if (!Exec(query,
              QStringLiteral("SELECT name FROM shop_keys WHERE digest = ? AND revoked_at = ''"),
              {Sha256Hex(key)})) {
        m_broken = m_location.engine == BookLocation::Engine::PostgreSQL;
        return Failure(QStringLiteral("查不了"), ReasonOf(query.lastError()));
    }
    if (!query.next()) {
        return std::optional<QString>();
    }
    return std::optional<QString>(query.value(0).toString());
}

BookResult<QString> Book::LinkFor(const QString& number) {
    const QString doing = QStringLiteral("没有给报价 %1 建立链接").arg(number);
    auto found = Find(number);
    if (const auto* error = std::get_if<BookError>(&found)) {
        return *error;
    }
    const KeptQuotation& kept = std::get<KeptQuotation>(found);
    const bool sqlite = m_location.engine == BookLocation::Engine::SQLite;
    QSqlDatabase db = QSqlDatabase::database(m_connection, false);
    QSqlQuery query(db);
    const auto fail = [&](const QSqlError& error) {
        m_broken = !sqlite;
        return Failure(doing, ReasonOf(error));
    };
    const QString select = QStringLiteral(
        "SELECT l.token FROM links l JOIN quotations q ON q.id = l.quotation WHERE q.number = ? "
        "AND q.revision = ?");
    if (!Exec(query, select, {kept.number, kept.revision})) {
        return fail(query.lastError());
    }
    if (query.next()) {
        return query.value(0).toString();
    }
    if (auto refusal = Unwritable(doing)) {
        return *refusal;
    }
    // Two seats asking at once keep one token: the second insert does nothing, and both read
    // the one kept.
    if (!Exec(query,
              QStringLiteral("INSERT INTO links (token, quotation, number, revision) SELECT ?, "
                             "id, number, revision FROM quotations WHERE number = ? AND revision "
                             "= ? ON CONFLICT (quotation) DO NOTHING"),
              {RandomToken(24), kept.number, kept.revision}) ||
        !Exec(query, select, {kept.number, kept.revision})) {
        return fail(query.lastError());
    }
    if (!query.next()) {
        return Failure(doing, QStringLiteral("链接没有保存"));
    }
    return query.value(0).toString();
}

BookResult<KeptQuotation> Book::FindByLink(const QString& token) {
    static const QRegularExpression shape(QStringLiteral("^[A-Za-z0-9_-]{22,64}$"));
    if (!shape.match(token).hasMatch()) {
        return BookError{QStringLiteral("没有这个链接的报价")};
    }
    if (m_broken) {
        if (auto error = Connect()) {
            return *error;
        }
    }
    QSqlQuery query(QSqlDatabase::database(m_connection, false));
    if (!Exec(query, QStringLiteral("SELECT number, revision FROM links WHERE token = ?"),
              {token})) {
        m_broken = m_location.engine == BookLocation::Engine::PostgreSQL;
        return Failure(QStringLiteral("查不了"), ReasonOf(query.lastError()));
    }
    if (!query.next()) {
        return BookError{QStringLiteral("没有这个链接的报价")};
    }
    return Find(
        QStringLiteral("%1-r%2").arg(query.value(0).toString()).arg(query.value(1).toInt()));
}

BookResult<KeptQuotation> Book::ConfirmByLink(const QString& token) {
    auto found = FindByLink(token);
    if (const auto* error = std::get_if<BookError>(&found)) {
        return *error;
    }
    return MarkOnce(std::get<KeptQuotation>(found).exactNumber(), kConfirmed.toString(),
                    kWebClerk.toString(), true);
}

BookResult<QString> Book::RepeatOf(const QString& fileName) {
    if (fileName.isEmpty()) {
        return QString();
    }
    if (m_broken) {
        if (auto error = Connect()) {
            return *error;
        }
    }
    QSqlDatabase db = QSqlDatabase::database(m_connection, false);
    QSqlQuery query(db);
    if (!Exec(query,
              QStringLiteral("SELECT q.number, q.revision FROM quotations q JOIN statuses s ON "
                             "s.quotation = q.id WHERE s.status = ? AND q.file_name = ? ORDER BY "
                             "q.saved_at DESC, q.id DESC LIMIT 1"),
              {kWon.toString(), fileName})) {
        m_broken = m_location.engine == BookLocation::Engine::PostgreSQL;
        return Failure(QStringLiteral("查不了"), ReasonOf(query.lastError()));
    }
    if (!query.next()) {
        return QString();
    }
    const int revision = query.value(1).toInt();
    return revision > 1 ? QStringLiteral("%1-r%2").arg(query.value(0).toString()).arg(revision)
                        : query.value(0).toString();
}

BookResult<QString> Book::PriceListBody(const QString& digest) {
    QSqlDatabase db = QSqlDatabase::database(m_connection, false);
    QSqlQuery query(db);
    if (!Exec(query, QStringLiteral("SELECT body FROM price_lists WHERE digest = ?"), {digest})) {
        return Failure(QStringLiteral("查不了"), ReasonOf(query.lastError()));
    }
    if (!query.next()) {
        return Failure(QStringLiteral("查不了"), QStringLiteral("没有价目表 %1").arg(digest));
    }
    return query.value(0).toString();
}

BookResult<QHash<QString, QString>> Book::PriceListBodies() {
    QSqlDatabase db = QSqlDatabase::database(m_connection, false);
    QSqlQuery query(db);
    if (!Exec(query, QStringLiteral("SELECT digest, body FROM price_lists"))) {
        return Failure(QStringLiteral("查不了"), ReasonOf(query.lastError()));
    }
    QHash<QString, QString> bodies;
    while (query.next()) {
        bodies.insert(query.value(0).toString(), query.value(1).toString());
    }
    return bodies;
}

std::optional<BookError> Book::ForEach(const std::function<bool(const KeptQuotation&)>& each,
                                       std::optional<QDate> since) {
    if (m_broken) {
        if (auto error = Connect()) {
            return *error;
        }
    }
    QSqlDatabase db = QSqlDatabase::database(m_connection, false);
    // Every status change first, by quotation, so that the quotations are read in one pass.
    QHash<qint64, QList<StatusChange>> history;
    {
        QSqlQuery query(db);
        query.setForwardOnly(true);
        if (!Exec(query, QStringLiteral("SELECT quotation, status, changed_at, clerk FROM "
                                        "status_changes ORDER BY id"))) {
            return Failure(QStringLiteral("查不了"), ReasonOf(query.lastError()));
        }
        while (query.next()) {
            history[query.value(0).toLongLong()].append(
                {query.value(1).toString(), query.value(2).toString(), query.value(3).toString()});
        }
    }
    QSqlQuery query(db);
    query.setForwardOnly(true);
    QString text = QStringLiteral("SELECT %1, q.sheet%2")
                       .arg(QLatin1StringView(kColumns), QLatin1StringView(kFrom));
    QVariantList values;
    if (since) {
        text += QStringLiteral(" WHERE q.saved_at >= ?");
        values << UtcText(since->startOfDay());
    }
    text += QStringLiteral(" ORDER BY q.saved_at, q.number, q.revision");
    if (!Exec(query, text, values)) {
        m_broken = m_location.engine == BookLocation::Engine::PostgreSQL;
        return Failure(QStringLiteral("查不了"), ReasonOf(query.lastError()));
    }
    while (query.next()) {
        KeptQuotation kept = ReadRow(query);
        kept.sheet = query.value(kAfterColumns).toByteArray();
        kept.statuses = history.value(query.value(0).toLongLong());
        if (!each(kept)) {
            break;
        }
    }
    if (query.lastError().isValid()) {
        return Failure(QStringLiteral("查不了"), ReasonOf(query.lastError()));
    }
    return std::nullopt;
}

BookResult<ImportCount> Book::Import(const ImportNext& next) {
    const QString nothing = QStringLiteral("；什么也没有导入");
    if (auto refusal = Unwritable(QStringLiteral("没有导入"))) {
        return BookError{refusal->message + nothing};
    }
    if (m_broken) {
        if (auto error = Connect()) {
            return *error;
        }
    }
    const bool sqlite = m_location.engine == BookLocation::Engine::SQLite;
    QSqlDatabase db = QSqlDatabase::database(m_connection, false);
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
    // Each price list is read and checked once.
    QHash<QString, std::optional<PriceList>> lists;
    QHash<QString, qint64> listIds;
    QHash<int, qint64> lastSequences;
    ImportCount count;
    while (true) {
        auto read = next();
        if (const auto* error = std::get_if<BookError>(&read)) {
            return BookError{error->message + nothing};
        }
        const auto& item = std::get<std::optional<ImportItem>>(read);
        if (!item) {
            break;
        }
        line = item->line;
        const KeptQuotation& kept = item->quotation;
        if (!lists.contains(kept.priceListDigest)) {
            auto parsed = ParsePriceList(item->priceListBody.toStdString(), kept.priceListName);
            lists.insert(kept.priceListDigest,
                         std::holds_alternative<PriceList>(parsed)
                             ? std::optional<PriceList>(std::get<PriceList>(std::move(parsed)))
                             : std::nullopt);
        }
        const auto& list = lists.value(kept.priceListDigest);
        if (!list) {
            return fail(QStringLiteral("它的价目表读不了"));
        }
        if (const QString problem = ImportProblem(kept, item->priceListBody, *list);
            !problem.isEmpty()) {
            return fail(problem);
        }
        if (!Exec(query, QStringLiteral("SELECT 1 FROM quotations WHERE save_id = ?"),
                  {kept.saveId})) {
            return fail(ReasonOf(query.lastError()));
        }
        if (query.next()) {
            ++count.present;
            continue;
        }
        if (!Exec(query,
                  QStringLiteral("SELECT 1 FROM quotations WHERE number = ? AND revision = ?"),
                  {kept.number, kept.revision})) {
            return fail(ReasonOf(query.lastError()));
        }
        if (query.next()) {
            return fail(QStringLiteral("报价簿里已有另一份 %1").arg(kept.fullNumber()));
        }
        qint64 listId = listIds.value(kept.priceListDigest, -1);
        if (listId < 0) {
            if (!Exec(query,
                      QStringLiteral("INSERT INTO price_lists (digest, name, effective, body) "
                                     "VALUES (?, ?, ?, ?) ON CONFLICT (digest) DO NOTHING"),
                      {kept.priceListDigest, kept.priceListName, kept.priceListEffective,
                       item->priceListBody}) ||
                !Exec(query, QStringLiteral("SELECT id FROM price_lists WHERE digest = ?"),
                      {kept.priceListDigest}) ||
                !query.next()) {
                return fail(ReasonOf(query.lastError()));
            }
            listId = query.value(0).toLongLong();
            listIds.insert(kept.priceListDigest, listId);
        }
        if (!InsertQuotation(query, kept, listId) ||
            !Exec(query,
                  QStringLiteral("SELECT id FROM quotations WHERE number = ? AND revision = ?"),
                  {kept.number, kept.revision}) ||
            !query.next()) {
            return fail(ReasonOf(query.lastError()));
        }
        const qint64 id = query.value(0).toLongLong();
        for (const StatusChange& change : kept.statuses) {
            if (!Exec(query,
                      QStringLiteral("INSERT INTO status_changes (quotation, status, changed_at, "
                                     "clerk) VALUES (?, ?, ?, ?)"),
                      {id, change.status, change.at, change.clerk})) {
                return fail(ReasonOf(query.lastError()));
            }
        }
        if (!kept.statuses.isEmpty() &&
            !Exec(query, QStringLiteral("INSERT INTO statuses (quotation, status) VALUES (?, ?)"),
                  {id, kept.statuses.back().status})) {
            return fail(ReasonOf(query.lastError()));
        }
        const int year = kept.number.mid(1, 4).toInt();
        const qint64 sequence = kept.number.mid(6).toLongLong();
        lastSequences[year] = std::max(lastSequences.value(year), sequence);
        ++count.added;
    }
    line = 0;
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
    if (!transaction.commit()) {
        return fail(ReasonOf(transaction.error()));
    }
    return count;
}

BookResult<QString> Book::IntegrityCheck() {
    QSqlDatabase db = QSqlDatabase::database(m_connection, false);
    QSqlQuery query(db);
    if (m_location.engine == BookLocation::Engine::PostgreSQL) {
        // The server keeps its own files whole; the book's own rule is that every row has the
        // price list and quotation it names.
        if (!query.exec(QStringLiteral(
                "SELECT count(*) FROM quotations q LEFT JOIN price_lists p ON p.id = q.price_list "
                "WHERE p.id IS NULL")) ||
            !query.next()) {
            return Failure(QStringLiteral("查不了"), ReasonOf(query.lastError()));
        }
        return query.value(0).toLongLong() == 0 ? QString() : QStringLiteral("价目表缺失");
    }
    if (!query.exec(QStringLiteral("PRAGMA integrity_check"))) {
        return Failure(QStringLiteral("查不了"), ReasonOf(query.lastError()));
    }
    QStringList problems;
    while (query.next()) {
        problems.append(query.value(0).toString());
    }
    if (problems == QStringList{QStringLiteral("ok")}) {
        return QString();
    }
    return problems.join(u'\n');
}

}  // namespace varnock::book
