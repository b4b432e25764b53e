// The quotation book on both engines: what a kept quotation keeps, numbers and revisions,
// statuses and validity, search, repeat orders, the database's own refusals, and moving a book
// from one engine to the other.

#include <QBuffer>
#include <QCryptographicHash>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QUuid>
#include <functional>
#include <set>

#include "book/bookexchange.h"
#include "book/bookschema.h"
#include "book/repeatorder.h"
#include "booksupport.h"
#include "output/summary.h"
#include "pricing/boxes.h"
#include "pricing/controls.h"
#include "pricing/pricelistfile.h"
#include "pricing/texts.h"

namespace varnock {
namespace {

using book::Book;
using book::BookError;
using book::KeptQuotation;
using namespace varnock::testing;

// Quotes a 100 × 80 board from five inputs. The quantity defaults to 10 and the order type to the
// sample text, so a test changes only the file name, quantity or order type it needs.
quoting::Quotation Board(const QString& fileName, const QString& quantity = u"10"_qs,
                         const QString& orderType = text::kSample.toString()) {
    return quoting::QuoteBoard({{ctl::BoardLength, u"100"_qs},
                                {ctl::BoardWidth, u"80"_qs},
                                {ctl::Quantity, quantity},
                                {ctl::FileName, fileName},
                                {ctl::OrderType, orderType}});
}

// Parses ISO text with milliseconds, the form the key's createdAt is checked in; text in any other
// form gives a null QDateTime.
QDateTime FromIso(const QString& text) {
    return QDateTime::fromString(text, Qt::ISODateWithMs);
}

// ISO text with no offset gives a local-time QDateTime, so the year of a number and the days of a
// date filter follow local time.
QDateTime Local(const char* text) {
    return QDateTime::fromString(QString::fromLatin1(text), Qt::ISODate);
}

// Unwraps a BookResult. On a BookError it records a non-fatal failure with the book's message and
// returns a default T, so the test carries on with an empty value instead of std::get throwing
// bad_variant_access.
template <class T>
T Must(book::BookResult<T> result) {
    if (auto* error = std::get_if<BookError>(&result)) {
        ADD_FAILURE() << error->message.toStdString();
        return T{};
    }
    return std::move(std::get<T>(result));
}

// Every test here runs once per engine, SQLite and PostgreSQL, from the instantiation at the end.
// `place` is built from GetParam() before SetUp opens the book in it.
class BookTest : public ::testing::TestWithParam<Engine> {
protected:
    void SetUp() override {
        // A non-empty problem means the engine's place cannot be used, and the test stops with
        // that text as its message.
        ASSERT_EQ(place.problem(), QString());
        book = place.open();
        ASSERT_TRUE(book);
    }

    // Saves with a fixed clerk at the given time. The request holds only pointers to the quotation
    // and the price list, which must outlive the call; both are arguments here, and the list
    // defaults to the built-in one.
    KeptQuotation Save(const quoting::Quotation& quotation, const QDateTime& now,
                       book::Customer customer = {}, const PriceList& list = BuiltInPriceList()) {
        book::SaveRequest request;
        request.quotation = &quotation;
        request.list = &list;
        request.customer = std::move(customer);
        request.now = now;
        request.clerk = u"王小明"_qs;
        return Must(book->Save(request));
    }

    // A second connection of its own, as another program would make.
    QSqlDatabase RawConnection() {
        // A fresh UUID as the connection name lets several raw connections stay open alongside the
        // book's own, each under a name no other connection uses.
        const QString name = QUuid::createUuid().toString();
        // For SQLite the place's location is the database file itself.
        if (GetParam() == Engine::SQLite) {
            QSqlDatabase db = QSqlDatabase::addDatabase(u"QSQLITE"_qs, name);
            db.setDatabaseName(place.location());
            EXPECT_TRUE(db.open());
            return db;
        }
        // For PostgreSQL the location is read as a BookLocation; std::get throws if reading it
        // gave an error instead.
        const auto location =
            std::get<book::BookLocation>(book::ReadBookLocation(place.location()));
        QSqlDatabase db = QSqlDatabase::addDatabase(u"QPSQL"_qs, name);
        db.setHostName(location.host);
        db.setDatabaseName(location.database);
        db.setUserName(location.user);
        EXPECT_TRUE(db.open()) << db.lastError().text().toStdString();
        return db;
    }

    // Makes the book one that an earlier program, writing schema `version`, made and kept
    // the same quotations in: the tables that schema has, holding the columns it has.
    void MakeBookOfSchema(int version) {
        // The book's own connection is closed first, so the tables can be dropped and rebuilt
        // without it.
        book.reset();
        QSqlDatabase db = RawConnection();
        QSqlQuery query(db);
        // Only these six tables have their rows carried into the older book; any other table is
        // dropped and its rows are gone.
        const QStringList tables{u"book_info"_qs,  u"number_counters"_qs, u"price_lists"_qs,
                                 u"quotations"_qs, u"status_changes"_qs,  u"statuses"_qs};
        // Each QSqlRecord keeps the column names with the values, so a row can later be written
        // back into only the columns the older table still has.
        QHash<QString, std::vector<QSqlRecord>> rows;
        for (const QString& table : tables) {
            ASSERT_TRUE(query.exec(u"SELECT * FROM "_qs + table)) << table.toStdString();
            while (query.next()) {
                rows[table].push_back(query.record());
            }
        }
        if (GetParam() == Engine::SQLite) {
            // Foreign keys are turned off so the tables can be dropped in whatever order
            // db.tables() lists them.
            ASSERT_TRUE(query.exec(u"PRAGMA foreign_keys = OFF"_qs));
            // The search's full-text index first: its own tables go with it.
            ASSERT_TRUE(query.exec(u"DROP TABLE IF EXISTS quotation_trigrams"_qs));
            // The table list is taken after the full-text index is dropped, so the tables that
            // went with it are no longer in it.
            for (const QString& table : db.tables()) {
                ASSERT_TRUE(query.exec(u"DROP TABLE IF EXISTS "_qs + table)) << table.toStdString();
            }
        } else {
            // Dropping and re-creating the public schema removes every table, sequence and trigger
            // the book had, in one step.
            ASSERT_TRUE(query.exec(u"DROP SCHEMA public CASCADE"_qs) &&
                        query.exec(u"CREATE SCHEMA public"_qs))
                << query.lastError().text().toStdString();
        }
        const auto engine = GetParam() == Engine::SQLite ? book::BookLocation::Engine::SQLite
                                                         : book::BookLocation::Engine::PostgreSQL;
        // Running steps 1 to `version` in order builds the tables exactly as a program of that
        // schema made them.
        for (int step = 1; step <= version; ++step) {
            for (const QString& statement : book::SchemaSteps(engine, step)) {
                ASSERT_TRUE(query.exec(statement)) << statement.toStdString();
            }
        }
        // The steps' own book_info rows are cleared, so only the copied rows remain; the schema
        // row is set to `version` at the end.
        ASSERT_TRUE(query.exec(u"DELETE FROM book_info"_qs));
        for (const QString& table : tables) {
            const QSqlRecord columns = db.record(table);
            for (const QSqlRecord& row : rows.value(table)) {
                QStringList names, marks;
                QVariantList values;
                for (int i = 0; i < row.count(); ++i) {
                    // A value is copied only if the older table has its column. Every field of a
                    // book_info row whose key starts with "chain" is skipped, so the older book
                    // has no chain entries at all.
                    if (columns.contains(row.fieldName(i)) &&
                        !(table == u"book_info" &&
                          row.value(u"key"_qs).toString().startsWith(u"chain"))) {
                        names << row.fieldName(i);
                        marks << u"?"_qs;
                        values << row.value(i);
                    }
                }
                // Such a chain row, left with no column to write, is not inserted.
                if (names.isEmpty()) {
                    continue;
                }
                // PostgreSQL gives its own row keys: they are given here as the rows had them.
                ASSERT_TRUE(query.prepare(u"INSERT INTO %1 (%2) %3 VALUES (%4)"_qs.arg(
                    table, names.join(u", "_qs),
                    GetParam() == Engine::PostgreSQL && columns.contains(u"id"_qs)
                        ? u"OVERRIDING SYSTEM VALUE"_qs
                        : QString(),
                    marks.join(u", "_qs))));
                for (const QVariant& value : values) {
                    query.addBindValue(value);
                }
                ASSERT_TRUE(query.exec()) << query.lastError().text().toStdString();
            }
        }
        if (GetParam() == Engine::PostgreSQL) {
            // After rows are inserted with explicit ids, each sequence is moved to the highest id,
            // so the next insert from the book does not take an id already used.
            for (const QString& table :
                 {u"price_lists"_qs, u"quotations"_qs, u"status_changes"_qs}) {
                ASSERT_TRUE(
                    query.exec(u"SELECT setval(pg_get_serial_sequence('%1', 'id'), "
                               "(SELECT max(id) FROM %1))"_qs.arg(table)))
                    << query.lastError().text().toStdString();
            }
        }
        // The schema version is written as text, e.g. '3'; this is the value the book reads on
        // opening to decide what to upgrade.
        ASSERT_TRUE(
            query.exec(u"UPDATE book_info SET value = '%1' WHERE key = 'schema'"_qs.arg(version)));
        // The query is released before close, since Qt warns about closing a connection that a
        // live query still uses.
        query = QSqlQuery();
        db.close();
    }

