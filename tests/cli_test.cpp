// varnock-quote: options, JSON output, batches and the sheet, through the tool's entry point.

#include <gtest/gtest.h>

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTemporaryDir>

#include "cli/quotetool.h"
#include "pricing/boxes.h"
#include "pricing/controls.h"
#include "testsupport.h"

namespace varnock::cli {
namespace {

using testing::RunTool;
using testing::ToolRun;

// Reads a file from the fixtures folder fixed at build time; a file that cannot be opened gives an
// empty array, so a missing fixture shows up as a failed comparison rather than a crash.
QByteArray ReadFixture(const char* name) {
    QFile file(QStringLiteral(VARNOCK_FIXTURES "/") + QString::fromLatin1(name));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Board of 100 × 80 mm, 10 pieces: 10 × 8 cm = 80 cm² at 0.05 ￥ gives unitPrice 4, and 800 cm²
// over the order gives orderArea 0.08 m². Ten boards at 4 ￥ plus the 100 ￥ film fee fall short of
// the minimum, so the total is raised to 200 and the one message says so.
TEST(QuoteTool, InitialFormAsJson) {
    const ToolRun run = RunTool({u"--json"_qs, u"--length"_qs, u"100"_qs, u"--width"_qs, u"80"_qs,
                                 u"--quantity"_qs, u"10"_qs});
    EXPECT_EQ(run.status, 0);
    EXPECT_TRUE(run.out.endsWith("}\n"));
    // Exactly one newline, at the end, means the whole answer is a single compact JSON line.
    EXPECT_EQ(run.out.count('\n'), 1);
    const QJsonObject json = run.json();
    EXPECT_EQ(json[u"state"_qs], u"完成计算报价"_qs);
    EXPECT_EQ(json[u"messages"_qs],
              QJsonArray{u"订制总额小于最低消费，按最低消费计收 200￥      "_qs});
    const QJsonObject fields = json[u"fields"_qs].toObject();
    const std::pair<const char16_t*, const char16_t*> expected[]{
        {u"pricePerCm2", u"0.05"}, {u"unitPrice", u"4"},     {u"filmFee", u"100"},
        {u"total", u"200"},        {u"orderArea", u"0.08"},  {u"costPerCm2", u"0.046"},
        {u"costPerPcs", u"3.679"}, {u"totalCost", u"36.79"}, {u"balance", u"100"},
        {u"rateSum", u"0.05"}};
    // Only a sample of the fields is checked by value; the size check below catches any field
    // added or lost.
    for (const auto& [key, value] : expected) {
        EXPECT_EQ(fields[QString::fromUtf16(key)], QString::fromUtf16(value))
            << QString::fromUtf16(key).toStdString();
    }
    EXPECT_EQ(fields.size(), 29);
    EXPECT_EQ(json[u"lines"_qs].toArray().size(), 9);
    // No id was given on the command line, so the answer must not carry one.
    EXPECT_FALSE(json.contains(u"id"_qs));
}

// The length "12abc" is read as 12, as the first quotation line shows. The non-rectangular outline
// asks for a CNC length, which is missing. Messages go to standard error, one per line, and
// quotation lines go to standard output.
TEST(QuoteTool, PlainOutputSplitsMessagesAndLines) {
    const ToolRun run = RunTool({u"--length"_qs, u"12abc"_qs, u"--width"_qs, u"80"_qs,
                                 u"--quantity"_qs, u"10"_qs, u"--outline"_qs, u"非直角直边"_qs});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(
        QString::fromUtf8(run.err),
        u"请输入 CNC 长度数据(板外形总边长/mm)      \n订制总额小于最低消费，按最低消费计收 200￥      \n"_qs);
    const QStringList lines = QString::fromUtf8(run.out).split(u'\n');
    // Nine quotation lines end in a newline, so splitting yields ten parts with an empty last one.
    ASSERT_EQ(lines.size(), 10);
    EXPECT_EQ(lines[0], u"1，文件：PCB   [ 12 mm * 80 mm   GERBER ]"_qs);
    EXPECT_EQ(lines[1], u"2，板材/工艺：FR-4/1.6 mm /双面/有铅喷锡/绿油/过孔盖油/白字/CNC"_qs);
    EXPECT_EQ(lines[9], u""_qs);
}

// With only a length the quotation stops at the missing width: status 1, the stop message on
// standard error and nothing on standard output.
TEST(QuoteTool, StoppedQuotationExitsWithOne) {
    const ToolRun run = RunTool({u"--length"_qs, u"100"_qs});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(QString::fromUtf8(run.err), u"请输入板面宽度      \n"_qs);
    EXPECT_TRUE(run.out.isEmpty());
}

// Each set is unusable before any pricing: an unknown outline value, a stray word, a board option
// mixed with --batch, --now without --sheet, and a --now that is not a timestamp. Each must give
// status 2, say why, and print no answer.
TEST(QuoteTool, UnusableOptionsExitWithTwo) {
    for (const QStringList& arguments :
         {QStringList{u"--colour"_qs, u"red"_qs}, QStringList{u"stray"_qs},
          QStringList{u"--batch"_qs, u"--length"_qs, u"1"_qs},
          QStringList{u"--now"_qs, u"2026-12-17T09:05:03"_qs},
          QStringList{u"--sheet"_qs, u"x.TXT"_qs, u"--now"_qs, u"yesterday"_qs}}) {
        const ToolRun run = RunTool(arguments);
        EXPECT_EQ(run.status, 2) << arguments.join(u' ').toStdString();
        EXPECT_FALSE(run.err.isEmpty());
        EXPECT_TRUE(run.out.isEmpty());
    }
}

// Lines are compared as parsed JSON, so key order and spacing do not matter. The trailing newline
// leaves an empty last part on both sides, and both parse to the same null document. Status 2 is
// the worst status among the fixture's lines.
TEST(QuoteTool, BatchAnswersEveryLineInOrder) {
    const ToolRun run = RunTool({u"--batch"_qs}, ReadFixture("batch_in.jsonl"));
    EXPECT_EQ(run.status, 2);
    const QList<QByteArray> actual = run.out.split('\n');
    const QList<QByteArray> expected = ReadFixture("batch_expected.jsonl").split('\n');
    ASSERT_EQ(actual.size(), expected.size());
    for (qsizetype i = 0; i < actual.size(); ++i) {
        EXPECT_EQ(QJsonDocument::fromJson(actual[i]), QJsonDocument::fromJson(expected[i]))
            << "line " << i + 1 << "\n  actual:   " << actual[i].toStdString()
            << "\n  expected: " << expected[i].toStdString();
    }
}

// One finished line gives 0; adding "{}", which stops for lack of a length, raises the batch to 1
// even without a final newline; empty input gives 0.
TEST(QuoteTool, BatchStatusIsTheWorstLine) {
    EXPECT_EQ(RunTool({u"--batch"_qs}, "{\"length\":100,\"width\":80,\"quantity\":10}\n").status,
              0);
    EXPECT_EQ(RunTool({u"--batch"_qs}, "{\"length\":100,\"width\":80,\"quantity\":10}\n{}").status,
              1);
    EXPECT_EQ(RunTool({u"--batch"_qs}, "").status, 0);
}

// Every seventh line has quantity 0, so the batch ends with status 1. The ids prove that 5000
// answers come back in input order, and the ASSERT stops at the first one out of place.
TEST(QuoteTool, BatchAcrossManyLinesKeepsOrder) {
    QByteArray input;
    for (int i = 0; i < 5000; ++i) {
        input += "{\"id\":" + QByteArray::number(i) +
                 ",\"length\":100,\"width\":80,\"quantity\":" + QByteArray::number(i % 7) + "}\n";
    }
    const ToolRun run = RunTool({u"--batch"_qs}, input);
    const QList<QByteArray> lines = run.out.split('\n');
    ASSERT_EQ(lines.size(), 5001);
    for (int i = 0; i < 5000; ++i) {
        const QJsonObject json = QJsonDocument::fromJson(lines[i]).object();
        ASSERT_EQ(json[u"id"_qs].toInt(), i);
        EXPECT_EQ(json[u"fields"_qs].toObject()[u"quantity"_qs].toString(), QString::number(i % 7));
    }
    EXPECT_EQ(run.status, 1);
}

// The file already there is longer than any sheet, so a sheet written without truncating would
// keep its tail and differ from the fixture. --now fixes the time so the bytes can be compared
// exactly.
TEST(QuoteTool, SheetMatchesTheWindowsBytes) {
    QTemporaryDir folder;
    const QString path = folder.filePath(u"sheet.TXT"_qs);
    {
        QFile old(path);
        ASSERT_TRUE(old.open(QIODevice::WriteOnly));
        old.write("an older, longer file that must be replaced entirely");
    }
    const ToolRun run =
        RunTool({u"--length"_qs, u"100"_qs, u"--width"_qs, u"80"_qs, u"--quantity"_qs, u"10"_qs,
                 u"--sheet"_qs, path, u"--now"_qs, u"2026-12-17T09:05:03"_qs});
    EXPECT_EQ(run.status, 0);
    QFile sheet(path);
    ASSERT_TRUE(sheet.open(QIODevice::ReadOnly));
    EXPECT_EQ(sheet.readAll(), ReadFixture("initial_sheet.txt"));
}

// A sheet is refused after the stop message, and no file is created.
TEST(QuoteTool, SheetRefusalsAreReported) {
    QTemporaryDir folder;
    // A stopped quotation is refused as in the window.
    ToolRun run = RunTool({u"--sheet"_qs, folder.filePath(u"a.TXT"_qs)});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(QString::fromUtf8(run.err),
              u"请输入板面长度      \n请先[计算报价]，再[生成报价单]   \n"_qs);
    EXPECT_FALSE(QFile::exists(folder.filePath(u"a.TXT"_qs)));
    // An unwritable path says why and fails.
    run = RunTool({u"--json"_qs, u"--length"_qs, u"100"_qs, u"--width"_qs, u"80"_qs,
                   u"--quantity"_qs, u"60"_qs, u"--sheet"_qs, folder.filePath(u"no/a.TXT"_qs)});
    EXPECT_EQ(run.status, 1);
    const QJsonArray messages = run.json()[u"messages"_qs].toArray();
    ASSERT_EQ(messages.size(), 1);
    EXPECT_TRUE(messages[0].toString().startsWith(u"无法写入报价单文件："_qs));
}

TEST(QuoteTool, EveryOptionIsInTheManualAndTheCompletion) {
    const ToolRun run = RunTool({u"--help"_qs});
    ASSERT_EQ(run.status, 0);
    QStringList options;
    // Matches help lines that start with blanks and an optional short form such as "-j, ",
    // capturing the long option.
    const QRegularExpression option(u"^\\s+(?:-\\w, )?(--[a-z-]+)"_qs,
                                    QRegularExpression::MultilineOption);
    for (auto it = option.globalMatch(QString::fromUtf8(run.out)); it.hasNext();) {
        options << it.next().captured(1);
    }
    // A lower bound on the count keeps a pattern that matches nothing from passing the loop below
    // vacuously.
    ASSERT_GE(options.size(), 24) << run.out.toStdString();
    // An unreadable packaging file reads as empty, so every option then fails its own check
    // instead of the test failing once.
    const auto read = [](const char* name) {
        QFile file(QStringLiteral(VARNOCK_PACKAGING "/") + QString::fromLatin1(name));
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    };
    // The manual escapes dashes; read it without its backslashes.
    const QString manual = read("varnock-quote.1.in").remove(u'\\');
    const QString completion = read("varnock-quote.bash");
    for (const QString& o : options) {
        // The manual writes each option as a bold paragraph tag.
        EXPECT_TRUE(
            QRegularExpression(u"^.B[IR]? "_qs + QRegularExpression::escape(o) + u"(\\s|$)"_qs,
                               QRegularExpression::MultilineOption)
                .match(manual)
                .hasMatch())
            << o.toStdString() << " is not described in varnock-quote(1)";
        // The option must be followed by a blank, "|", ")" or a quote, so that it is not found
        // only as the start of a longer option.
        EXPECT_TRUE(completion.contains(
            QRegularExpression(QRegularExpression::escape(o) + u"[\\s|)\"]"_qs)))
            << o.toStdString() << " is not completed";
    }
}

}  // namespace
}  // namespace varnock::cli

namespace varnock::cli {
namespace {

// A 100 × 80 mm two-layer board: an X2 profile and two copper layers, in a folder "myboard".
QString WriteBoardFolder(const QTemporaryDir& dir) {
    // The folder's name, "myboard", becomes the file name. With format 4.6 in millimetres,
    // X100000000 is 100 mm and Y80000000 is 80 mm. The profile draws the rectangle and carries the
    // X2 attribute that marks it as the board outline, and each copper file flashes one pad.
    // EXPECT is used instead of ASSERT because this helper returns a value.
    const QString folder = dir.filePath(u"myboard"_qs);
    EXPECT_TRUE(QDir().mkpath(folder));
    const QByteArray head = "%FSLAX46Y46*%\n%MOMM*%\n%ADD10C,0.2*%\nD10*\n";
    const QByteArray files[][2] = {
        {"board.gbr", head + "%TF.FileFunction,Profile,NP*%\nX0Y0D02*\nX100000000D01*\n"
                             "Y80000000D01*\nX0D01*\nY0D01*\nM02*\n"},
        {"board.GTL", head + "X10000000Y10000000D03*\nM02*\n"},
        {"board.GBL", head + "X20000000Y10000000D03*\nM02*\n"},
    };
    for (const auto& [name, bytes] : files) {
        QFile file(folder + u'/' + QString::fromLatin1(name));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        EXPECT_EQ(file.write(bytes), bytes.size());
    }
    return folder;
}

// The width 70 given as an option overrides the file's 80, so the output must equal a run with
// every value typed by hand. Standard error also reports where each value came from.
TEST(QuoteTool, GerberFillsTheFieldsAndOptionsWin) {
    const QTemporaryDir dir;
    const QString folder = WriteBoardFolder(dir);
    // The files' values, with the width given as an option as well: the option wins.
    const ToolRun fromFiles =
        RunTool({u"--gerber"_qs, folder, u"--quantity"_qs, u"10"_qs, u"--width"_qs, u"70"_qs});
    const ToolRun typed =
        RunTool({u"--file-name"_qs, u"myboard"_qs, u"--length"_qs, u"100"_qs, u"--width"_qs,
                 u"70"_qs, u"--layers"_qs, u"双面"_qs, u"--quantity"_qs, u"10"_qs});
    EXPECT_EQ(fromFiles.status, 0);
    EXPECT_EQ(fromFiles.out, typed.out);
    EXPECT_TRUE(fromFiles.err.startsWith("文件名：myboard　来自 压缩包或文件夹的名称\n"))
        << fromFiles.err.toStdString();
    EXPECT_TRUE(fromFiles.err.contains("板面长/mm：100　来自 board.gbr，X2 属性标明为板框\n"));

    // Without a width option the JSON shows the file values. A rectangular outline gives a CNC
    // length of 0, the two copper files give two layers, and JSON mode leaves standard error
    // empty.
    const ToolRun json =
        RunTool({u"--gerber"_qs, folder, u"--quantity"_qs, u"10"_qs, u"--json"_qs});
    const QJsonObject fabrication = json.json().value(u"fabrication").toObject();
    EXPECT_EQ(json.json().value(u"fields").toObject().value(u"length"), u"100"_qs);
    EXPECT_EQ(fabrication.value(u"fields").toObject(),
              QJsonObject({{u"fileName"_qs, u"myboard"_qs},
                           {u"fileFormat"_qs, u"GERBER"_qs},
                           {u"length"_qs, u"100"_qs},
                           {u"width"_qs, u"80"_qs},
                           {u"layers"_qs, u"双面"_qs},
                           {u"outline"_qs, u"直角直边"_qs},
                           {u"cnc"_qs, u"0"_qs}}));
    EXPECT_EQ(
        fabrication.value(u"sources").toObject().value(u"layers").toObject(),
        QJsonObject({{u"file"_qs, u"board.GBL, board.GTL"_qs}, {u"rule"_qs, u"copper-names"_qs}}));
    EXPECT_EQ(fabrication.value(u"layerCount").toInt(), 2);
    EXPECT_EQ(fabrication.value(u"files").toArray().size(), 3);
    EXPECT_EQ(json.err, "");
}

TEST(QuoteTool, AValueTheFilesCannotEstablishIsLeftOutOfTheJson) {
    const QTemporaryDir dir;
    const QString folder = WriteBoardFolder(dir);
    // Without the outline only the copper is left, which gives no size or shape.
    ASSERT_TRUE(QFile::remove(folder + u"/board.gbr"_qs));
    const ToolRun json =
        RunTool({u"--gerber"_qs, folder, u"--quantity"_qs, u"10"_qs, u"--json"_qs});
    const QJsonObject fields =
        json.json().value(u"fabrication").toObject().value(u"fields").toObject();
    EXPECT_EQ(fields.value(u"layers"), u"双面"_qs);
    for (const char16_t* key : {u"length", u"width", u"outline", u"cnc"}) {
        EXPECT_FALSE(fields.contains(QString::fromUtf16(key)))
            << QString::fromUtf16(key).toStdString();
    }
    // The box keeps the text of a fresh window, which the engine refuses to price.
    EXPECT_EQ(json.json().value(u"fields").toObject().value(u"length"), u"0"_qs);
    const QJsonArray warnings =
        json.json().value(u"fabrication").toObject().value(u"warnings").toArray();
    ASSERT_FALSE(warnings.isEmpty());
    EXPECT_TRUE(warnings[0].toString().startsWith(u"没有找到板框"_qs))
        << warnings[0].toString().toStdString();

    // In plain mode the report says 未能确定 beside each such value.
    const ToolRun plain = RunTool({u"--gerber"_qs, folder, u"--quantity"_qs, u"10"_qs});
    EXPECT_TRUE(plain.err.contains("板面长/mm：未能确定")) << plain.err.toStdString();
}

TEST(QuoteTool, UnusableGerberArchivesExitWithTwo) {
    const QTemporaryDir dir;
    // The file is named .zip but holds a PDF header, so it is not read as an archive.
    const QString pdf = dir.filePath(u"board.zip"_qs);
    QFile file(pdf);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    ASSERT_EQ(file.write("%PDF-1.4\n"), 9);
    file.close();
    const QString missing = dir.filePath(u"none.zip"_qs);
    // Each path is paired with the exact message it must produce, status 2 and no output.
    const struct {
        QString path;
        QString message;
    } cases[] = {
        {pdf, pdf + u" 不是 zip 压缩包\n"_qs},
        {missing, u"无法读取 "_qs + missing + u"：No such file or directory\n"_qs},
    };
    for (const auto& c : cases) {
        const ToolRun run = RunTool({u"--gerber"_qs, c.path, u"--quantity"_qs, u"10"_qs});
        EXPECT_EQ(run.status, 2);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(QString::fromUtf8(run.err), c.message);
    }
    // --gerber combined with --batch is also refused with status 2.
    EXPECT_EQ(RunTool({u"--batch"_qs, u"--gerber"_qs, pdf}).status, 2);
}

}  // namespace
}  // namespace varnock::cli

namespace varnock::cli {
namespace {

// The JSON answer composes the quotation lines from pieces of their own; they must read back
// as the very lines the window shows, in every wording: single-sided or not, each kind of
// outline, order types with and without a film fee, and texts that JSON escapes.
TEST(QuoteTool, JsonLinesReadBackAsTheWindowsLines) {
    // The quote, backslash and tab must be escaped in JSON, and the emoji is a surrogate pair in
    // UTF-16, so each way of encoding the name is exercised.
    const QString fileName = u"板\"\\\t😀x"_qs;
    int compared = 0;
    for (const QString& layers : {u"单面"_qs, u"双面"_qs, u"4 层"_qs}) {
        for (const QString& outline : {u"直角直边"_qs, u"非直角直边"_qs, u"圆形"_qs}) {
            for (const QString& orderType : {u"样板"_qs, u"直接批量"_qs, u"后续订购"_qs}) {
                SCOPED_TRACE((layers + u' ' + outline + u' ' + orderType).toStdString());
                const BoxTexts texts{{ctl::Layers, layers},        {ctl::Outline, outline},
                                     {ctl::OrderType, orderType},  {ctl::BoardLength, u"1000"_qs},
                                     {ctl::BoardWidth, u"500"_qs}, {ctl::Quantity, u"3"_qs},
                                     {ctl::CncLength, u"120"_qs},  {ctl::FileName, fileName}};
                const Quotation result = QuoteBoard(texts);
                ASSERT_TRUE(result.finished) << result.messages.join(u'|').toStdString();
                std::string json;
                AppendQuoteJson(json, result);
                const QJsonArray lines = QJsonDocument::fromJson(QByteArray::fromStdString(json))
                                             .object()
                                             .value(u"lines")
                                             .toArray();
                QStringList read;
                for (const QJsonValue& line : lines) {
                    read << line.toString();
                }
                EXPECT_EQ(read, result.lines);
                ++compared;
            }
        }
    }
    // 3 × 3 × 3 = 27: the counter proves that every combination reached the comparison.
    EXPECT_EQ(compared, 27);
}

}  // namespace
}  // namespace varnock::cli

namespace varnock::cli {
namespace {

// A batch prices every line on one reused form: nothing of one board may reach the next.
TEST(QuoteTool, AReusedFormForgetsTheBoardBefore) {
    // The first board sets many boxes that the second one leaves alone. Quoting both on one form
    // must give the same JSON and lines as quoting the second one alone on a fresh form.
    const BoxTexts full{{ctl::Layers, u"4 层"_qs},    {ctl::Outline, u"非直角直边"_qs},
                        {ctl::CncLength, u"80"_qs},   {ctl::SlotLength, u"12"_qs},
                        {ctl::BoardLength, u"90"_qs}, {ctl::BoardWidth, u"70"_qs},
                        {ctl::Quantity, u"40"_qs},    {ctl::FileName, u"甲"_qs}};
    const BoxTexts few{
        {ctl::BoardLength, u"50"_qs}, {ctl::BoardWidth, u"40"_qs}, {ctl::Quantity, u"5"_qs}};
    Quotation reused;
    QuoteBoardInto(reused, full, BuiltInPriceList(), std::nullopt, true);
    QuoteBoardInto(reused, few, BuiltInPriceList(), std::nullopt, true);
    const Quotation fresh = QuoteBoard(few);
    std::string reusedJson, freshJson;
    AppendQuoteJson(reusedJson, reused);
    AppendQuoteJson(freshJson, fresh);
    EXPECT_EQ(reusedJson, freshJson);
    EXPECT_EQ(reused.lines, fresh.lines);
    // Every input box the second board leaves alone shows a fresh form's text again.
    const HeadlessForm initial;
    for (const Box& box : Boxes()) {
        const bool given = std::any_of(few.begin(), few.end(),
                                       [&](const auto& text) { return text.first == box.control; });
        // Boxes with no command-line option cannot be set by a batch line, so only those with an
        // option that the second board did not give are checked.
        if (!box.option.isEmpty() && !given) {
            EXPECT_EQ(reused.form.text(box.control), initial.text(box.control))
                << box.key.toString().toStdString();
        }
    }
}

}  // namespace
}  // namespace varnock::cli
