// varnock-quote's arguments and batch lines where a careless reading would hand back something
// other than what was asked for: file names that are not UTF-8, a file-size limit, options that
// look alike, fractions of boards, a byte-order mark and raw control characters.

#include <dirent.h>
#include <sys/resource.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <cstring>
#include <string>
#include <vector>

#include "childprocess.h"

namespace {

using varnock::testing::ChildRun;
using varnock::testing::RunQuoteTool;

const QStringList kBoard{u"--length"_qs, u"100"_qs,        u"--width"_qs,
                         u"80"_qs,       u"--quantity"_qs, u"10"_qs};

// Runs the tool through the shell, so that an argument can hold any bytes (printf's octal
// escapes): QProcess would pass its arguments as UTF-8.
ChildRun RunWithShell(const QString& script, const QString& folder) {
    return varnock::testing::RunChild(u"/bin/sh"_qs,
                                      {u"-c"_qs, script, QStringLiteral(VARNOCK_QUOTE_TOOL)}, {},
                                      {}, QProcessEnvironment::systemEnvironment(), folder);
}

// 报 and 价 in GBK.
constexpr char kGbkBao[] = R"(\261\250.txt)";
constexpr char kGbkJia[] = R"(\274\333.txt)";

TEST(CommandLineFaults, AFileNameThatIsNotUtf8IsRefusedNotTurnedIntoAnother) {
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const struct {
        const char* name;
        QString script;
    } rows[]{
        {"--sheet 报.txt (GBK)",
         QStringLiteral(
             R"sh(exec "$0" --length 100 --width 80 --quantity 10 --sheet "$(printf '%1')")sh")
             .arg(QString::fromLatin1(kGbkBao))},
        {"--sheet 价.txt (GBK)",
         QStringLiteral(
             R"sh(exec "$0" --length 100 --width 80 --quantity 10 --sheet "$(printf '%1')")sh")
             .arg(QString::fromLatin1(kGbkJia))},
        // The file exists: it must not be called missing, nor another file read.
        {"--gerber of an existing GBK name",
         QStringLiteral(R"sh(printf x > "$(printf '%1')"; exec "$0" --gerber "$(printf '%1')")sh")
             .arg(QString::fromLatin1(kGbkBao))},
    };
    for (const auto& row : rows) {
        const ChildRun run = RunWithShell(row.script, folder.path());
        EXPECT_EQ(run.status, 2) << row.name << "\n" << run.err.toStdString();
        EXPECT_TRUE(run.err.contains("is not UTF-8 text (\\xb")) << row.name << "\n"
                                                                 << run.err.toStdString();
        EXPECT_TRUE(run.out.isEmpty()) << row.name;
    }
    // No sheet under any name: neither the asked-for files nor a replacement-character name.
    // (Qt cannot list a name that is not UTF-8, so the folder is read with the system's calls.)
    std::vector<std::string> left;
    if (DIR* dir = opendir(QFile::encodeName(folder.path()).constData())) {
        while (const dirent* entry = readdir(dir)) {
            if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) {
                left.emplace_back(entry->d_name);
            }
        }
        closedir(dir);
    }
    ASSERT_EQ(left.size(), 1u);  // the file made for --gerber
    EXPECT_EQ(left[0], "\xb1\xa8.txt");
    unlink(QFile::encodeName(folder.filePath(QString())).append(left[0].c_str()).constData());
}