    BookPlace place{GetParam()};
    // Reset by MakeBookOfSchema and ABookOfALaterSchema…, then reopened through place.open() where
    // a test needs the book again.
    std::unique_ptr<Book> book;
};

TEST_P(BookTest, KeepsEverythingOfAQuotationAndNumbersThemByYear) {
    // A space and double quotes in the file name must come back exactly as given.
    const quoting::Quotation quotation = Board(u"主板 \"A\".zip"_qs);
    ASSERT_TRUE(quotation.finished);
    book::SaveRequest request;
    request.quotation = &quotation;
    request.list = &BuiltInPriceList();
    // A newline, a percent sign and full-width punctuation in the customer's fields must all come
    // back unchanged, as the comparison with request.customer checks.
    request.customer = {u"深圳甲电子有限公司"_qs, u"李四"_qs,
                        u"0755-1234 5678"_qs,     u"深圳市南山区\n科技园 1 号"_qs,
                        u"加急，100% 测试"_qs,    u"li.si@example.cn"_qs,
                        u"91440300MA5F000001"_qs};
    // Sheet bytes as GBK writes them, a NUL and a high byte among them.
    request.sheet = QByteArray("\r\n\xC8\xE7\0\xFF end", 10);
    request.sheetName = u"报价单.txt"_qs;
    request.clerk = u"王小明"_qs;
    request.now = Local("2026-03-05T10:00:00");
    const KeptQuotation saved = Must(book->Save(request));
    // The first number of a year: Q, the save's year, a dash and a counter padded to six digits.
    EXPECT_EQ(saved.number, u"Q2026-000001"_qs);

    const KeptQuotation found = Must(book->Find(u"Q2026-000001"_qs));
    EXPECT_EQ(found.revision, 1);
    // savedAt is kept in UTC as ISO text with milliseconds, so the local 10:00 becomes whatever
    // UTC time that is on this machine.
    EXPECT_EQ(found.savedAt, Local("2026-03-05T10:00:00").toUTC().toString(Qt::ISODateWithMs));
    EXPECT_EQ(found.clerk, u"王小明"_qs);
    EXPECT_EQ(found.customer, request.customer);
    EXPECT_EQ(found.sheet, request.sheet);
    EXPECT_EQ(found.sheetName, u"报价单.txt"_qs);
    EXPECT_EQ(found.lines, QuoteLines(QuoteSnapshot::Read(quotation.form)));
    EXPECT_EQ(found.lines.size(), 9);
    EXPECT_EQ(found.messages, quotation.messages);
    EXPECT_EQ(found.state, quotation.state);
    EXPECT_EQ(found.priceListName, BuiltInPriceList().name);
    EXPECT_EQ(found.status(), book::kDraft);
    // Every reported box, inputs and figures alike.
    int reported = 0;
    // Only boxes with a key are kept. Counting them and comparing with fields.size() shows that
    // every keyed box is kept and nothing else is.
    for (const Box& box : Boxes()) {
        if (!box.key.isEmpty()) {
            ++reported;
            EXPECT_EQ(found.field(box.key), quotation.form.text(box.control))
                << box.key.toString().toStdString();
        }
    }
    EXPECT_EQ(found.fields.size(), reported);
    EXPECT_EQ(book::InputTexts(found).size(), 19);

    // Each year has its own counter, taken from the save time: a 2026 save after a 2027 one goes
    // on with 2026's count (000003), not 2027's.
    EXPECT_EQ(Save(quotation, Local("2026-12-31T23:59:59")).number, u"Q2026-000002"_qs);
    EXPECT_EQ(Save(quotation, Local("2027-01-01T00:00:01")).number, u"Q2027-000001"_qs);
    EXPECT_EQ(Save(quotation, Local("2026-06-01T12:00:00")).number, u"Q2026-000003"_qs);
}

TEST_P(BookTest, ARevisionIsANewRowUnderTheSameNumberAndTheFirstStaysAsItWas) {
    const KeptQuotation first = Save(Board(u"a.zip"_qs, u"10"_qs), Local("2026-05-01T09:00:00"));
    const quoting::Quotation bigger = Board(u"a.zip"_qs, u"500"_qs);
    book::SaveRequest request;
    request.quotation = &bigger;
    request.list = &BuiltInPriceList();
    // With reviseNumber set, Save adds the next revision under that number instead of taking a new
    // one.
    request.reviseNumber = first.number;
    const KeptQuotation second = Must(book->Save(request));
    EXPECT_EQ(second.number, first.number);
    EXPECT_EQ(second.revision, 2);
    // The full number adds "-r" and the revision, e.g. Q2026-000001-r2.
    EXPECT_EQ(second.fullNumber(), first.number + u"-r2"_qs);

    // A bare number opens the newest revision; a number with -rN opens that exact one.
    EXPECT_EQ(Must(book->Find(first.number)).revision, 2);
    const KeptQuotation again = Must(book->Find(first.number + u"-r1"_qs));
    EXPECT_EQ(again.field(u"quantity"), u"10"_qs);
    EXPECT_EQ(again.field(u"total"), first.field(u"total"));
    EXPECT_EQ(Must(book->Find(first.number + u"-r2"_qs)).field(u"quantity"), u"500"_qs);

    // Revising a number that is not in the book is refused, and the refusal names the number.
    request.reviseNumber = u"Q2026-000999"_qs;
    const auto missing = book->Save(request);
    ASSERT_TRUE(std::holds_alternative<BookError>(missing));
    EXPECT_TRUE(std::get<BookError>(missing).message.contains(u"Q2026-000999"));
    // Text that is not in the form of a number is refused as such rather than searched for.
    const auto unreadable = book->Find(u"2026-1"_qs);
    ASSERT_TRUE(std::holds_alternative<BookError>(unreadable));
    EXPECT_TRUE(std::get<BookError>(unreadable).message.contains(u"不是报价编号"));
}

TEST_P(BookTest, TheDatabaseItselfRefusesToChangeOrDeleteAKeptQuotation) {
    const KeptQuotation kept = Save(Board(u"a.zip"_qs), Local("2026-05-01T09:00:00"));
    // The sent mark gives status_changes a row, so the update and delete on that table have
    // something to refuse.
    ASSERT_TRUE(
        std::holds_alternative<KeptQuotation>(book->Mark(kept.number, book::kSent.toString())));
    {
        QSqlDatabase db = RawConnection();
        QSqlQuery query(db);
        // Each statement goes through a raw connection, past the Book class; it must fail, and the
        // database's own error text must contain "never".
        for (const char* statement :
             {"UPDATE quotations SET total = '1'", "UPDATE quotations SET customer = 'x'",
              "DELETE FROM quotations", "UPDATE status_changes SET status = 'x'",
              "DELETE FROM status_changes"}) {
            EXPECT_FALSE(query.exec(QString::fromLatin1(statement))) << statement;
            EXPECT_TRUE(query.lastError().text().contains(u"never")) << statement;
        }
        db.close();
    }
    // After the refused statements the total is unchanged and the one sent mark is still the only
    // status.
    const KeptQuotation after = Must(book->Find(kept.number));
    EXPECT_EQ(after.field(u"total"), kept.field(u"total"));
    EXPECT_EQ(after.statuses.size(), 1);
}

TEST_P(BookTest, StatusesAreKeptWithTimeAndClerkAndExpiryNeverHidesWonOrLost) {
    const QDateTime saved = Local("2026-05-01T09:00:00");
    // `marks` are applied in order, the status is shown `daysLater` days after the save, and
    // `shown` is what must be shown then.
    struct Case {
        std::vector<QStringView> marks;
        int daysLater;
        QStringView shown;
    };
    // A quotation stands for 30 days after the day it was saved; after that, drafts and sent ones
    // show as expired, while won and lost stand however old. Only the last mark counts, so won
    // followed by sent at 31 days is expired.
    const Case cases[] = {
        {{}, 0, book::kDraft},
        {{}, 30, book::kDraft},  // the last valid day: the 30th after the day it was saved
        {{}, 31, book::kExpired},
        {{book::kSent}, 31, book::kExpired},
        {{book::kSent, book::kWon}, 40, book::kWon},
        {{book::kLost}, 400, book::kLost},
        {{book::kWon, book::kSent}, 31, book::kExpired},
    };
    for (const Case& c : cases) {
        // Each case has a fresh quotation saved at the same moment, so only the marks and the days
        // differ.
        KeptQuotation kept = Save(Board(u"a.zip"_qs), saved);
        for (QStringView status : c.marks) {
            kept = Must(book->Mark(kept.number, status.toString(), u"赵六"_qs));
        }
        const KeptQuotation found = Must(book->Find(kept.number));
        ASSERT_EQ(found.statuses.size(), qsizetype(c.marks.size()));
        for (size_t i = 0; i < c.marks.size(); ++i) {
            EXPECT_EQ(found.statuses[qsizetype(i)].status, c.marks[i]);
            EXPECT_EQ(found.statuses[qsizetype(i)].clerk, u"赵六"_qs);
        }
        // The day of display is the save time plus the case's days, e.g. 1 May + 31 days = 1 June.
        const QDateTime when = saved.addDays(c.daysLater);
        EXPECT_EQ(found.shownStatus(when), c.shown)
            << found.number.toStdString() << " after " << c.daysLater << " days";
        // The list filters by the status as shown.
        book::ListQuery query;
        query.status = c.shown.toString();
        bool listed = false;
        // List is given the same moment, so it filters by the status as shown then and not by the
        // last mark.
        for (const KeptQuotation& row : Must(book->List(query, when))) {
            listed |= row.number == found.number;
        }
        EXPECT_TRUE(listed) << found.number.toStdString();
    }
    // 1 May plus 30 days: 31 May is the last valid day.
    EXPECT_EQ(Save(Board(u"a.zip"_qs), saved).lastValidDay(), QDate(2026, 5, 31));
}

TEST_P(BookTest, SearchFindsNumberCustomerFileNameAndNoteAndFiltersByDate) {
    // a's customer contains "ABC" and c's contains "abc", while b's and c's file names both
    // contain "led", which makes each search below match more than one quotation.
    const KeptQuotation a = Save(Board(u"motor-ctrl.zip"_qs), Local("2026-04-01T10:00:00"),
                                 {u"ABC Electronics"_qs, {}, {}, {}, {}, {}, {}});
    const KeptQuotation b = Save(Board(u"LED_panel.zip"_qs), Local("2026-04-02T10:00:00"),
                                 {u"深圳乙科技"_qs, {}, {}, {}, u"100% 返单"_qs, {}, {}});
    const KeptQuotation c = Save(Board(u"ledpanel.zip"_qs), Local("2026-04-03T23:30:00"),
                                 {u"abcd 贸易"_qs, {}, {}, {}, {}, {}, {}});
    const auto numbers = [&](book::ListQuery query) {
        std::set<QString> found;
        for (const KeptQuotation& row : Must(book->List(query))) {
            found.insert(row.number);
        }
        return found;
    };
    const auto search = [&](const QString& text) {
        book::ListQuery query;
        query.search = text;
        return numbers(query);
    };
    using Set = std::set<QString>;
    EXPECT_EQ(search(u"abc"_qs), (Set{a.number, c.number}));  // either case
    EXPECT_EQ(search(u"LED"_qs), (Set{b.number, c.number}));
    // With "_" as any one character, "led_" would also match "ledpanel", c's file name.
    EXPECT_EQ(search(u"led_"_qs), (Set{b.number}));  // "_" is itself, not any character
    EXPECT_EQ(search(u"100%"_qs), (Set{b.number}));  // "%" likewise
    EXPECT_EQ(search(u"乙科"_qs), (Set{b.number}));
    // The last three digits of b's number (its counter, 002 in a fresh book) match only b, since a
    // and c are 001 and 003.
    EXPECT_EQ(search(b.number.right(3)), (Set{b.number}));
    EXPECT_EQ(search(u"nothing"_qs), Set{});

    // Days are local; c was saved at 23:30 local on 3 April, and `to` takes in that whole day.
    book::ListQuery days;
    days.from = QDate(2026, 4, 2);
    days.to = QDate(2026, 4, 3);  // the whole last day, local time
    EXPECT_EQ(numbers(days), (Set{b.number, c.number}));
    days.from = QDate(2026, 4, 1);
    days.to = QDate(2026, 4, 1);
    EXPECT_EQ(numbers(days), (Set{a.number}));

    // Newest first, a page at a time.
    book::ListQuery page;
    // With limit 2, newest first, page one holds c then b; offset 2 leaves only a.
    page.limit = 2;
    const auto first = Must(book->List(page));
    ASSERT_EQ(first.size(), 2u);
    EXPECT_EQ(first[0].number, c.number);
    EXPECT_EQ(first[1].number, b.number);
    page.offset = 2;
    const auto second = Must(book->List(page));
    ASSERT_EQ(second.size(), 1u);
    EXPECT_EQ(second[0].number, a.number);
}

TEST_P(BookTest, ARepeatOrderNamesTheWonQuotationWithTheSameFileName) {
    // A lost quotation with the same file name is not one a repeat order names, so RepeatOf finds
    // nothing yet.
    const KeptQuotation lost = Save(Board(u"x.zip"_qs), Local("2026-04-01T10:00:00"));
    Must(book->Mark(lost.number, book::kLost.toString()));
    const quoting::Quotation again = Board(u"x.zip"_qs, u"200"_qs, text::kFollowUp.toString());
    // BoardFields takes from the form the fields a repeat order is matched by.
    EXPECT_EQ(Must(book->RepeatOf(book::BoardFields(again.form))).number, QString());
    const KeptQuotation won = Save(Board(u"x.zip"_qs), Local("2026-04-02T10:00:00"));
    Must(book->Mark(won.number, book::kWon.toString()));
    // A newer quotation of the same board that was not won does not take the won one's place.
    Save(Board(u"x.zip"_qs), Local("2026-04-03T10:00:00"));  // newer, but not won
    EXPECT_EQ(Must(book->RepeatOf(book::BoardFields(again.form))).number, won.number);

    // A follow-up order saved with no asRepeat given names the won quotation on its own, and Find
    // reads back the same link.
    const KeptQuotation repeat = Save(Board(u"x.zip"_qs, u"200"_qs, text::kFollowUp.toString()),
                                      Local("2026-05-01T10:00:00"));
    EXPECT_EQ(repeat.repeatOf, won.number);
    EXPECT_EQ(Must(book->Find(repeat.number)).repeatOf, won.number);
    // Another file name matches no won quotation.
    const KeptQuotation other = Save(Board(u"y.zip"_qs, u"200"_qs, text::kFollowUp.toString()),
                                     Local("2026-05-01T10:00:00"));
    EXPECT_EQ(other.repeatOf, QString());
    // Under the same file name, another board is not the one won (as the window matches it).
    EXPECT_EQ(Save(quoting::QuoteBoard({{ctl::BoardLength, u"50"_qs},
                                        {ctl::BoardWidth, u"50"_qs},
                                        {ctl::Quantity, u"200"_qs},
                                        {ctl::FileName, u"x.zip"_qs},
                                        {ctl::OrderType, text::kFollowUp.toString()}}),
                   Local("2026-05-01T11:00:00"))
                  .repeatOf,
              QString());
    // A sample is no repeat order, whatever its file name.
    EXPECT_EQ(Save(Board(u"x.zip"_qs), Local("2026-05-02T10:00:00")).repeatOf, QString());

    // The same file name, another board: RepeatOf matches as a save does, by the whole board,
    // and names the won quotation that differs.
    const quoting::Quotation smaller =
        quoting::QuoteBoard({{ctl::BoardLength, u"50"_qs},
                             {ctl::BoardWidth, u"50"_qs},
                             {ctl::Quantity, u"200"_qs},
                             {ctl::FileName, u"x.zip"_qs},
                             {ctl::OrderType, text::kFollowUp.toString()}});
    // Where only another board of the same file name was won, `differing` lists it as its number
    // followed by the field that differs, its value there and this board's value.
    const book::RepeatMatch differing = Must(book->RepeatOf(book::BoardFields(smaller.form)));
    EXPECT_EQ(differing.number, QString());
    EXPECT_EQ(differing.differing, QStringList{Concat(won.number, u"：板面长/mm 100，此板 50")});
    // Kept as a plain quotation when asked to be, though a won one of the same board exists.
    book::SaveRequest plain;
    plain.quotation = &again;
    plain.list = &BuiltInPriceList();
    plain.now = Local("2026-05-03T10:00:00");
    // asRepeat = false keeps the follow-up order as a plain quotation, even though the board
    // matches the won one.
    plain.asRepeat = false;
    const KeptQuotation kept = Must(book->Save(plain));
    EXPECT_EQ(kept.repeatOf, QString());
    EXPECT_EQ(Must(book->Find(kept.number)).repeatOf, QString());
    // The order type itself is still kept as a follow-up; only the link to the won quotation is
    // left out.
    EXPECT_EQ(Must(book->Find(kept.number)).field(u"orderType"), text::kFollowUp.toString());
}

// A customer's field is kept up to its longest; a longer one is refused, said in Chinese, and
// nothing is kept.
TEST_P(BookTest, ACustomersFieldLongerThanKeptIsRefused) {
    const quoting::Quotation board = Board(u"c.zip"_qs);
    struct Case {
        // A pointer to one QString member of Customer, so the cases can pick which field is made
        // long.
        QString book::Customer::*member;
        qsizetype length;
        QString refusal;  // empty: kept
    };
    // Company and address allow 200 characters and the note 2000. The refusal gives the actual
    // length and the limit, e.g. 1503 against 200; lengths at the limit are kept.
    const Case cases[] = {
        {&book::Customer::company, 200, {}},
        {&book::Customer::company, 201, u"客户的名称有 201 个字，最多 200 个字"_qs},
        {&book::Customer::company, 1503, u"客户的名称有 1503 个字，最多 200 个字"_qs},
        {&book::Customer::address, 201, u"客户的地址有 201 个字，最多 200 个字"_qs},
        {&book::Customer::note, 2000, {}},
        {&book::Customer::note, 2001, u"客户的备注有 2001 个字，最多 2000 个字"_qs},
    };
    // Counts the saves that went through, so the list at the end can show that no refused save
    // left a row.
    qint64 kept = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.length);
        book::Customer customer;
        customer.company = u"华南电子"_qs;
        // A string of `length` copies of one character, put into the case's field.
        customer.*c.member = QString(c.length, u'长');
        book::SaveRequest request;
        request.quotation = &board;
        request.list = &BuiltInPriceList();
        request.customer = customer;
        auto saved = book->Save(request);
        if (c.refusal.isEmpty()) {
            ASSERT_TRUE(std::holds_alternative<KeptQuotation>(saved));
            EXPECT_EQ(std::get<KeptQuotation>(saved).customer.*c.member, customer.*c.member);
            ++kept;
            continue;
        }
        ASSERT_TRUE(std::holds_alternative<BookError>(saved));
        // Only the end of the refusal is fixed: the "quotation not saved" clause followed by the
        // case's own reason.
        EXPECT_TRUE(
            std::get<BookError>(saved).message.endsWith(Concat(u"没有保存报价：", c.refusal)))
            << std::get<BookError>(saved).message.toStdString();
    }
    EXPECT_EQ(qint64(Must(book->List(book::ListQuery())).size()), kept);
}

