// How fast the book keeps and finds quotations on each engine, each figure beside its floor or
// goal, measured in one run. Run by hand, not by the test command:
//   varnock_book_bench [quotations] [saves] [imported]   (default 1000000, 300 and 20000)
// PostgreSQL: a throwaway server started from Debian's binaries in a temporary folder (fsync
// on, as a shop's would be); it is left out, with the reason, when it cannot start.
//
// Saving: Book::Save against a bare insert of the same row into a table of the same columns,
// one durable transaction each, in the same database. Import: quotations as export writes
// them (with their chain), imported into a new book, against 2,000 a second and beside the
// same rows put into another new book bare, many to a statement. Finding: `quotations` generated
// rows put in with one statement (not saved one by one), then a search and `list --limit 50`
// against 50 ms, and `varnock-book list` of everything, its peak memory against 64 MiB.

#include <malloc.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QTemporaryDir>
#include <QUrl>
#include <QVariant>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "book/book.h"
#include "book/bookchain.h"
#include "book/bookexchange.h"
#include "book/bookimport.h"
#include "book/bookrow.h"
#include "pricing/controls.h"
#include "quoting/quotation.h"

namespace {

using namespace varnock;

double Milliseconds(const QElapsedTimer& timer) {
    return double(timer.nsecsElapsed()) / 1e6;
}

// Flushes after each piece so progress shows during long steps, and so nothing sits in the stdio
// buffer when BenchWholeList forks: the child's freopen of stdout would flush a copied buffer a
// second time.
void Print(const std::string& text) {
    std::fputs(text.c_str(), stdout);
    std::fflush(stdout);
}

// Prints `value` in fixed notation with `decimals` places, e.g. 3.14159 with 2 gives "3.14". Any
// to_chars failure, such as a number too long for 64 characters, prints "?".
std::string Number(double value, int decimals = 2) {
    // Without the locale.
    char buffer[64];
    const auto [end, error] =
        std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, decimals);
    return error == std::errc() ? std::string(buffer, end) : std::string("?");
}

// A figure beside its goal: "name: value unit (goal ≤ floor unit, ratio r, met)".
void Figure(const std::string& name, double value, const std::string& unit, double goal,
            bool atMost) {
    // `atMost` means lower is better. A list taking 40 ms against a goal of 50 is met; an import
    // rate of 1500 against a goal of 2000 (atMost false) is not.
    const bool met = atMost ? value <= goal : value >= goal;
    // The ratio is value over goal, so 2.4x against a goal of 3 prints "ratio 0.80". The goal is
    // shown without decimals.
    Print("  " + name + ": " + Number(value) + " " + unit + "  (goal " + (atMost ? "<= " : ">= ") +
          Number(goal, 0) + " " + unit + ", ratio " + Number(value / goal) +
          (met ? ", met)\n" : ", NOT met)\n"));
}

// Runs `text` once and returns false after printing the driver's error. `values` are bound by
// position in the order given, so they must match the order of the `?` marks.
bool Exec(QSqlQuery& query, const QString& text, const QVariantList& values = {}) {
    if (values.isEmpty()) {
        // Run as it is: PostgreSQL prepares no CREATE or VACUUM.
        if (!query.exec(text)) {
            Print("SQL failed: " + query.lastError().text().toStdString() + "\n");
            return false;
        }
        return true;
    }
    // With values the statement is prepared first, since only a prepared query takes bound values.
    if (!query.prepare(text)) {
        Print("SQL failed: " + query.lastError().text().toStdString() + "\n");
        return false;
    }
    for (const QVariant& value : values) {
        query.addBindValue(value);
    }
    if (!query.exec()) {
        Print("SQL failed: " + query.lastError().text().toStdString() + "\n");
        return false;
    }
    return true;
}

