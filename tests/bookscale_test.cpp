// The book at a shop's scale: backups taken while seats write and brought back, a list that
// streams and pages, and PostgreSQL seats that race or stall.

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QThread>
#include <algorithm>
#include <atomic>
#include <cstring>
#include <set>
#include <thread>

#include "book/bookbackup.h"
#include "booksupport.h"
#include "pricing/controls.h"

namespace varnock {
namespace {

using book::Book;
using book::BookError;
using book::KeptQuotation;
using namespace varnock::testing;

QByteArray BoardLines(int count, int first) {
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

// The numbers in the whole lines of a batch's answers (a last piece without its line feed is
// still being written).
std::vector<QString> NumbersIn(const QByteArray& out) {
    std::vector<QString> numbers;
    const QList<QByteArray> lines = out.split('\n');
    for (qsizetype i = 0; i + 1 < lines.size(); ++i) {
        const QJsonObject answer = QJsonDocument::fromJson(lines[i]).object();
        if (answer.contains(u"number")) {
            numbers.push_back(answer[u"number"].toString());
        }
    }
    return numbers;
}

std::unique_ptr<Book> OpenAt(const QString& where) {
    auto location = book::ReadBookLocation(where);
    if (!std::holds_alternative<book::BookLocation>(location)) {
        ADD_FAILURE() << std::get<QString>(location).toStdString();
        return nullptr;
    }
    auto opened = Book::Open(std::get<book::BookLocation>(location));
    if (auto* error = std::get_if<BookError>(&opened)) {
        ADD_FAILURE() << error->message.toStdString();
        return nullptr;
    }
    return std::move(std::get<std::unique_ptr<Book>>(opened));
}

size_t CountOf(Book& book) {
    book::ListQuery all;
    all.limit = 1 << 30;
    auto rows = book.List(all);
    EXPECT_TRUE(std::holds_alternative<std::vector<KeptQuotation>>(rows));
    return std::holds_alternative<BookError>(rows)
               ? 0
               : std::get<std::vector<KeptQuotation>>(rows).size();
}

QByteArray Md5Of(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return {};
    }
    return QCryptographicHash::hash(file.readAll(), QCryptographicHash::Md5).toHex();
}

book::BookLocation SqliteAt(const QString& path) {
    book::BookLocation location;
    location.path = path;
    return location;
}

// ---- Backup and restore ----------------------------------------------------------------------

class BookBackup : public ::testing::TestWithParam<Engine> {};

TEST_P(BookBackup, ABackupTakenWhileTwoSeatsSaveIsWholeAndHoldsEveryNumberPrintedBeforeIt) {
    BookPlace place(GetParam());
    ASSERT_EQ(place.problem(), QString());
    const auto book = place.open();
    ASSERT_TRUE(book);
    QProcess seats[2];
    QByteArray answers[2];
    for (int s = 0; s < 2; ++s) {
        seats[s].start(QStringLiteral(VARNOCK_QUOTE_TOOL),
                       {u"--book"_qs, place.location(), u"--save"_qs, u"--batch"_qs});
        ASSERT_TRUE(seats[s].waitForStarted());
        // The seats' input stays open until the backup is taken: neither can finish before it,
        // however the two take turns at the book.
        seats[s].write(BoardLines(1500, s * 1500));
    }
    // Both seats have kept some before the backup begins, and go on after.
    QElapsedTimer timer;
    timer.start();
    while ((NumbersIn(answers[0]).size() < 50 || NumbersIn(answers[1]).size() < 50) &&
           timer.elapsed() < 60000) {
        for (int s = 0; s < 2; ++s) {
            seats[s].waitForReadyRead(5);
            answers[s] += seats[s].readAllStandardOutput();
        }
    }
    std::vector<QString> printed;
    for (int s = 0; s < 2; ++s) {
        answers[s] += seats[s].readAllStandardOutput();
        const auto numbers = NumbersIn(answers[s]);
        printed.insert(printed.end(), numbers.begin(), numbers.end());
        ASSERT_EQ(seats[s].state(), QProcess::Running) << "the seat finished before the backup";
    }
    const QString file = place.folder().file(u"backup"_qs);
    qint64 inBackup = 0;
    const auto problem = book::Backup(*book, file, &inBackup);
    ASSERT_FALSE(problem) << problem->message.toStdString();
    for (int s = 0; s < 2; ++s) {
        seats[s].write(BoardLines(100, 3000 + s * 100));
        seats[s].closeWriteChannel();
    }
    for (QProcess& seat : seats) {
        ASSERT_TRUE(seat.waitForFinished(300000));
        EXPECT_EQ(seat.exitCode(), 0) << seat.readAllStandardError().toStdString();
    }
    const size_t total = CountOf(*book);
    EXPECT_EQ(total, 3200u);
    EXPECT_GE(inBackup, qint64(printed.size()));
    EXPECT_LE(inBackup, 3000) << "the backup holds boards given to the seats after it was taken";
    struct stat info {};
    ASSERT_EQ(stat(QFile::encodeName(file).constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    // Brought back into a new book, it opens whole and holds every number printed before it.
    const QString restored = place.folder().file(u"restored.sqlite"_qs);
    auto count = book::Restore(file, SqliteAt(restored));
    ASSERT_TRUE(std::holds_alternative<book::ImportCount>(count))
        << std::get<BookError>(count).message.toStdString();
    EXPECT_EQ(std::get<book::ImportCount>(count).added, inBackup);
    const auto back = OpenAt(restored);
    ASSERT_TRUE(back);
    const auto check = back->IntegrityCheck();
    ASSERT_TRUE(std::holds_alternative<QString>(check));
    EXPECT_EQ(std::get<QString>(check), QString());
    EXPECT_EQ(CountOf(*back), size_t(inBackup));
    const auto verified = back->Verify();
    ASSERT_TRUE(std::holds_alternative<book::VerifyReport>(verified));
    EXPECT_EQ(std::get<book::VerifyReport>(verified).firstBroken, QString())
        << std::get<book::VerifyReport>(verified).reason.toStdString();
    EXPECT_EQ(std::get<book::VerifyReport>(verified).quotations, inBackup);
    for (const QString& number : printed) {
        EXPECT_TRUE(std::holds_alternative<KeptQuotation>(back->Find(number)))
            << number.toStdString() << " was printed before the backup began";
    }
}

INSTANTIATE_TEST_SUITE_P(Engines, BookBackup, ::testing::Values(Engine::SQLite, Engine::PostgreSQL),
                         EngineName);

TEST(BookBackup, ABackupNeverOverwritesAndARestoreGoesOnlyIntoANewBookOrNowhere) {
    TemporaryFolder folder;
    const QString where = folder.file(u"book.sqlite"_qs);
    InitBook(where);
    const auto book = OpenAt(where);
    ASSERT_TRUE(book);
    const quoting::Quotation quotation = quoting::QuoteBoard(
        {{ctl::BoardLength, u"100"_qs}, {ctl::BoardWidth, u"80"_qs}, {ctl::Quantity, u"10"_qs}});
    book::SaveRequest request;
    request.quotation = &quotation;
    request.list = &BuiltInPriceList();
    ASSERT_TRUE(std::holds_alternative<KeptQuotation>(book->Save(request)));
    const QString backup = folder.file(u"backup.sqlite"_qs);
    ASSERT_FALSE(book::Backup(*book, backup));

    // An export as a backup too (as a PostgreSQL book's is made), and a damaged one.
    const ToolRun exported = RunBookTool({u"--book"_qs, where, u"export"_qs, u"--jsonl"_qs});
    ASSERT_EQ(exported.status, 0);
    const QString jsonl = folder.file(u"backup.jsonl"_qs);
    const QString cut = folder.file(u"cut.jsonl"_qs);
    const QString forged = folder.file(u"forged.jsonl"_qs);
    const QString damaged = folder.file(u"damaged.sqlite"_qs);
    {
        QFile out(jsonl);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(exported.out);
        QFile half(cut);
        ASSERT_TRUE(half.open(QIODevice::WriteOnly));
        half.write(exported.out.left(exported.out.size() - 40));
        QFile other(forged);
        ASSERT_TRUE(other.open(QIODevice::WriteOnly));
        other.write(QByteArray(exported.out).replace("\"revision\":1", "\"revision\":0"));
        ASSERT_TRUE(QFile::copy(backup, damaged));
        QFile broken(damaged);
        ASSERT_TRUE(broken.open(QIODevice::ReadWrite));
        ASSERT_TRUE(broken.seek(4096));
        broken.write(QByteArray(2000, 'x'));
    }
    const QString existing = folder.file(u"existing"_qs);
    {
        QFile file(existing);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("a shop's own file\n");
    }
    const QByteArray existingMd5 = Md5Of(existing);
    const auto refused = book::Backup(*book, existing);
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->message,
              u"没有备份到 %1：文件已存在；备份不覆盖已有的文件"_qs.arg(existing));
    EXPECT_EQ(Md5Of(existing), existingMd5);
    EXPECT_TRUE(book::Backup(*book, folder.file(u"no such folder/backup"_qs)));

    const struct {
        QString from;
        QString into;  // empty: a new file
        QString says;  // empty: restored, with one quotation
    } cases[] = {
        {backup, {}, {}},
        {jsonl, {}, {}},
        {backup, where, u"里已有报价；备份只恢复到新的报价簿"_qs},
        {jsonl, where, u"里已有报价；备份只恢复到新的报价簿"_qs},
        {cut, {}, u"第 3 行不能导入"_qs},
        {forged, {}, u"第 2 行不能导入"_qs},
        {damaged, {}, u"没有从"_qs},
        {folder.file(u"missing"_qs), {}, u"没有从"_qs},
    };
    int made = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.from.toStdString() + " into " + c.into.toStdString());
        const QString into =
            c.into.isEmpty() ? folder.file(u"restored-%1.sqlite"_qs.arg(++made)) : c.into;
        const QByteArray before = Md5Of(into);
        const QByteArray source = Md5Of(c.from);
        auto count = book::Restore(c.from, SqliteAt(into));
        EXPECT_EQ(Md5Of(c.from), source) << "the backup itself was changed";
        if (c.says.isEmpty()) {
            ASSERT_TRUE(std::holds_alternative<book::ImportCount>(count))
                << std::get<BookError>(count).message.toStdString();
            EXPECT_EQ(std::get<book::ImportCount>(count).added, 1);
            const auto back = OpenAt(into);
            ASSERT_TRUE(back);
            EXPECT_EQ(CountOf(*back), 1u);
            struct stat info {};
            ASSERT_EQ(stat(QFile::encodeName(into).constData(), &info), 0);
            EXPECT_EQ(info.st_mode & 0777, 0600u);
            continue;
        }
        ASSERT_TRUE(std::holds_alternative<BookError>(count));
        EXPECT_TRUE(std::get<BookError>(count).message.contains(c.says))
            << std::get<BookError>(count).message.toStdString();
        // Nothing was made, and a book that was there is as it was.
        EXPECT_EQ(Md5Of(into), before);
    }
    // No working copies were left behind.
    const QStringList left = QDir(folder.file({})).entryList(QDir::Hidden | QDir::Files);
    for (const QString& name : left) {
        EXPECT_FALSE(name.endsWith(u".part"_qs)) << name.toStdString();
    }
}

// ---- The list: streamed, limited and paged ---------------------------------------------------

TEST(BookList, ALimitedListPagesOnAfterTheLastNumberShownAndABackupIsMadeAndRestoredByTheTool) {
    TemporaryFolder folder;
    const QString where = folder.file(u"book.sqlite"_qs);
    InitBook(where);
    {
        const auto book = OpenAt(where);
        ASSERT_TRUE(book);
        const quoting::Quotation quotation = quoting::QuoteBoard({{ctl::BoardLength, u"100"_qs},
                                                                  {ctl::BoardWidth, u"80"_qs},
                                                                  {ctl::Quantity, u"10"_qs}});
        book::SaveRequest request;
        request.quotation = &quotation;
        request.list = &BuiltInPriceList();
        for (int day = 1; day <= 7; ++day) {
            request.now = QDateTime(QDate(2026, 3, day), QTime(9, 0));
            request.reviseNumber = day == 7 ? u"Q2026-000002"_qs : QString();
            ASSERT_TRUE(std::holds_alternative<KeptQuotation>(book->Save(request)));
        }
    }
    // Kept one a day: Q2026-000001 … Q2026-000006, then a second revision of Q2026-000002.
    const auto numbers = [](const QByteArray& out) {
        QStringList first;
        for (const QByteArray& line : out.split('\n')) {
            // Number and revision, the first two columns, as a number is written.
            const QList<QByteArray> cells = line.split('\t');
            if (cells.size() > 1) {
                first << QString::fromUtf8(cells[0]) +
                             (cells[1] == "1" ? QString() : u"-r"_qs + QString::fromUtf8(cells[1]));
            }
        }
        return first.join(u' ');
    };
    const struct {
        QStringList arguments;
        int status;
        QString shown;  // the numbers listed, or what the refusal says
    } cases[] = {
        {{u"--limit"_qs, u"3"_qs}, 0, u"Q2026-000002-r2 Q2026-000006 Q2026-000005"_qs},
        {{u"--limit"_qs, u"3"_qs, u"--after"_qs, u"Q2026-000005"_qs},
         0,
         u"Q2026-000004 Q2026-000003 Q2026-000002"_qs},
        {{u"--limit"_qs, u"3"_qs, u"--after"_qs, u"Q2026-000002"_qs}, 0, u"Q2026-000001"_qs},
        {{u"--after"_qs, u"Q2026-000002-r2"_qs},
         0,
         u"Q2026-000006 Q2026-000005 Q2026-000004 Q2026-000003 Q2026-000002 Q2026-000001"_qs},
        {{u"--after"_qs, u"Q2026-000001"_qs}, 0, QString()},
        {{u"--limit"_qs, u"1"_qs, u"--search"_qs, u"q2026-00000"_qs}, 0, u"Q2026-000002-r2"_qs},
        {{u"--limit"_qs, u"0"_qs}, 2, u"选项 --limit 要从 1 起的整数，不是 0"_qs},
        {{u"--limit"_qs, u"x"_qs}, 2, u"选项 --limit 要从 1 起的整数，不是 x"_qs},
        {{u"--after"_qs, u"Q2026-000099"_qs}, 1, u"里没有报价 Q2026-000099"_qs},
        {{u"--after"_qs, u"9"_qs}, 1, u"9 不是报价编号"_qs},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments.join(u' ').toStdString());
        const ToolRun run = RunBookTool(QStringList{u"--book"_qs, where, u"list"_qs} + c.arguments);
        EXPECT_EQ(run.status, c.status) << run.errText().toStdString();
        if (c.status == 0) {
            EXPECT_EQ(numbers(run.out), c.shown);
        } else {
            EXPECT_TRUE(run.errText().contains(c.shown)) << run.errText().toStdString();
        }
    }

