// Hostile Gerber archives given to varnock-quote: whatever they hold, the scan stays within
// a bounded memory (checked under an address-space limit) and ends, refusing what no board
// could be.

#include <sys/resource.h>

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>
#include <cerrno>
#include <cstring>
#include <string>

#include "childprocess.h"
#include "testsupport.h"

namespace {

using varnock::testing::ChildRun;
using varnock::testing::MakeZip;
using varnock::testing::RunQuoteTool;
using varnock::testing::ZipEntry;

const std::string kHead = "%FSLAX46Y46*%\n%MOMM*%\n%ADD10C,0.100*%\nD10*\n";

std::string Repeat(const std::string& piece, size_t bytes) {
    std::string text;
    text.reserve(bytes + piece.size());
    while (text.size() < bytes) {
        text += piece;
    }
    return text;
}

// About `bytes` of lines made by `line` from numbers that vary (stored uncompressed, so that
// making the archive is quick; a hostile archive could as well deflate them).
template <class Line>
std::string Varied(size_t bytes, Line line) {
    std::string text;
    text.reserve(bytes + 64);
    unsigned state = 12345;
    while (text.size() < bytes) {
        state = state * 1103515245u + 12345u;
        text += line(int(state >> 8) % 90000000 + 1000000);
    }
    return text;
}

// An archive written to `folder` under `name`.
QString WriteZip(const QTemporaryDir& folder, const char* name,
                 const std::vector<ZipEntry>& entries) {
    const std::string zip = MakeZip(entries);
    const QString path = folder.filePath(QString::fromLatin1(name));
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    EXPECT_EQ(file.write(zip.data(), qint64(zip.size())), qint64(zip.size()));
    return path;
}

// The address space a scan may take: the program, Qt and the bounded scan fit; the 4.5 GB
// that these archives once took do not.
constexpr rlim_t kAddressSpace = rlim_t(1536) << 20;

// AddressSanitizer reserves terabytes of address space for its shadow: under it the limit
// cannot be set, and the refusals alone are checked.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kCanLimit = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kCanLimit = false;
#else
constexpr bool kCanLimit = true;
#endif
#else
constexpr bool kCanLimit = true;
#endif

void LimitAddressSpace() {
    if (kCanLimit) {
        const rlimit limit{kAddressSpace, kAddressSpace};
        setrlimit(RLIMIT_AS, &limit);
    }
}

TEST(HostileGerber, ArchivesThatParseIntoTooMuchAreRefusedWithinBoundedMemory) {
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    std::vector<ZipEntry> strokes, arcs, routed;
    // Seven files of 7 MiB of strokes: over two million pieces together, each file within
    // its own limits.
    for (int k = 0; k < 7; ++k) {
        strokes.push_back({"layer" + std::to_string(k) + ".GTL",
                           kHead + Varied(7 << 20,
                                          [](int n) {
                                              return "X" + std::to_string(n) + "Y" +
                                                     std::to_string(n / 3) + "D01*\n";
                                          }),
                           false, true});
    }
    // Full circles, each a piece of its own: over two million in one outline.
    arcs.push_back({"board.GKO",
                    kHead + "G75*\nG03*\n" +
                        Varied(60 << 20,
                               [](int n) {
                                   return "X" + std::to_string(n) + "Y0I-" +
                                          std::to_string(n / 1000) + "J0D01*\n";
                               }),
                    false, true});
    // Routed slots in a drill file: over two million pieces.
    routed.push_back({"board.drl",
                      "M48\nMETRIC\nT1C1.0\n%\nT1\nG00X0Y0\nM15\n" +
                          Varied(40 << 20,
                                 [](int n) {
                                     return "G01X" + std::to_string(n % 100000) + "Y" +
                                            std::to_string(n / 1000) + "\n";
                                 }) +
                          "M16\nM30\n",
                      false, true});
    std::vector<std::pair<const char*, std::vector<ZipEntry>>> rows;
    rows.emplace_back("strokes.zip", strokes);
    rows.emplace_back("arcs.zip", arcs);
    rows.emplace_back("slots.zip", routed);
    for (const auto& [name, entries] : rows) {
        const QString path = WriteZip(folder, name, entries);
        const ChildRun run = RunQuoteTool({u"--gerber"_qs, path}, {}, LimitAddressSpace);
        EXPECT_EQ(run.status, 2) << name << ": not killed, refused\n" << run.err.toStdString();
        EXPECT_TRUE(QString::fromUtf8(run.err).contains(u"图形太多"_qs)) << name << "\n"
                                                                         << run.err.toStdString();
    }
}

TEST(HostileGerber, ManyEndsAtOnePointAndManyLoopsEnd) {
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    // 100,000 zero-length pieces at one point; and a mechanical layer of 80,000 small loops
    // beside 80,000 copper pads.
    std::string loops, pads = "%ADD11C,0.5*%\nD11*\n";
    for (int k = 0; k < 80000; ++k) {
        const int x = (k % 400) * 500000, y = (k / 400) * 500000;
        loops += "X" + std::to_string(x) + "Y" + std::to_string(y) + "D02*\nX" +
                 std::to_string(x + 100000) + "D01*\nY" + std::to_string(y + 100000) + "D01*\nX" +
                 std::to_string(x) + "D01*\nY" + std::to_string(y) + "D01*\n";
        pads += "X" + std::to_string(x + 250000) + "Y" + std::to_string(y + 250000) + "D03*\n";
    }
    const QString path =
        WriteZip(folder, "slow.zip",
                 {{"board.GKO", kHead + "X5000000Y5000000D02*\n" + Repeat("D01*\n", 500000)},
                  {"board.GM1", kHead + loops},
                  {"board.GTL", kHead + pads}});
    const ChildRun run = RunQuoteTool({u"--gerber"_qs, path, u"--json"_qs}, {}, LimitAddressSpace);
    EXPECT_NE(run.status, -1) << "the scan ended";
    EXPECT_TRUE(run.out.contains("\"fabrication\"")) << run.err.toStdString();
}

// --picture writes the picture whole, or says why not and leaves an earlier file as it was.
TEST(HostileGerber, ThePictureIsWrittenWholeOrNotAtAll) {
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const std::string outline = kHead + "X0Y0D02*\nX100000000D01*\nY80000000D01*\nX0D01*\nY0D01*\n";
    const QString path = WriteZip(
        folder, "board.zip",
        {{"board.GKO", outline + "M02*\n"}, {"board.GTL", kHead + "X5000000Y5000000D03*\nM02*\n"}});
    const QString written = folder.filePath(u"板面.svg"_qs);
    const ChildRun run = RunQuoteTool({u"--gerber"_qs, path, u"--picture"_qs, written});
    EXPECT_NE(run.status, 2) << run.err.toStdString();
    QFile picture(written);
    ASSERT_TRUE(picture.open(QIODevice::ReadOnly)) << run.err.toStdString();
    const QByteArray svg = picture.readAll();
    EXPECT_TRUE(svg.startsWith("<?xml")) << svg.left(200).toStdString();
    EXPECT_TRUE(svg.contains("id=\"outline-top\"")) << svg.left(400).toStdString();

    // A read-only earlier file is neither replaced nor damaged.
    const QString earlier = folder.filePath(u"earlier.svg"_qs);
    {
        QFile file(earlier);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("earlier picture");
    }
    ASSERT_TRUE(QFile::setPermissions(earlier, QFileDevice::ReadOwner | QFileDevice::ReadGroup));
    const ChildRun refused = RunQuoteTool({u"--gerber"_qs, path, u"--picture"_qs, earlier});
    EXPECT_EQ(refused.status, 1);
    EXPECT_TRUE(QString::fromUtf8(refused.err)
                    .contains(u"varnock-quote: 板面图未写入 "_qs + earlier + u"：文件是只读的"_qs))
        << refused.err.toStdString();
    QFile kept(earlier);
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept.readAll(), "earlier picture");

    // A folder that does not exist: said, with the status of a failure.
    const ChildRun nowhere = RunQuoteTool(
        {u"--gerber"_qs, path, u"--picture"_qs, folder.filePath(u"no/such/folder.svg"_qs)});
    EXPECT_EQ(nowhere.status, 1);
    EXPECT_TRUE(QString::fromUtf8(nowhere.err).contains(u"varnock-quote: 板面图未写入 "_qs))
        << nowhere.err.toStdString();
    // In Chinese, the system's words after it in parentheses.
    EXPECT_TRUE(QString::fromUtf8(nowhere.err)
                    .contains(folder.filePath(u"no/such/folder.svg"_qs) +
                              u"：所在的文件夹不存在（"_qs +
                              QString::fromLocal8Bit(std::strerror(ENOENT)) + u"）"_qs))
        << nowhere.err.toStdString();
    // Without --gerber there is nothing to draw.
    EXPECT_EQ(RunQuoteTool({u"--picture"_qs, written}).status, 2);
}

}  // namespace