// A PostgreSQL server of the bench's own, stopped with the object.
class Server {
public:
    // Takes the last folder under /usr/lib/postgresql in name order as the version to use. It sets
    // `problem` and leaves `m_running` false when nothing is installed or any step fails.
    Server() {
        const QStringList versions = QDir(QStringLiteral("/usr/lib/postgresql"))
                                         .entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
        if (versions.isEmpty()) {
            problem = "PostgreSQL is not installed";
            return;
        }
        m_bin = QStringLiteral("/usr/lib/postgresql/%1/bin/").arg(versions.back());
        // PostgreSQL's tools refuse to run as root, so under root every server command goes
        // through runuser as postgres. The folder is opened to others (0705) and given to postgres
        // first; chown itself runs as root.
        m_asPostgres = getuid() == 0;
        if (m_asPostgres) {
            QFile::setPermissions(m_folder.path(),
                                  QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                      QFileDevice::ExeOwner | QFileDevice::ReadOther |
                                      QFileDevice::ExeOther);
            if (!Run(QStringLiteral("chown"),
                     {QStringLiteral("postgres:postgres"), m_folder.path()}, false)) {
                return;
            }
        }
        // Running means both initdb and pg_ctl succeeded. The cluster trusts local users and skips
        // syncing its own files (-N); the server listens on no TCP address, only on a socket in
        // the temporary folder; -w waits until it accepts connections.
        m_running =
            Run(m_bin + QStringLiteral("initdb"),
                {QStringLiteral("-D"), data(), QStringLiteral("--auth=trust"), QStringLiteral("-U"),
                 QStringLiteral("postgres"), QStringLiteral("-E"), QStringLiteral("UTF8"),
                 QStringLiteral("--locale=C.UTF-8"), QStringLiteral("-N")}) &&
            Run(m_bin + QStringLiteral("pg_ctl"),
                {QStringLiteral("-D"), data(), QStringLiteral("-l"),
                 m_folder.filePath(QStringLiteral("server.log")), QStringLiteral("-o"),
                 QStringLiteral("-c listen_addresses='' -k %1 -c shared_buffers=256MB")
                     .arg(m_folder.path()),
                 QStringLiteral("-w"), QStringLiteral("start")});
    }
    // An immediate stop skips a clean shutdown, since the data folder goes away with the object;
    // `m_folder`, declared first, is destroyed after this body runs.
    ~Server() {
        if (m_running) {
            Run(m_bin + QStringLiteral("pg_ctl"),
                {QStringLiteral("-D"), data(), QStringLiteral("-m"), QStringLiteral("immediate"),
                 QStringLiteral("-w"), QStringLiteral("stop")});
        }
    }
    bool running() const { return m_running; }
    // The host is the socket folder, percent-encoded so its slashes stay inside the host part. For
    // example, /tmp/x becomes %2Ftmp%2Fx.
    QString url(const QString& database) const {
        return QStringLiteral("postgresql://postgres@%1/%2")
            .arg(QString::fromLatin1(QUrl::toPercentEncoding(m_folder.path())), database);
    }
    // ON_ERROR_STOP makes a failing statement end psql with a nonzero code, which Run turns into
    // false with psql's error in `problem`.
    bool psql(const QString& sql) {
        return Run(
            m_bin + QStringLiteral("psql"),
            {QStringLiteral("-h"), m_folder.path(), QStringLiteral("-U"),
             QStringLiteral("postgres"), QStringLiteral("-d"), QStringLiteral("postgres"),
             QStringLiteral("-v"), QStringLiteral("ON_ERROR_STOP=1"), QStringLiteral("-c"), sql});
    }
    // The last failure's program and standard error, empty while nothing has failed; main prints
    // it when PostgreSQL is left out.
    std::string problem;

private:
    QString data() const { return m_folder.filePath(QStringLiteral("data")); }
    // Allows 30 s to start and 10 minutes to finish. A crash, a timeout or a nonzero exit all
    // count as failure.
    bool Run(const QString& program, const QStringList& arguments, bool asPostgres = true) {
        QProcess process;
        if (asPostgres && m_asPostgres) {
            process.start(QStringLiteral("runuser"),
                          QStringList{QStringLiteral("-u"), QStringLiteral("postgres"),
                                      QStringLiteral("--"), program} +
                              arguments);
        } else {
            process.start(program, arguments);
        }
        if (!process.waitForStarted(30000) || !process.waitForFinished(600000) ||
            process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
            problem =
                program.toStdString() + " failed: " + process.readAllStandardError().toStdString();
            return false;
        }
        return true;
    }

    // Holds the data folder, the server log and the server's socket.
    QTemporaryDir m_folder;
    QString m_bin;
    // True when the bench runs as root; set once in the constructor.
    bool m_asPostgres = false;
    bool m_running = false;
};

// Turns a path or URL into a book location, printing the reason and returning null if it cannot.
// Setting `create` makes a missing book be made, since every book the bench opens starts new.
std::unique_ptr<book::Book> OpenBook(const QString& where) {
    auto location = book::ReadBookLocation(where);
    if (!std::holds_alternative<book::BookLocation>(location)) {
        Print(std::get<QString>(location).toStdString() + "\n");
        return nullptr;
    }
    std::get<book::BookLocation>(location).create = true;
    auto opened = book::Book::Open(std::get<book::BookLocation>(location));
    if (auto* error = std::get_if<book::BookError>(&opened)) {
        Print(error->message.toStdString() + "\n");
        return nullptr;
    }
    return std::move(std::get<std::unique_ptr<book::Book>>(opened));
}