    // The tool's backup and restore, and their refusals. The names hold what Qt's place-holders
    // look like (as a PostgreSQL address's %2F does): they are said as they are.
    const QString backup = folder.file(u"backup%3%1.sqlite"_qs);
    const QString restored = folder.file(u"restored%2.sqlite"_qs);
    ToolRun run = RunBookTool({u"--book"_qs, where, u"backup"_qs, backup});
    EXPECT_EQ(run.status, 0) << run.errText().toStdString();
    EXPECT_TRUE(run.errText().contains(u"已备份到 "_qs + backup + u"（7 份报价，已检查）"_qs))
        << run.errText().toStdString();
    run = RunBookTool({u"--book"_qs, where, u"backup"_qs, backup});
    EXPECT_EQ(run.status, 1);
    EXPECT_TRUE(run.errText().contains(u"文件已存在；备份不覆盖已有的文件"_qs));
    run = RunBookTool({u"--book"_qs, restored, u"restore"_qs, backup});
    EXPECT_EQ(run.status, 0) << run.errText().toStdString();
    EXPECT_TRUE(run.errText().contains(u"从 "_qs + backup + u" 恢复了 7 份报价到报价簿 "_qs))
        << run.errText().toStdString();
    run = RunBookTool({u"--book"_qs, restored, u"list"_qs});
    EXPECT_EQ(numbers(run.out),
              u"Q2026-000002-r2 Q2026-000006 Q2026-000005 Q2026-000004 "
              u"Q2026-000003 Q2026-000002 Q2026-000001"_qs);
    run = RunBookTool({u"--book"_qs, restored, u"restore"_qs, backup});
    EXPECT_EQ(run.status, 1);
    EXPECT_TRUE(run.errText().contains(u"里已有报价；备份只恢复到新的报价簿"_qs));
    EXPECT_EQ(RunBookTool({u"--book"_qs, where, u"backup"_qs}).status, 2);
}

