// How fast varnock-book verify checks a book, beside its floor, measured in one run.
// Usage: varnock_chain_bench [quotations] [FILE.sqlite] [postgresql://…]   (default 100000)
//
// A book of generated quotations, each with its sheet and a status change, placed in the chain
// as a save places them; then Book::Verify over all of it, against reading the same rows once
// through the engine's own interface without checking anything. Given a FILE, the generated
// book is kept there, and used again as it is when it exists. Given the address of an empty
// PostgreSQL database, the generated book is copied there (COPY, rows and places as they are)
// and verified there instead. The figure the book promises: 100,000 quotations a second.

#include <libpq-fe.h>
#include <sqlite3.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QVariant>
#include <charconv>
#include <cstdio>
#include <string>
#include <string_view>

#include "book/book.h"
#include "book/bookchain.h"
#include "book/bookdb.h"
#include "book/bookrow.h"
#include "book/bookverifyrows.h"
#include "book/chainbenchengines.h"
#include "output/sheet.h"
#include "output/summary.h"
#include "pricing/controls.h"
#include "quoting/quotation.h"

namespace {

using namespace varnock;

// Writes the text as it is; callers add their own newline.
void Print(const std::string& text) {
    std::fputs(text.c_str(), stdout);
}

// Formats with no decimals, so 1234.6 gives "1235"; "?" if the digits do not fit the buffer.
std::string Number(double value) {
    char buffer[64];
    const auto [end, error] =
        std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 0);
    return error == std::errc() ? std::string(buffer, end) : std::string("?");
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    int generated = 100000;
    QString url, kept;
    for (int i = 2; i < argc; ++i) {
        const QString argument = QString::fromUtf8(argv[i]);
        (argument.startsWith(QStringLiteral("postgresql://")) ? url : kept) = argument;
    }
    if (argc > 1) {
        const std::string_view text(argv[1]);
        const auto [end, error] =
            std::from_chars(text.data(), text.data() + text.size(), generated);
        // The whole argument must be digits forming a count of at least 1; "12x" and "0" are
        // refused with exit code 2.
        if (error != std::errc() || end != text.data() + text.size() || generated < 1) {
            Print("the count is a whole number from 1: " + std::string(text) + "\n");
            return 2;
        }
    }
    // The generated book, kept where asked and then used again as it is.
    QTemporaryDir folder;
    // Without a FILE the book lives in a temporary folder that is removed when `folder` goes out
    // of scope at exit.
    const QString path = kept.isEmpty() ? folder.filePath(QStringLiteral("bench.sqlite")) : kept;
    // Checked before Open, because opening with `create` set makes the file, and afterwards it
    // would always seem to exist.
    const bool reused = QFileInfo::exists(path);
    auto where = std::get<book::BookLocation>(book::ReadBookLocation(path));
    where.create = true;
    auto opened = book::Book::Open(where);
    if (const auto* error = std::get_if<book::BookError>(&opened)) {
        Print(error->message.toStdString() + "\n");
        return 1;
    }
    book::Book& book = *std::get<std::unique_ptr<book::Book>>(opened);
    // Every generated quotation copies this one's content and differs only in its naming fields,
    // salt and digest.
    const quoting::Quotation quotation =
        quoting::QuoteBoard({{ctl::BoardLength, QStringLiteral("100")},
                             {ctl::BoardWidth, QStringLiteral("80")},
                             {ctl::Quantity, QStringLiteral("10")},
                             {ctl::FileName, QStringLiteral("bench.zip")}});
    book::SaveRequest request;
    request.quotation = &quotation;
    request.list = &BuiltInPriceList();
    // Seven customer fields, matching the seven customer columns a quotation row carries.
    request.customer = {QStringLiteral("深圳甲电子有限公司"),
                        QStringLiteral("李四"),
                        QStringLiteral("0755-1234 5678"),
                        QStringLiteral("深圳市南山区科技园"),
                        QStringLiteral("老客户"),
                        QStringLiteral("li@example.cn"),
                        QStringLiteral("91440300MA5F000001")};
    // The sheet as the window writes it.
    request.sheet = EncodeGbk(ComposeSheet(QuoteLines(QuoteSnapshot::Read(quotation.form)),
                                           SheetDateText(QDateTime::currentDateTime())))
                        .bytes;
    request.sheetName = QStringLiteral("PCB.TXT");
    // A second Qt connection named "gen" on the same file, used for the raw inserts and the reads
    // below, beside the book's own connection.
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("gen"));
    db.setDatabaseName(path);
    if (!db.open()) {
        return 1;
    }
    if (reused) {
        QSqlQuery count(db);
        if (!count.exec(QStringLiteral("SELECT count(*) FROM quotations")) || !count.next()) {
            return 1;
        }
        // The book holds the first saved quotation plus the generated ones, so 100001 rows give a
        // count of 100000.
        generated = count.value(0).toInt() - 1;
        Print("reusing " + path.toStdString() + "\n");
    }
    // A reused book's first quotation is looked up by number; a new book gets it by saving the
    // request, which also creates the price list the generated rows refer to.
    auto saved = reused ? book.Find(QStringLiteral("Q%1-000001").arg(QDate::currentDate().year()))
                        : book.Save(request);
    if (const auto* error = std::get_if<book::BookError>(&saved)) {
        Print(error->message.toStdString() + "\n");
        return 1;
    }
    const book::KeptQuotation first = std::get<book::KeptQuotation>(saved);

    // The generated quotations and a change of each, placed in the chain in one transaction.
    if (!reused) {
        QSqlQuery query(db);
        book::Transaction transaction(db, true);
        if (!transaction.open() ||
            !query.exec(QStringLiteral("SELECT price_list FROM quotations WHERE id = 1")) ||
            !query.next()) {
            Print("generating failed\n");
            return 1;
        }
        book::QuotationPlacing placing;
        placing.listId = query.value(0).toLongLong();
        // Each quotation takes its chain place and is inserted before its change takes the next
        // place. Places therefore alternate, quotation then its change, as a save places them.
        for (int i = 0; i < generated; ++i) {
            book::KeptQuotation kept = first;
            kept.saveId = QStringLiteral("generated-%1").arg(i);
            kept.number = QStringLiteral("Q2025-%1").arg(i + 1, 6, 10, QLatin1Char('0'));
            // Save times run 300 seconds apart from 08:00 local time, so i = 2 gives 08:10, stored
            // as UTC.
            kept.savedAt = QDateTime(QDate(2025, 1, 1), QTime(8, 0))
                               .addSecs(qint64(i) * 300)
                               .toUTC()
                               .toString(Qt::ISODateWithMs);
            // A fresh salt for each quotation, and a personal digest computed from it, so the
            // customer digests differ even though the customer is the same.
            kept.personalSalt = book::NewSalt();
            kept.personalDigest = book::PersonalDigest(kept.customer, kept.personalSalt);
            const book::StoredQuotation stored = book::Stored(kept);
            qint64 id = 0;
            const book::StatusChange change{QStringLiteral("已发送"), kept.savedAt,
                                            QStringLiteral("王小明"), QString()};
            book::ChainPlace place;
            if (!book::TakePlace(query, false, book::QuotationDigest(stored), &placing.place) ||
                !book::InsertQuotation(query, kept, stored, placing, &id) ||
                !book::TakePlace(query, false, book::ChangeDigest(kept.saveId, change), &place) ||
                !book::Exec(query,
                            QStringLiteral("INSERT INTO status_changes (quotation, status, "
                                           "changed_at, clerk, reason, chain_seq, link) VALUES "
                                           "(?, ?, ?, ?, ?, ?, ?)"),
                            {id, change.status, change.at, change.clerk, change.reason, place.seq,
                             place.link}) ||
                !book::Exec(
                    query, QStringLiteral("INSERT INTO statuses (quotation, status) VALUES (?, ?)"),
                    {id, change.status})) {
                Print("generating failed: " + query.lastError().text().toStdString() + "\n");
                return 1;
            }
        }
        // The query is replaced before the commit so that it no longer holds its statement open.
        query = QSqlQuery();
        if (!transaction.commit()) {
            return 1;
        }
    }
    // The generated quotations plus the first saved one, which is what verify must count.
    const qint64 total = generated + 1;

    // Where it is verified: the generated file, or its copy in PostgreSQL.
    book::Book* verified = &book;
    std::unique_ptr<book::Book> postgres;
    // A raw libpq connection to the same database, used for the copy and the floor read; PQfinish
    // runs only if a connection was made.
    std::unique_ptr<PGconn, void (*)(PGconn*)> server(nullptr, &PQfinish);
    if (!url.isEmpty()) {
        auto location = book::ReadBookLocation(url);
        if (const auto* problem = std::get_if<QString>(&location)) {
            Print(problem->toStdString() + "\n");
            return 2;
        }
        auto opened = book::Book::Open(std::get<book::BookLocation>(location));
        if (const auto* error = std::get_if<book::BookError>(&opened)) {
            Print(error->message.toStdString() + "\n");
            return 1;
        }
        postgres = std::move(std::get<std::unique_ptr<book::Book>>(opened));
        server.reset(PQconnectdb(url.toUtf8().constData()));
        if (PQstatus(server.get()) != CONNECTION_OK) {
            Print(std::string("connecting failed: ") + PQerrorMessage(server.get()) + "\n");
            return 1;
        }
        // A database that holds the copy already is used again as it is.
        PGresult* held = PQexec(server.get(), "SELECT count(*) FROM quotations");
        // Any nonzero count means a copy is already there. A failed count, as when the table is
        // missing, leads to a copy attempt.
        const bool copied = PQresultStatus(held) == PGRES_TUPLES_OK &&
                            std::string_view(PQgetvalue(held, 0, 0)) != "0";
        PQclear(held);
        QElapsedTimer copying;
        copying.start();
        const std::string problem =
            copied ? std::string() : bench::CopyToPostgres(book::SqliteHandle(db), server.get());
        if (!problem.empty()) {
            Print("copying failed: " + problem + "\n");
            return 1;
        }
        if (!copied) {
            // Number rounds to whole seconds here, so 2.6 s prints as "3".
            Print("copied into PostgreSQL in " + Number(double(copying.elapsed()) / 1000) + " s\n");
        }
        verified = postgres.get();
    }

    QElapsedTimer timer;
    timer.start();
    auto verifiedReport = verified->Verify();
    const double verifying = double(timer.nsecsElapsed()) / 1e9;
    if (const auto* error = std::get_if<book::BookError>(&verifiedReport)) {
        Print(error->message.toStdString() + "\n");
        return 1;
    }
    const book::VerifyReport& report = std::get<book::VerifyReport>(verifiedReport);
    // A run counts only when nothing is broken and every quotation, the first saved one included,
    // was checked.
    if (!report.firstBroken.isEmpty() || report.quotations != total) {
        Print("verify found " + report.firstBroken.toStdString() + ": " +
              report.reason.toStdString() + "\n");
        return 1;
    }
    // The floor: the same rows read once, in the same order, through the engine's own
    // interface, nothing checked.
    timer.restart();
    // The floor read returns the bytes it read, negative on failure.
    const qint64 bytes =
        server ? bench::ReadPostgres(server.get()) : bench::ReadSqlite(book::SqliteHandle(db));
    const double reading = double(timer.nsecsElapsed()) / 1e9;
    if (bytes < 0) {
        Print("reading failed\n");
        return 1;
    }
    Print(std::to_string(total) + " quotations, " + std::to_string(report.changes) +
          " status changes, each sheet " + std::to_string(request.sheet.size()) + " bytes, " +
          (server ? "PostgreSQL" : "SQLite") + "\n");
    if (!server) {
        // What verify spends on the file's own check, beside the chain.
        QElapsedTimer t;
        t.start();
        QSqlQuery query(db);
        query.setForwardOnly(true);
        book::Exec(query, QStringLiteral("PRAGMA quick_check"));
        while (query.next()) {
        }
        Print("quick_check alone:     " + Number(double(t.nsecsElapsed()) / 1e6) + " ms\n");
    }
    // The status-against-history query timed by itself; the server pointer is null when no
    // PostgreSQL address was given.
    Print("statuses against history alone: " +
          Number(bench::TimeStatuses(book::SqliteHandle(db), server.get())) + " ms\n");
    // Rate is quotations over seconds: 100001 quotations verified in 0.8 s prints 125001.
    Print("verify:                " + Number(double(total) / verifying) + " quotations/s (" +
          Number(verifying * 1000) + " ms, integrity check included)\n");
    Print("promised floor:        100000 quotations/s\n");
    // MB is bytes divided by 1,000,000 in whole numbers, so 1,999,999 bytes prints 1.
    Print("floor, read the rows once: " + Number(double(total) / reading) + " quotations/s (" +
          Number(reading * 1000) + " ms, " + std::to_string(bytes / 1000000) + " MB)\n");
    // std::to_string prints six decimals; a value above 1 means verify took longer than the plain
    // read.
    Print("ratio, verify / reading: " + std::to_string(verifying / reading) + "\n");
    return 0;
}