// A connection of the bench's own to the same database.
QSqlDatabase Connection(const book::BookLocation& location, const QString& name) {
    // The busy timeout lets this connection wait up to 10 s for the book's own connection to the
    // same file instead of failing at once. synchronous FULL keeps the bare inserts durable, as
    // the saves they are measured against are.
    if (location.engine == book::BookLocation::Engine::SQLite) {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(location.path);
        db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=10000"));
        if (db.open()) {
            QSqlQuery(db).exec(QStringLiteral("PRAGMA synchronous = FULL"));
        }
        return db;
    }
    // An open failure is left to the caller, which checks isOpen.
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), name);
    db.setHostName(location.host);
    db.setDatabaseName(location.database);
    db.setUserName(location.user);
    db.open();
    return db;
}

// Defaults, replaced in this order by the first three command-line arguments.
struct Counts {
    int quotations = 1000000;
    int saves = 300;
    int imported = 20000;
};

// Saving against a bare durable insert; the ratio's goal is 3.
bool BenchSave(book::Book& book, QSqlDatabase db, int saves) {
    // Saves are timed first, so the bare table below can copy their first row.
    const bool sqlite = book.location().engine == book::BookLocation::Engine::SQLite;
    const quoting::Quotation quotation =
        quoting::QuoteBoard({{ctl::BoardLength, QStringLiteral("100")},
                             {ctl::BoardWidth, QStringLiteral("80")},
                             {ctl::Quantity, QStringLiteral("10")},
                             {ctl::FileName, QStringLiteral("bench.zip")}});
    book::SaveRequest request;
    request.quotation = &quotation;
    request.list = &BuiltInPriceList();
    request.customer.company = QStringLiteral("深圳甲电子有限公司");
    QElapsedTimer timer;
    timer.start();
    for (int i = 0; i < saves; ++i) {
        const auto saved = book.Save(request);
        if (const auto* error = std::get_if<book::BookError>(&saved)) {
            Print(error->message.toStdString() + "\n");
            return false;
        }
    }
    const double saving = Milliseconds(timer);
    // SQLite's CREATE AS with WHERE 0 copies the columns without any rows; PostgreSQL's LIKE with
    // INCLUDING IDENTITY keeps the generated id.
    QSqlQuery query(db);
    if (!Exec(query,
              sqlite ? QStringLiteral("CREATE TABLE bare AS SELECT * FROM quotations WHERE 0")
                     : QStringLiteral("CREATE TABLE bare (LIKE quotations INCLUDING IDENTITY)")) ||
        !Exec(query, QStringLiteral("SELECT * FROM quotations ORDER BY id LIMIT 1")) ||
        !query.next()) {
        return false;
    }
    // The first column, ordered by as id, is left out so the table numbers rows itself. Every
    // other column repeats the first saved row.
    const QSqlRecord row = query.record();
    QStringList names, marks;
    for (int c = 1; c < row.count(); ++c) {
        names << row.fieldName(c);
        marks << QStringLiteral("?");
    }
    const QString insert =
        QStringLiteral("INSERT INTO bare (%1) VALUES (%2)").arg(names.join(u','), marks.join(u','));
    // The insert prepared once, as a save's statements are kept prepared.
    timer.restart();
    // Each insert gets a transaction of its own, like one save. BEGIN IMMEDIATE takes SQLite's
    // write lock at the start, as a writing transaction needs.
    QSqlQuery bare(db), transaction(db);
    if (!bare.prepare(insert)) {
        Print("SQL failed: " + bare.lastError().text().toStdString() + "\n");
        return false;
    }
    for (int i = 0; i < saves; ++i) {
        for (int c = 1; c < row.count(); ++c) {
            // The first column bound gets a distinct value per row (bare-0, bare-1, …); the others
            // are copied unchanged.
            bare.bindValue(c - 1,
                           c == 1 ? QVariant(QStringLiteral("bare-%1").arg(i)) : row.value(c));
        }
        if (!Exec(transaction,
                  sqlite ? QStringLiteral("BEGIN IMMEDIATE") : QStringLiteral("BEGIN")) ||
            !bare.exec() || !Exec(transaction, QStringLiteral("COMMIT"))) {
            // Reports the error of whichever statement failed: the insert's if it has one, else
            // the BEGIN's or COMMIT's.
            const QSqlError failed =
                bare.lastError().isValid() ? bare.lastError() : transaction.lastError();
            Print("SQL failed: " + failed.text().toStdString() + "\n");
            return false;
        }
    }
    // For example, 300 saves in 900 ms against 300 bare inserts in 450 ms prints 3.00 and 1.50 ms
    // each, and a ratio of 2.00x against the goal of at most 3.
    const double floor = Milliseconds(timer);
    Print("  save: " + Number(saving / saves) + " ms each, bare durable insert " +
          Number(floor / saves) + " ms each (" + std::to_string(saves) + " of each)\n");
    Figure("save / bare insert", saving / floor, "x", 3, true);
    return true;
}

