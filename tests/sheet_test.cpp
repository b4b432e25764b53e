// "生成报价单": the sheet's bytes, its once-per-computation rule, and its refusals.

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QStringDecoder>
#include <QTemporaryDir>

#include "output/sheet.h"
#include "pricing/controls.h"
#include "pricing/texts.h"
#include "testsupport.h"

namespace varnock {
namespace {

const QDateTime kPressTime(QDate(2026, 12, 17), QTime(9, 5, 3));
// The exact refusal text, trailing blanks included; it is compared whole, so any change to its
// spacing fails these tests.
constexpr const char16_t* kNotComputed = u"请先[计算报价]，再[生成报价单]   ";

// An unopenable file reads as an empty array, the same as an empty file, so tests that read a
// fixture first assert it is not empty.
QByteArray ReadFile(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Turns a written sheet back into text so that single lines can be compared.
QString FromGbk(const QByteArray& bytes) {
    return QStringDecoder("GBK").decode(bytes);
}

// A form priced once, and a sheet generator whose save dialog answers with a path in a
// temporary folder (or cancels when `answer` is empty).
class SheetTest : public ::testing::Test {
protected:
    // Asserting here stops the test before its body if the temporary folder could not be made; by
    // default the dialog answers PCB.TXT inside it.
    void SetUp() override {
        ASSERT_TRUE(folder.isValid());
        answer = folder.filePath(u"PCB.TXT"_qs);
    }

    // Fills only the listed boxes and leaves the rest as they were, then prices into the shared
    // record, so successive calls build on one form.
    QuoteOutcome Compute(const testing::BoxTexts& texts) {
        testing::Fill(form, texts);
        return ComputeQuote(record, form, sink);
    }

    // A 100 by 80 board in quantity 10: the form whose sheet is the initial_sheet.txt fixture.
    QuoteOutcome ComputeInitial() {
        return Compute(
            {{ctl::BoardLength, u"100"}, {ctl::BoardWidth, u"80"}, {ctl::Quantity, u"10"}});
    }

    // Messages and the clock count are cleared first, so each call's checks see only that one
    // press.
    SheetOutcome Generate() {
        sink.messages.clear();
        clockReads = 0;
        // The clock service counts every read and always gives kPressTime.
        const SheetServices services{[this] {
                                         ++clockReads;
                                         return kPressTime;
                                     },
                                     [this](const QString& initialName) -> std::optional<QString> {
                                         initialNames << initialName;
                                         EXPECT_EQ(clockReads, 1)
                                             << "the time is taken before the dialog opens";
                                         if (answer.isEmpty()) {
                                             return std::nullopt;
                                         }
                                         return answer;
                                     }};
        // A set disk replaces only the write service; otherwise the services' own write goes to
        // the real file system.
        SheetServices withDisk = services;
        if (disk) {
            withDisk.write = disk;
        }
        return GenerateSheet(record, form, sink, withDisk);
    }

    // A stand-in for the disk; the real one when empty.
    std::function<std::optional<QString>(const QString&, const QByteArray&)> disk;

    QTemporaryDir folder;
    QString answer;
    // Every name the dialog was opened with, in order, so its length is the number of times the
    // dialog opened.
    QStringList initialNames;
    int clockReads = 0;
    HeadlessForm form;
    QuoteRecord record;
    MessageList sink;
};

TEST_F(SheetTest, WritesTheInitialQuotationByteForByte) {
    ASSERT_EQ(ComputeInitial(), QuoteOutcome::Finished);
    // A successful press leaves no message, suggests the file name box's text, writes the
    // fixture's bytes, shows the chosen path in its box and empties the quote state.
    ASSERT_EQ(Generate(), SheetOutcome::Written);
    EXPECT_TRUE(sink.messages.isEmpty());
    EXPECT_EQ(initialNames, QStringList{u"PCB"_qs});
    const QByteArray expected = ReadFile(QStringLiteral(VARNOCK_FIXTURES "/initial_sheet.txt"));
    ASSERT_FALSE(expected.isEmpty());
    EXPECT_EQ(ReadFile(answer), expected);
    EXPECT_EQ(form.controlText(ctl::SheetPath), answer);
    // An empty quote state is what later presses take as "no finished quotation", which is how one
    // computation allows only one sheet.
    EXPECT_EQ(record.m_quoteState, u""_qs);
}

TEST_F(SheetTest, RefusesWithoutAFinishedQuotation) {
    // Before any computation.
    EXPECT_EQ(Generate(), SheetOutcome::Refused);
    EXPECT_EQ(sink.messages, QStringList{QString::fromUtf16(kNotComputed)});
    // After a stopped computation.
    ASSERT_EQ(Compute({{ctl::BoardLength, u"100"}}), QuoteOutcome::Stopped);
    EXPECT_EQ(Generate(), SheetOutcome::Refused);
    // A second press after a sheet was written.
    ASSERT_EQ(ComputeInitial(), QuoteOutcome::Finished);
    ASSERT_EQ(Generate(), SheetOutcome::Written);
    EXPECT_EQ(Generate(), SheetOutcome::Refused);
    EXPECT_EQ(sink.messages, QStringList{QString::fromUtf16(kNotComputed)});
    // The refused presses return before the dialog, so it was opened only by the one press that
    // wrote.
    EXPECT_EQ(initialNames, QStringList{u"PCB"_qs}) << "the dialog opened once, for the sheet";
}

TEST_F(SheetTest, ShowsTheBoxesAsTheyAreAtThePress) {
    ASSERT_EQ(ComputeInitial(), QuoteOutcome::Finished);
    // These boxes are edited after computing; the sheet must show the edited texts rather than
    // those the computation saw.
    form.setControlText(ctl::FileName, u"主板V2"_qs);
    form.setControlText(ctl::Total, u"188.5"_qs);
    form.setControlText(ctl::Layers, u"单面"_qs);
    form.setControlText(ctl::Outline, u"非直角直边"_qs);
    form.setControlText(ctl::OrderType, u"后续订购"_qs);
    ASSERT_EQ(Generate(), SheetOutcome::Written);
    EXPECT_EQ(initialNames, QStringList{u"主板V2"_qs});
    const QStringList lines = FromGbk(ReadFile(answer)).split(u"\r\n\r\n"_qs);
    ASSERT_EQ(lines.size(), 22);
    EXPECT_EQ(lines[2], u"1，文件：主板V2   [ 100 mm * 80 mm   GERBER ]"_qs);
    // Single-sided drops the via part, and the non-rectangular outline ends the line in CNC.
    EXPECT_EQ(lines[3], u"2，板材/工艺：FR-4/1.6 mm /单面/有铅喷锡/绿油/白字/CNC"_qs);
    // A repeat order drops the film-fee bracket, leaving one trailing blank, and the typed total
    // is used as it stands.
    EXPECT_EQ(lines[6], u"5，费用总额：188.5 ￥/RMB "_qs);
}

TEST_F(SheetTest, CancelledDialogLeavesTheEarlierFileAndNeedsANewComputation) {
    ASSERT_EQ(ComputeInitial(), QuoteOutcome::Finished);
    ASSERT_EQ(Generate(), SheetOutcome::Written);
    const QByteArray earlier = ReadFile(answer);
    const QString earlierPath = answer;
    // A fresh computation, so the cancel is tested against a finished quotation and not against
    // the one already spent.
    ASSERT_EQ(ComputeInitial(), QuoteOutcome::Finished);
    answer.clear();
    // Cancelling writes nothing and keeps the earlier path in its box, yet it still spends the
    // quotation, as the refusal that follows shows.
    EXPECT_EQ(Generate(), SheetOutcome::Cancelled);
    EXPECT_EQ(ReadFile(earlierPath), earlier);
    EXPECT_EQ(form.controlText(ctl::SheetPath), earlierPath);
    EXPECT_EQ(Generate(), SheetOutcome::Refused);
}

TEST_F(SheetTest, ReplacesAnExistingFileWhole) {
    {
        QFile old(answer);
        ASSERT_TRUE(old.open(QIODevice::WriteOnly));
        // A 5000-byte file, longer than the sheet: if it were overwritten in place without
        // truncation, its tail would remain after the sheet.
        old.write(QByteArray(5000, 'x'));
    }
    ASSERT_EQ(ComputeInitial(), QuoteOutcome::Finished);
    ASSERT_EQ(Generate(), SheetOutcome::Written);
    EXPECT_EQ(ReadFile(answer), ReadFile(QStringLiteral(VARNOCK_FIXTURES "/initial_sheet.txt")));
}

TEST_F(SheetTest, UnwritablePathSaysWhyAndWritesNothing) {
    ASSERT_EQ(ComputeInitial(), QuoteOutcome::Finished);
    form.setControlText(ctl::SheetPath, u"/earlier/sheet.TXT"_qs);
    // The answer sits in a folder that does not exist, so the real write must fail.
    answer = folder.filePath(u"missing/PCB.TXT"_qs);
    EXPECT_EQ(Generate(), SheetOutcome::Failed);
    ASSERT_EQ(sink.messages.size(), 1);
    EXPECT_TRUE(sink.messages[0].startsWith(
        Concat(u"无法写入报价单文件：", QDir::toNativeSeparators(answer), u"\n")))
        << sink.messages[0].toStdString();
    // Something must follow the prefix and the path: the write's reason.
    EXPECT_GT(sink.messages[0].size(),
              Concat(u"无法写入报价单文件：", QDir::toNativeSeparators(answer), u"\n").size());
    EXPECT_FALSE(QFile::exists(answer));
    // Nothing at all is left in the folder, not even a partial or temporary file.
    EXPECT_EQ(QDir(folder.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries),
              QStringList());
    // A failed write leaves the path box unchanged, while the quotation is still spent.
    EXPECT_EQ(form.controlText(ctl::SheetPath), u"/earlier/sheet.TXT"_qs);
    EXPECT_EQ(Generate(), SheetOutcome::Refused);
}

// Each way the disk can fail, through a stand-in: the message, the state, and the boxes.
TEST_F(SheetTest, DiskFailuresAreReportedAndTakeTheQuotation) {
    const struct {
        const char* name;
        std::function<std::optional<QString>(const QString&, const QByteArray&)> disk;
        QString message;  // %1: the path
        bool refreshed;   // the boxes were written back (the sheet path box shows the new path)
    } cases[] = {
        {"reason", [](const QString&, const QByteArray&) { return std::optional(u"磁盘已满"_qs); },
         u"无法写入报价单文件：%1\n磁盘已满"_qs, false},
        {"allocation",
         [](const QString&, const QByteArray&) -> std::optional<QString> {
             // An allocation failure during the write gives a fixed message without the path, and
             // it is the one case where the boxes are written back.
             throw std::bad_alloc();
         },
         u"Allocating fail"_qs, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(ComputeInitial(), QuoteOutcome::Finished);
        // The path box is reset before each case so that a refresh to the new path can be told
        // apart from no refresh.
        form.setControlText(ctl::SheetPath, u"/earlier/sheet.TXT"_qs);
        QByteArray written;
        disk = [&](const QString& path, const QByteArray& bytes) {
            EXPECT_EQ(path, answer);
            written = bytes;
            return c.disk(path, bytes);
        };
        EXPECT_EQ(Generate(), SheetOutcome::Failed);
        EXPECT_EQ(written, ReadFile(QStringLiteral(VARNOCK_FIXTURES "/initial_sheet.txt")));
        // Only a message containing %1 has the native-separator path put in.
        const QString expected = c.message.contains(u"%1"_qs)
                                     ? c.message.arg(QDir::toNativeSeparators(answer))
                                     : c.message;
        EXPECT_EQ(sink.messages, QStringList{expected});
        EXPECT_EQ(record.m_quoteState, u""_qs) << "the quotation is taken";
        EXPECT_EQ(form.controlText(ctl::SheetPath),
                  c.refreshed ? answer : u"/earlier/sheet.TXT"_qs);
        EXPECT_EQ(Generate(), SheetOutcome::Refused);
        EXPECT_FALSE(QFile::exists(answer));
    }
}

TEST_F(SheetTest, RefusesCharactersGbkCannotHold) {
    ASSERT_EQ(ComputeInitial(), QuoteOutcome::Finished);
    form.setControlText(ctl::FileName, u"板😀x"_qs);
    // A character outside GBK stops the press before the clock or the dialog, with Kept: the
    // quotation stays finished and is not spent.
    EXPECT_EQ(Generate(), SheetOutcome::Kept);
    EXPECT_EQ(sink.messages, QStringList{u"报价单中有 GBK 无法表示的字符：😀"_qs});
    EXPECT_TRUE(initialNames.isEmpty());
    EXPECT_FALSE(QFile::exists(answer));
    // The quotation is still finished: mended, the press writes it.
    form.setControlText(ctl::FileName, u"PCB"_qs);
    EXPECT_EQ(Generate(), SheetOutcome::Written);
}

TEST_F(SheetTest, BoxWithoutANumberKeepsTheQuotation) {
    ASSERT_EQ(ComputeInitial(), QuoteOutcome::Finished);
    form.setControlText(ctl::Total, u"abc"_qs);
    // A total that is not a number is refused in the same way, before the dialog, and keeps the
    // quotation.
    EXPECT_EQ(Generate(), SheetOutcome::Kept);
    EXPECT_EQ(sink.messages, QStringList{u"请输入一个数字。"_qs});
    EXPECT_TRUE(initialNames.isEmpty());
    form.setControlText(ctl::Total, u"200"_qs);
    EXPECT_EQ(Generate(), SheetOutcome::Written);
}

TEST(ComposeSheet, EachLineEndsInTwoLineBreaks) {
    // Nine lines and a date text go in; the sheet begins with one CRLF, which is dropped before
    // splitting.
    const QString sheet = ComposeSheet(QStringList(9, u"行x"_qs), u"d"_qs);
    ASSERT_TRUE(sheet.startsWith(u"\r\n"_qs));
    QStringList lines = sheet.mid(2).split(u"\r\n\r\n"_qs);
    // After the leading CRLF every line is followed by two CRLFs, so the split gives 21 lines and
    // an empty piece after the last one.
    ASSERT_EQ(lines.size(), 22);
    EXPECT_EQ(lines.takeLast(), u""_qs);  // nothing after the last line break
    qsizetype expectedLength = 2;
    for (const QString& line : lines) {
        EXPECT_FALSE(line.contains(u'\r') || line.contains(u'\n'));
        // Each line adds its GBK bytes plus 4 for its two CRLFs, and the leading CRLF gives the
        // starting 2.
        expectedLength += EncodeGbk(line).bytes.size() + 4;
    }
    EXPECT_EQ(EncodeGbk(sheet).bytes.size(), expectedLength);
    EXPECT_EQ(lines[12], u"          日期：d"_qs);
    EXPECT_EQ(lines[13], QString(74, u'='));
}

TEST(EncodeGbk, FindsTheFirstUnencodableCharacter) {
    EXPECT_EQ(EncodeGbk(u"￥“”"_qs).bytes, QByteArray("\xA3\xA4\xA1\xB0\xA1\xB1"));
    EXPECT_FALSE(EncodeGbk(u"￥“”"_qs).unencodable);
    // Only the first character that GBK cannot hold is reported, even though the emoji after it
    // cannot be held either.
    EXPECT_EQ(EncodeGbk(u"a\u20A9b😀"_qs).unencodable, u"\u20A9"_qs);
}

}  // namespace
}  // namespace varnock