// A won first revision with a later one is named with its revision: its bare number would be
// the newest revision's, which was not won.
TEST_P(BookTest, ARepeatOrderNamesTheExactWonRevision) {
    const KeptQuotation first = Save(Board(u"z.zip"_qs), Local("2026-04-01T10:00:00"));
    // exactNumber names the first revision itself, so the won mark stays with revision 1 even
    // after a revision 2 is added.
    Must(book->Mark(first.exactNumber(), book::kWon.toString()));
    const quoting::Quotation repeatBoard =
        Board(u"z.zip"_qs, u"200"_qs, text::kFollowUp.toString());
    // Alone, the bare number.
    EXPECT_EQ(Must(book->RepeatOf(book::BoardFields(repeatBoard.form))).number, first.number);
    const quoting::Quotation again = Board(u"z.zip"_qs, u"50"_qs);
    book::SaveRequest request;
    request.quotation = &again;
    request.list = &BuiltInPriceList();
    request.now = Local("2026-04-02T10:00:00");
    // A second revision under the same number; its draft status is now what the bare number shows.
    request.reviseNumber = first.number;
    const KeptQuotation second = Must(book->Save(request));
    ASSERT_EQ(second.revision, 2);
    EXPECT_EQ(Must(book->Find(first.number)).status(), book::kDraft);

    // With a later revision present, the won one is named with its -r1, so the name does not lead
    // to the newer draft.
    EXPECT_EQ(Must(book->RepeatOf(book::BoardFields(repeatBoard.form))).number,
              first.number + u"-r1"_qs);
    const KeptQuotation repeat = Save(repeatBoard, Local("2026-05-01T10:00:00"));
    EXPECT_EQ(repeat.repeatOf, first.number + u"-r1"_qs);
    EXPECT_EQ(Must(book->Find(repeat.number)).repeatOf, first.number + u"-r1"_qs);
    // Opening the named revision shows that it is the won one.
    EXPECT_EQ(Must(book->Find(repeat.repeatOf)).status(), book::kWon);
}