// The floor of an import: the rows it added (read from the book it added them to) put into a
// new book as they are, many to a statement, in one transaction; nothing read, checked or
// hashed. Its time in milliseconds, or nothing.
std::optional<double> BareInsert(const book::BookLocation& from, const QString& into) {
    // Reads every row of the imported book first and times only the writing into the new book at
    // `into`, so reading does not count against the floor.
    auto target = OpenBook(into);
    if (!target) {
        return std::nullopt;
    }
    const bool sqlite = from.engine == book::BookLocation::Engine::SQLite;
    QSqlDatabase source = Connection(from, QStringLiteral("floor source %1").arg(into));
    QSqlDatabase db = Connection(target->location(), QStringLiteral("floor %1").arg(into));
    struct Table {
        QString name, columns;
        int count = 0;
        std::vector<QVariantList> rows;
    };
    std::vector<Table> tables;
    // The tables are read whole and written back in this same order.
    for (const char* name : {"price_lists", "customers", "quotations", "quotation_search",
                             "status_changes", "statuses"}) {
        // Rows are read in order of their first column.
        Table table{QString::fromLatin1(name), {}, 0, {}};
        QSqlQuery query(source);
        // Forward-only keeps the driver from holding rows already read; they are copied into
        // `rows` instead.
        query.setForwardOnly(true);
        if (!Exec(query, QStringLiteral("SELECT * FROM %1 ORDER BY 1").arg(table.name))) {
            return std::nullopt;
        }
        const QSqlRecord record = query.record();
        QStringList names;
        for (int c = 0; c < record.count(); ++c) {
            names << record.fieldName(c);
        }
        table.count = record.count();
        table.columns = names.join(QStringLiteral(", "));
        while (query.next()) {
            QVariantList row;
            for (int c = 0; c < record.count(); ++c) {
                row << query.value(c);
            }
            table.rows.push_back(std::move(row));
        }
        tables.push_back(std::move(table));
    }
    QElapsedTimer timer;
    timer.start();
    QSqlQuery query(db);
    if (!Exec(query, sqlite ? QStringLiteral("BEGIN IMMEDIATE") : QStringLiteral("BEGIN"))) {
        return std::nullopt;
    }
    for (const Table& table : tables) {
        // Rows per statement are chosen so that no statement binds more than about 30,000 values.
        // For example, 28 columns gives 30000/28 = 1071, capped at 250; 150 columns gives 200.
        // OVERRIDING SYSTEM VALUE lets PostgreSQL take the copied ids in identity columns.
        book::RowBatch batch(
            db,
            QStringLiteral("INSERT INTO %1 (%2)%3")
                .arg(table.name, table.columns,
                     sqlite ? QString() : QStringLiteral(" OVERRIDING SYSTEM VALUE")),
            table.count, std::min(250, 30000 / table.count));
        for (const QVariantList& row : table.rows) {
            if (!batch.add(row)) {
                Print("  bare insert failed: " + batch.error().text().toStdString() + "\n");
                return std::nullopt;
            }
        }
        // Sends the rows left over that did not fill a whole batch.
        if (!batch.flush()) {
            Print("  bare insert failed: " + batch.error().text().toStdString() + "\n");
            return std::nullopt;
        }
    }
    if (!Exec(query, QStringLiteral("COMMIT"))) {
        return std::nullopt;
    }
    return Milliseconds(timer);
}

