// Reading the files a customer hands over: archives good and hostile, folders, single files.
// Every refusal leaves nothing behind and says why in the user's words.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "fabrication/archive.h"
#include "fabrication/board.h"
#include "output/fabricationtext.h"
#include "testsupport.h"

namespace varnock::fab {
namespace {

namespace fs = std::filesystem;

using Entry = testing::ZipEntry;
using testing::MakeZip;

using TempDir = testing::TemporaryFolder;

// The stream is a temporary, so it is flushed and closed at the end of this statement, before the
// caller reads the file back.
void WriteAll(const fs::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

const std::string kGerber = "%FSLAX46Y46*%\n%MOMM*%\nX0Y0D02*\nX10000000Y0D01*\nM02*\n";

// Keeps only the entry names, in the reader's order, so whole lists can be compared with
// EXPECT_EQ.
std::vector<std::string> Names(const InputFiles& files) {
    std::vector<std::string> names;
    for (const InputFile& file : files.files) {
        names.push_back(file.name);
    }
    return names;
}

// Each case zips its entries with default limits and checks both the files kept and the names set
// aside in skipped. The last case shows that nesting is opened one level only: inside.zip within
// outer.zip is reported as skipped, not read.
TEST(Archive, GoodArchivesGiveTheirFiles) {
    const std::string inner = MakeZip({{"b.GTL", kGerber}});
    const std::string deeper = MakeZip({{"inside.zip", inner}});
    const struct {
        const char* name;
        std::vector<Entry> entries;
        std::vector<std::string> files;
        std::vector<std::string> skipped;
    } cases[] = {
        {"folders are no files",
         {{"gerber/", ""}, {"gerber/b.GTL", kGerber}},
         {"gerber/b.GTL"},
         {}},
        {"macOS and Windows junk is left aside",
         {{"b.GTL", kGerber},
          {"__MACOSX/._b.GTL", "junk"},
          {"gerber/._b.GBL", "junk"},
          {".DS_Store", "junk"},
          {"Thumbs.db", "junk"}},
         {"b.GTL"},
         {"__MACOSX/._b.GTL", "gerber/._b.GBL", ".DS_Store", "Thumbs.db"}},
        {"an archive inside is opened",
         {{"b.GBL", kGerber}, {"panel.zip", inner}},
         {"b.GBL", "panel.zip/b.GTL"},
         {}},
        {"an archive two levels down is not",
         {{"b.GBL", kGerber}, {"outer.zip", deeper}},
         {"b.GBL"},
         {"outer.zip/inside.zip"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // No limits are passed here, so the defaults apply; every entry in these cases is far
        // below them.
        auto read = ReadZip(MakeZip(c.entries), "board.zip");
        ASSERT_TRUE(std::holds_alternative<InputFiles>(read))
            << ProblemText(std::get<ReadProblem>(read)).toStdString();
        EXPECT_EQ(Names(std::get<InputFiles>(read)), c.files);
        EXPECT_EQ(std::get<InputFiles>(read).skipped, c.skipped);
    }
}

// The byte offset of an entry's data, after its local header.
size_t DataOffset(const std::string& zip, size_t header = 0) {
    // Reads a little-endian 16-bit field, as the ZIP format stores all its numbers.
    auto u16 = [&](size_t at) {
        return size_t(uint8_t(zip[at])) | size_t(uint8_t(zip[at + 1])) << 8;
    };
    // A local header is 30 fixed bytes followed by the name and the extra field, whose lengths sit
    // at offsets 26 and 28. For a first entry named "b.GTL" with no extra field, this gives 0 + 30
    // + 5 + 0 = 35.
    return header + 30 + u16(header + 26) + u16(header + 28);
}

TEST(Archive, HostileArchivesAreRefusedWithAReason) {
    using Kind = ReadProblem::Kind;
    // The padding gives the entry more data to damage than the short Gerber alone, for both the
    // flipped and the truncated cases.
    const std::string good = MakeZip({{"b.GTL", kGerber + std::string(4000, '\n')}});
    std::string flipped = good;
    // Inverts ten bytes of the compressed data, from its third byte to its twelfth, while leaving
    // every header intact, so the damage shows only when inflating.
    for (size_t k = DataOffset(good) + 2; k < DataOffset(good) + 12; ++k) {
        flipped[k] = char(~flipped[k]);
    }
    // 20 MiB of blanks deflate to about 20 KB: far beyond any Gerber file's ratio.
    const std::string bomb = MakeZip({{"b.GTL", std::string(20u << 20, ' ')}});
    // The same bomb with both size fields saying 100 bytes.
    std::string lying = bomb;
    // Scans for every local header (PK 03 04) and every central directory header (PK 01 02) and
    // rewrites the uncompressed size in each.
    for (size_t at = 0; (at = lying.find("PK", at)) != std::string::npos; at += 2) {
        if (lying.compare(at, 4, "PK\x03\x04") == 0 || lying.compare(at, 4, "PK\x01\x02") == 0) {
            // The ZIP format puts the uncompressed size at offset 22 of a local header and at
            // offset 24 of a central directory header; the third signature byte tells them apart.
            const size_t field = at + (lying[at + 2] == '\x03' ? 22 : 24);
            lying.replace(field, 4, std::string("\x64\0\0\0", 4));
        }
    }
    // With at most two files, the third entry "c" is the one refused.
    ReadLimits few;
    few.maxFiles = 2;
    // Each entry holds 60 bytes, so "a" fits under 100 and "b" brings the total to 120, which is
    // why the message names board.zip:b.
    ReadLimits small;
    small.maxTotalBytes = 100;

    const struct {
        const char* name;
        std::string bytes;
        ReadLimits limits;
        Kind kind;
        QString text;  // empty: the kind is enough (libzip's own words follow)
    } cases[] = {
        {"a PDF renamed",
         "%PDF-1.4\n%\xe2\xe3\xcf\xd3\n1 0 obj\n",
         {},
         Kind::NotZip,
         "board.zip 不是 zip 压缩包"},
        {"an empty archive", MakeZip({}), {}, Kind::Empty, "board.zip 中没有文件"},
        {"nothing but junk",
         MakeZip({{"__MACOSX/._a", "x"}}),
         {},
         Kind::Empty,
         "board.zip 中没有文件"},
        {"a password",
         MakeZip({{"b.GTL", kGerber, true}}),
         {},
         Kind::Encrypted,
         "board.zip:b.GTL 有密码保护，无法读取"},
        {"a zip bomb",
         bomb,
         {},
         Kind::RatioTooHigh,
         "board.zip:b.GTL：压缩比异常（可能是压缩炸弹），已停止解压"},
        {"too many files", MakeZip({{"a", "1"}, {"b", "2"}, {"c", "3"}}), few, Kind::TooManyFiles,
         "c：文件太多，不像一块电路板的资料"},
        {"too many bytes", MakeZip({{"a", std::string(60, 'a')}, {"b", std::string(60, 'b')}}),
         small, Kind::TotalTooLarge, "board.zip:b：解压后总共超过 256 MiB，已停止"},
        {"a corrupt entry", flipped, {}, Kind::Corrupt, {}},
        {"a truncated archive", good.substr(0, good.size() / 2), {}, Kind::Corrupt, {}},
        // The bytes inflated are counted, not the sizes declared.
        {"sizes that lie",
         lying,
         {},
         Kind::RatioTooHigh,
         "board.zip:b.GTL：压缩比异常（可能是压缩炸弹），已停止解压"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Cases that leave limits as {} get the default ReadLimits.
        auto read = ReadZip(c.bytes, "board.zip", c.limits);
        ASSERT_TRUE(std::holds_alternative<ReadProblem>(read));
        const ReadProblem& problem = std::get<ReadProblem>(read);
        EXPECT_EQ(problem.kind, c.kind) << ProblemText(problem).toStdString();
        // With no expected text, the message must still name the archive first and carry libzip's
        // detail, which is not fixed here.
        if (!c.text.isEmpty()) {
            EXPECT_EQ(ProblemText(problem), c.text);
        } else {
            EXPECT_TRUE(ProblemText(problem).startsWith("board.zip"))
                << ProblemText(problem).toStdString();
            EXPECT_FALSE(problem.detail.empty());
        }
    }
}

TEST(Archive, DeepFoldersBigFilesAndDamageAreSaidInChinese) {
    TempDir dir;
    // Five folders down, as some exports nest their layers.
    const fs::path deep = dir.path() / "p" / "a" / "b" / "c" / "d" / "gerber";
    fs::create_directories(deep);
    WriteAll(deep / "b.GTL", kGerber);
    // Names come out relative to the folder handed in, so "p" itself is not part of them.
    auto read = ReadInputs({(dir.path() / "p").string()});
    ASSERT_TRUE(std::holds_alternative<InputFiles>(read));
    EXPECT_EQ(Names(std::get<InputFiles>(read)),
              (std::vector<std::string>{"a/b/c/d/gerber/b.GTL"}));

    // A plain file over the limit is not called "after decompression".
    const fs::path big = dir.path() / "big.GTL";
    { std::ofstream(big, std::ios::binary) << kGerber; }
    // Grows the file to one byte over the default per-file limit; the padding is zero bytes after
    // the Gerber text.
    fs::resize_file(big, (ReadLimits{}.maxFileBytes) + 1);
    auto tooBig = ReadInputs({big.string()});
    ASSERT_TRUE(std::holds_alternative<ReadProblem>(tooBig));
    EXPECT_EQ(ProblemText(std::get<ReadProblem>(tooBig)),
              QString::fromStdString(big.string()) + u"：超过 64 MiB，不像 Gerber 文件"_qs);

    // Damage is said in Chinese alone: libzip's English reason says nothing more.
    const std::string good = MakeZip({{"b.GTL", kGerber}});
    auto damaged = ReadZip(good.substr(0, good.size() / 2), "board.zip");
    ASSERT_TRUE(std::holds_alternative<ReadProblem>(damaged));
    EXPECT_EQ(ProblemText(std::get<ReadProblem>(damaged)), u"board.zip 已损坏或不完整"_qs);
}

TEST(Archive, AnUnreadableSubfolderIsSetAsideAndTheRestRead) {
    // Permission bits do not stop root, so the locked folder would be read and the test would
    // prove nothing.
    if (geteuid() == 0) {
        GTEST_SKIP() << "root reads every folder";
    }
    TempDir dir;
    const fs::path board = dir.path() / "board";
    fs::create_directories(board / "locked");
    WriteAll(board / "b.GTL", kGerber);
    // Access is restored before any assertion, because an ASSERT returns early and the temporary
    // folder could not otherwise be removed.
    fs::permissions(board / "locked", fs::perms::none);
    auto read = ReadInputs({board.string()});
    fs::permissions(board / "locked", fs::perms::owner_all);
    ASSERT_TRUE(std::holds_alternative<InputFiles>(read));
    EXPECT_EQ(Names(std::get<InputFiles>(read)), (std::vector<std::string>{"b.GTL"}));
    ASSERT_EQ(std::get<InputFiles>(read).setAside.size(), 1u);
    EXPECT_EQ(std::get<InputFiles>(read).setAside[0].file, (board / "locked").string());
}

TEST(Archive, FoldersFilesAndWhatIsNotAFile) {
    using Kind = ReadProblem::Kind;
    TempDir dir;
    const fs::path board = dir.path() / "myboard";
    fs::create_directories(board / "drill");
    WriteAll(board / "b.GTL", kGerber);
    WriteAll(board / "drill" / "b.drl", "M48\nMETRIC\n%\nX1.0Y1.0\nM30\n");
    WriteAll(dir.path() / "secret.txt", "outside");
    fs::create_symlink(dir.path() / "secret.txt", board / "link.GBL");
    WriteAll(dir.path() / "b.zip", MakeZip({{"b.GTL", kGerber}}));
    // Opening a FIFO for reading blocks until a writer appears, so the reader must refuse it from
    // its type alone.
    ASSERT_EQ(mkfifo((dir.path() / "fifo.zip").c_str(), 0600), 0);
    WriteAll(dir.path() / "empty.GTL", "");

    auto folder = ReadInputs({board.string()});
    ASSERT_TRUE(std::holds_alternative<InputFiles>(folder));
    // Sorted, relative to the folder; the link to a file outside is not followed, but said.
    EXPECT_EQ(Names(std::get<InputFiles>(folder)),
              (std::vector<std::string>{"b.GTL", "drill/b.drl"}));
    ASSERT_EQ(std::get<InputFiles>(folder).setAside.size(), 1u);
    EXPECT_EQ(std::get<InputFiles>(folder).setAside[0].kind, Kind::Link);
    EXPECT_EQ(std::get<InputFiles>(folder).setAside[0].file, "link.GBL");
    EXPECT_EQ(std::get<InputFiles>(folder).baseName, "myboard");

    // Two separate inputs, a plain file and an archive, are merged into one list, with the
    // archive's entries prefixed by its file name.
    auto several = ReadInputs({(board / "b.GTL").string(), (dir.path() / "b.zip").string()});
    ASSERT_TRUE(std::holds_alternative<InputFiles>(several));
    EXPECT_EQ(Names(std::get<InputFiles>(several)),
              (std::vector<std::string>{"b.GTL", "b.zip/b.GTL"}));
    EXPECT_EQ(std::get<InputFiles>(several).baseName, "b");

    const struct {
        const char* name;
        std::string path;
        Kind kind;
        std::string detail;
    } refusals[] = {
        {"missing", (dir.path() / "missing.zip").string(), Kind::CannotRead,
         "No such file or directory"},
        {"a FIFO is never opened", (dir.path() / "fifo.zip").string(), Kind::NotAFile, ""},
        {"no board files", (dir.path() / "secret.txt").string(), Kind::NoBoardFiles, ""},
        {"an empty file", (dir.path() / "empty.GTL").string(), Kind::NoBoardFiles, ""},
    };
    for (const auto& c : refusals) {
        SCOPED_TRACE(c.name);
        // These refusals go through ScanBoard rather than ReadInputs; a missing path carries the
        // system's error text as detail, the others carry none.
        auto scanned = ScanBoard({c.path});
        ASSERT_TRUE(std::holds_alternative<ReadProblem>(scanned));
        EXPECT_EQ(std::get<ReadProblem>(scanned).kind, c.kind);
        EXPECT_EQ(std::get<ReadProblem>(scanned).detail, c.detail);
    }
}

}  // namespace
}  // namespace varnock::fab