TEST_P(BookTest, ASaveRetriedWithItsIdIsKeptOnceAndTakesNoSecondNumber) {
    const quoting::Quotation quotation = Board(u"a.zip"_qs);
    book::SaveRequest request;
    request.quotation = &quotation;
    request.list = &BuiltInPriceList();
    // The same save id on a second call returns the quotation first kept with it, with no new row
    // and no new number.
    request.saveId = u"5f0c1d2e-0000-4000-8000-000000000001"_qs;
    const KeptQuotation first = Must(book->Save(request));
    const KeptQuotation retried = Must(book->Save(request));
    EXPECT_EQ(retried.number, first.number);
    EXPECT_EQ(Must(book->List({})).size(), 1u);
    request.saveId.clear();
    // With the id cleared the save is new and takes 000002. With no `now` given, the number
    // carries the current year.
    EXPECT_EQ(Must(book->Save(request)).number, u"Q%1-000002"_qs.arg(QDate::currentDate().year()));
}

TEST_P(BookTest, AnUnfinishedQuotationIsNotKept) {
    // A board length of 0 stops quoting, so the quotation is not finished.
    const quoting::Quotation stopped = quoting::QuoteBoard({{ctl::BoardLength, u"0"_qs}});
    ASSERT_FALSE(stopped.finished);
    book::SaveRequest request;
    request.quotation = &stopped;
    request.list = &BuiltInPriceList();
    // The refusal keeps nothing: the list is still empty.
    EXPECT_TRUE(std::holds_alternative<BookError>(book->Save(request)));
    EXPECT_EQ(Must(book->List({})).size(), 0u);
}