// Writes `count` quotations as export writes them (with their chain and its head), made from
// `model` under other numbers, ids, times and customers.
bool WriteExport(const QString& path, const QByteArray& priceListLine,
                 const book::KeptQuotation& model, int count) {
    // The price-list line goes first, unchanged from the real export.
    QFile out(path);
    if (!out.open(QIODevice::WriteOnly)) {
        return false;
    }
    out.write(priceListLine);
    QString link;
    qint64 seq = 0;
    // Each call extends the chain: the new link is made from the previous one and the digest,
    // starting from an empty link, and seq grows by one. Each quotation takes two places, its own
    // and its one change's, so quotation i holds seq 2i+1 and 2i+2.
    const auto place = [&](const QString& digest) {
        link = book::NextLink(link, digest);
        return QJsonObject{{QStringLiteral("seq"), ++seq}, {QStringLiteral("link"), link}};
    };
    for (int i = 0; i < count; ++i) {
        book::KeptQuotation kept = model;
        // Six-digit numbers from one, e.g. i = 0 gives Q2024-000001 and i = 41 gives Q2024-000042.
        kept.number = QStringLiteral("Q2024-%1").arg(i + 1, 6, 10, QLatin1Char('0'));
        kept.saveId = QStringLiteral("import-%1").arg(i);
        // One minute apart from 08:00 UTC on the first day of 2024; i = 2 gives 08:02.
        kept.savedAt = QDateTime(QDate(2024, 1, 1), QTime(8, 0), Qt::UTC)
                           .addSecs(i * 60)
                           .toString(Qt::ISODateWithMs);
        // Customers repeat every 97 rows and phones every 89.
        kept.customer.company = QStringLiteral("客户 %1").arg(i % 97);
        kept.customer.phone = QStringLiteral("0755-%1").arg(i % 89);
        // A new salt and digest are needed because the customer changed from the model's.
        kept.personalSalt = book::NewSalt();
        kept.personalDigest = book::PersonalDigest(kept.customer, kept.personalSalt);
        // A single "sent" status at save time, matching the single change linked into the chain
        // below.
        kept.statuses = {{book::kSent.toString(), kept.savedAt, kept.clerk, {}}};
        QJsonObject object =
            QJsonDocument::fromJson(book::KeptQuotationJson(kept, std::nullopt)).object();
        // The quotation's place in the chain comes before its change's, so the order of these two
        // calls fixes the links.
        QJsonObject chain = place(book::QuotationDigest(book::Stored(kept)));
        chain.insert(QStringLiteral("changes"),
                     QJsonArray{place(book::ChangeDigest(kept.saveId, kept.statuses[0]))});
        object.insert(QStringLiteral("chain"), chain);
        out.write(QJsonDocument(object).toJson(QJsonDocument::Compact) + '\n');
    }
    // The closing head carries the final seq (2 × count), the last link and the number of
    // quotations.
    out.write(QJsonDocument(QJsonObject{{QStringLiteral("chainHead"),
                                         QJsonObject{{QStringLiteral("seq"), seq},
                                                     {QStringLiteral("link"), link},
                                                     {QStringLiteral("quotations"), count}}}})
                  .toJson(QJsonDocument::Compact) +
              '\n');
    // The result is the flush's; the file closes when `out` goes out of scope.
    return out.flush();
}