TEST(CommandLineFaults, AFileSizeLimitIsReportedLikeAFullDisk) {
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString output = folder.filePath(u"out.txt"_qs);
    const QByteArray outputName = QFile::encodeName(output);
    // Standard output into a file, under a limit of 0 bytes (ulimit -f 0).
    const ChildRun plain = RunQuoteTool(kBoard, {}, [outputName] {
        const int fd = open(outputName.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(fd, 1);
        const rlimit none{0, 0};
        setrlimit(RLIMIT_FSIZE, &none);
    });
    EXPECT_EQ(plain.status, 3) << "not killed by SIGXFSZ";
    EXPECT_TRUE(plain.err.endsWith("varnock-quote: cannot write standard output: File too large\n"))
        << plain.err.toStdString();

    // A sheet under the same limit: not written, said so, status 1, nothing left behind.
    const QString sheet = folder.filePath(u"sheet.TXT"_qs);
    const ChildRun sheetRun = RunQuoteTool(kBoard + QStringList{u"--sheet"_qs, sheet}, {}, [] {
        const rlimit none{0, 0};
        setrlimit(RLIMIT_FSIZE, &none);
    });
    EXPECT_EQ(sheetRun.status, 1) << sheetRun.err.toStdString();
    EXPECT_TRUE(sheetRun.err.contains("File too large")) << sheetRun.err.toStdString();
    EXPECT_FALSE(QFile::exists(sheet));
}

TEST(CommandLineFaults, OptionsAreReadAsMeant) {
    const struct {
        const char* name;
        QStringList arguments;
        int status;
        QByteArray error;  // the start of standard error
    } rows[]{
        {"--explore -5", kBoard + QStringList{u"--explore"_qs, u"-5"_qs}, 2,
         "--explore takes a number of quantities from 1 to 100000\n"},
        {"--explore -0.5", kBoard + QStringList{u"--explore"_qs, u"-0.5"_qs}, 2,
         "--explore takes a number of quantities from 1 to 100000\n"},
        {"--quantities twice",
         kBoard + QStringList{u"--quantities"_qs, u"5"_qs, u"--quantities"_qs, u"10"_qs}, 2,
         "--quantities is given more than once; give it once\n"},
        {"--length twice", kBoard + QStringList{u"--length"_qs, u"50"_qs}, 2,
         "--length is given more than once; give it once\n"},
        {"--quantities 0.5", kBoard + QStringList{u"--quantities"_qs, u"0.5"_qs}, 2,
         "--quantities wants whole numbers of boards"},
    };
    for (const auto& row : rows) {
        const ChildRun run = RunQuoteTool(row.arguments);
        EXPECT_EQ(run.status, row.status) << row.name;
        EXPECT_TRUE(run.err.startsWith(row.error)) << row.name << "\n" << run.err.toStdString();
        EXPECT_TRUE(run.out.isEmpty()) << row.name;
    }
}

TEST(CommandLineFaults, AWideQuantityStaysApartFromItsTotal) {
    const ChildRun run = RunQuoteTool(kBoard + QStringList{u"--quantities"_qs, u"2147483648"_qs});
    ASSERT_EQ(run.status, 0) << run.err.toStdString();
    const QList<QByteArray> lines = run.out.split('\n');
    ASSERT_GE(lines.size(), 2);
    // Quantity, a blank, then the sample total (80 cm² × 0.05 ￥ = 4 ￥ a board, far past any
    // minimum): 8589934592 and the film fee 100.
    EXPECT_TRUE(lines[1].startsWith("2147483648 ")) << lines[1].toStdString();
    EXPECT_FALSE(lines[1].startsWith("21474836488")) << lines[1].toStdString();
}

TEST(CommandLineFaults, BatchLinesWithAByteOrderMarkOrARawControlCharacter) {
    const QByteArray input =
        "\xEF\xBB\xBF{\"id\":7,\"length\":100,\"width\":80,\"quantity\":10}\n"
        "{\"id\":8,\"fileName\":\"a" +
        QByteArray(1, '\0') +
        "b\"}\n"
        "{\"id\":9,\"fileName\":\"a\x01\"}\n"
        "{\"id\":10,\"fileName\":\"a\\u0000b\"}\n";
    const ChildRun run = RunQuoteTool({u"--batch"_qs}, input);
    const QList<QByteArray> answers = run.out.trimmed().split('\n');
    ASSERT_EQ(answers.size(), 4) << run.out.toStdString();
    EXPECT_TRUE(answers[0].startsWith("{\"id\":7,\"state\":\"完成计算报价\""))
        << answers[0].toStdString();
    EXPECT_EQ(answers[1].toStdString(),
              "{\"line\":2,\"error\":\"not JSON: control character U+0000 at byte 22 must be "
              "escaped\"}");
    EXPECT_EQ(answers[2].toStdString(),
              "{\"line\":3,\"error\":\"not JSON: control character U+0001 at byte 22 must be "
              "escaped\"}");
    // Escaped, the same character is a text like any other.
    EXPECT_TRUE(answers[3].startsWith("{\"id\":10,")) << answers[3].toStdString();
    EXPECT_EQ(run.status, 2);
}

}  // namespace