TEST_P(BookTest, ABookOfALaterSchemaIsRefusedAndLeftAsItIs) {
    Save(Board(u"a.zip"_qs), Local("2026-04-01T10:00:00"));
    book.reset();
    {
        QSqlDatabase db = RawConnection();
        QSqlQuery query(db);
        // Another program writes schema 7 into the book, a later version than this program knows.
        ASSERT_TRUE(query.exec(u"UPDATE book_info SET value = '7' WHERE key = 'schema'"_qs));
        db.close();
    }
    QByteArray before;
    // For SQLite the file's bytes are read beforehand, so the refusal can be shown to have written
    // nothing to it.
    if (GetParam() == Engine::SQLite) {
        QFile file(place.location());
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        before = file.readAll();
    }
    // Book::Open is called directly, so the BookError it returns can be inspected.
    const auto opened =
        Book::Open(std::get<book::BookLocation>(book::ReadBookLocation(place.location())));
    ASSERT_TRUE(std::holds_alternative<BookError>(opened));
    const QString message = std::get<BookError>(opened).message;
    // The refusal must say that the book is of a newer version and name version 7.
    EXPECT_TRUE(message.contains(u"较新的版本")) << message.toStdString();
    EXPECT_TRUE(message.contains(u"第 7 版")) << message.toStdString();
    if (GetParam() == Engine::SQLite) {
        QFile file(place.location());
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        EXPECT_EQ(file.readAll(), before);
    }
    QSqlDatabase db = RawConnection();
    QSqlQuery query(db);
    // The one quotation saved before is still there.
    ASSERT_TRUE(query.exec(u"SELECT count(*) FROM quotations"_qs) && query.next());
    EXPECT_EQ(query.value(0).toInt(), 1);
}

TEST_P(BookTest, ABookOfTheFirstSchemaIsUpgradedAndItsQuotationsFoundBySearch) {
    // Letters beyond A to Z in the file name and customer must be found in either case after the
    // upgrade.
    const KeptQuotation kept = Save(Board(u"Übersee.zip"_qs), Local("2026-04-01T10:00:00"),
                                    {u"ÄBC Elektronik"_qs, {}, {}, {}, {}, {}, {}});
    // What the first schema had: no search table, no keys or links, no e-mail or tax id.
    ASSERT_NO_FATAL_FAILURE(MakeBookOfSchema(1));
    // Opening the schema-1 book upgrades it; book_info must then hold the current kSchemaVersion.
    book = place.open();
    ASSERT_TRUE(book);
    {
        QSqlDatabase db = RawConnection();
        QSqlQuery query(db);
        ASSERT_TRUE(query.exec(u"SELECT value FROM book_info WHERE key = 'schema'"_qs) &&
                    query.next());
        EXPECT_EQ(query.value(0).toString(), QString::number(book::kSchemaVersion));
        db.close();
    }
    // Letters beyond A to Z are found in either case, on both engines.
    for (const QString& text : {u"äbc"_qs, u"ÄBC"_qs, u"übersee"_qs, kept.number.toLower()}) {
        // Each of the four texts, including the lower-cased number, must find exactly the one
        // upgraded quotation.
        book::ListQuery query;
        query.search = text;
        const auto rows = Must(book->List(query));
        ASSERT_EQ(rows.size(), 1u) << text.toStdString();
        EXPECT_EQ(rows[0].number, kept.number);
    }
    // New quotations are found too.
    const KeptQuotation later = Save(Board(u"ölpumpe.zip"_qs), Local("2026-04-02T10:00:00"));
    book::ListQuery query;
    query.search = u"ÖLPUMPE"_qs;
    const auto rows = Must(book->List(query));
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].number, later.number);
}

TEST_P(BookTest, ABookOfTheThirdSchemaIsUpgradedInPlaceIntoTheChainWithItsCustomers) {
    // One customer with all seven fields filled, and another with only the company and phone.
    const book::Customer jia{u"深圳甲公司"_qs, u"李四"_qs,      u"0755-1"_qs,   u"南山区 1 号"_qs,
                             u"老客户"_qs,     u"li@jia.cn"_qs, u"91440300X"_qs};
    const book::Customer yi{u"乙公司"_qs, {}, u"021-2"_qs, {}, {}, {}, {}};
    const KeptQuotation first = Save(Board(u"a.zip"_qs), Local("2026-04-01T10:00:00"), jia);
    const KeptQuotation second = Save(Board(u"b.zip"_qs), Local("2026-04-02T10:00:00"), jia);
    // The one status change, which the upgraded chain must count.
    Must(book->Mark(first.number, u"已发送"_qs));
    Save(Board(u"c.zip"_qs), Local("2026-04-03T10:00:00"), yi);
    ASSERT_NO_FATAL_FAILURE(MakeBookOfSchema(3));
    {
        QSqlDatabase db = RawConnection();
        // Schema 3 has no customers table and no link column; both must come from the upgrade.
        EXPECT_FALSE(db.tables().contains(u"customers"_qs));
        EXPECT_FALSE(db.record(u"quotations"_qs).contains(u"link"_qs));
        db.close();
    }
    book = place.open();
    ASSERT_TRUE(book);
    // Three quotations and one change, each placed in the chain in the order it was kept.
    auto report = Must(book->Verify());
    EXPECT_EQ(report.firstBroken, QString()) << report.reason.toStdString();
    EXPECT_EQ(report.quotations, 3);
    EXPECT_EQ(report.changes, 1);
    // The chain's head is 64 characters long.
    EXPECT_EQ(report.head.size(), 64);
    // Sequence 4: the three quotations, then the one change.
    EXPECT_EQ(Must(book->Head()).seq, 4);
    // 甲 is one record for both its quotations, which refer to it.
    const auto customers = Must(book->Customers());
    ASSERT_EQ(customers.size(), 2u);
    EXPECT_EQ(customers[0].customer, yi);  // by company: 乙 (U+4E59) before 深 (U+6DF1)
    EXPECT_EQ(customers[1].customer, jia);
    {
        QSqlDatabase db = RawConnection();
        QSqlQuery query(db);
        // In id order, the two quotations of 甲 share its record and the third refers to 乙's.
        ASSERT_TRUE(query.exec(u"SELECT customer_id FROM quotations ORDER BY id"_qs));
        std::vector<qint64> refers;
        while (query.next()) {
            refers.push_back(query.value(0).toLongLong());
        }
        EXPECT_EQ(refers, (std::vector<qint64>{customers[1].id, customers[1].id, customers[0].id}));
        query = QSqlQuery();
        db.close();
    }
    const KeptQuotation found = Must(book->Find(first.number));
    EXPECT_EQ(found.customer, jia);
    EXPECT_EQ(found.status(), u"已发送"_qs);
    // The upgrade also gives each quotation a 64-character personal digest.
    EXPECT_EQ(found.personalDigest.size(), 64);
    // Saving, marking and voiding go on from the chain's head, and it holds.
    Save(Board(u"d.zip"_qs), Local("2026-04-04T10:00:00"), jia);
    // The reason is kept with its surrounding spaces trimmed, as the check of the void's reason
    // shows.
    const KeptQuotation voided = Must(book->Void(second.number, u"  客户取消了订单 "_qs));
    EXPECT_EQ(voided.status(), u"已作废"_qs);
    report = Must(book->Verify());
    EXPECT_EQ(report.firstBroken, QString()) << report.reason.toStdString();
    // Four quotations and two changes: the sent mark and the void.
    EXPECT_EQ(report.quotations, 4);
    EXPECT_EQ(report.changes, 2);
    EXPECT_EQ(Must(book->Customers()).size(), 2u);
    const KeptQuotation again = Must(book->Find(second.number));
    // The void is the second quotation's only status, with its trimmed reason.
    ASSERT_EQ(again.statuses.size(), 1);
    EXPECT_EQ(again.statuses[0].status, u"已作废"_qs);
    EXPECT_EQ(again.statuses[0].reason, u"客户取消了订单"_qs);
}