// Importing what export wrote into a new book, its chain checked up to its head; the goal is
// 2,000 a second, shown beside its floor (the same rows put in bare).
bool BenchImport(book::Book& book, const QString& into, const QString& floorInto, int count,
                 const QString& folder) {
    // The saved quotations, written again under other numbers and ids, as export writes them.
    QByteArray first;
    // Only the first piece the export hands over is kept; returning true lets the export run to
    // its end.
    book::KeptQuotation model;
    auto problem = book::ExportJsonLines(
        book,
        [&](QByteArrayView bytes) {
            if (first.isEmpty()) {
                first = bytes.toByteArray();
            }
            return true;
        },
        nullptr);
    // The model is the first quotation of the current year, which the saves above made. Without it
    // no export is written.
    auto found = book.Find(QStringLiteral("Q%1-000001").arg(QDate::currentDate().year()));
    if (problem || std::holds_alternative<book::BookError>(found)) {
        Print("  import: no quotation to export\n");
        return false;
    }
    model = std::get<book::KeptQuotation>(found);
    const QString path = folder + QStringLiteral("/import.jsonl");
    // Only the first line is kept. If the piece holds no newline, indexOf gives -1 and nothing is
    // kept.
    if (!WriteExport(path, first.left(first.indexOf('\n') + 1), model, count)) {
        return false;
    }
    auto target = OpenBook(into);
    if (!target) {
        return false;
    }
    QFile in(path);
    if (!in.open(QIODevice::ReadOnly)) {
        return false;
    }
    QElapsedTimer timer;
    timer.start();
    // Only the import is timed, not writing or opening the file.
    auto imported = book::ImportJsonLines(*target, in);
    const double took = Milliseconds(timer);
    if (const auto* error = std::get_if<book::BookError>(&imported)) {
        Print("  import failed: " + error->message.toStdString() + "\n");
        return false;
    }
    // The floor copies the rows this import added into a third new book.
    const auto floor = BareInsert(target->location(), floorInto);
    // The rows it held go back to the system: a child started later (varnock-book list, whose
    // peak memory is measured) begins as a copy of this process.
    malloc_trim(0);
    if (!floor) {
        return false;
    }
    Print("  import: " + std::to_string(std::get<book::ImportCount>(imported).added) +
          " quotations in " + Number(took) + " ms, the same rows put in bare " + Number(*floor) +
          " ms, ratio " + Number(took / *floor) + "\n");
    // Quotations per second: for example, 20,000 in 5,000 ms gives 4,000 per s, ratio 2.00.
    Figure("import rate", count / (took / 1000), "per s", 2000, false);
    timer.restart();
    // Verifying walks the chain the import just took; an empty `firstBroken` means it holds.
    auto report = target->Verify();
    const double verifying = Milliseconds(timer);
    if (const auto* error = std::get_if<book::BookError>(&report)) {
        Print("  verify failed: " + error->message.toStdString() + "\n");
        return false;
    }
    const book::VerifyReport& verified = std::get<book::VerifyReport>(report);
    Print("  verify of those " + std::to_string(verified.quotations) + " quotations and " +
          std::to_string(verified.changes) + " changes: " + Number(verifying) + " ms" +
          (verified.firstBroken.isEmpty()
               ? std::string(", the chain holds\n")
               : ", BROKEN at " + verified.firstBroken.toStdString() + "\n"));
    Figure("verify rate", verified.quotations / (verifying / 1000), "per s", 100000, false);
    return true;
}

// Generated quotations put in with one statement each table, copied from the first kept row
// with other numbers, times, customers and file names.
bool Fill(QSqlDatabase db, bool sqlite, int count) {
    // Everything goes in within one transaction. A temporary one-row copy of the first quotation
    // supplies each column that is not replaced below.
    QSqlQuery query(db);
    const QString customer = QStringLiteral(
        "CASE i % 8 WHEN 0 THEN '深圳甲电子' WHEN 1 THEN '东莞乙科技' WHEN 2 THEN 'ABC "
        "Electronics' WHEN 3 THEN '苏州丁自动化' WHEN 4 THEN '杭州戊智能' WHEN 5 THEN "
        "'上海己通讯' WHEN 6 THEN '厦门庚光电' ELSE '广州丙电器' END");
    // Yields i from 1 to `count`: a recursive query on SQLite, generate_series on PostgreSQL.
    const QString series =
        sqlite ? QStringLiteral(
                     "(WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n "
                     "WHERE i < %1) SELECT i FROM n) g")
                     .arg(count)
               : QStringLiteral("generate_series(1, %1) AS g(i)").arg(count);
    // Seven digits on both engines, e.g. i = 42 gives Q2025-0000042. substr with -7 keeps the last
    // seven characters, as lpad pads to seven.
    const QString number = sqlite ? QStringLiteral("'Q2025-' || substr('000000' || i, -7)")
                                  : QStringLiteral("'Q2025-' || lpad(i::text, 7, '0')");
    // Thirty seconds apart from midnight at the start of 2025, in the same ISO form with
    // milliseconds; i = 2 gives 00:01:00.000Z.
    const QString savedAt =
        sqlite ? QStringLiteral(
                     "strftime('%Y-%m-%dT%H:%M:%fZ', '2025-01-01', '+' || (i * 30) || "
                     "' seconds')")
               : QStringLiteral(
                     "to_char(timestamp '2025-01-01' + i * interval '30 seconds', "
                     "'YYYY-MM-DD\"T\"HH24:MI:SS.MS\"Z\"')");
    const QString columns = QStringLiteral(
        "save_id, number, revision, saved_at, clerk, customer, contact, phone, address, note, "
        "valid_days, price_list, state, finished, fields, messages, lines, file_name, layers, "
        "board_size, quantity, order_type, total, sheet, sheet_name, repeat_of, email, tax_id");
    // The value list starts as the column list. Only the replaced names become expressions of i;
    // every other name selects the model's own value, so each row copies it.
    QString values = columns;
    values.replace(QStringLiteral("save_id, number, revision, saved_at"),
                   QStringLiteral("'generated-' || i, %1, 1, %2").arg(number, savedAt));
    values.replace(QStringLiteral("clerk, customer"), QStringLiteral("clerk, %1").arg(customer));
    values.replace(QStringLiteral(" note,"), QStringLiteral(" '备注 ' || (i % 97),"));
    values.replace(QStringLiteral("lines, file_name"),
                   QStringLiteral("lines, 'board-' || i || '.zip'"));
    // Search rows are built from the lowercased number, customer, file name and note joined by
    // newlines; char(10) is chr(10) on PostgreSQL. ANALYZE runs after COMMIT, outside the
    // transaction, so the planner has counts for the new rows before any timing.
    if (!Exec(query, sqlite ? QStringLiteral("BEGIN IMMEDIATE") : QStringLiteral("BEGIN")) ||
        !Exec(query, QStringLiteral("CREATE TEMPORARY TABLE model AS SELECT * FROM quotations "
                                    "ORDER BY id LIMIT 1")) ||
        !Exec(query, QStringLiteral("INSERT INTO quotations (%1) SELECT %2 FROM model, %3")
                         .arg(columns, values, series)) ||
        !Exec(query,
              QStringLiteral("INSERT INTO quotation_search (quotation, text) SELECT id, "
                             "lower(number || char(10) || customer || char(10) || "
                             "file_name || char(10) || note) FROM quotations WHERE "
                             "save_id LIKE 'generated-%'")
                  .replace(QStringLiteral("char(10)"),
                           sqlite ? QStringLiteral("char(10)") : QStringLiteral("chr(10)"))) ||
        !Exec(query, QStringLiteral("COMMIT")) ||
        !Exec(query, sqlite ? QStringLiteral("ANALYZE") : QStringLiteral("VACUUM ANALYZE"))) {
        return false;
    }
    return true;
}

