// How fast the book keeps and finds quotations, each beside its floor, measured in one run.
// Usage: varnock_book_bench [saves] [quotations]   (default 300 and 100000)
//
// Saving: Book::Save (number, price list, the row, each in its own durable transaction)
// against a bare insert of the same row into a table of the same columns, one durable
// transaction each, on the same disk. Finding: a search and the first page of the 报价记录
// window over a book of generated quotations, against reading the whole table once.

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QTemporaryDir>
#include <QVariant>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "book/book.h"
#include "pricing/controls.h"
#include "quoting/quotation.h"

namespace {

using namespace varnock;

double Milliseconds(const QElapsedTimer& timer) {
    return double(timer.nsecsElapsed()) / 1e6;
}

void Print(const std::string& text) {
    std::fputs(text.c_str(), stdout);
}

std::string Number(double value) {
    // Two decimals, without the locale.
    char buffer[64];
    const auto [end, error] =
        std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 2);
    return error == std::errc() ? std::string(buffer, end) : std::string("?");
}

bool Exec(QSqlQuery& query, const QString& text) {
    if (!query.exec(text)) {
        Print("SQL failed: " + query.lastError().text().toStdString() + "\n");
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    // A count from the command line, read without the locale; `fallback` when not given.
    const auto count = [&](int index, int fallback) {
        int value = fallback;
        if (argc > index) {
            const std::string_view text(argv[index]);
            const auto [end, error] =
                std::from_chars(text.data(), text.data() + text.size(), value);
            if (error != std::errc() || end != text.data() + text.size() || value < 1) {
                Print("counts are whole numbers from 1: " + std::string(text) + "\n");
                std::exit(2);
            }
        }
        return value;
    };
    const int saves = count(1, 300);
    const int generated = count(2, 100000);
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("bench.sqlite"));
    auto opened = book::Book::Open(std::get<book::BookLocation>(book::ReadBookLocation(path)));
    if (std::holds_alternative<book::BookError>(opened)) {
        Print(std::get<book::BookError>(opened).message.toStdString() + "\n");
        return 1;
    }
    book::Book& book = *std::get<std::unique_ptr<book::Book>>(opened);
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
            return 1;
        }
    }
    const double saving = Milliseconds(timer);

    // The floor: the same row into a plain table, one durable transaction each.
    QSqlDatabase bare =
        QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("bare"));
    bare.setDatabaseName(folder.filePath(QStringLiteral("bare.sqlite")));
    if (!bare.open()) {
        return 1;
    }
    QSqlDatabase kept =
        QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("kept"));
    kept.setDatabaseName(path);
    kept.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=10000"));
    if (!kept.open()) {
        return 1;
    }
    {
        QSqlQuery query(bare);
        if (!Exec(query, QStringLiteral("PRAGMA journal_mode = WAL")) ||
            !Exec(query, QStringLiteral("PRAGMA synchronous = FULL"))) {
            return 1;
        }
        QSqlQuery source(kept);
        if (!Exec(source,
                  QStringLiteral("SELECT sql FROM sqlite_master WHERE name = 'quotations'")) ||
            !source.next()) {
            return 1;
        }
        QString create = source.value(0).toString();
        // The same columns, without the keys and rules the book adds.
        create.replace(QStringLiteral("REFERENCES price_lists (id)"), QString());
        create.replace(QStringLiteral("UNIQUE,"), QStringLiteral(","));
        create.replace(QStringLiteral(", UNIQUE (number, revision)"), QString());
        if (!Exec(query, create) ||
            !Exec(source, QStringLiteral("SELECT * FROM quotations LIMIT 1")) || !source.next()) {
            return 1;
        }
        const QSqlRecord row = source.record();
        QStringList marks;
        for (int c = 1; c < row.count(); ++c) {
            marks << QStringLiteral("?");
        }
        QStringList names;
        for (int c = 1; c < row.count(); ++c) {
            names << row.fieldName(c);
        }
        timer.restart();
        for (int i = 0; i < saves; ++i) {
            QSqlQuery insert(bare);
            Exec(insert, QStringLiteral("BEGIN IMMEDIATE"));
            insert.prepare(QStringLiteral("INSERT INTO quotations (%1) VALUES (%2)")
                               .arg(names.join(u','), marks.join(u',')));
            for (int c = 1; c < row.count(); ++c) {
                insert.addBindValue(c == 1 ? QVariant(QStringLiteral("bare-%1").arg(i))
                                           : row.value(c));
            }
            if (!insert.exec()) {
                Print("bare insert failed\n");
                return 1;
            }
            Exec(insert, QStringLiteral("COMMIT"));
        }
    }
    const double floor = Milliseconds(timer);
    Print("save a quotation:      " + Number(saving / saves) + " ms each (" +
          std::to_string(saves) + " saves)\n");
    Print("floor, bare insert:    " + Number(floor / saves) + " ms each\n");
    Print("ratio:                 " + Number(saving / floor) + "\n");

    // A book of many quotations, made by copying the saved rows with other numbers,
    // customers and file names, in one transaction.
    {
        QSqlQuery query(kept);
        Exec(query, QStringLiteral("BEGIN IMMEDIATE"));
        Exec(query, QStringLiteral("DROP TRIGGER quotations_kept"));
        const char* customers[] = {"深圳甲电子", "东莞乙科技", "ABC Electronics", "苏州丁自动化",
                                   "杭州戊智能", "上海己通讯", "厦门庚光电",      "广州丙电器"};
        QSqlQuery insert(kept);
        insert.prepare(QStringLiteral(
            "INSERT INTO quotations (save_id, number, revision, saved_at, clerk, customer, "
            "contact, phone, address, note, valid_days, price_list, state, finished, fields, "
            "messages, lines, file_name, layers, board_size, quantity, order_type, total, sheet, "
            "sheet_name, repeat_of) SELECT ?, ?, 1, ?, clerk, ?, contact, phone, address, ?, "
            "valid_days, price_list, state, finished, fields, messages, lines, ?, layers, "
            "board_size, quantity, order_type, total, sheet, sheet_name, repeat_of FROM "
            "quotations WHERE id = 1"));
        for (int i = 0; i < generated; ++i) {
            insert.addBindValue(QStringLiteral("generated-%1").arg(i));
            insert.addBindValue(QStringLiteral("Q2025-%1").arg(i + 1, 6, 10, QLatin1Char('0')));
            insert.addBindValue(QDateTime(QDate(2025, 1, 1), QTime(8, 0))
                                    .addSecs(i * 300)
                                    .toUTC()
                                    .toString(Qt::ISODateWithMs));
            insert.addBindValue(QString::fromUtf8(customers[i % 8]));
            insert.addBindValue(QStringLiteral("备注 %1").arg(i % 97));
            insert.addBindValue(QStringLiteral("board-%1.zip").arg(i));
            if (!insert.exec()) {
                Print("generating failed: " + insert.lastError().text().toStdString() + "\n");
                return 1;
            }
        }
        // Their search texts, as the book writes them (lower case; these are ASCII or CJK).
        Exec(query,
             QStringLiteral(
                 "INSERT INTO quotation_search (quotation, text) SELECT id, lower(number "
                 "|| char(10) || customer || char(10) || file_name || char(10) || note) "
                 "FROM quotations WHERE id NOT IN (SELECT quotation FROM quotation_search)"));
        Exec(query, QStringLiteral("COMMIT"));
    }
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
    book::ListQuery firstPage;
    firstPage.limit = 501;
    const double page = time(firstPage, &rows);
    Print("\n" + std::to_string(generated + saves) + " quotations\n");
    Print("first page (500):      " + Number(page) + " ms\n");
    book::ListQuery search = firstPage;
    search.search = QStringLiteral("board-4242");
    const double found = time(search, &rows);
    Print("search \"board-4242\":   " + Number(found) + " ms, " + std::to_string(rows) +
          " found\n");
    search.search = QStringLiteral("abc");
    const double customer = time(search, &rows);
    Print("search \"abc\":          " + Number(customer) + " ms, first page of " +
          std::to_string(rows) + "\n");
    search.search = QStringLiteral("no such text");
    const double nothing = time(search, &rows);
    Print("search finding none:   " + Number(nothing) + " ms\n");
    timer.restart();
    {
        QSqlQuery all(kept);
        all.setForwardOnly(true);
        Exec(all,
             QStringLiteral("SELECT number, customer, file_name, note, fields FROM quotations"));
        qint64 count = 0;
        while (all.next()) {
            count += all.value(0).toString().size() > 0;
        }
        (void)count;
    }
    const double whole = Milliseconds(timer);
    Print("floor, read whole table: " + Number(whole) + " ms\n");
    Print("ratio, search finding none / whole table: " + Number(nothing / whole) + "\n");
    // What a seat pays once, before its first write: the whole file's structure checked.
    timer.restart();
    {
        QSqlQuery check(kept);
        Exec(check, QStringLiteral("PRAGMA quick_check"));
        while (check.next()) {
        }
    }
    const double checked = Milliseconds(timer);
    Print("check before the first write (quick_check): " + Number(checked) + " ms\n");
    Print("ratio, check / whole table: " + Number(checked / whole) + "\n");
    return 0;
}