TEST_P(BookTest, AVoidNeedsAReasonAndEndsTheQuotationsStatuses) {
    const KeptQuotation kept = Save(Board(u"a.zip"_qs), Local("2026-04-01T10:00:00"));
    // Each row is an action and the error it must give, empty where it must succeed. The rows run
    // in order on one quotation, so it is sent, then voided, and every mark or void after that is
    // refused.
    const struct {
        std::function<book::BookResult<KeptQuotation>()> act;
        QString error;  // empty: it is done
    } cases[] = {
        {[&] { return book->Void(kept.number, u"  "_qs); },
         u"报价簿 %1 没有作废报价：须说明作废的原因"_qs.arg(place.location())},
        {[&] { return book->Mark(kept.number, u"已作废"_qs); },
         u"报价簿 %1 没有改状态：作废须说明原因：varnock-book void 编号 --reason 原因"_qs.arg(
             place.location())},
        {[&] { return book->Void(kept.number, QString(u"有\0字"_qs)); },
         u"报价簿 %1 没有作废报价：作废的原因须少于 1000 个字，不含 NUL 字符（\\x00）"_qs.arg(
             place.location())},
        {[&] { return book->Mark(kept.number, u"已发送"_qs); }, {}},
        {[&] { return book->Void(kept.number, u"报错了板厚"_qs); }, {}},
        {[&] { return book->Mark(kept.number, u"已成交"_qs); },
         u"报价簿 %1 没有改状态：报价 %2 已作废，不再改状态"_qs.arg(place.location(), kept.number)},
        {[&] { return book->Void(kept.number, u"再次"_qs); },
         u"报价簿 %1 没有作废报价：报价 %2 已作废，不再改状态"_qs.arg(place.location(),
                                                                      kept.number)},
    };
    for (const auto& row : cases) {
        const auto result = row.act();
        if (row.error.isEmpty()) {
            EXPECT_TRUE(std::holds_alternative<KeptQuotation>(result))
                << std::get<BookError>(result).message.toStdString();
        } else {
            ASSERT_TRUE(std::holds_alternative<BookError>(result)) << row.error.toStdString();
            // The book's location is cut out of both strings before they are compared, so only the
            // rest of the message must match.
            EXPECT_EQ(
                QString(std::get<BookError>(result).message).replace(place.location(), QString()),
                QString(row.error).replace(place.location(), QString()));
        }
    }
    const KeptQuotation found = Must(book->Find(kept.number));
    // Only the sent mark and the void were kept; every refused action left nothing.
    ASSERT_EQ(found.statuses.size(), 2);
    EXPECT_EQ(found.statuses[1].reason, u"报错了板厚"_qs);
    // A voided quotation never expires, and the list finds it by its status.
    EXPECT_EQ(found.shownStatus(Local("2030-01-01T00:00:00")), u"已作废"_qs);
    // The list finds the voided quotation by that status.
    book::ListQuery query;
    query.status = u"已作废"_qs;
    ASSERT_EQ(Must(book->List(query)).size(), 1u);
}

TEST_P(BookTest, ASaveRefersToTheCustomerWithTheSameCompanyAndPhoneOrEmail) {
    const struct {
        book::Customer customer;
        int records;  // customers kept after this save
    } saves[] = {
        {{u"甲公司"_qs, u"张三"_qs, u"0755-1"_qs, {}, {}, {}, {}}, 1},
        {{u"甲公司"_qs, u"李四"_qs, u"0755-1"_qs, u"新地址"_qs, {}, {}, {}}, 1},  // same phone
        {{u"甲公司"_qs, {}, {}, {}, {}, u"a@jia.cn"_qs, {}}, 2},  // no phone: another contact
        {{u"甲公司"_qs, {}, u"0755-9"_qs, {}, {}, u"a@jia.cn"_qs, {}}, 2},  // same e-mail
        {{u"乙公司"_qs, {}, u"0755-1"_qs, {}, {}, {}, {}}, 3},  // same phone, another company
        {{}, 3},                                                // no customer
    };
    // Two saves share a record when the company is the same and either the phone or the e-mail is
    // the same. A save with neither a known phone nor a known e-mail makes a new record, and a
    // save with no customer makes none.
    for (const auto& save : saves) {
        Save(Board(u"a.zip"_qs), Local("2026-04-01T10:00:00"), save.customer);
        EXPECT_EQ(Must(book->Customers()).size(), size_t(save.records));
    }
    // The newest save brings a record's fields up to date where it gives them.
    const auto jia = Must(book->Customers(u"0755-1"_qs));
    ASSERT_EQ(jia.size(), 2u);
    EXPECT_EQ(jia[1].customer.company, u"甲公司"_qs);
    EXPECT_EQ(jia[1].customer.contact, u"李四"_qs);
    EXPECT_EQ(jia[1].customer.address, u"新地址"_qs);
    const struct {
        QString search;
        size_t found;
    } searches[] = {{u"甲"_qs, 2}, {u"A@JIA"_qs, 1}, {u"李四"_qs, 1}, {u"%"_qs, 0}, {u"丙"_qs, 0}};
    for (const auto& row : searches) {
        EXPECT_EQ(Must(book->Customers(row.search)).size(), row.found) << row.search.toStdString();
    }
}