// The peak memory and time of `varnock-book list` of every quotation, written to nowhere.
bool BenchWholeList(const QString& where, qint64 quotations) {
    // The child sends its output to /dev/null and runs the tool. If exec fails it leaves with
    // _exit(127), so it never returns into the bench's own code or destructors.
    const pid_t child = fork();
    if (child < 0) {
        return false;
    }
    if (child == 0) {
        const QByteArray location = where.toUtf8();
        freopen("/dev/null", "w", stdout);
        execl(VARNOCK_BOOK_TOOL, "varnock-book", "list", "--book", location.constData(),
              static_cast<char*>(nullptr));
        _exit(127);
    }
    QElapsedTimer timer;
    timer.start();
    int status = 0;
    rusage usage{};
    // wait4 reports this child's resource use. On Linux ru_maxrss is in kilobytes, so 49,152
    // becomes 48 MiB below.
    if (wait4(child, &status, 0, &usage) != child) {
        return false;
    }
    const double took = Milliseconds(timer);
    // A failed exec (127) or any other nonzero exit or signal counts as failure.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        Print("  varnock-book list failed\n");
        return false;
    }
    Print("  varnock-book list of all " + std::to_string(quotations) + ": " + Number(took) +
          " ms\n");
    Figure("its peak memory (RSS)", double(usage.ru_maxrss) / 1024, "MiB", 64, true);
    return true;
}

bool BenchFinding(book::Book& book, const QString& where, qint64 quotations) {
    // Times one List call and reports how many quotations it gave, zero on error.
    const auto time = [&](const book::ListQuery& query, size_t* rows) {
        QElapsedTimer t;
        t.start();
        auto found = book.List(query);
        *rows = std::holds_alternative<book::BookError>(found)
                    ? 0
                    : std::get<std::vector<book::KeptQuotation>>(found).size();
        return Milliseconds(t);
    };
    size_t rows = 0;
    book::ListQuery page;
    page.limit = 50;
    time(page, &rows);  // the first read brings the pages in, as a seat's first list does
    // Only this second, warm read is measured.
    Figure("list --limit 50", time(page, &rows), "ms", 50, true);
    // A file name that matches one row, Chinese fragments of customer names, lowercase "abc" (the
    // search text was stored lowercased) and a text that matches nothing.
    for (const char* text : {"board-424242.", "乙科技", "abc", "电子", "no such text"}) {
        book::ListQuery search = page;
        search.search = QString::fromUtf8(text);
        const double took = time(search, &rows);
        Figure(std::string("search \"") + text + "\" (" + std::to_string(rows) + " shown)", took,
               "ms", 50, true);
    }
    if (book.location().engine == book::BookLocation::Engine::SQLite) {
        // What a seat pays once, before its first write: the whole file's structure checked
        // (so that a damaged book is never written further), against reading the table once.
        QSqlDatabase db = QSqlDatabase::database(QStringLiteral("bench %1").arg(where));
        QElapsedTimer timer;
        timer.start();
        {
            QSqlQuery check(db);
            if (!Exec(check, QStringLiteral("PRAGMA quick_check"))) {
                return false;
            }
            // Every row the check reports is read, so the check runs to its end.
            while (check.next()) {
            }
        }
        const double checked = Milliseconds(timer);
        timer.restart();
        {
            QSqlQuery all(db);
            all.setForwardOnly(true);
            if (!Exec(all, QStringLiteral("SELECT number, customer, file_name, note, fields FROM "
                                          "quotations"))) {
                return false;
            }
            while (all.next()) {
            }
        }
        const double whole = Milliseconds(timer);
        Print("  check before the first write (quick_check): " + Number(checked) +
              " ms, reading the whole table " + Number(whole) + " ms, ratio " +
              Number(checked / whole) + "\n");
    }
    return BenchWholeList(where, quotations);
}

