// How fast varnock-book verify checks a book, beside its floor, measured in one run.
// Usage: varnock_chain_bench [quotations]   (default 100000)
//
// A book of generated quotations, each with its sheet and a status change, placed in the chain
// as a save places them; then Book::Verify over all of it, against reading the same columns
// once without checking anything. The figure the book promises: 100,000 quotations a second.

#include <QCoreApplication>
#include <QElapsedTimer>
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
#include "output/sheet.h"
#include "output/summary.h"
#include "pricing/controls.h"
#include "quoting/quotation.h"

namespace {

using namespace varnock;

void Print(const std::string& text) {
    std::fputs(text.c_str(), stdout);
}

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
    if (argc > 1) {
        const std::string_view text(argv[1]);
        const auto [end, error] =
            std::from_chars(text.data(), text.data() + text.size(), generated);
        if (error != std::errc() || end != text.data() + text.size() || generated < 1) {
            Print("the count is a whole number from 1: " + std::string(text) + "\n");
            return 2;
        }
    }
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("bench.sqlite"));
    auto where = std::get<book::BookLocation>(book::ReadBookLocation(path));
    where.create = true;
    auto opened = book::Book::Open(where);
    if (const auto* error = std::get_if<book::BookError>(&opened)) {
        Print(error->message.toStdString() + "\n");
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
    auto saved = book.Save(request);
    if (const auto* error = std::get_if<book::BookError>(&saved)) {
        Print(error->message.toStdString() + "\n");
        return 1;
    }
    const book::KeptQuotation first = std::get<book::KeptQuotation>(saved);

    // The generated quotations and a change of each, placed in the chain in one transaction.
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("gen"));
    db.setDatabaseName(path);
    if (!db.open()) {
        return 1;
    }
    {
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
        for (int i = 0; i < generated; ++i) {
            book::KeptQuotation kept = first;
            kept.saveId = QStringLiteral("generated-%1").arg(i);
            kept.number = QStringLiteral("Q2025-%1").arg(i + 1, 6, 10, QLatin1Char('0'));
            kept.savedAt = QDateTime(QDate(2025, 1, 1), QTime(8, 0))
                               .addSecs(qint64(i) * 300)
                               .toUTC()
                               .toString(Qt::ISODateWithMs);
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
        query = QSqlQuery();
        if (!transaction.commit()) {
            return 1;
        }
    }
    const qint64 total = generated + 1;

    QElapsedTimer timer;
    timer.start();
    auto verified = book.Verify();
    const double verifying = double(timer.nsecsElapsed()) / 1e9;
    if (const auto* error = std::get_if<book::BookError>(&verified)) {
        Print(error->message.toStdString() + "\n");
        return 1;
    }
    const book::VerifyReport& report = std::get<book::VerifyReport>(verified);
    if (!report.firstBroken.isEmpty() || report.quotations != total) {
        Print("verify found " + report.firstBroken.toStdString() + ": " +
              report.reason.toStdString() + "\n");
        return 1;
    }
    // The floor: the same columns read once, in the same order, nothing checked.
    timer.restart();
    {
        QSqlQuery all(db);
        all.setForwardOnly(true);
        book::Exec(all, book::SelectStored() + QStringLiteral(" ORDER BY q.chain_seq"));
        const book::StoredReader reader(all.record());
        qint64 bytes = 0;
        while (all.next()) {
            bytes += reader.Read(all).sheet.size();
        }
        QSqlQuery changes(db);
        changes.setForwardOnly(true);
        book::Exec(changes, QStringLiteral("SELECT * FROM status_changes ORDER BY chain_seq"));
        while (changes.next()) {
            bytes += changes.value(0).toLongLong();
        }
        (void)bytes;
    }
    const double reading = double(timer.nsecsElapsed()) / 1e9;
    // What verify spends on the file's own check and on the statuses, besides the chain.
    const auto timed = [&](const QString& sql) {
        QElapsedTimer t;
        t.start();
        QSqlQuery query(db);
        query.setForwardOnly(true);
        book::Exec(query, sql);
        while (query.next()) {
        }
        return double(t.nsecsElapsed()) / 1e6;
    };
    const double quick = timed(QStringLiteral("PRAGMA quick_check"));
    const double statuses = timed(QStringLiteral(
        "SELECT q.number FROM quotations q LEFT JOIN statuses s ON s.quotation = q.id WHERE "
        "COALESCE(s.status, '') <> COALESCE((SELECT c.status FROM status_changes c WHERE "
        "c.quotation = q.id AND c.status <> 'x' ORDER BY c.chain_seq DESC LIMIT 1), '') LIMIT 1"));
    Print(std::to_string(total) + " quotations, " + std::to_string(report.changes) +
          " status changes, each sheet " + std::to_string(request.sheet.size()) + " bytes\n");
    Print("verify:                " + Number(double(total) / verifying) + " quotations/s (" +
          Number(verifying * 1000) + " ms, integrity check included)\n");
    Print("  of which quick_check " + Number(quick) + " ms, statuses against history " +
          Number(statuses) + " ms\n");
    Print("promised floor:        100000 quotations/s\n");
    Print("floor, read the columns once: " + Number(double(total) / reading) + " quotations/s\n");
    Print("ratio, verify / reading: " + std::to_string(verifying / reading) + "\n");
    return 0;
}