// An import long enough to be looked up and written in several rounds: each line is added
// once (a save id already there or given twice is left as it is), customers are kept as saves
// keep them, one after the other, and a line refused names itself even when a later line is
// refused too.
TEST_P(BookTest, AnImportOfManyLinesAddsEachOnceAndKeepsCustomersAsSavesDo) {
    const KeptQuotation saved = Save(Board(u"a.zip"_qs), Local("2026-04-01T10:00:00"),
                                     {u"甲公司"_qs, u"张三"_qs, u"0755-1"_qs, {}, {}, {}, {}});
    QByteArray exported;
    // The whole book is exported through a sink that appends each piece and returns true to go on;
    // nullopt means the export gave no error.
    ASSERT_EQ(book::ExportJsonLines(
                  *book,
                  [&](QByteArrayView bytes) {
                      exported += bytes.toByteArray();
                      return true;
                  },
                  nullptr),
              std::nullopt);
    // The exported quotation is taken as the model for every imported line.
    const QList<QByteArray> lines = exported.trimmed().split('\n');
    ASSERT_EQ(lines.size(), 3);  // the price list, the quotation, the head
    const QJsonObject model = QJsonDocument::fromJson(lines[1]).object();
    // Builds one import line from the model with chain and personal removed: number Q2025-n padded
    // to six digits, save id import-n, every time 2025-01-01 08:00 UTC, one sent mark, and the
    // customer written field by field under the keys of kCustomerFields.
    const auto line = [&](int n, const book::Customer& customer = {}) {
        QJsonObject o = model;
        o.remove(u"chain"_qs);
        o.remove(u"personal"_qs);
        o.insert(u"number"_qs, u"Q2025-%1"_qs.arg(n, 6, 10, QLatin1Char('0')));
        o.insert(u"saveId"_qs, u"import-%1"_qs.arg(n));
        const QString at = u"2025-01-01T08:00:00.000Z"_qs;
        o.insert(u"savedAt"_qs, at);
        o.insert(u"statuses"_qs,
                 QJsonArray{QJsonObject{
                     {u"status"_qs, u"已发送"_qs}, {u"at"_qs, at}, {u"clerk"_qs, u"王小明"_qs}}});
        QJsonObject fields;
        for (const book::CustomerField& field : book::kCustomerFields) {
            fields.insert(field.key, customer.*field.member);
        }
        o.insert(u"customer"_qs, fields);
        return QJsonDocument(o).toJson(QJsonDocument::Compact);
    };
    // The exported price list goes first unless withList is false; the import is unchained.
    const auto import = [&](const QList<QByteArray>& file, bool withList = true) {
        QByteArray bytes = withList ? lines[0] + '\n' : QByteArray();
        for (const QByteArray& one : file) {
            bytes += one + '\n';
        }
        QBuffer in(&bytes);
        EXPECT_TRUE(in.open(QIODevice::ReadOnly));
        return book::ImportJsonLines(*book, in, {.unchained = true});
    };
    // Line numbers in the file are one more than in the list (the price list is first).
    QList<QByteArray> file{
        line(1, {u"丙公司"_qs, u"赵一"_qs, u"1"_qs, {}, {}, {}, {}}),  // a new record: A
        line(2, {u"丙公司"_qs, {}, {}, {}, {}, u"x@bing.cn"_qs, {}}),  // no phone: B
        line(3, {u"丙公司"_qs, u"钱二"_qs, u"1"_qs, {}, {}, u"x@bing.cn"_qs, {}}),  // A's phone
        line(4, {u"丙公司"_qs, {}, u"2"_qs, {}, {}, u"x@bing.cn"_qs, {}}),  // A's e-mail now
        line(5, {u"丙公司"_qs, {}, u"1"_qs, {}, {}, {}, {}}),               // A's phone is 2 now: C
        line(6, {u"甲公司"_qs, u"孙三"_qs, u"0755-1"_qs, {}, {}, {}, {}}),  // the saved one's
        [&] {  // already in the book (as an export written before the chain has it)
            QJsonObject o = model;
            o.remove(u"chain"_qs);
            return QJsonDocument(o).toJson(QJsonDocument::Compact);
        }(),
    };
    for (int n = 7; n <= 300; ++n) {
        file.append(line(n));
    }
    file.append(line(150));  // given twice
    const auto count = Must(import(file));
    EXPECT_EQ(count.added, 300);
    EXPECT_EQ(count.present, 2);
    const auto customers = Must(book->Customers());
    ASSERT_EQ(customers.size(), 4u);
    // By company (丙 U+4E19 before 甲 U+7532), then in the order they were made.
    EXPECT_EQ(customers[0].customer,
              (book::Customer{u"丙公司"_qs, u"钱二"_qs, u"2"_qs, {}, {}, u"x@bing.cn"_qs, {}}));
    EXPECT_EQ(customers[1].customer,
              (book::Customer{u"丙公司"_qs, {}, {}, {}, {}, u"x@bing.cn"_qs, {}}));
    EXPECT_EQ(customers[2].customer, (book::Customer{u"丙公司"_qs, {}, u"1"_qs, {}, {}, {}, {}}));
    EXPECT_EQ(customers[3].customer,
              (book::Customer{u"甲公司"_qs, u"孙三"_qs, u"0755-1"_qs, {}, {}, {}, {}}));
    for (const int n : {1, 150, 299, 300}) {
        const KeptQuotation found =
            Must(book->Find(u"Q2025-%1"_qs.arg(n, 6, 10, QLatin1Char('0'))));
        EXPECT_EQ(found.saveId, u"import-%1"_qs.arg(n));
        ASSERT_EQ(found.statuses.size(), 1);
        EXPECT_EQ(found.status(), u"已发送"_qs);
    }
    // Quotation 5 keeps the phone it was imported with, even though record C now has that phone.
    EXPECT_EQ(Must(book->Find(u"Q2025-000005"_qs)).customer.phone, u"1"_qs);
    const auto verified = Must(book->Verify());
    // 301 = the saved quotation + 300 imported; 300 changes, since each imported line has one sent
    // mark and the saved one has none.
    EXPECT_EQ(verified.quotations, 301);
    EXPECT_EQ(verified.changes, 300);
    EXPECT_EQ(verified.firstBroken, QString());

    // Refused, from a file without the price list (the book's is taken): a number another
    // line took (line 271), a number the book holds (line 281), one not worked out to the end
    // (line 291); the first is named, and nothing is added.
    QList<QByteArray> refused;
    for (int n = 301; n <= 600; ++n) {
        refused.append(line(n));
    }
    // Sets one key of the line at a 1-based position, e.g. take(291, …) changes refused[290].
    const auto take = [&](int at, const char* key, const QJsonValue& value) {
        QJsonObject o = QJsonDocument::fromJson(refused[at - 1]).object();
        o.insert(QLatin1StringView(key), value);
        refused[at - 1] = QJsonDocument(o).toJson(QJsonDocument::Compact);
    };
    // Each fault is added to the file before the next, each on an earlier line.
    const struct {
        int at;
        const char* key;
        QJsonValue value;
        QString says;
    } faults[] = {
        {291, "finished", false, u"只导入算完的报价"_qs},
        {281, "number", saved.number, u"报价簿里已有另一份 "_qs + saved.number},
        {271, "number", u"Q2025-000320"_qs, u"报价簿里已有另一份 Q2025-000320"_qs},
    };
    for (const auto& fault : faults) {
        // Faults build up: each round adds one more on an earlier line, and the message must name
        // that newest, earliest fault.
        take(fault.at, fault.key, fault.value);
        const auto result = import(refused, false);
        ASSERT_TRUE(std::holds_alternative<BookError>(result));
        const QString message = std::get<BookError>(result).message;
        EXPECT_TRUE(message.startsWith(u"第 %1 行不能导入：%2"_qs.arg(fault.at).arg(fault.says)))
            << message.toStdString();
        EXPECT_TRUE(message.endsWith(u"什么也没有导入"_qs)) << message.toStdString();
        // Still 301 quotations after each refusal: nothing from the file was added.
        EXPECT_EQ(Must(book->Verify()).quotations, 301);
    }
}

TEST_P(BookTest, EachDistinctPriceListIsKeptOnceWithItsFullText) {
    // The changed list differs from the built-in one in name, effective date and film minimum.
    PriceList changed = BuiltInPriceList();
    changed.name = u"二〇二七年价目表"_qs;
    changed.effective = QDate(2027, 3, 1);
    changed.filmMinimum = 120;
    Save(Board(u"a.zip"_qs), Local("2026-04-01T10:00:00"));
    Save(Board(u"b.zip"_qs), Local("2026-04-02T10:00:00"));
    const KeptQuotation under = Save(Board(u"c.zip"_qs), Local("2026-04-03T10:00:00"), {}, changed);
    EXPECT_EQ(under.priceListName, changed.name);
    EXPECT_EQ(under.priceListEffective, u"2027-03-01"_qs);
    QSqlDatabase db = RawConnection();
    QSqlQuery query(db);
    // Two rows: the built-in list kept once for the two saves, and the changed one.
    ASSERT_TRUE(query.exec(u"SELECT count(*) FROM price_lists"_qs) && query.next());
    EXPECT_EQ(query.value(0).toInt(), 2);
    // The kept body, fetched by the quotation's digest, parses back into a list equal to the one
    // it was saved with.
    const QString body = Must(book->PriceListBody(under.priceListDigest));
    const auto read = ParsePriceList(body.toStdString(), u"kept"_qs);
    ASSERT_TRUE(std::holds_alternative<PriceList>(read));
    EXPECT_TRUE(std::get<PriceList>(read) == changed);
}