// Order matters. Fill copies the first saved quotation, so the saves must come first, and Find in
// BenchImport looks for that quotation too. The count handed to BenchFinding is generated plus
// saved; imported quotations went into another book.
bool BenchEngine(const QString& where, const QString& importInto, const QString& floorInto,
                 const Counts& counts, const QString& folder) {
    auto book = OpenBook(where);
    if (!book) {
        return false;
    }
    const bool sqlite = book->location().engine == book::BookLocation::Engine::SQLite;
    // The name, "bench" plus the location, is the one BenchFinding looks up again.
    QSqlDatabase db = Connection(book->location(), QStringLiteral("bench %1").arg(where));
    if (!db.isOpen()) {
        Print("  the bench's own connection failed\n");
        return false;
    }
    if (!BenchSave(*book, db, counts.saves) ||
        !BenchImport(*book, importInto, floorInto, counts.imported, folder)) {
        return false;
    }
    QElapsedTimer timer;
    timer.start();
    if (!Fill(db, sqlite, counts.quotations)) {
        return false;
    }
    Print("  " + std::to_string(counts.quotations) +
          " generated quotations put in: " + Number(Milliseconds(timer) / 1000) + " s\n");
    return BenchFinding(*book, where, counts.quotations + counts.saves);
}

}  // namespace

// Exit codes: 0 when every bench that ran succeeded, 1 when one failed, 2 for a bad count.
// Arguments after the third are ignored.
int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    Counts counts;
    int* const wanted[] = {&counts.quotations, &counts.saves, &counts.imported};
    for (int index = 1; index < argc && index <= 3; ++index) {
        const std::string_view text(argv[index]);
        int value = 0;
        const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
        // A count must be parsed whole and be at least 1: "10x", "0" and "-5" all end the run.
        if (error != std::errc() || end != text.data() + text.size() || value < 1) {
            Print("counts are whole numbers from 1: " + std::string(text) + "\n");
            return 2;
        }
        *wanted[index - 1] = value;
    }
    // Holds the three SQLite books and import.jsonl. PostgreSQL's three books are databases in the
    // throwaway server.
    QTemporaryDir folder;
    bool ok = true;
    Print("SQLite:\n");
    // BenchEngine is called before `ok` is tested, so PostgreSQL runs even when SQLite failed.
    ok = BenchEngine(folder.filePath(QStringLiteral("bench.sqlite")),
                     folder.filePath(QStringLiteral("import.sqlite")),
                     folder.filePath(QStringLiteral("floor.sqlite")), counts, folder.path()) &&
         ok;
    Print("PostgreSQL:\n");
    // Started only after SQLite's run. If it cannot start or make its three databases, the result
    // reflects SQLite alone.
    Server server;
    if (!server.running() || !server.psql(QStringLiteral("CREATE DATABASE bench")) ||
        !server.psql(QStringLiteral("CREATE DATABASE imported")) ||
        !server.psql(QStringLiteral("CREATE DATABASE floor"))) {
        Print("  left out: " + server.problem + "\n");
        return ok ? 0 : 1;
    }
    ok = BenchEngine(server.url(QStringLiteral("bench")), server.url(QStringLiteral("imported")),
                     server.url(QStringLiteral("floor")), counts, folder.path()) &&
         ok;
    return ok ? 0 : 1;
}