// ---- Search through an index made for any part of a text -------------------------------------

class BookSearch : public ::testing::TestWithParam<Engine> {};

TEST_P(BookSearch, AnyPartOfATextInAnyScriptIsFoundThroughTheTrigramIndex) {
    BookPlace place(GetParam());
    ASSERT_EQ(place.problem(), QString());
    const auto book = place.open();
    ASSERT_TRUE(book);
    const quoting::Quotation quotation =
        quoting::QuoteBoard({{ctl::BoardLength, u"100"_qs},
                             {ctl::BoardWidth, u"80"_qs},
                             {ctl::Quantity, u"10"_qs},
                             {ctl::FileName, u"board-4242.zip"_qs}});
    book::SaveRequest request;
    request.quotation = &quotation;
    request.list = &BuiltInPriceList();
    for (const QString& company :
         {u"深圳甲电子有限公司"_qs, u"东莞乙电子"_qs, u"ÄBC Straße GmbH"_qs, u"Ελληνική Α.Ε."_qs,
          u"100% \"Quoted\"_co"_qs}) {
        request.customer.company = company;
        ASSERT_TRUE(std::holds_alternative<KeptQuotation>(book->Save(request)));
    }
    const struct {
        QString search;
        size_t found;  // worked out from the five customers above (every file name matches 4242)
    } cases[] = {
        {u"甲电子有限"_qs, 1}, {u"电子"_qs, 2},         {u"äbc straße"_qs, 1},  {u"ÄBC"_qs, 1},
        {u"ΕΛΛΗΝ"_qs, 1},      {u"ληνική α"_qs, 1},     {u"100%"_qs, 1},        {u"0% \"q"_qs, 1},
        {u"\"_co"_qs, 1},      {u"%\"_"_qs, 0},         {u"4242"_qs, 5},        {u"oard-42"_qs, 5},
        {u"乙电子有"_qs, 0},   {u"no such text"_qs, 0}, {u"q2026-00000"_qs, 5},
    };
    for (const auto& c : cases) {
        book::ListQuery query;
        query.search = c.search;
        const auto found = book->List(query);
        ASSERT_TRUE(std::holds_alternative<std::vector<KeptQuotation>>(found));
        EXPECT_EQ(std::get<std::vector<KeptQuotation>>(found).size(), c.found)
            << c.search.toStdString();
    }
    if (GetParam() == Engine::PostgreSQL) {
        // The server's own trigram index serves the search.
        EXPECT_EQ(place.postgres()->psql(u"SELECT count(*) FROM pg_indexes WHERE indexname = "
                                         u"'quotation_search_trigrams'"_qs),
                  std::optional<QString>(u"1"_qs));
    }
}