TEST_P(BookTest, ShopKeysAreShownOnceKeptOnlyAsTheirHashAndRevoked) {
    // AddKey returns the key text, the only time it is given out.
    const QString first = Must(book->AddKey(u"网店"_qs));
    // "vk_" and 32 random bytes in base64url: 43 characters.
    EXPECT_TRUE(QRegularExpression(u"^vk_[A-Za-z0-9_-]{43}$"_qs).match(first).hasMatch())
        << first.toStdString();
    EXPECT_EQ(Must(book->KeyOwner(first)), std::optional<QString>(u"网店"_qs));
    const QString other = Must(book->AddKey(u"ERP"_qs));
    EXPECT_NE(other, first);
    EXPECT_EQ(Must(book->KeyOwner(other)), std::optional<QString>(u"ERP"_qs));
    // Each near miss finds no owner: empty, one character short or long, upper-cased, or the key's
    // own SHA-256 in hex.
    const struct {
        QString key;
        const char* why;
    } strangers[] = {
        {QString(), "empty"},
        {first.left(first.size() - 1), "one character short"},
        {first + u"A"_qs, "one character more"},
        {first.toUpper(), "another case"},
        {QCryptographicHash::hash(first.toUtf8(), QCryptographicHash::Sha256).toHex(), "its hash"},
    };
    for (const auto& stranger : strangers) {
        EXPECT_EQ(Must(book->KeyOwner(stranger.key)), std::nullopt) << stranger.why;
    }
    // A second live key of one name is refused; the key itself is nowhere in the book.
    const auto twice = book->AddKey(u"网店"_qs);
    ASSERT_TRUE(std::holds_alternative<BookError>(twice));
    EXPECT_TRUE(std::get<BookError>(twice).message.contains(u"已有名为 网店 的有效密钥"));
    {
        QSqlDatabase db = RawConnection();
        QSqlQuery query(db);
        // No column of either row may contain 20 characters of a key's text after its "vk_"
        // prefix.
        ASSERT_TRUE(query.exec(u"SELECT name, digest, created_at, revoked_at FROM shop_keys"_qs));
        int rows = 0;
        while (query.next()) {
            ++rows;
            for (int i = 0; i < 4; ++i) {
                EXPECT_FALSE(query.value(i).toString().contains(first.mid(3, 20)));
                EXPECT_FALSE(query.value(i).toString().contains(other.mid(3, 20)));
            }
        }
        EXPECT_EQ(rows, 2);
    }
    // RevokeKey returns true only when a live key of that name was revoked.
    EXPECT_TRUE(Must(book->RevokeKey(u"网店"_qs)));
    EXPECT_FALSE(Must(book->RevokeKey(u"网店"_qs)));  // no live key of that name now
    EXPECT_FALSE(Must(book->RevokeKey(u"无此名"_qs)));
    // The revoked key no longer finds an owner, while the other name's key still does.
    EXPECT_EQ(Must(book->KeyOwner(first)), std::nullopt);
    EXPECT_EQ(Must(book->KeyOwner(other)), std::optional<QString>(u"ERP"_qs));
    const QString again = Must(book->AddKey(u"网店"_qs));
    EXPECT_EQ(Must(book->KeyOwner(again)), std::optional<QString>(u"网店"_qs));
    // Keys lists all three in the order they were made, with the revoked one kept and given its
    // revokedAt.
    const auto keys = Must(book->Keys());
    ASSERT_EQ(keys.size(), 3u);
    EXPECT_EQ(keys[0].name, u"网店"_qs);
    EXPECT_FALSE(keys[0].revokedAt.isEmpty());
    EXPECT_EQ(keys[1].name, u"ERP"_qs);
    EXPECT_TRUE(keys[1].revokedAt.isEmpty());
    EXPECT_EQ(keys[2].name, u"网店"_qs);
    EXPECT_TRUE(keys[2].revokedAt.isEmpty());
    EXPECT_FALSE(FromIso(keys[2].createdAt).isNull());
    // An empty name, a blank one and one with a tab are refused.
    for (const QString& bad : {QString(), u"  "_qs, u"a\tb"_qs}) {
        EXPECT_TRUE(std::holds_alternative<BookError>(book->AddKey(bad))) << bad.toStdString();
    }
}

TEST_P(BookTest, ALinkOpensOneRevisionAndConfirmingItAddsOneStatusByWeb) {
    const KeptQuotation first = Save(Board(u"a.zip"_qs), Local("2026-05-01T09:00:00"));
    const quoting::Quotation bigger = Board(u"a.zip"_qs, u"500"_qs);
    book::SaveRequest request;
    request.quotation = &bigger;
    request.list = &BuiltInPriceList();
    request.reviseNumber = first.number;
    const KeptQuotation second = Must(book->Save(request));

    // LinkFor takes an exact revision, or a bare number meaning its newest revision.
    const QString one = Must(book->LinkFor(first.number + u"-r1"_qs));
    const QString two = Must(book->LinkFor(first.number));  // the newest: r2
    // 24 random bytes in base64url: 32 characters.
    for (const QString& token : {one, two}) {
        EXPECT_TRUE(QRegularExpression(u"^[A-Za-z0-9_-]{32}$"_qs).match(token).hasMatch())
            << token.toStdString();
    }
    EXPECT_NE(one, two);
    // The same revision gives the same token on every call.
    EXPECT_EQ(Must(book->LinkFor(first.number + u"-r1"_qs)), one);  // the same on every call
    EXPECT_EQ(Must(book->LinkFor(first.number + u"-r2"_qs)), two);
    EXPECT_EQ(Must(book->FindByLink(one)).revision, 1);
    EXPECT_EQ(Must(book->FindByLink(one)).field(u"quantity"), u"10"_qs);
    EXPECT_EQ(Must(book->FindByLink(two)).revision, 2);
    // Neither a number nor a wrong or malformed token opens anything.
    for (const QString& wrong : {first.number, one.left(31) + (one.endsWith(u'A') ? u'B' : u'A'),
                                 QString(), u"../../etc/passwd"_qs}) {
        const auto found = book->FindByLink(wrong);
        ASSERT_TRUE(std::holds_alternative<BookError>(found)) << wrong.toStdString();
        EXPECT_EQ(std::get<BookError>(found).message, u"没有这个链接的报价"_qs);
    }
    // A revision that does not exist gets no link.
    EXPECT_TRUE(std::holds_alternative<BookError>(book->LinkFor(first.number + u"-r3"_qs)));

    // Confirming adds a customer-confirmed status with "web" as its clerk.
    const KeptQuotation confirmed = Must(book->ConfirmByLink(one));
    ASSERT_EQ(confirmed.statuses.size(), 1);
    EXPECT_EQ(confirmed.statuses[0].status, u"客户已确认"_qs);
    EXPECT_EQ(confirmed.statuses[0].clerk, u"web"_qs);
    // A second confirmation changes nothing; the other revision is untouched.
    EXPECT_EQ(Must(book->ConfirmByLink(one)).statuses, confirmed.statuses);
    EXPECT_EQ(Must(book->Find(first.number + u"-r1"_qs)).statuses, confirmed.statuses);
    // Revision 2, which has its own token, still has no status.
    EXPECT_TRUE(Must(book->Find(second.fullNumber())).statuses.isEmpty());
    book::ListQuery query;
    query.status = book::kConfirmed.toString();
    const auto rows = Must(book->List(query));
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].revision, 1);
    // The shop still decides: marking it won afterwards is a change of its own.
    EXPECT_EQ(Must(book->Mark(first.number + u"-r1"_qs, book::kWon.toString())).status(),
              book::kWon);
}

// Runs every test once per engine; EngineName gives each instance its engine's name.
INSTANTIATE_TEST_SUITE_P(Engines, BookTest, ::testing::Values(Engine::SQLite, Engine::PostgreSQL),
                         EngineName);

}  // namespace
}  // namespace varnock
