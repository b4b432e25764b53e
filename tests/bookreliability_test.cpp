// The book among failures: processes killed while saving, seats saving at once, a full disk, a
// damaged or read-only book, and a PostgreSQL server that goes away. The tools run as child
// processes, as users run them.

#include <grp.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <functional>
#include <random>
#include <set>

#include "booksupport.h"
#include "childprocess.h"
#include "pricing/controls.h"

namespace varnock {
namespace {

using book::Book;
using book::BookError;
using book::KeptQuotation;
using namespace varnock::testing;

// Batch lines of boards that all finish, each a little different.
QByteArray BatchLines(int count, int first = 0) {
    // Builds count JSON objects, one per line, with ids first through first+count-1, so calls with
    // separate ranges never repeat an id. Length and quantity cycle with the id: id 2001 gives
    // length 51, quantity 6 and board-2001.zip.
    QByteArray lines;
    for (int i = first; i < first + count; ++i) {
        lines += QStringLiteral(
                     "{\"length\":\"%1\",\"width\":\"60\",\"quantity\":\"%2\","
                     "\"fileName\":\"board-%3.zip\",\"id\":%3}\n")
                     .arg(50 + i % 100)
                     .arg(5 + i % 50)
                     .arg(i)
                     .toUtf8();
    }
    return lines;
}

// The numbers in the whole answer lines of a batch.
std::vector<QString> AnsweredNumbers(const QByteArray& out) {
    std::vector<QString> numbers;
    // Splitting on line feeds leaves as the last piece either an empty string or a half-written
    // answer cut off by a kill, so the loop stops before it. Lines that are not JSON or carry no
    // number add nothing, since fromJson then gives an empty object.
    const QList<QByteArray> lines = out.split('\n');
    for (qsizetype i = 0; i + 1 < lines.size(); ++i) {  // the last piece has no line feed
        const QJsonObject answer = QJsonDocument::fromJson(lines[i]).object();
        if (answer.contains(u"number")) {
            numbers.push_back(answer[u"number"].toString());
        }
    }
    return numbers;
}

// If the book cannot open, this records a nonfatal failure and returns null, so callers can ASSERT
// on the result. The location text must be readable, since std::get throws if ReadBookLocation
// returned a problem instead.
std::unique_ptr<Book> OpenBook(const QString& where) {
    auto opened = Book::Open(std::get<book::BookLocation>(book::ReadBookLocation(where)));
    if (auto* error = std::get_if<BookError>(&opened)) {
        ADD_FAILURE() << error->message.toStdString();
        return nullptr;
    }
    return std::move(std::get<std::unique_ptr<Book>>(opened));
}

// The limit of 1 << 30 (1,073,741,824 rows) makes List return every kept quotation. A listing
// error counts as zero, so expectations on counts fail instead of throwing.
size_t Count(Book& book) {
    book::ListQuery all;
    all.limit = 1 << 30;
    auto rows = book.List(all);
    return std::holds_alternative<BookError>(rows)
               ? 0
               : std::get<std::vector<KeptQuotation>>(rows).size();
}

// A board that finishes, and a request to keep it under the built-in list.
quoting::Quotation FinishedBoard() {
    // Quotes 100 by 80 with quantity 10 in this process, for tests that save through a Book
    // directly.
    return quoting::QuoteBoard(
        {{ctl::BoardLength, u"100"_qs}, {ctl::BoardWidth, u"80"_qs}, {ctl::Quantity, u"10"_qs}});
}

// The request keeps only pointers, so the quotation passed in must outlive every Save that uses
// the request. Each caller keeps it in a local that lives as long as the request.
book::SaveRequest RequestFor(const quoting::Quotation& quotation) {
    book::SaveRequest request;
    request.quotation = &quotation;
    request.list = &BuiltInPriceList();
    return request;
}

// An unreadable file is a nonfatal failure and reads as empty bytes, so later comparisons fail
// rather than crash.
QByteArray ReadAll(const QString& path) {
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << path.toStdString();
    return file.readAll();
}

TEST(BookReliability, AProcessKilledWhileSavingLeavesAWholeBookWithEveryNumberItPrinted) {
    TemporaryFolder folder;
    const QString where = folder.file(u"book.sqlite"_qs);
    InitBook(where);
    // A fixed seed makes the kill times the same on every run, so a failing round can be repeated.
    // Each round waits 5 to 400 ms.
    std::mt19937 random(20261217);
    std::uniform_int_distribution<int> wait(5, 400);
    size_t printed = 0;
    for (int round = 0; round < 20; ++round) {
        QProcess process;
        process.start(QStringLiteral(VARNOCK_QUOTE_TOOL),
                      {u"--book"_qs, where, u"--save"_qs, u"--batch"_qs});
        ASSERT_TRUE(process.waitForStarted());
        // Each round sends 2000 boards starting at id round * 2000, so no board id is sent twice
        // across the 20 rounds.
        process.write(BatchLines(2000, round * 2000));
        // Feed the boards and take the answers until the moment comes.
        const int after = wait(random);
        QElapsedTimer timer;
        timer.start();
        // Without an event loop, QProcess moves data through its pipes only inside its waitFor
        // calls. The 2 ms waits keep the input flowing and the answers being read until the chosen
        // moment.
        while (timer.elapsed() < after) {
            process.waitForBytesWritten(2);
            process.waitForReadyRead(2);
        }
        ::kill(pid_t(process.processId()), SIGKILL);
        ASSERT_TRUE(process.waitForFinished(30000));
        const std::vector<QString> numbers = AnsweredNumbers(process.readAllStandardOutput());
        printed += numbers.size();

        // Reopening after every round checks the file the killed process left, and the next round
        // writes into that same file.
        const auto book = OpenBook(where);
        ASSERT_TRUE(book) << "round " << round;
        auto check = book->IntegrityCheck();
        ASSERT_TRUE(std::holds_alternative<QString>(check));
        // An empty text from IntegrityCheck means no damage was found; any other text is the
        // report and shows in the failure.
        EXPECT_EQ(std::get<QString>(check), QString()) << "round " << round;
        for (const QString& number : numbers) {
            EXPECT_TRUE(std::holds_alternative<KeptQuotation>(book->Find(number)))
                << number.toStdString() << " was printed in round " << round << " (killed after "
                << after << " ms)";
        }
        // printed sums the answers of all rounds so far, and the book keeps every round's rows. A
        // save committed just before the kill, whose number never reached the output, can make the
        // count higher, but it may never be lower.
        EXPECT_GE(Count(*book), printed);
    }
    // The kills fell while saving, not before the first save or after the last.
    EXPECT_GT(printed, 0u);
    // 20 rounds of 2000 boards make 40,000, so printing fewer shows that at least one round was
    // cut short.
    EXPECT_LT(printed, 20u * 2000u);
}

// Runs each test once per storage engine, with EngineName naming the instances.
class TwoSeats : public ::testing::TestWithParam<Engine> {};

TEST_P(TwoSeats, SavingFiveHundredEachAtOnceGivesAThousandUniqueNumbers) {
    BookPlace place(GetParam());
    ASSERT_EQ(place.problem(), QString());
    // The book exists before the seats start, as a shop's would.
    ASSERT_TRUE(place.open());
    QProcess seats[2];
    // Both seats start before either gets input, so their batches overlap in time instead of
    // running one after the other.
    for (int s = 0; s < 2; ++s) {
        seats[s].start(QStringLiteral(VARNOCK_QUOTE_TOOL),
                       {u"--book"_qs, place.location(), u"--save"_qs, u"--batch"_qs});
        ASSERT_TRUE(seats[s].waitForStarted());
    }
    for (int s = 0; s < 2; ++s) {
        // Closing the write channel ends each seat's input, so the batch tool can reach the end of
        // its 500 boards and exit.
        seats[s].write(BatchLines(500, s * 500));
        seats[s].closeWriteChannel();
    }
    // A set drops duplicates, so 1000 distinct numbers from 2 × 500 answers proves no number was
    // handed to both seats.
    std::set<QString> numbers;
    for (QProcess& seat : seats) {
        // The wait is up to 300,000 ms per seat. The output is taken only after exit, as QProcess
        // keeps buffering it while waitForFinished runs.
        ASSERT_TRUE(seat.waitForFinished(300000));
        EXPECT_EQ(seat.exitCode(), 0) << seat.readAllStandardError().toStdString();
        const std::vector<QString> answered = AnsweredNumbers(seat.readAllStandardOutput());
        EXPECT_EQ(answered.size(), 500u);
        numbers.insert(answered.begin(), answered.end());
    }
    EXPECT_EQ(numbers.size(), 1000u);
    const auto book = place.open();
    ASSERT_TRUE(book);
    // The book must hold exactly the answered saves: none lost and none doubled.
    EXPECT_EQ(Count(*book), 1000u);
}

INSTANTIATE_TEST_SUITE_P(Engines, TwoSeats, ::testing::Values(Engine::SQLite, Engine::PostgreSQL),
                         EngineName);

TEST(BookReliability, AFullDiskStopsTheSaveWithAMessageAndTheBookStaysWholeAndUsable) {
    TemporaryFolder folder;
    const QString where = folder.file(u"book.sqlite"_qs);
    InitBook(where);
    const QStringList board{u"--book"_qs,  where,    u"--save"_qs,     u"--length"_qs, u"100"_qs,
                            u"--width"_qs, u"80"_qs, u"--quantity"_qs, u"10"_qs};
    // A first save with no limit creates the book and its first row, so the later failure falls on
    // an existing file.
    ASSERT_EQ(RunChild(QStringLiteral(VARNOCK_QUOTE_TOOL), board).status, 0);
    // A note larger than the room left (120 KB, under the system's limit for one argument):
    // the save needs more than the file size limit.
    const QString note(40000, u'备');
    // The function is handed to RunChild as the child's setup. Setting RLIMIT_FSIZE there to
    // 65,536 bytes, well under the note's size, makes the save's writes fail.
    const ChildRun full = RunChild(QStringLiteral(VARNOCK_QUOTE_TOOL),
                                   board + QStringList{u"--note"_qs, note}, {}, [] {
                                       const rlimit limit{65536, 65536};
                                       setrlimit(RLIMIT_FSIZE, &limit);
                                   });
    // Exit status 1 is required, and either refusal text passes. Both must come with the book's
    // path.
    EXPECT_EQ(full.status, 1);
    const QString message = QString::fromUtf8(full.err);
    EXPECT_TRUE(message.contains(where)) << message.toStdString();
    EXPECT_TRUE(message.contains(u"没有保存报价") || message.contains(u"打不开"))
        << message.toStdString();
    EXPECT_FALSE(full.out.contains("Q20"));                          // no number printed
    EXPECT_TRUE(QString::fromUtf8(full.out).contains(u"费用总额"));  // the price was still given

    // This Book stays open through the later child run and its count then sees that child's row.
    // That shows the failed save left the file usable by other processes.
    const auto book = OpenBook(where);
    ASSERT_TRUE(book);
    auto check = book->IntegrityCheck();
    ASSERT_TRUE(std::holds_alternative<QString>(check));
    EXPECT_EQ(std::get<QString>(check), QString());
    // Only the first save's row remains: the refused save left nothing behind.
    EXPECT_EQ(Count(*book), 1u);
    const ChildRun after = RunChild(QStringLiteral(VARNOCK_QUOTE_TOOL), board);
    EXPECT_EQ(after.status, 0) << after.err.toStdString();
    EXPECT_EQ(Count(*book), 2u);
}

TEST(BookReliability, ADamagedBookIsNamedAndNeverWrittenAndPricingGoesOn) {
    TemporaryFolder folder;
    const QString where = folder.file(u"quotations.sqlite"_qs);
    const QString sheet = folder.file(u"sheet.txt"_qs);
    // A book whose first page was overwritten, and a file that was never one.
    QByteArray damaged("SQLite format 3\0", 16);
    damaged += QByteArray(8192, '\x5A');
    // Each pass rewrites the file with one sample and removes the sheet, so a sheet existing
    // afterwards proves this pass wrote it.
    for (const QByteArray& bytes : {damaged, QByteArray(5000, '\x01')}) {
        {
            QFile file(where);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
            file.write(bytes);
        }
        QFile::remove(sheet);
        const QStringList board{u"--length"_qs, u"100"_qs,        u"--width"_qs,
                                u"80"_qs,       u"--quantity"_qs, u"10"_qs};
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // The book is named by VARNOCK_BOOK in the environment instead of --book, for the quote
        // tool and the book tool alike.
        environment.insert(u"VARNOCK_BOOK"_qs, where);
        // Without --save the book is not touched.
        EXPECT_EQ(RunQuoteTool(board, {}, {}, environment).status, 0);
        // With --save the damaged book must be refused with status 1 and its path, while the rest
        // of the run still goes ahead.
        const ChildRun saving = RunQuoteTool(
            board + QStringList{u"--save"_qs, u"--sheet"_qs, sheet}, {}, {}, environment);
        EXPECT_EQ(saving.status, 1);
        EXPECT_TRUE(QString::fromUtf8(saving.err).contains(where)) << saving.err.toStdString();
        EXPECT_TRUE(QString::fromUtf8(saving.out).contains(u"费用总额"));
        EXPECT_TRUE(QFile::exists(sheet));  // the sheet was still written

        const ChildRun list =
            RunChild(QStringLiteral(VARNOCK_BOOK_TOOL), {u"list"_qs}, {}, {}, environment);
        EXPECT_EQ(list.status, 1);
        EXPECT_TRUE(QString::fromUtf8(list.err).contains(where)) << list.err.toStdString();
        // Byte-for-byte equality and the absence of a -wal write-ahead log show that neither tool
        // wrote to the file or started a journal beside it.
        EXPECT_EQ(ReadAll(where), bytes);
        EXPECT_FALSE(QFile::exists(where + u"-wal"_qs));
    }
}

TEST(BookReliability, DamageInsideABookIsFoundBeforeItIsWrittenAgain) {
    TemporaryFolder folder;
    const QString where = folder.file(u"book.sqlite"_qs);
    QString first;
    {
        // The block destroys the Book before the bytes are read, so the file is read only after
        // this Book has let go of it.
        const auto book = OpenBook(where);
        ASSERT_TRUE(book);
        const quoting::Quotation quotation = FinishedBoard();
        book::SaveRequest request = RequestFor(quotation);
        for (int i = 0; i < 60; ++i) {
            // Each note is 1000 copies of one character, moving one code point further per save,
            // so no two rows are alike and the book grows to many pages.
            request.customer.note = QString(1000, QChar(u'甲' + i));
            auto saved = book->Save(request);
            ASSERT_TRUE(std::holds_alternative<KeptQuotation>(saved));
            if (i == 0) {
                first = std::get<KeptQuotation>(saved).number;
            }
        }
    }
    const QByteArray whole = ReadAll(where);
    // SQLite stores the page size as a big-endian 16-bit number at byte offset 16 of its header;
    // bytes 0x10 and 0x00, for example, give 4096.
    const int pageSize = (uchar(whole[16]) << 8) | uchar(whole[17]);
    // More than 40 pages are required, so the middle page lies well away from the header and among
    // the saved rows.
    ASSERT_GT(whole.size() / pageSize, 40);
    // 3,000 bytes overwritten from the start of a page in the middle of the file.
    const qint64 at = qint64(whole.size() / pageSize / 2) * pageSize;
    {
        QFile file(where);
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        ASSERT_TRUE(file.seek(at));
        ASSERT_EQ(file.write(QByteArray(3000, '\x5A')), 3000);
    }
    const QByteArray damaged = ReadAll(where);
    // The digest is taken before the book is reopened, so a byte changed by the open, the refused
    // writes or the tool run shows at the end.
    const QByteArray digest = QCryptographicHash::hash(damaged, QCryptographicHash::Md5);
    // Opening still succeeds, so the damage must be caught when something is about to be written.
    const auto book = OpenBook(where);
    ASSERT_TRUE(book);
    const quoting::Quotation quotation = FinishedBoard();
    // Each entry pairs a name for failure output with a write that returns the refusal message, or
    // nothing if the write went through. The lambdas hold book and quotation by reference, and
    // both outlive the array.
    const struct {
        const char* what;
        std::function<std::optional<QString>()> write;
    } writes[] = {
        {"save",
         [&]() -> std::optional<QString> {
             auto saved = book->Save(RequestFor(quotation));
             return std::holds_alternative<BookError>(saved)
                        ? std::optional(std::get<BookError>(saved).message)
                        : std::nullopt;
         }},
        {"mark",
         [&]() -> std::optional<QString> {
             // Marks the first quotation saved, whose number was kept before the damage.
             auto marked = book->Mark(first, book::kWon.toString());
             return std::holds_alternative<BookError>(marked)
                        ? std::optional(std::get<BookError>(marked).message)
                        : std::nullopt;
         }},
        {"key",
         [&]() -> std::optional<QString> {
             auto added = book->AddKey(u"网店"_qs);
             return std::holds_alternative<BookError>(added)
                        ? std::optional(std::get<BookError>(added).message)
                        : std::nullopt;
         }},
    };
    // All three kinds of write must be refused with the damage text and the path, not only the
    // first one tried.
    for (const auto& w : writes) {
        const auto refused = w.write();
        ASSERT_TRUE(refused) << w.what;
        EXPECT_TRUE(refused->contains(u"报价簿已损坏，不再写入"_qs)) << refused->toStdString();
        EXPECT_TRUE(refused->contains(where)) << refused->toStdString();
    }
    // A separate process must also find the damage and refuse with status 1, while still giving
    // the price.
    const ToolRun byTool = RunTool({u"--book"_qs, where, u"--save"_qs, u"--length"_qs, u"100"_qs,
                                    u"--width"_qs, u"80"_qs, u"--quantity"_qs, u"10"_qs});
    EXPECT_EQ(byTool.status, 1);
    EXPECT_TRUE(byTool.errText().contains(u"已损坏"_qs)) << byTool.errText().toStdString();
    EXPECT_TRUE(byTool.outText().contains(u"费用总额"_qs));  // priced all the same
    // The digest matches the one taken before reopening: not one byte of the damaged file was
    // written.
    EXPECT_EQ(QCryptographicHash::hash(ReadAll(where), QCryptographicHash::Md5), digest);
}

TEST(BookReliability, AReadOnlyBookListsAndShowsAndSaysWhyItCannotSave) {
    TemporaryFolder folder;
    // Read and search rights for others let a reader that is not the owner reach the book.
    chmod(folder.path().c_str(), 0755);
    const QString where = folder.file(u"quotations.sqlite"_qs);
    InitBook(where);
    const ChildRun saved = RunChild(QStringLiteral(VARNOCK_QUOTE_TOOL),
                                    {u"--book"_qs, where, u"--save"_qs, u"--length"_qs, u"100"_qs,
                                     u"--width"_qs, u"80"_qs, u"--quantity"_qs, u"10"_qs});
    ASSERT_EQ(saved.status, 0);
    // The number is the last line the save printed. trimmed drops the final line feed so the split
    // does not end in an empty piece.
    const QString number = QString::fromUtf8(saved.out).trimmed().split(u'\n').back();
    // The tools as a user who may read the book but not write it or its folder. Root writes
    // anything, so as root they run as nobody, from copies nobody can reach.
    QString quoteTool = QStringLiteral(VARNOCK_QUOTE_TOOL);
    QString bookTool = QStringLiteral(VARNOCK_BOOK_TOOL);
    std::function<void()> asReader;
    // Only root needs the switch. Any other user is already barred by the mode bits set below, so
    // asReader stays empty and the children run as the test's own user.
    if (getuid() == 0) {
        // The copies go in a folder opened to all with 0755, and each copy is made executable by
        // all, because the children must run them after dropping root.
        const QString tools = folder.file(u"tools"_qs);
        ASSERT_TRUE(QDir().mkpath(tools));
        chmod(tools.toLocal8Bit().constData(), 0755);
        for (QString* tool : {&quoteTool, &bookTool}) {
            const QString copy = tools + u'/' + QFileInfo(*tool).fileName();
            ASSERT_TRUE(QFile::copy(*tool, copy));
            chmod(copy.toLocal8Bit().constData(), 0755);
            *tool = copy;
        }
        // Runs in the child. Supplementary groups are dropped first, then the group, then the
        // user, because once the user is no longer root the groups could not be changed. If any
        // step fails the child exits 126 instead of going on as root.
        asReader = [] {
            const gid_t group = 65534;
            if (setgroups(1, &group) != 0 || setresgid(65534, 65534, 65534) != 0 ||
                setresuid(65534, 65534, 65534) != 0) {
                _exit(126);
            }
        };
    }
    // From here no one may write the book (0444) or create files in its folder (0555), so nothing
    // can be made beside the book either.
    chmod(where.toLocal8Bit().constData(), 0444);
    chmod(folder.path().c_str(), 0555);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // HOME points nowhere and every child starts in /, so the tools cannot fall back on a home or
    // working folder of the test.
    environment.insert(u"HOME"_qs, u"/nonexistent"_qs);

    const ChildRun list =
        RunChild(bookTool, {u"--book"_qs, where, u"list"_qs}, {}, asReader, environment, u"/"_qs);
    EXPECT_EQ(list.status, 0) << list.err.toStdString();
    // The book holds one quotation, so the listing must start with its number.
    EXPECT_TRUE(list.out.startsWith(number.toUtf8())) << list.out.toStdString();
    const ChildRun show = RunChild(bookTool, {u"--book"_qs, where, u"show"_qs, number}, {},
                                   asReader, environment, u"/"_qs);
    EXPECT_EQ(show.status, 0) << show.err.toStdString();
    EXPECT_TRUE(QString::fromUtf8(show.out).contains(u"费用总额"));

    const ChildRun save = RunChild(quoteTool,
                                   {u"--book"_qs, where, u"--save"_qs, u"--length"_qs, u"50"_qs,
                                    u"--width"_qs, u"50"_qs, u"--quantity"_qs, u"5"_qs},
                                   {}, asReader, environment, u"/"_qs);
    // Saving and marking must both end in status 1 with the read-only refusal, not a generic
    // failure.
    EXPECT_EQ(save.status, 1);
    EXPECT_TRUE(QString::fromUtf8(save.err).contains(u"只读")) << save.err.toStdString();
    const ChildRun mark = RunChild(bookTool, {u"--book"_qs, where, u"mark"_qs, number, u"won"_qs},
                                   {}, asReader, environment, u"/"_qs);
    EXPECT_EQ(mark.status, 1);
    EXPECT_TRUE(QString::fromUtf8(mark.err).contains(u"只读")) << mark.err.toStdString();
    // Write permission on the folder is given back, since without it the folder's files could not
    // be removed.
    chmod(folder.path().c_str(), 0755);
}

TEST(BookReliability, AStoppedServerIsReportedWithinSecondsAndTheNextSaveReconnects) {
    ThrowawayPostgres postgres;
    ASSERT_EQ(postgres.problem, QString());
    const auto book = OpenBook(postgres.url());
    ASSERT_TRUE(book);
    const quoting::Quotation quotation = FinishedBoard();
    book::SaveRequest request = RequestFor(quotation);
    ASSERT_TRUE(std::holds_alternative<KeptQuotation>(book->Save(request)));

    // Stops the server while the Book object stays open on it.
    ASSERT_TRUE(postgres.stop());
    QElapsedTimer timer;
    timer.start();
    // The failed save must come back within 5 seconds instead of waiting on a dead connection.
    const auto failed = book->Save(request);
    EXPECT_LT(timer.elapsed(), 5000);
    ASSERT_TRUE(std::holds_alternative<BookError>(failed));
    EXPECT_TRUE(std::get<BookError>(failed).message.contains(u"没有保存报价"))
        << std::get<BookError>(failed).message.toStdString();
    // Counting one occurrence of that prefix catches a message that names the book twice.
    EXPECT_EQ(std::get<BookError>(failed).message.count(u"报价簿 "_qs), 1)
        << std::get<BookError>(failed).message.toStdString();
    timer.restart();
    // Reading fails too, and just as quickly.
    EXPECT_TRUE(std::holds_alternative<BookError>(book->List({})));
    EXPECT_LT(timer.elapsed(), 5000);

    // After the restart, the same Book object must save again without being reopened.
    ASSERT_TRUE(postgres.start());
    const auto saved = book->Save(request);
    ASSERT_TRUE(std::holds_alternative<KeptQuotation>(saved))
        << std::get<BookError>(saved).message.toStdString();
    // The number ends in -000002: the counter went on from the one save that committed, and the
    // failed save used no number.
    EXPECT_TRUE(std::get<KeptQuotation>(saved).number.endsWith(u"-000002"));
    EXPECT_EQ(Count(*book), 2u);
}

TEST(BookReliability, AnotherSeatsSaveIsHeardAtOnceOnPostgreSQL) {
    ThrowawayPostgres postgres;
    ASSERT_EQ(postgres.problem, QString());
    const auto here = OpenBook(postgres.url());
    const auto there = OpenBook(postgres.url());
    ASSERT_TRUE(here && there);
    int heard = 0;
    // The signal reaches the lambda only while events are processed, hence the processEvents loops
    // below.
    QObject::connect(here.get(), &Book::changed, [&] { ++heard; });
    const quoting::Quotation quotation = FinishedBoard();
    book::SaveRequest request = RequestFor(quotation);
    // Its own saves are not news to a seat.
    ASSERT_TRUE(std::holds_alternative<KeptQuotation>(here->Save(request)));
    QElapsedTimer timer;
    timer.start();
    // 300 ms of event processing gives a notice of its own save time to arrive; none may.
    while (timer.elapsed() < 300) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    }
    EXPECT_EQ(heard, 0);
    ASSERT_TRUE(std::holds_alternative<KeptQuotation>(there->Save(request)));
    timer.restart();
    // Waits at most 1 s for the other seat's save to be heard, and it must be heard exactly once.
    while (heard == 0 && timer.elapsed() < 1000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    }
    EXPECT_EQ(heard, 1) << "after " << timer.elapsed() << " ms";
}

TEST(BookReliability, AnotherProcessesSaveIsSeenInAnSQLiteBook) {
    TemporaryFolder folder;
    const QString where = folder.file(u"book.sqlite"_qs);
    const auto here = OpenBook(where);
    const auto there = OpenBook(where);
    ASSERT_TRUE(here && there);
    // Here a change is found by asking, not by a signal: nothing has happened yet.
    EXPECT_FALSE(here->ChangedElsewhere());
    const quoting::Quotation quotation = FinishedBoard();
    book::SaveRequest request = RequestFor(quotation);
    ASSERT_TRUE(std::holds_alternative<KeptQuotation>(here->Save(request)));
    EXPECT_FALSE(here->ChangedElsewhere());  // its own
    ASSERT_TRUE(std::holds_alternative<KeptQuotation>(there->Save(request)));
    // The answer is true after the other Book's save and false on the next call, so each outside
    // change is reported one time.
    EXPECT_TRUE(here->ChangedElsewhere());
    EXPECT_FALSE(here->ChangedElsewhere());  // once
}

TEST(BookReliability, ASaveOverADroppedConnectionIsRetriedAndKeptOnce) {
    ThrowawayPostgres postgres;
    ASSERT_EQ(postgres.problem, QString());
    const auto book = OpenBook(postgres.url());
    ASSERT_TRUE(book);
    ASSERT_EQ(Count(*book), 0u);
    // The server ends every other session, the book's among them, as a restart of a pooler
    // or a network fault would.
    ASSERT_TRUE(
        postgres.psql(u"SELECT count(pg_terminate_backend(pid)) FROM pg_stat_activity "
                      u"WHERE pid <> pg_backend_pid() AND backend_type = 'client backend'"_qs));
    const quoting::Quotation quotation = FinishedBoard();
    book::SaveRequest request = RequestFor(quotation);
    // A fixed saveId marks both calls as the same save. The book then returns the quotation
    // already kept instead of keeping a second row.
    request.saveId = u"7d1b8c52-0000-4000-8000-00000000002a"_qs;
    // The first call meets the terminated session and must still succeed inside Save.
    const auto saved = book->Save(request);
    ASSERT_TRUE(std::holds_alternative<KeptQuotation>(saved))
        << std::get<BookError>(saved).message.toStdString();
    // A client that never heard the answer sends the same save again.
    const auto again = book->Save(request);
    ASSERT_TRUE(std::holds_alternative<KeptQuotation>(again));
    EXPECT_EQ(std::get<KeptQuotation>(again).number, std::get<KeptQuotation>(saved).number);
    // Counted on the server itself: both calls together left exactly one row.
    EXPECT_EQ(postgres.psql(u"SELECT count(*) FROM quotations"_qs), u"1"_qs);
}

}  // namespace
}  // namespace varnock

