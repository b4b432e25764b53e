// varnock-quote among hostile surroundings: sheet targets that must not be damaged, failing
// standard streams, overlong lines, ids that must come back as written, a caller that waits for
// each answer, and a clock that skips an hour.

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <QBuffer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <cerrno>
#include <charconv>
#include <csignal>
#include <cstring>

#include "childprocess.h"
#include "cli/quotetool.h"
#include "feedchild.h"
#include "pricing/texts.h"
#include "quoting/batch.h"
#include "testsupport.h"

namespace varnock::cli {
namespace {

using varnock::testing::ChildRun;
using varnock::testing::RunQuoteTool;

// Arguments for one board of 100 × 80 at quantity 10, so that every run here has a quotation to
// price; each test appends its own options after them.
const QStringList kBoard{u"--length"_qs, u"100"_qs,        u"--width"_qs,
                         u"80"_qs,       u"--quantity"_qs, u"10"_qs};
// The bytes a target holds before a run; because Describe includes a regular file's contents, any
// write over them shows up as a change.
const QByteArray kEarlier = "ORIGINAL SHEET\r\n";

// The system's own message for an errno value, decoded from the local 8-bit encoding, which is
// what the tool is expected to print when a target's reason is null.
QString SystemReason(int error) {
    return QString::fromLocal8Bit(std::strerror(error));
}

// Lists every entry, hidden and system ones included, sorted by name, so that a temporary file of
// any kind left beside the target makes the before and after lists differ.
QStringList Entries(const QString& folder) {
    return QDir(folder).entryList(
        QDir::NoDotAndDotDot | QDir::AllEntries | QDir::System | QDir::Hidden, QDir::Name);
}

// ---- Sheets written into targets that cannot take them -------------------------------------

struct HostileTarget {
    // Used as the test's name, both by PrintTo and by the naming lambda of the instantiation.
    const char* name;
    // Makes the target in the folder and returns its path; empty when this machine cannot.
    QString (*make)(const QString& folder);
    // The reason expected after the path; null when it is the system's own text for `error`.
    const char16_t* reason;
    // Read only when reason is null; its strerror text is then the expected reason, so entries
    // with their own reason leave it 0.
    int error;
    // When set, the child runs with a file size limit of zero, so the ordinary file the target
    // makes cannot be written.
    bool fullDisk;
};

// Lets GoogleTest print a parameter as its name instead of its raw bytes.
void PrintTo(const HostileTarget& target, std::ostream* os) {
    *os << target.name;
}

// Creates or truncates the file and writes kEarlier; the path comes back only when every byte was
// written, and an empty result makes the test skip.
QString WriteEarlier(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(kEarlier) == kEarlier.size() ? path
                                                                                      : QString();
}

// Each entry makes one target that the tool must refuse; MissingFolder makes nothing, so Describe
// gives "absent" both before and after the run.
const HostileTarget kTargets[] = {
    {"FullDisk", [](const QString& f) { return WriteEarlier(f + u"/s.TXT"_qs); }, nullptr, EFBIG,
     true},
    {"Fifo",
     [](const QString& f) {
         const QString path = f + u"/fifo"_qs;
         // A named pipe, which open would accept but which is not a regular file.
         return mkfifo(QFile::encodeName(path).constData(), 0644) == 0 ? path : QString();
     },
     u"这不是普通文件（设备、管道或套接字）", 0, false},
    {"DeviceNode",
     [](const QString& f) {
         // A node of the null device, made in the temporary folder.
         const QString path = f + u"/device"_qs;
         // Making a character device usually needs privileges; when mknod fails the path is empty
         // and the case is skipped.
         return mknod(QFile::encodeName(path).constData(), S_IFCHR | 0666, makedev(1, 3)) == 0
                    ? path
                    : QString();
     },
     u"这不是普通文件（设备、管道或套接字）", 0, false},
    {"ReadOnlyFile",
     [](const QString& f) {
         const QString path = WriteEarlier(f + u"/ro.TXT"_qs);
         // Only read permission for owner and group, so opening for writing is refused to the
         // owner.
         return QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::ReadGroup)
                    ? path
                    : QString();
     },
     u"文件是只读的", 0, false},
    {"MissingFolder", [](const QString& f) { return f + u"/missing/s.TXT"_qs; }, nullptr, ENOENT,
     false},
    {"Folder",
     [](const QString& f) {
         const QString path = f + u"/folder.TXT"_qs;
         // A folder whose name ends like a sheet file, so only its type can tell it apart.
         return QDir(f).mkdir(u"folder.TXT"_qs) ? path : QString();
     },
     u"这是一个文件夹", 0, false},
    {"DanglingLink",
     [](const QString& f) {
         const QString path = f + u"/dangling.TXT"_qs;
         // The link's target is relative to the link's folder, where nowhere.TXT is never made.
         return QFile::link(u"nowhere.TXT"_qs, path) ? path : QString();
     },
     u"符号链接指向的文件不存在或无法解析", 0, false},
    {"LoopingLink",
     [](const QString& f) {
         const QString path = f + u"/loop1"_qs;
         // Two links that point at each other, so resolving loop1 never reaches a file.
         return QFile::link(u"loop2"_qs, path) && QFile::link(u"loop1"_qs, f + u"/loop2"_qs)
                    ? path
                    : QString();
     },
     u"符号链接指向的文件不存在或无法解析", 0, false},
};

// What a path is, as lstat sees it, with a regular file's bytes: "unchanged" compares these.
QByteArray Describe(const QString& path) {
    // lstat rather than stat, so a link is described as itself and never followed to what it
    // points at.
    struct stat st {};
    if (lstat(QFile::encodeName(path).constData(), &st) != 0) {
        return "absent";
    }
    // The mode in octal holds both the file type and the permission bits, so a changed permission
    // or a replaced type both alter the description.
    QByteArray d = QByteArray::number(st.st_mode, 8);
    if (S_ISREG(st.st_mode)) {
        QFile file(path);
        d += ':' + (file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("unreadable"));
    } else if (S_ISLNK(st.st_mode)) {
        // For a link, the text it points to is part of the description, so a retargeted link
        // counts as changed.
        d += "->" + QFile::encodeName(QFileInfo(path).symLinkTarget());
    }
    return d;
}

class SheetTarget : public ::testing::TestWithParam<HostileTarget> {};

TEST_P(SheetTarget, IsRefusedAndLeftAsItWas) {
    const HostileTarget& target = GetParam();
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    // A target the machine cannot make is skipped, with errno from the call in make that failed.
    const QString path = target.make(folder.path());
    if (path.isEmpty()) {
        GTEST_SKIP() << "this machine cannot make the target: " << std::strerror(errno);
    }
    const QByteArray before = Describe(path);
    const QStringList entriesBefore = Entries(folder.path());

    // Left empty for every target except the full disk.
    std::function<void()> modify;
    if (target.fullDisk) {
        modify = [] {
            // A size limit of zero makes any write that grows a file exceed it; the kernel then
            // sends SIGXFSZ, which ends a process by default, so it is ignored and the write fails
            // with EFBIG, the reason this entry expects.
            const rlimit none{0, 0};
            setrlimit(RLIMIT_FSIZE, &none);
            std::signal(SIGXFSZ, SIG_IGN);
        };
    }
    const ChildRun run = RunQuoteTool(kBoard + QStringList{u"--sheet"_qs, path}, {}, modify);

    // Status 1 is what a refused sheet gives, even though the quotation itself was printed.
    EXPECT_EQ(run.status, 1);
    const QString reason =
        target.reason ? QString::fromUtf16(target.reason) : SystemReason(target.error);
    // The message ends with the fixed prefix, the path as given, a line feed, the reason and a
    // final line feed.
    EXPECT_TRUE(QString::fromUtf8(run.err).endsWith(
        Concat(u"无法写入报价单文件：", path, u"\n", reason, u"\n")))
        << run.err.toStdString();
    EXPECT_EQ(Describe(path), before);
    EXPECT_EQ(Entries(folder.path()), entriesBefore) << "no temporary file is left";
    // The quotation itself was printed.
    EXPECT_TRUE(run.out.startsWith("1，文件：PCB"));
}

// Names each instance after its target, for example
// Hostile/SheetTarget.IsRefusedAndLeftAsItWas/Fifo.
INSTANTIATE_TEST_SUITE_P(Hostile, SheetTarget, ::testing::ValuesIn(kTargets),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(SheetTarget, LinkToAFileWritesThroughAndKeepsLinkAndPermissions) {
    QTemporaryDir folder;
    const QString real = WriteEarlier(folder.filePath(u"real.TXT"_qs));
    const QString link = folder.filePath(u"link.TXT"_qs);
    ASSERT_TRUE(QFile::link(u"real.TXT"_qs, link));
    // The mode is set before the run, so the mode check afterwards shows whether the real file
    // kept it after being written.
    ASSERT_EQ(chmod(QFile::encodeName(real).constData(), 0640), 0);

    const ChildRun run = RunQuoteTool(kBoard + QStringList{u"--sheet"_qs, link});
    EXPECT_EQ(run.status, 0) << run.err.toStdString();
    EXPECT_TRUE(QFileInfo(link).isSymLink());
    QFile sheet(real);
    ASSERT_TRUE(sheet.open(QIODevice::ReadOnly));
    const QByteArray bytes = sheet.readAll();
    EXPECT_TRUE(bytes.startsWith("\r\n****** "));
    // The sheet replaces kEarlier completely: its start and its full size are checked, not just
    // appended text.
    EXPECT_EQ(bytes.size(), 827);  // the initial form's sheet (tests/fixtures/initial_sheet.txt)
    struct stat st {};
    ASSERT_EQ(stat(QFile::encodeName(real).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    // Only the link and its target remain, so nothing temporary is left and no new file was made
    // beside them.
    EXPECT_EQ(Entries(folder.path()), (QStringList{u"link.TXT"_qs, u"real.TXT"_qs}));
}

// ---- Failing standard streams ---------------------------------------------------------------

struct StreamCase {
    const char* name;
    QStringList arguments;
    QByteArray input;
    // Runs before the tool starts to break one of its standard streams.
    void (*modify)();
    const char* expectedError;  // the last line of standard error
};

// Every write to /dev/full fails with ENOSPC; dup2 puts it on descriptor 1, matching kFull.
void StdoutFull() {
    const int fd = open("/dev/full", O_WRONLY);
    dup2(fd, 1);
}
// With descriptor 1 closed, writes to standard output fail with EBADF.
void StdoutClosed() {
    close(1);
}
// A pipe whose only reader is closed, so writes fail with EPIPE; the expected text shows the tool
// reports this instead of being ended by SIGPIPE.
void StdoutReaderGone() {
    int fds[2];
    if (pipe(fds) == 0) {
        close(fds[0]);
        dup2(fds[1], 1);
        close(fds[1]);
    }
}
// Opening the root folder read-only succeeds, but reading from it fails with EISDIR.
void StdinFolder() {
    const int fd = open("/", O_RDONLY);
    dup2(fd, 0);
}
void StdinClosed() {
    close(0);
}

// Two batch lines: one board with every size given, and an empty object.
const QByteArray kLines = "{\"length\":100,\"width\":80,\"quantity\":10}\n{}\n";
// Enough lines for several rounds priced by the pool while answers are written.
const QByteArray kManyLines = kLines.repeated(6000);
const char kFull[] = "varnock-quote: cannot write standard output: No space left on device";
const char kBadOut[] = "varnock-quote: cannot write standard output: Bad file descriptor";

TEST(StandardStreams, AFailureEndsTheRunWithStatusThree) {
    const StreamCase cases[] = {
        {"plain into a full disk", kBoard, {}, StdoutFull, kFull},
        {"JSON into a full disk", kBoard + QStringList{u"--json"_qs}, {}, StdoutFull, kFull},
        {"batch into a full disk", {u"--batch"_qs}, kLines, StdoutFull, kFull},
        {"a long batch into a full disk", {u"--batch"_qs}, kManyLines, StdoutFull, kFull},
        {"help into a full disk", {u"--help"_qs}, {}, StdoutFull, kFull},
        {"plain into a closed descriptor", kBoard, {}, StdoutClosed, kBadOut},
        {"batch into a closed descriptor", {u"--batch"_qs}, kLines, StdoutClosed, kBadOut},
        {"batch into a pipe whose reader left",
         {u"--batch"_qs},
         kLines,
         StdoutReaderGone,
         "varnock-quote: cannot write standard output: Broken pipe"},
        {"a long batch into a pipe whose reader left",
         {u"--batch"_qs},
         kManyLines,
         StdoutReaderGone,
         "varnock-quote: cannot write standard output: Broken pipe"},
        {"batch from a folder",
         {u"--batch"_qs},
         {},
         StdinFolder,
         "varnock-quote: cannot read standard input: Is a directory"},
        {"batch from a closed descriptor",
         {u"--batch"_qs},
         {},
         StdinClosed,
         "varnock-quote: cannot read standard input: Bad file descriptor"},
    };
    for (const StreamCase& c : cases) {
        SCOPED_TRACE(c.name);
        const ChildRun run = RunQuoteTool(c.arguments, c.input, c.modify);
        // Status 3 marks a failed standard stream, whatever the mode or input.
        EXPECT_EQ(run.status, 3);
        // Trimming drops the final line feed, so the split does not end in an empty element and
        // last() is the last message.
        const QList<QByteArray> errLines = run.err.trimmed().split('\n');
        EXPECT_EQ(errLines.last().toStdString(), c.expectedError);
    }
}

// ---- Batch lines ----------------------------------------------------------------------------

using testing::ToolRun;

// Runs the tool in this process with the given standard input, instead of as a child.
ToolRun RunBatchInMemory(const QByteArray& input) {
    return testing::RunTool({u"--batch"_qs}, input);
}

TEST(BatchLines, ALineOverTheLimitIsAnsweredWithAnErrorAndSkipped) {
    const QByteArray board = "{\"length\":100,\"width\":80,\"quantity\":10}";
    // A line of exactly the limit is still read: a file name padded to the full length.
    QByteArray atLimit = "{\"fileName\":\"" + QByteArray(kMaxBatchLine - 15, 'n') + "\"}";
    ASSERT_EQ(atLimit.size(), kMaxBatchLine);
    const QByteArray overLimit(kMaxBatchLine + 1, ' ');
    // Five lines: board, overlong, board, at the limit, and an unterminated run of 3 ×
    // kMaxBatchLine braces.
    const QByteArray input = board + '\n' + overLimit + '\n' + board + '\n' + atLimit + '\n' +
                             QByteArray(3 * kMaxBatchLine, '{');  // the last, unterminated
    const ToolRun run = RunBatchInMemory(input);
    EXPECT_EQ(run.status, 2);
    const QList<QByteArray> lines = run.out.split('\n');
    // Five answers, each ending in a line feed, then the empty text after the last one.
    ASSERT_EQ(lines.size(), 6);
    EXPECT_TRUE(lines[0].startsWith("{\"state\":\"完成计算报价\""));
    EXPECT_EQ(lines[1], "{\"line\":2,\"error\":\"line longer than 1048576 bytes\"}");
    EXPECT_TRUE(lines[2].startsWith("{\"state\":\"完成计算报价\""));
    // A file name alone leaves the quotation unfinished, yet the line was read in full.
    EXPECT_TRUE(lines[3].startsWith("{\"state\":\"未完成计算报价\""));
    EXPECT_TRUE(lines[3].contains("nnnnnnnn\",\"fileFormat\""));
    EXPECT_EQ(lines[4], "{\"line\":5,\"error\":\"line longer than 1048576 bytes\"}");
    EXPECT_EQ(lines[5], "");
}

TEST(BatchLines, IdComesBackAsWritten) {
    const std::pair<const char*, const char*> cases[] = {
        {R"({"id":9007199254740993})", "9007199254740993"},
        {R"({"id":18446744073709551615})", "18446744073709551615"},
        {R"({"id":-0})", "-0"},
        {R"({"id": 1.50e+2 })", "1.50e+2"},
        {R"({"length":1,"id":"A-\u0031 \"x\""})", R"("A-\u0031 \"x\"")"},
        {R"({"id":{"order": [5, 6.0], "by":"k, l"}})", R"({"order":[5,6.0],"by":"k, l"})"},
        {R"({"id":null})", "null"},
        {R"({"\u0069d":true})", "true"},
        {R"({"id":1,"id":2})", "2"},  // the last of duplicate keys counts, as everywhere else
    };
    for (const auto& [line, id] : cases) {
        const ToolRun run = RunBatchInMemory(QByteArray(line) + '\n');
        EXPECT_TRUE(run.out.startsWith("{\"id\":" + QByteArray(id) + ",\"state\":"))
            << line << "\n  gave " << run.out.left(80).toStdString();
    }
    // A number beyond any double is refused however the line is read (found by fuzzing: the
    // fast reader echoed it while the general one refused it).
    for (const char* line : {R"({"id":1e555})", R"({"id":-1e555,"length":1})",
                             R"({"length":1, "id" : 155553333333333333333055555555e555 })"}) {
        // 1e555 overflows a double, so each of these lines is refused as a whole, wherever the id
        // sits among the other keys.
        EXPECT_EQ(RunBatchInMemory(QByteArray(line) + '\n').out,
                  "{\"line\":1,\"error\":\"not JSON: illegal number\"}\n")
            << line;
    }
}

// ---- A co-process: one line in, its answer out, on the same pipe -----------------------------

TEST(BatchCoProcess, EachLineIsAnsweredBeforeTheNextIsSent) {
    QProcess process;
    process.start(QStringLiteral(VARNOCK_QUOTE_TOOL), {u"--batch"_qs});
    ASSERT_TRUE(process.waitForStarted(30000));
    // Each line is written only after the previous answer has been read, so an answer held back
    // until more input arrives or until end of input makes the wait run out.
    for (int i = 1; i <= 5; ++i) {
        SCOPED_TRACE(i);
        const QByteArray line =
            "{\"id\":" + QByteArray::number(i) +
            ",\"length\":100,\"width\":80,\"quantity\":" + QByteArray::number(i * 10) + "}\n";
        QElapsedTimer timer;
        timer.start();
        process.write(line);
        // Waits up to 30 seconds in one-second steps, and stops early if the tool exits.
        while (!process.canReadLine() && process.state() == QProcess::Running &&
               timer.elapsed() < 30000) {
            process.waitForReadyRead(1000);
        }
        ASSERT_TRUE(process.canReadLine()) << "no answer while the pipe stays open";
        const QByteArray answer = process.readLine();
        char ms[32];
        // Prints the time to answer in milliseconds with one decimal, for information only; no
        // limit is checked.
        const auto written = std::to_chars(ms, ms + sizeof ms, double(timer.nsecsElapsed()) / 1e6,
                                           std::chars_format::fixed, 1);
        std::printf("answer %d after %s ms\n", i, std::string(ms, written.ptr).c_str());
        EXPECT_TRUE(answer.startsWith("{\"id\":" + QByteArray::number(i) + ",\"state\":\"完成"))
            << answer.left(80).toStdString();
    }
    // Closing the tool's input ends the batch; it must then exit with 0 and write nothing more.
    process.closeWriteChannel();
    ASSERT_TRUE(process.waitForFinished(30000));
    EXPECT_EQ(process.exitCode(), 0);
    EXPECT_TRUE(process.readAll().isEmpty());
}

// ---- Bounded memory --------------------------------------------------------------------------

TEST(BatchMemory, StaysBoundedForHugeLinesAndManyLines) {
#if defined(__SANITIZE_ADDRESS__)
    // AddressSanitizer's own memory would be counted in the peak.
    GTEST_SKIP() << "AddressSanitizer's own memory would be measured";
#else
    struct Case {
        const char* name;
        long long hugeLine;  // bytes of one line of 'x'
        bool newline;        // whether it ends in a line feed
        long long emptyObjects;
    };
    const Case cases[] = {
        {"a 512 MiB line without a final line feed", 512LL << 20, false, 0},
        {"a 256 MiB line, then 300,000 empty objects", 256LL << 20, true, 300000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto run =
            varnock::testing::FeedChild(VARNOCK_QUOTE_TOOL, {"--batch"}, [&](const auto& write) {
                const QByteArray block(1 << 20, 'x');
                for (long long done = 0; done < c.hugeLine; done += block.size()) {
                    // write returns false once the child stops reading, and the writer then stops.
                    if (!write(block)) {
                        return;
                    }
                }
                if (c.newline && !write("\n")) {
                    return;
                }
                const QByteArray objects = QByteArray("{}\n").repeated(10000);
                for (long long done = 0; done < c.emptyObjects; done += 10000) {
                    if (!write(objects)) {
                        return;
                    }
                }
            });
        std::printf("%s: peak %lld KiB, %lld answers\n", c.name, run.peakKiB, run.lines);
        EXPECT_EQ(run.status, 2);
        // The huge line gets one error answer, and each empty object gets its own answer after it.
        EXPECT_EQ(run.lines, 1 + c.emptyObjects);
        EXPECT_EQ(run.firstLine, "{\"line\":1,\"error\":\"line longer than 1048576 bytes\"}");
        if (c.emptyObjects) {
            EXPECT_TRUE(run.lastLine.startsWith("{\"state\":\"未完成计算报价\""));
        }
        // The peak must stay under 100 MiB even though the longest line is 512 MiB, so the
        // over-limit line is not kept in memory.
        EXPECT_LT(run.peakKiB, 100 * 1024);
    }
#endif
}

// ---- A local time that does not exist --------------------------------------------------------

TEST(SheetTime, ATimeInTheDaylightSavingGapIsNamedAsSuch) {
    // Without zone data the gap cannot be produced, so the test is skipped.
    if (!QFile::exists(u"/usr/share/zoneinfo/Europe/Berlin"_qs)) {
        GTEST_SKIP() << "no time zone data";
    }
    QTemporaryDir folder;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // Only the child's environment gets TZ, so the time checked is local time in that zone.
    environment.insert(u"TZ"_qs, u"Europe/Berlin"_qs);
    const QStringList sheet{u"--sheet"_qs, folder.filePath(u"s.TXT"_qs), u"--now"_qs};
    ChildRun run =
        RunQuoteTool(kBoard + sheet + QStringList{u"2026-03-29T02:30:00"_qs}, {}, {}, environment);
    // A time inside the gap is refused with status 2 and no sheet is written.
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.err.toStdString(),
              "--now names 2026-03-29T02:30:00, a local time that does not exist here: the "
              "clocks skip it when daylight-saving time begins\n");
    EXPECT_FALSE(QFile::exists(folder.filePath(u"s.TXT"_qs)));
    // The hour after the gap and a malformed text.
    run =
        RunQuoteTool(kBoard + sheet + QStringList{u"2026-03-29T03:30:00"_qs}, {}, {}, environment);
    EXPECT_EQ(run.status, 0) << run.err.toStdString();
    run =
        RunQuoteTool(kBoard + sheet + QStringList{u"2026-03-29 03:30:00"_qs}, {}, {}, environment);
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.err.toStdString(), "--now wants YYYY-MM-DDTHH:MM:SS, not 2026-03-29 03:30:00\n");
}

}  // namespace
}  // namespace varnock::cli