INSTANTIATE_TEST_SUITE_P(Engines, BookSearch, ::testing::Values(Engine::SQLite, Engine::PostgreSQL),
                         EngineName);

// ---- PostgreSQL seats that stall or race -------------------------------------------------------

// A TCP proxy in front of a server's socket that, once a client sends a given text, forwards
// that and then nothing more in either direction, while its kernel goes on acknowledging: a
// network appliance or a peer that hangs, which no TCP timeout sees.
class StallingProxy {
public:
    StallingProxy(QString serverSocket, QByteArray stallAfter)
        : m_server(std::move(serverSocket)), m_trigger(std::move(stallAfter)) {
        m_listen = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        if (m_listen < 0 || bind(m_listen, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
            listen(m_listen, 16) != 0 ||
            getsockname(m_listen, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
            ADD_FAILURE() << "the proxy cannot listen";
            return;
        }
        m_port = ntohs(address.sin_port);
        m_thread = std::thread([this] { Run(); });
    }
    ~StallingProxy() {
        m_stopping = true;
        if (m_thread.joinable()) {
            m_thread.join();
        }
        for (const auto& [client, server] : m_pairs) {
            close(client);
            close(server);
        }
        if (m_listen >= 0) {
            close(m_listen);
        }
    }
    int port() const { return m_port; }
    bool stalled() const { return m_stalled; }
    // Forwards again, new connections included, and stalls no more.
    void resume() {
        m_resumed = true;
        m_stalled = false;
    }

private:
    void Run() {
        while (!m_stopping) {
            std::vector<pollfd> watched{{m_listen, POLLIN, 0}};
            if (!m_stalled) {
                for (const auto& [client, server] : m_pairs) {
                    watched.push_back({client, POLLIN, 0});
                    watched.push_back({server, POLLIN, 0});
                }
            }
            if (poll(watched.data(), watched.size(), 20) <= 0) {
                continue;
            }
            if (watched[0].revents & POLLIN) {
                Accept();
            }
            for (size_t i = 1; i < watched.size() && !m_stalled; ++i) {
                if (!(watched[i].revents & (POLLIN | POLLHUP))) {
                    continue;
                }
                const auto& pair = m_pairs[(i - 1) / 2];
                const bool fromClient = (i - 1) % 2 == 0;
                char buffer[65536];
                const ssize_t got = read(watched[i].fd, buffer, sizeof buffer);
                if (got <= 0) {
                    continue;
                }
                const int to = fromClient ? pair.second : pair.first;
                ssize_t sent = 0;
                while (sent < got) {
                    const ssize_t n = write(to, buffer + sent, size_t(got - sent));
                    if (n <= 0) {
                        break;
                    }
                    sent += n;
                }
                if (fromClient && !m_resumed && QByteArrayView(buffer, got).contains(m_trigger)) {
                    m_stalled = true;
                }
            }
        }
    }
    void Accept() {
        const int client = accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) {
            return;
        }
        if (m_stalled) {
            m_stalledClients.push_back(client);  // accepted by the kernel, never answered
            return;
        }
        const int server = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const QByteArray path = QFile::encodeName(m_server);
        std::memcpy(address.sun_path, path.constData(),
                    std::min(size_t(path.size()), sizeof address.sun_path - 1));
        if (::connect(server, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            close(client);
            close(server);
            return;
        }
        m_pairs.push_back({client, server});
    }

    QString m_server;
    QByteArray m_trigger;
    int m_listen = -1;
    int m_port = 0;
    std::atomic<bool> m_stopping{false};
    std::atomic<bool> m_stalled{false};
    std::atomic<bool> m_resumed{false};
    std::vector<std::pair<int, int>> m_pairs;
    std::vector<int> m_stalledClients;
    std::thread m_thread;
};

TEST(BookSeats, AStalledSeatIsNamedToTheOthersWithin10SecondsAndToItselfWithin15) {
    ThrowawayPostgres postgres;
    ASSERT_EQ(postgres.problem, QString());
    const auto book = OpenAt(postgres.url());
    ASSERT_TRUE(book);
    const quoting::Quotation quotation = quoting::QuoteBoard(
        {{ctl::BoardLength, u"100"_qs}, {ctl::BoardWidth, u"80"_qs}, {ctl::Quantity, u"10"_qs}});
    book::SaveRequest request;
    request.quotation = &quotation;
    request.list = &BuiltInPriceList();
    ASSERT_TRUE(std::holds_alternative<KeptQuotation>(book->Save(request)));
    const auto direct = std::get<book::BookLocation>(book::ReadBookLocation(postgres.url()));
    // The seat behind the proxy stalls once it has taken the year's counter, in the middle of
    // its transaction (Qt prepares each statement before it runs it).
    StallingProxy proxy(direct.host + u"/.s.PGSQL.5432"_qs, "INSERT INTO quotations");
    ASSERT_GT(proxy.port(), 0);
    std::atomic<qint64> stalledFor{-1};
    QString stalledSays, againSays;
    std::atomic<bool> resumed{false};
    std::unique_ptr<QThread> stalledSeat(QThread::create([&] {
        auto location = std::get<book::BookLocation>(book::ReadBookLocation(
            u"postgresql://postgres@127.0.0.1:%1/postgres"_qs.arg(proxy.port())));
        auto opened = Book::Open(location);
        if (auto* error = std::get_if<BookError>(&opened)) {
            stalledSays = error->message;
            stalledFor = 0;
            return;
        }
        QElapsedTimer timer;
        timer.start();
        Book& seat = *std::get<std::unique_ptr<Book>>(opened);
        const auto saved = seat.Save(request);
        stalledSays = std::holds_alternative<BookError>(saved)
                          ? std::get<BookError>(saved).message
                          : u"kept as "_qs + std::get<KeptQuotation>(saved).number;
        stalledFor = timer.elapsed();
        // Once the network answers again, the same seat (in its own thread, as Qt's
        // connections must be) saves again, over a new connection.
        while (!resumed) {
            QThread::msleep(5);
        }
        const auto again = seat.Save(request);
        againSays = std::holds_alternative<BookError>(again) ? std::get<BookError>(again).message
                                                             : u"kept"_qs;
    }));
    stalledSeat->start();
    QElapsedTimer waited;
    waited.start();
    while (!proxy.stalled() && waited.elapsed() < 10000) {
        QThread::msleep(5);
    }
    ASSERT_TRUE(proxy.stalled()) << stalledSays.toStdString();
    QThread::msleep(200);  // the server has answered what was forwarded
    // Another seat wants a number now: it is told, in Chinese, before 10 s.
    QElapsedTimer timer;
    timer.start();
    const auto other = book->Save(request);
    const qint64 otherFor = timer.elapsed();
    EXPECT_LT(otherFor, 10000);
    ASSERT_TRUE(std::holds_alternative<BookError>(other));
    EXPECT_TRUE(std::get<BookError>(other).message.contains(u"报价簿正被另一处占用，请稍后再试"_qs))
        << std::get<BookError>(other).message.toStdString();
    while (stalledFor < 0 && waited.elapsed() < 60000) {
        QThread::msleep(5);
    }
    proxy.resume();
    resumed = true;
    stalledSeat->wait();
    EXPECT_EQ(againSays, u"kept"_qs);
    EXPECT_GE(stalledFor, 0);
    EXPECT_LT(stalledFor, 15000) << stalledSays.toStdString();
    EXPECT_TRUE(stalledSays.startsWith(u"报价簿 "_qs)) << stalledSays.toStdString();
    EXPECT_TRUE(stalledSays.contains(u"报价簿的服务器 12 秒没有答复，连接已断开"_qs))
        << stalledSays.toStdString();
    // No lock is held any longer: the next save takes the next number.
    const auto after = book->Save(request);
    ASSERT_TRUE(std::holds_alternative<KeptQuotation>(after))
        << std::get<BookError>(after).message.toStdString();
}

class RacingSeats : public ::testing::TestWithParam<Engine> {};

// Seats on threads of their own, each with its own connection to the book, all at once.
template <class Work>
void AtOnce(int seats, const Work& work) {
    std::vector<std::unique_ptr<QThread>> threads;
    std::atomic<int> ready{0};
    for (int s = 0; s < seats; ++s) {
        threads.emplace_back(QThread::create([&, s] {
            ++ready;
            while (ready < seats) {
                std::this_thread::yield();
            }
            work(s);
        }));
        threads.back()->start();
    }
    for (const auto& thread : threads) {
        thread->wait();
    }
}

TEST_P(RacingSeats, RevisionsOfOneNumberTakeTheNextRevisionAndMarksLeaveTheListAsTheHistoryEnds) {
    BookPlace place(GetParam());
    ASSERT_EQ(place.problem(), QString());
    const auto book = place.open();
    ASSERT_TRUE(book);
    const quoting::Quotation quotation = quoting::QuoteBoard(
        {{ctl::BoardLength, u"100"_qs}, {ctl::BoardWidth, u"80"_qs}, {ctl::Quantity, u"10"_qs}});
    book::SaveRequest request;
    request.quotation = &quotation;
    request.list = &BuiltInPriceList();
    const auto first = book->Save(request);
    ASSERT_TRUE(std::holds_alternative<KeptQuotation>(first));
    const QString number = std::get<KeptQuotation>(first).number;

    constexpr int kSeats = 4, kEach = 6;
    std::vector<QString> problems[kSeats];
    std::vector<int> revisions[kSeats];
    AtOnce(kSeats, [&](int s) {
        auto opened =
            Book::Open(std::get<book::BookLocation>(book::ReadBookLocation(place.location())));
        if (std::holds_alternative<BookError>(opened)) {
            problems[s].push_back(std::get<BookError>(opened).message);
            return;
        }
        Book& seat = *std::get<std::unique_ptr<Book>>(opened);
        book::SaveRequest revise = request;
        revise.reviseNumber = s % 2 ? number : number + u"-r1"_qs;
        for (int i = 0; i < kEach; ++i) {
            const auto saved = seat.Save(revise);
            if (const auto* error = std::get_if<BookError>(&saved)) {
                problems[s].push_back(error->message);
            } else {
                revisions[s].push_back(std::get<KeptQuotation>(saved).revision);
            }
        }
    });
    std::set<int> taken;
    for (int s = 0; s < kSeats; ++s) {
        EXPECT_EQ(problems[s], std::vector<QString>()) << "seat " << s;
        taken.insert(revisions[s].begin(), revisions[s].end());
    }
    // Revisions 2 to 25, each once.
    EXPECT_EQ(taken.size(), size_t(kSeats * kEach));
    EXPECT_EQ(*taken.begin(), 2);
    EXPECT_EQ(*taken.rbegin(), kSeats * kEach + 1);

    // Marks racing on one revision: the list shows what its history ends with.
    const QString statuses[] = {u"sent"_qs, u"won"_qs, u"lost"_qs, u"draft"_qs};
    AtOnce(kSeats, [&](int s) {
        auto opened =
            Book::Open(std::get<book::BookLocation>(book::ReadBookLocation(place.location())));
        if (std::holds_alternative<BookError>(opened)) {
            problems[s].push_back(std::get<BookError>(opened).message);
            return;
        }
        Book& seat = *std::get<std::unique_ptr<Book>>(opened);
        for (int i = 0; i < 15; ++i) {
            const auto marked =
                seat.Mark(number + u"-r1"_qs, *book::StatusByName(statuses[(s + i) % 4]));
            if (const auto* error = std::get_if<BookError>(&marked)) {
                problems[s].push_back(error->message);
            }
        }
    });
    for (int s = 0; s < kSeats; ++s) {
        EXPECT_EQ(problems[s], std::vector<QString>()) << "seat " << s;
    }
    const auto shown = book->Find(number + u"-r1"_qs);
    ASSERT_TRUE(std::holds_alternative<KeptQuotation>(shown));
    const KeptQuotation& kept = std::get<KeptQuotation>(shown);
    EXPECT_EQ(kept.statuses.size(), size_t(kSeats * 15));
    book::ListQuery all;
    all.limit = 100;
    const auto listed = book->List(all);
    ASSERT_TRUE(std::holds_alternative<std::vector<KeptQuotation>>(listed));
    bool found = false;
    for (const KeptQuotation& row : std::get<std::vector<KeptQuotation>>(listed)) {
        if (row.number == number && row.revision == 1) {
            found = true;
            EXPECT_EQ(row.status(), kept.statuses.back().status);
        }
    }
    EXPECT_TRUE(found);
}

INSTANTIATE_TEST_SUITE_P(Engines, RacingSeats,
                         ::testing::Values(Engine::SQLite, Engine::PostgreSQL), EngineName);

TEST(BookSeats, APasswordGivenInTheAddressIsHiddenFromPsOnceTheToolHasReadIt) {
    // A server that takes the connection and never answers: the tool waits its connect timeout.
    const int listening = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    ASSERT_EQ(bind(listening, reinterpret_cast<sockaddr*>(&address), size), 0);
    ASSERT_EQ(listen(listening, 4), 0);
    ASSERT_EQ(getsockname(listening, reinterpret_cast<sockaddr*>(&address), &size), 0);
    const QString url =
        u"postgresql://clerk:s3cr3t-pw@127.0.0.1:%1/shop"_qs.arg(ntohs(address.sin_port));
    QProcess tool;
    tool.start(QStringLiteral(VARNOCK_BOOK_TOOL), {u"--book"_qs, url, u"list"_qs});
    ASSERT_TRUE(tool.waitForStarted());
    QThread::msleep(1000);
    QFile cmdline(u"/proc/%1/cmdline"_qs.arg(tool.processId()));
    ASSERT_TRUE(cmdline.open(QIODevice::ReadOnly));
    const QByteArray shown = cmdline.readAll();
    EXPECT_TRUE(tool.state() == QProcess::Running) << "the tool ended before it was looked at";
    EXPECT_FALSE(shown.contains("s3cr3t")) << shown.toStdString();
    EXPECT_TRUE(shown.contains("postgresql://clerk:*********@127.0.0.1:")) << shown.toStdString();
    ASSERT_TRUE(tool.waitForFinished(30000));
    EXPECT_EQ(tool.exitCode(), 1);
    EXPECT_FALSE(tool.readAllStandardError().contains("s3cr3t"));
    close(listening);
}

}  // namespace
}  // namespace varnock