namespace varnock {
namespace {

TEST(BookReliability, ASeatHoldingTheNumbersIsWaitedForSecondsAndThenNamedInChinese) {
    ThrowawayPostgres postgres;
    ASSERT_EQ(postgres.problem, QString());
    const auto book = OpenBook(postgres.url());
    ASSERT_TRUE(book);
    const quoting::Quotation quotation = FinishedBoard();
    const book::SaveRequest request = RequestFor(quotation);
    ASSERT_TRUE(std::holds_alternative<KeptQuotation>(book->Save(request)));
    // Another seat takes the year's counter and does nothing more.
    const auto location = std::get<book::BookLocation>(book::ReadBookLocation(postgres.url()));
    // A separately named connection, so it neither shares nor replaces the Book's own; it uses the
    // book's host, database and user.
    QSqlDatabase other = QSqlDatabase::addDatabase(u"QPSQL"_qs, u"stalled seat"_qs);
    other.setHostName(location.host);
    other.setDatabaseName(location.database);
    other.setUserName(location.user);
    ASSERT_TRUE(other.open());
    {
        QSqlQuery hold(other);
        ASSERT_TRUE(hold.exec(u"BEGIN"_qs));
        // FOR UPDATE inside an open transaction locks every counter row until ROLLBACK, so the
        // book's save cannot take a number.
        ASSERT_TRUE(hold.exec(u"SELECT * FROM number_counters FOR UPDATE"_qs));
        QElapsedTimer timer;
        timer.start();
        const auto waited = book->Save(request);
        // The save must wait at least 4 s and give up before 10 s, with the expected refusal text.
        EXPECT_LT(timer.elapsed(), 10000);
        EXPECT_GE(timer.elapsed(), 4000);
        ASSERT_TRUE(std::holds_alternative<BookError>(waited));
        EXPECT_TRUE(
            std::get<BookError>(waited).message.contains(u"报价簿正被另一处占用，请稍后再试"_qs))
            << std::get<BookError>(waited).message.toStdString();
        ASSERT_TRUE(hold.exec(u"ROLLBACK"_qs));
    }
    other.close();
    // The handle is emptied first, as Qt expects no QSqlDatabase for a connection to remain when
    // removeDatabase removes it.
    other = QSqlDatabase();
    QSqlDatabase::removeDatabase(u"stalled seat"_qs);
    // Once it lets go, the next save goes on with the next number.
    const auto saved = book->Save(request);
    ASSERT_TRUE(std::holds_alternative<KeptQuotation>(saved))
        << std::get<BookError>(saved).message.toStdString();
    // The number ends in -000002: the rolled-back hold and the refused save took no number.
    EXPECT_TRUE(std::get<KeptQuotation>(saved).number.endsWith(u"-000002"_qs));
}

TEST(BookReliability, LibpqParametersArePassedThroughAndAPasswordIsNeverShown) {
    ThrowawayPostgres postgres;
    ASSERT_EQ(postgres.problem, QString());
    // A plain open must work before any case is tried.
    ASSERT_TRUE(OpenBook(postgres.url()));
    const QString url = postgres.url();
    // The password holds %3B, a percent-encoded semicolon. That case must open, unlike the raw
    // semicolon in a parameter.
    const QString withPassword = QString(url).replace(u"postgres@"_qs, u"postgres:s3cr%3Bet@"_qs);
    const struct {
        QString location;
        bool opens;
        QString says;  // in the refusal
    } cases[] = {
        {url + u"?sslmode=disable&application_name=varnock"_qs, true, {}},
        // The server is a primary: libpq itself refuses, so the parameter reached it.
        {url + u"?target_session_attrs=standby"_qs, false, u"standby"_qs},
        {url + u"?frobnicate=1"_qs, false, u"frobnicate 不是 libpq 的连接参数"_qs},
        {url + u"?sslmode=require;host=x"_qs, false, u"分号"_qs},
        {withPassword, true, {}},
        {withPassword + u"?frobnicate=1"_qs, false, u"postgres:***@"_qs},
        {QString(withPassword).replace(u"/postgres"_qs, u"/无此库"_qs), false, u"无此库"_qs},
    };
    // The message comes from whichever step refuses: reading the location text or opening the
    // book. A case that opens is checked and skipped.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.location.toStdString());
        auto read = book::ReadBookLocation(c.location);
        QString message;
        if (const auto* problem = std::get_if<QString>(&read)) {
            message = *problem;
        } else {
            auto opened = Book::Open(std::get<book::BookLocation>(read));
            if (const auto* error = std::get_if<BookError>(&opened)) {
                message = error->message;
            } else {
                EXPECT_TRUE(c.opens);
                // Checked while the opened Book is still alive, so its session is the one counted
                // in pg_stat_activity.
                if (c.location.contains(u"application_name")) {
                    EXPECT_EQ(postgres.psql(u"SELECT count(*) FROM pg_stat_activity WHERE "
                                            "application_name = 'varnock'"_qs),
                              std::optional<QString>(u"1"_qs));
                }
                // The shown location must never include the password, even for a book that opened.
                EXPECT_FALSE(std::get<std::unique_ptr<Book>>(opened)->location().display().contains(
                    u"s3cr"_qs));
                continue;
            }
        }
        // Every refusal must be expected, carry the case's text and never show the password. The
        // masked case expects the user followed by ***.
        EXPECT_FALSE(c.opens) << message.toStdString();
        EXPECT_TRUE(message.contains(c.says)) << message.toStdString();
        EXPECT_FALSE(message.contains(u"s3cr"_qs)) << message.toStdString();
    }
}

}  // namespace
}  // namespace varnock
