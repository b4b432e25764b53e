// varnock-quote --save and varnock-book, run in memory: what a user types and what comes back.

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QProcess>
#include <QRegularExpression>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QThread>
#include <cstring>
#include <functional>

#include "booksupport.h"
#include "childprocess.h"
#include "pricing/controls.h"
#include "pricing/pricelistfile.h"

namespace varnock {
namespace {

using namespace varnock::testing;

// Reads a whole file for byte-for-byte comparison. If the file cannot be opened, the failure is
// recorded against the path and the read returns an empty array, so the caller's comparison fails
// too.
QByteArray ReadAll(const QString& path) {
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << path.toStdString();
    return file.readAll();
}

// One board's options, used across the file. Tests rely on the positions: index 4 is "--quantity"
// and index 5 is its value "10". `board[5] = ...` changes the quantity, and `remove(4, 2)` drops
// the whole option.
const QStringList kBoard{u"--length"_qs,   u"100"_qs, u"--width"_qs,     u"80"_qs,
                         u"--quantity"_qs, u"10"_qs,  u"--file-name"_qs, u"a.zip"_qs};

// The number a plain --save run prints: its last line.
QString PrintedNumber(const ToolRun& run) {
    // SkipEmptyParts drops the trailing newline's empty piece, so for output
    // "line…\nQ2026-000001\n" the last element is the number. A run that printed nothing gives an
    // empty string, which callers then check or compare against.
    const QStringList lines = run.outText().split(u'\n', Qt::SkipEmptyParts);
    return lines.isEmpty() ? QString() : lines.back();
}

// The sheet is saved under a Chinese file name. The test checks that the name, the bytes, the
// customer and the quotation lines all come back from the book unchanged.
TEST(BookTool, ASavedQuotationsSheetIsReprintedToTheByte) {
    TemporaryFolder folder;
    const QString book = folder.file(u"book.sqlite"_qs);
    InitBook(book);
    const QString sheet = folder.file(u"报价单.txt"_qs);
    const ToolRun saved =
        RunTool(QStringList{u"--book"_qs, book, u"--save"_qs, u"--customer"_qs, u"深圳甲公司"_qs,
                            u"--phone"_qs, u"0755-1"_qs, u"--sheet"_qs, sheet, u"--now"_qs,
                            u"2026-12-17T10:00:00"_qs} +
                kBoard);
    ASSERT_EQ(saved.status, 0) << saved.errText().toStdString();
    const QString number = PrintedNumber(saved);
    // The first quotation in a fresh book must end in -000001, preceded by "Q", four digits and a
    // dash.
    EXPECT_TRUE(QRegularExpression(u"^Q\\d{4}-000001$"_qs).match(number).hasMatch())
        << number.toStdString();
    // The nine quotation lines come first, as without --save.
    EXPECT_EQ(saved.outText(), RunToolText(kBoard).out + number + u'\n');

    const QString again = folder.file(u"again.txt"_qs);
    const ToolRun reprinted = RunBookTool({u"--book"_qs, book, u"sheet"_qs, number, again});
    ASSERT_EQ(reprinted.status, 0) << reprinted.errText().toStdString();
    // Each sheet written by `sheet` must match the one written at save time. The size check below
    // stops this from passing trivially when both files are empty.
    EXPECT_EQ(ReadAll(again), ReadAll(sheet));
    EXPECT_GT(ReadAll(sheet).size(), 100);

    const ToolRun shown = RunBookTool({u"--book"_qs, book, u"show"_qs, number, u"--json"_qs});
    ASSERT_EQ(shown.status, 0);
    const QJsonObject kept = shown.json();
    EXPECT_EQ(kept[u"customer"][u"company"].toString(), u"深圳甲公司"_qs);
    EXPECT_EQ(kept[u"customer"][u"phone"].toString(), u"0755-1"_qs);
    EXPECT_EQ(kept[u"sheetName"].toString(), u"报价单.txt"_qs);
    // `show --json` carries the sheet as base64 text. Decoding it gives back the exact file bytes.
    EXPECT_EQ(QByteArray::fromBase64(kept[u"sheet"].toString().toLatin1()), ReadAll(sheet));
    // A new quotation starts as a draft (草稿). There are nine lines, the same nine the plain run
    // prints.
    EXPECT_EQ(kept[u"status"].toString(), u"草稿"_qs);
    EXPECT_EQ(kept[u"lines"].toArray().size(), 9);

    // A quotation kept without a sheet has none to reprint.
    const ToolRun bare = RunTool(QStringList{u"--book"_qs, book, u"--save"_qs} + kBoard);
    ASSERT_EQ(bare.status, 0);
    // `again` already holds a copy of the sheet from the reprint above. A refused reprint must
    // leave it untouched, which the last check compares.
    const ToolRun none = RunBookTool({u"--book"_qs, book, u"sheet"_qs, PrintedNumber(bare), again});
    // Status 1 means a runtime refusal, not a usage error. The message must say that no sheet was
    // saved.
    EXPECT_EQ(none.status, 1);
    EXPECT_TRUE(none.errText().contains(u"没有保存报价单")) << none.errText().toStdString();
    EXPECT_EQ(ReadAll(again), ReadAll(sheet));  // the file there is left as it was
}

TEST(BookTool, JsonAndBatchAnswersCarryTheirNumbersAndRepeatOrders) {
    TemporaryFolder folder;
    const QString book = folder.file(u"book.sqlite"_qs);
    InitBook(book);
    const ToolRun json =
        RunTool(QStringList{u"--book"_qs, book, u"--save"_qs, u"--json"_qs} + kBoard);
    ASSERT_EQ(json.status, 0);
    // The JSON save uses number -000001 in the fresh book. Its first six characters ("Q" plus four
    // digits and a dash) are reused below to predict later numbers.
    const QString first = json.json()[u"number"].toString();
    EXPECT_TRUE(first.endsWith(u"-000001"));
    // validUntil is thirty days after today's date. A run that straddles midnight could see a
    // different date from the test.
    EXPECT_EQ(json.json()[u"validUntil"].toString(),
              QDate::currentDate().addDays(30).toString(Qt::ISODate));
    // Everything else is the answer without the book.
    QJsonObject withoutBook = json.json();
    withoutBook.remove(u"number"_qs);
    withoutBook.remove(u"validUntil"_qs);
    // With only the two book members removed, the object must equal the one printed without a
    // book. Saving therefore changes nothing else in the answer.
    EXPECT_EQ(withoutBook, RunTool(QStringList{u"--json"_qs} + kBoard).json());

    // Three JSON lines. The second has length 0 and no width or quantity, so it cannot be priced.
    // Ids let each answer be matched to its line.
    const QByteArray lines =
        "{\"length\":\"50\",\"width\":\"50\",\"quantity\":\"3\",\"id\":1}\n"
        "{\"length\":\"0\",\"id\":2}\n"
        "{\"length\":\"60\",\"width\":\"60\",\"quantity\":\"4\",\"id\":3}\n";
    const ToolRun batch = RunTool({u"--book"_qs, book, u"--save"_qs, u"--batch"_qs}, lines);
    EXPECT_EQ(batch.status, 1);  // the second board stops
    // Splitting on '\n' yields three answers plus the empty piece after the final newline, so the
    // count is four.
    const QList<QByteArray> answers = batch.out.split('\n');
    ASSERT_EQ(answers.size(), 4);
    const auto answer = [&](int i) { return QJsonDocument::fromJson(answers[i]).object(); };
    EXPECT_EQ(answer(0)[u"id"].toInt(), 1);
    // Numbers continue from the JSON save: the first board gets 000002. The failed board takes no
    // number, so the third board gets 000003, not 000004.
    EXPECT_EQ(answer(0)[u"number"].toString(), first.left(6) + u"000002"_qs);
    EXPECT_FALSE(answer(1).contains(u"number"));
    EXPECT_EQ(answer(2)[u"number"].toString(), first.left(6) + u"000003"_qs);

    // A repeat order of a won quotation names it; without a book there is no such member.
    ASSERT_EQ(RunBookTool({u"--book"_qs, book, u"mark"_qs, first, u"won"_qs}).status, 0);
    const QStringList repeat =
        kBoard + QStringList{u"--order-type"_qs, u"后续订购"_qs, u"--quantity"_qs, u"200"_qs};
    QStringList repeatBoard = repeat;
    // kBoard's own "--quantity 10" is removed, so the appended "--quantity 200" is the only
    // quantity. The board then differs from the won quotation only in quantity and order type.
    repeatBoard.remove(4, 2);  // the first --quantity
    const ToolRun named = RunTool(QStringList{u"--book"_qs, book, u"--json"_qs} + repeatBoard);
    // With a book, a repeat order for the same file finds the won quotation, and `repeatOf` names
    // its number. Without --save nothing is kept, so there is no `number`.
    EXPECT_EQ(named.json()[u"repeatOf"].toString(), first);
    EXPECT_FALSE(named.json().contains(u"number"));  // not saved
    EXPECT_FALSE(RunTool(QStringList{u"--json"_qs} + repeatBoard).json().contains(u"repeatOf"));
    QStringList otherFile = repeatBoard;
    otherFile[otherFile.indexOf(u"a.zip"_qs)] = u"b.zip"_qs;
    const ToolRun none = RunTool(QStringList{u"--book"_qs, book, u"--json"_qs} + otherFile);
    ASSERT_TRUE(none.json().contains(u"repeatOf"));
    // With a different file name no kept quotation matches. The member is still present, but it is
    // null, which tells the caller the lookup happened and found nothing.
    EXPECT_TRUE(none.json()[u"repeatOf"].isNull());
}

TEST(BookTool, UnusableOptionsAreRefusedWithStatus2AndNothingIsOpened) {
    TemporaryFolder folder;
    const QString book = folder.file(u"book.sqlite"_qs);
    // One refusal case. `bookTool` picks the program: varnock-book gets "--book path" in front,
    // and varnock-quote gets kBoard after. `says` is a substring the error must contain.
    struct Case {
        bool bookTool;
        QStringList arguments;
        QString says;
    };
    const Case cases[] = {
        {false, {u"--customer"_qs, u"x"_qs}, u"--customer goes with --save"_qs},
        {false, {u"--save"_qs, u"--explain"_qs}, u"--book and --save go with"_qs},
        {false, {u"--book"_qs, u"postgresql://u@h/"_qs, u"--save"_qs}, u"没有写数据库名"_qs},
        {false, {u"--book"_qs, u"postgresql://u@h:99999/db"_qs, u"--save"_qs}, u"端口"_qs},
        // varnock-book: what is wrong, in Chinese, naming the command or option and the value.
        {true, {}, u"没有写命令（命令有 list、show、"_qs},
        {true, {u"frobnicate"_qs}, u"未知的命令：frobnicate（命令有 list、"_qs},
        {true,
         {u"mark"_qs, u"Q2026-000001"_qs, u"maybe"_qs},
         u"命令 mark 的状态要 draft、sent、won 或 lost 之一，不是 maybe"_qs},
        {true, {u"export"_qs}, u"命令 export 要 --jsonl 或 --csv，只要其中一个"_qs},
        {true,
         {u"export"_qs, u"--jsonl"_qs, u"--csv"_qs},
         u"命令 export 要 --jsonl 或 --csv，只要其中一个"_qs},
        {true,
         {u"list"_qs, u"--from"_qs, u"2026-13-01"_qs},
         u"选项 --from 要日期 YYYY-MM-DD，不是 2026-13-01"_qs},
        {true,
         {u"list"_qs, u"--status"_qs, u"open"_qs},
         u"选项 --status 要 draft、sent、won、lost、confirmed、voided 或 expired 之一，不是 open"_qs},
        {true,
         {u"show"_qs, u"Q2026-000001"_qs, u"--search"_qs, u"x"_qs},
         u"命令 show 不接受选项 --search（用法：show NUMBER [--json]）"_qs},
        {true, {u"show"_qs}, u"命令 show 要 1 个参数，给了 0 个（用法：show NUMBER [--json]）"_qs},
        {true, {u"show"_qs, u"Q1"_qs, u"Q2"_qs}, u"命令 show 要 1 个参数，给了 2 个"_qs},
        {true, {u"reprice"_qs}, u"命令 reprice 要选项 --price-list FILE"_qs},
        {true,
         {u"reprice"_qs, u"Q1"_qs, u"--price-list"_qs, u"p.toml"_qs, u"--since"_qs,
          u"2026-01-01"_qs},
         u"命令 reprice 给了 NUMBER 就不接受 --since"_qs},
        {true, {u"list"_qs, u"--frob"_qs}, u"未知的选项：--frob"_qs},
        // Control characters typed or pasted into a command word reach the terminal shown.
        {true, {u"li\x1b[2Jst\nx"_qs}, u"未知的命令：li\\x1B[2Jst\\x0Ax"_qs},
        {true, {u"list"_qs, u"-x"_qs}, u"未知的选项：-x"_qs},
        {true, {u"list"_qs, u"--limit"_qs}, u"选项 --limit 后面要写 COUNT"_qs},
        {true, {u"list"_qs, u"--json=yes"_qs}, u"选项 --json 不带值（给了 --json=yes）"_qs},
        {true,
         {u"list"_qs, u"--limit"_qs, u"5"_qs, u"--limit"_qs, u"6"_qs},
         u"选项 --limit 给了不止一次"_qs},
        {true, {u"list"_qs, u"--limit"_qs, u"0"_qs}, u"选项 --limit 要从 1 起的整数，不是 0"_qs},
        {true,
         {u"list"_qs, u"--limit"_qs, u"ten"_qs},
         u"选项 --limit 要从 1 起的整数，不是 ten"_qs},
        {true, {u"list"_qs, u"--limit"_qs, u"+5"_qs}, u"选项 --limit 要从 1 起的整数，不是 +5"_qs},
        {true, {u"void"_qs, u"Q1"_qs}, u"命令 void 要选项 --reason TEXT"_qs},
        {true,
         {u"void"_qs, u"Q1"_qs, u"--reason"_qs, u"  "_qs},
         u"命令 void 的原因不能是空的（用法：void NUMBER --reason TEXT）"_qs},
        {true, {u"redact"_qs}, u"命令 redact 要 NUMBER 或 --customer，只要其中一个"_qs},
        {true,
         {u"redact"_qs, u"Q1"_qs, u"--customer"_qs, u"x"_qs},
         u"命令 redact 要 NUMBER 或 --customer，只要其中一个"_qs},
        {true, {u"key"_qs}, u"命令 key 后面要写 add NAME、list 或 revoke NAME"_qs},
        {true, {u"key"_qs, u"add"_qs}, u"命令 key add 要 1 个参数，给了 0 个"_qs},
        {true, {u"init"_qs, u"x.sqlite"_qs}, u"命令 init 的报价簿写在参数里，不用 --book"_qs},
    };
    for (const Case& c : cases) {
        const QStringList arguments =
            c.bookTool ? QStringList{u"--book"_qs, book} + c.arguments : c.arguments + kBoard;
        const ToolRun run = c.bookTool ? RunBookTool(arguments) : RunTool(arguments);
        // Status 2 marks a usage error. Every case here must stop before any work is done, so
        // stdout stays empty as well.
        EXPECT_EQ(run.status, 2) << arguments.join(u' ').toStdString();
        EXPECT_TRUE(run.errText().contains(c.says))
            << arguments.join(u' ').toStdString() << ": " << run.errText().toStdString();
        EXPECT_TRUE(run.out.isEmpty());
        if (c.bookTool) {
            // One line, and what it says is said in Chinese.
            EXPECT_TRUE(run.errText().startsWith(u"varnock-book: "_qs));
            // Exactly one newline means a single-line message. A second line, such as a repeated
            // prefix or a usage dump, would fail this check.
            EXPECT_EQ(run.errText().count(u'\n'), 1) << run.errText().toStdString();
            // \p{Han} matches any CJK ideograph, which checks that the message is written in
            // Chinese and is not only an echoed English option.
            EXPECT_TRUE(run.errText().contains(QRegularExpression(u"\\p{Han}"_qs)));
        }
    }
    // None of the refused runs may create the book, including `init x.sqlite`, which is refused
    // for its --book. x.sqlite is checked relative to the test's working directory.
    EXPECT_FALSE(QFile::exists(book));
    EXPECT_FALSE(QFile::exists(u"x.sqlite"_qs));

    // A book named in GBK (报.sqlite) is refused in the same way, in Chinese, and no book is
    // made under the name Qt would have read it as. (Through the shell: QProcess passes its
    // arguments as UTF-8; the folder is listed with the system's calls, which Qt cannot do for
    // such a name.)
    const ChildRun run = RunChild(
        u"/bin/sh"_qs,
        {u"-c"_qs, uR"sh(exec "$0" --book "$(printf '\261\250.sqlite')" list)sh"_qs,
         QStringLiteral(VARNOCK_BOOK_TOOL)},
        {}, {}, QProcessEnvironment::systemEnvironment(), QString::fromStdString(folder.path()));
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(QString::fromUtf8(run.err),
              u"varnock-book: 第 2 个参数不是 UTF-8 文字（\\xb1\\xa8.sqlite）：文件名和文字都按 "
              "UTF-8 读，这个参数会指到另一个文件\n"_qs);
    EXPECT_TRUE(run.out.isEmpty());
    // readdir is used instead of QDir because Qt cannot list a name that is not valid in the
    // locale's encoding. Every entry other than "." and ".." is counted, and the folder must be
    // empty: no book was made under any name.
    int entries = 0;
    if (DIR* dir = opendir(folder.path().c_str())) {
        while (const dirent* entry = readdir(dir)) {
            entries +=
                std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0;
        }
        closedir(dir);
    }
    EXPECT_EQ(entries, 0);
}

TEST(BookTool, MarkReviseListAndRepriceWorkOnTheKeptQuotations) {
    TemporaryFolder folder;
    const QString book = folder.file(u"book.sqlite"_qs);
    InitBook(book);
    const QString number = PrintedNumber(RunTool(
        QStringList{u"--book"_qs, book, u"--save"_qs, u"--customer"_qs, u"甲"_qs} + kBoard));
    ASSERT_FALSE(number.isEmpty());
    // Only revision 1 is marked sent. The revision made next carries no status, which the status
    // filter below depends on.
    ASSERT_EQ(RunBookTool({u"--book"_qs, book, u"mark"_qs, number, u"sent"_qs}).status, 0);

    const ToolRun revised = RunBookTool({u"--book"_qs, book, u"revise"_qs, number, u"--quantity"_qs,
                                         u"500"_qs, u"--note"_qs, u"改为 500 片"_qs});
    ASSERT_EQ(revised.status, 0) << revised.errText().toStdString();
    // Revising prints the new revision's number with a "-r2" suffix. The first revision is shown
    // as the bare number.
    EXPECT_EQ(revised.outText(), number + u"-r2\n"_qs);
    const QJsonObject r2 =
        RunBookTool({u"--book"_qs, book, u"show"_qs, number, u"--json"_qs}).json();
    EXPECT_EQ(r2[u"revision"].toInt(), 2);
    EXPECT_EQ(r2[u"fields"][u"quantity"].toString(), u"500"_qs);
    EXPECT_EQ(r2[u"fields"][u"fileName"].toString(), u"a.zip"_qs);
    // Customer fields not given to `revise` are carried over from the revision it came from. The
    // note given replaces the previous one.
    EXPECT_EQ(r2[u"customer"][u"company"].toString(), u"甲"_qs);  // kept from the first
    EXPECT_EQ(r2[u"customer"][u"note"].toString(), u"改为 500 片"_qs);
    QStringList board500 = kBoard;
    // Index 5 is kBoard's quantity value, so this is the same board at quantity 500. The total
    // kept for r2 must equal what the plain tool computes for it.
    board500[5] = u"500"_qs;
    EXPECT_EQ(r2[u"fields"][u"total"].toString(),
              RunTool(QStringList{u"--json"_qs} + board500).json()[u"fields"][u"total"].toString());

    const ToolRun sent = RunBookTool({u"--book"_qs, book, u"list"_qs, u"--status"_qs, u"sent"_qs});
    ASSERT_EQ(sent.status, 0);
    const QStringList rows = sent.outText().split(u'\n', Qt::SkipEmptyParts);
    // Only r1 is marked sent, so the status filter keeps one row. Its second cell reads 1, and its
    // eleventh shows the status in Chinese (已发送).
    ASSERT_EQ(rows.size(), 1);
    const QStringList cells = rows[0].split(u'\t');
    ASSERT_EQ(cells.size(), 12);
    EXPECT_EQ(cells[0], number);
    EXPECT_EQ(cells[1], u"1"_qs);
    EXPECT_EQ(cells[3], u"甲"_qs);
    EXPECT_EQ(cells[10], u"已发送"_qs);

    // Another list's totals, changing nothing: what varnock-quote gives under it.
    PriceList dearer = BuiltInPriceList();
    dearer.name = u"涨价"_qs;
    for (auto& layer : dearer.layers) {
        // Doubling every layer's rate gives a price list whose totals must differ from the
        // built-in one. The inequality check below relies on this.
        layer.rate *= 2;
    }
    const QString listFile = folder.file(u"dearer.toml"_qs);
    {
        QFile file(listFile);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QByteArray::fromStdString(PriceListText(dearer)));
    }
    const ToolRun repriced = RunBookTool(
        {u"--book"_qs, book, u"reprice"_qs, u"--price-list"_qs, listFile, u"--json"_qs});
    ASSERT_EQ(repriced.status, 0) << repriced.errText().toStdString();
    const QList<QByteArray> answers = repriced.out.trimmed().split('\n');
    // With no NUMBER and no --since, reprice covers every kept revision: here r1 at quantity 10
    // and r2 at quantity 500. That gives one JSON line each, in that order.
    ASSERT_EQ(answers.size(), 2);
    const QStringList boards[] = {kBoard, board500};
    for (int i = 0; i < 2; ++i) {
        const QJsonObject answer = QJsonDocument::fromJson(answers[i]).object();
        const QJsonObject under =
            RunTool(QStringList{u"--json"_qs, u"--price-list"_qs, listFile} + boards[i]).json();
        const QJsonObject before = RunTool(QStringList{u"--json"_qs} + boards[i]).json();
        // newTotal must be what varnock-quote gives under the dearer list, and keptTotal what it
        // gives under the built-in list, for the same board.
        EXPECT_EQ(answer[u"newTotal"].toString(), under[u"fields"][u"total"].toString());
        EXPECT_EQ(answer[u"keptTotal"].toString(), before[u"fields"][u"total"].toString());
    }
    EXPECT_NE(QJsonDocument::fromJson(answers[1]).object()[u"newTotal"],
              QJsonDocument::fromJson(answers[1]).object()[u"keptTotal"]);
    // Nothing was kept or changed by repricing.
    EXPECT_EQ(RunBookTool({u"--book"_qs, book, u"list"_qs}).outText().count(u'\n'), 2);

    // A list the window and varnock-quote would refuse (half a film) is refused here too,
    // before any quotation is read.
    PriceList halfFilm = BuiltInPriceList();
    // A layer with a fractional film count is invalid. The error must name the field (菲林张数) and
    // the offending value 5.5.
    halfFilm.layers[0].films = 5.5;
    const QString halfFile = folder.file(u"half.toml"_qs);
    {
        QFile file(halfFile);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QByteArray::fromStdString(PriceListText(halfFilm)));
    }
    const ToolRun refused =
        RunBookTool({u"--book"_qs, book, u"reprice"_qs, u"--price-list"_qs, halfFile});
    EXPECT_NE(refused.status, 0);
    EXPECT_TRUE(refused.out.isEmpty()) << refused.out.toStdString();
    EXPECT_TRUE(refused.errText().contains(u"菲林张数"_qs)) << refused.errText().toStdString();
    EXPECT_TRUE(refused.errText().contains(u"5.5"_qs)) << refused.errText().toStdString();
}

TEST(BookTool, ExportThenImportIntoTheOtherEngineGivesTheSameExport) {
    TemporaryFolder folder;
    const QString sqlite = folder.file(u"book.sqlite"_qs);
    InitBook(sqlite);
    const QString sheet = folder.file(u"sheet.txt"_qs);
    // The customer contains a comma and double quotes. This exercises CSV quoting and JSON string
    // escaping in one value.
    const QString first =
        PrintedNumber(RunTool(QStringList{u"--book"_qs, sqlite, u"--save"_qs, u"--customer"_qs,
                                          u"甲, \"乙\" 公司"_qs, u"--sheet"_qs, sheet} +
                              kBoard));
    ASSERT_FALSE(first.isEmpty());
    ASSERT_EQ(RunBookTool({u"--book"_qs, sqlite, u"mark"_qs, first, u"sent"_qs}).status, 0);
    // The first quotation goes through sent and then won, so it carries two status changes that
    // the export and import must keep in order.
    ASSERT_EQ(RunBookTool({u"--book"_qs, sqlite, u"mark"_qs, first, u"won"_qs}).status, 0);
    ASSERT_EQ(
        RunBookTool({u"--book"_qs, sqlite, u"revise"_qs, first, u"--quantity"_qs, u"20"_qs}).status,
        0);
    // A batch save adds a second quotation number, 000002, so the book holds three kept revisions:
    // 000001-r1, 000001-r2 and 000002.
    ASSERT_EQ(RunTool({u"--book"_qs, sqlite, u"--save"_qs, u"--batch"_qs},
                      "{\"length\":\"50\",\"width\":\"50\",\"quantity\":\"3\"}\n")
                  .status,
              0);
    const ToolRun exported = RunBookTool({u"--book"_qs, sqlite, u"export"_qs, u"--jsonl"_qs});
    ASSERT_EQ(exported.status, 0);
    // One price list line, then the three quotations, then the chain's head.
    EXPECT_EQ(exported.out.count('\n'), 5);
    const QString file = folder.file(u"export.jsonl"_qs);
    {
        QFile out(file);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(exported.out);
    }

    ThrowawayPostgres postgres;
    ASSERT_EQ(postgres.problem, QString());
    InitBook(postgres.url());
    const ToolRun imported = RunBookTool({u"--book"_qs, postgres.url(), u"import"_qs, file});
    ASSERT_EQ(imported.status, 0) << imported.errText().toStdString();
    // The summary reads "imported 3 quotations, 0 …". The second run below must report 0 imported
    // and 3 in the other count.
    EXPECT_TRUE(imported.errText().contains(u"导入 3 份报价，0 份"))
        << imported.errText().toStdString();
    const ToolRun fromPostgres =
        RunBookTool({u"--book"_qs, postgres.url(), u"export"_qs, u"--jsonl"_qs});
    ASSERT_EQ(fromPostgres.status, 0) << fromPostgres.errText().toStdString();
    // Exporting from PostgreSQL must give the same bytes as the SQLite export, including the order
    // of lines and the chain head.
    EXPECT_EQ(fromPostgres.out, exported.out);
    // Once more: nothing is added twice.
    EXPECT_TRUE(RunBookTool({u"--book"_qs, postgres.url(), u"import"_qs, file})
                    .errText()
                    .contains(u"导入 0 份报价，3 份"));
    // The sheet came along, and the next number follows the imported ones.
    const QString again = folder.file(u"again.txt"_qs);
    ASSERT_EQ(
        RunBookTool({u"--book"_qs, postgres.url(), u"sheet"_qs, first + u"-r1"_qs, again}).status,
        0);
    EXPECT_EQ(ReadAll(again), ReadAll(sheet));
    const QString next =
        PrintedNumber(RunTool(QStringList{u"--book"_qs, postgres.url(), u"--save"_qs} + kBoard));
    // The imported numbers were 000001 and 000002, so PostgreSQL's next save gets 000003. The
    // book's counter must have advanced past the imported ones.
    EXPECT_EQ(next, first.left(6) + u"000003"_qs);

    const ToolRun csv = RunBookTool({u"--book"_qs, sqlite, u"export"_qs, u"--csv"_qs});
    ASSERT_EQ(csv.status, 0);
    // The first three bytes are the UTF-8 byte-order mark, followed by the Chinese header.
    EXPECT_TRUE(csv.out.startsWith("\xEF\xBB\xBF编号,修订,"));
    // Four CRLFs: the header and three rows. The embedded quotes in the customer are doubled, and
    // the whole cell is quoted because it contains a comma.
    EXPECT_EQ(csv.out.count("\r\n"), 4);
    EXPECT_TRUE(csv.outText().contains(u",\"甲, \"\"乙\"\" 公司\","_qs))
        << csv.outText().toStdString();
}

// Three revisions kept with a sheet each; every command that takes a number acts on exactly
// the revision it names, and the bare number on the newest.
class BookToolRevisions : public ::testing::TestWithParam<Engine> {};

TEST_P(BookToolRevisions, EveryCommandActsOnExactlyTheRevisionItNames) {
    // On PostgreSQL, BookPlace starts a throwaway server. problem() is empty only when that
    // worked; it is always empty for SQLite.
    BookPlace place(GetParam());
    ASSERT_EQ(place.problem(), QString());
    const QString book = place.location();
    const QString quantities[] = {u"10"_qs, u"20"_qs, u"30"_qs};
    QString number;
    {
        // The book is written through the library, not the tool, so each revision can be given its
        // own sheet bytes. The scope closes the book before the tools open it.
        std::unique_ptr<book::Book> opened = place.open();
        ASSERT_TRUE(opened);
        for (int i = 0; i < 3; ++i) {
            const quoting::Quotation quotation =
                quoting::QuoteBoard({{ctl::BoardLength, u"100"_qs},
                                     {ctl::BoardWidth, u"80"_qs},
                                     {ctl::Quantity, quantities[i]},
                                     {ctl::FileName, u"a.zip"_qs}});
            book::SaveRequest request;
            request.quotation = &quotation;
            request.list = &BuiltInPriceList();
            request.sheet = QStringLiteral("sheet of revision %1").arg(i + 1).toUtf8();
            request.sheetName = u"PCB.TXT"_qs;
            // On the first pass `number` is empty, so a new quotation is made. Each later pass
            // revises the number just returned, giving revisions 1, 2 and 3 at quantities 10, 20
            // and 30.
            request.reviseNumber = number;
            auto saved = opened->Save(request);
            ASSERT_TRUE(std::holds_alternative<book::KeptQuotation>(saved))
                << std::get<book::BookError>(saved).message.toStdString();
            EXPECT_EQ(std::get<book::KeptQuotation>(saved).revision, i + 1);
            number = std::get<book::KeptQuotation>(saved).number;
        }
    }
    const QString listFile = place.folder().file(u"list.toml"_qs);
    {
        QFile file(listFile);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QByteArray::fromStdString(PriceListText(BuiltInPriceList())));
    }
    // Computes the total the plain tool gives for kBoard at another quantity. Index 5 holds
    // kBoard's quantity value.
    const auto totalOf = [](const QString& quantity) {
        QStringList board = kBoard;
        board[5] = quantity;
        return RunTool(QStringList{u"--json"_qs} + board).json()[u"fields"][u"total"].toString();
    };
    struct Case {
        QString suffix;  // what is typed after the number
        int revision;    // the revision it names
        QString shown;   // how that revision's number is shown
        QString status;  // what `mark` gives it
    };
    // Revision 1 is shown as the bare number, later ones with "-rN". The bare number typed means
    // the newest revision, r3. Each revision gets a different status so the later check can tell
    // them apart.
    const Case cases[] = {
        {u"-r1"_qs, 1, number, u"won"_qs},
        {u"-r2"_qs, 2, number + u"-r2"_qs, u"lost"_qs},
        {QString(), 3, number + u"-r3"_qs, u"sent"_qs},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE((number + c.suffix).toStdString());
        const QString typed = number + c.suffix;
        const QString quantity = quantities[c.revision - 1];

        const ToolRun shown = RunBookTool({u"--book"_qs, book, u"show"_qs, typed, u"--json"_qs});
        ASSERT_EQ(shown.status, 0) << shown.errText().toStdString();
        EXPECT_EQ(shown.json()[u"revision"].toInt(), c.revision);
        EXPECT_EQ(shown.json()[u"fields"][u"quantity"].toString(), quantity);

        const QString sheet = place.folder().file(u"sheet.txt"_qs);
        ASSERT_EQ(RunBookTool({u"--book"_qs, book, u"sheet"_qs, typed, sheet}).status, 0);
        // Each revision's sheet carries its own revision number. A command that resolved the wrong
        // revision would write another revision's text.
        EXPECT_EQ(ReadAll(sheet), QStringLiteral("sheet of revision %1").arg(c.revision).toUtf8());

        const ToolRun repriced = RunBookTool(
            {u"--book"_qs, book, u"reprice"_qs, typed, u"--price-list"_qs, listFile, u"--json"_qs});
        ASSERT_EQ(repriced.status, 0) << repriced.errText().toStdString();
        // Naming one revision reprices only that one, so the output is a single JSON line.
        EXPECT_EQ(repriced.out.count('\n'), 1);
        EXPECT_EQ(repriced.json()[u"number"].toString(), c.shown);
        EXPECT_EQ(repriced.json()[u"keptTotal"].toString(), totalOf(quantity));
        // The list file is the built-in list written out, so the new total must equal the kept one
        // for that revision's quantity.
        EXPECT_EQ(repriced.json()[u"newTotal"].toString(), totalOf(quantity));

        const ToolRun marked = RunBookTool({u"--book"_qs, book, u"mark"_qs, typed, c.status});
        ASSERT_EQ(marked.status, 0) << marked.errText().toStdString();
    }
    // Each revision holds the one status it was given, and only that.
    for (const Case& c : cases) {
        // Each revision is named explicitly with "-rN", including r1, which is also reachable
        // through the bare suffix-less form.
        const QJsonObject kept =
            RunBookTool({u"--book"_qs, book, u"show"_qs,
                         QStringLiteral("%1-r%2").arg(number).arg(c.revision), u"--json"_qs})
                .json();
        const QJsonArray statuses = kept[u"statuses"].toArray();
        ASSERT_EQ(statuses.size(), 1) << c.revision;
        // StatusByName maps the English command word to the status stored in the book. Exactly one
        // entry per revision shows that `mark` changed no other revision.
        EXPECT_EQ(statuses[0][u"status"].toString(), *book::StatusByName(c.status));
    }
    // A revision is made from the revision named, and takes the number's next revision; the
    // bare number then is the newest, the one just made.
    const struct {
        QString typed;
        QString made;
        QString quantity;
    } revisions[] = {
        {number + u"-r1"_qs, number + u"-r4"_qs, u"10"_qs},
        {number + u"-r2"_qs, number + u"-r5"_qs, u"20"_qs},
        {number, number + u"-r6"_qs, u"20"_qs},
    };
    for (const auto& r : revisions) {
        const ToolRun revised =
            RunBookTool({u"--book"_qs, book, u"revise"_qs, r.typed, u"--note"_qs, u"again"_qs});
        ASSERT_EQ(revised.status, 0) << revised.errText().toStdString();
        EXPECT_EQ(revised.outText(), r.made + u'\n');
        const QJsonObject made =
            RunBookTool({u"--book"_qs, book, u"show"_qs, r.made, u"--json"_qs}).json();
        EXPECT_EQ(made[u"fields"][u"quantity"].toString(), r.quantity) << r.typed.toStdString();
    }
    // After three revisions the bare number resolves to r6, the newest.
    EXPECT_EQ(RunBookTool({u"--book"_qs, book, u"show"_qs, number, u"--json"_qs})
                  .json()[u"revision"]
                  .toInt(),
              6);
    // A revision that was never kept is named, not replaced by another.
    const ToolRun missing = RunBookTool({u"--book"_qs, book, u"show"_qs, number + u"-r7"_qs});
    // r7 was never kept. The refusal names that number and does not fall back to the newest
    // revision.
    EXPECT_EQ(missing.status, 1);
    EXPECT_TRUE(missing.errText().contains(number + u"-r7"_qs)) << missing.errText().toStdString();
}

INSTANTIATE_TEST_SUITE_P(Engines, BookToolRevisions,
                         ::testing::Values(Engine::SQLite, Engine::PostgreSQL), EngineName);

TEST(BookTool, KeysAreMadeListedAndRevokedAndShownOnlyOnce) {
    TemporaryFolder folder;
    const QString book = folder.file(u"book.sqlite"_qs);
    InitBook(book);
    const ToolRun added = RunBookTool({u"--book"_qs, book, u"key"_qs, u"add"_qs, u"网店"_qs});
    ASSERT_EQ(added.status, 0) << added.errText().toStdString();
    const QString key = added.outText().trimmed();
    // "vk_" is followed by 43 characters of the base64url alphabet, which is how 32 bytes encode
    // without padding.
    EXPECT_TRUE(QRegularExpression(u"^vk_[A-Za-z0-9_-]{43}$"_qs).match(key).hasMatch());
    // The key goes only to stdout, so nothing on stderr can leak it into logs.
    EXPECT_TRUE(added.err.isEmpty());
    // Never shown again: not by list, not in the file.
    const ToolRun listed = RunBookTool({u"--book"_qs, book, u"key"_qs, u"list"_qs});
    ASSERT_EQ(listed.status, 0);
    const QStringList cells = listed.outText().trimmed().split(u'\t');
    ASSERT_EQ(cells.size(), 3) << listed.outText().toStdString();
    EXPECT_EQ(cells[0], u"网店"_qs);
    EXPECT_EQ(cells[2], u"有效"_qs);
    // The key's text must not appear in the database file, or in its WAL when one exists, since a
    // key written there could be read back from the file.
    EXPECT_FALSE(ReadAll(book).contains(key.toLatin1()));
    if (QFile::exists(book + u"-wal"_qs)) {
        EXPECT_FALSE(ReadAll(book + u"-wal"_qs).contains(key.toLatin1()));
    }

    const ToolRun revoked = RunBookTool({u"--book"_qs, book, u"key"_qs, u"revoke"_qs, u"网店"_qs});
    EXPECT_EQ(revoked.status, 0) << revoked.errText().toStdString();
    // After revoking, the list shows the revoked state (已撤销) followed by a space, and the tab
    // before it is the cell separator.
    EXPECT_TRUE(RunBookTool({u"--book"_qs, book, u"key"_qs, u"list"_qs})
                    .outText()
                    .contains(u"\t已撤销 "_qs));
    const ToolRun none = RunBookTool({u"--book"_qs, book, u"key"_qs, u"revoke"_qs, u"网店"_qs});
    // Revoking a name that has no active key left is a runtime refusal with status 1. The message
    // says there is no valid key by that name.
    EXPECT_EQ(none.status, 1);
    EXPECT_TRUE(none.errText().contains(u"没有名为 网店 的有效密钥"))
        << none.errText().toStdString();
    for (const QStringList& unusable :
         {QStringList{u"key"_qs}, QStringList{u"key"_qs, u"add"_qs},
          QStringList{u"key"_qs, u"list"_qs, u"x"_qs}, QStringList{u"key"_qs, u"show"_qs}}) {
        // A missing subcommand, a missing NAME, an extra argument to `list` and an unknown
        // subcommand are all usage errors with status 2.
        EXPECT_EQ(RunBookTool(QStringList{u"--book"_qs, book} + unusable).status, 2)
            << unusable.join(u' ').toStdString();
    }
}

// Three quotations exported, then one line spoiled at a time: each spoiled file is refused
// naming its line, and nothing at all is added.
class BookToolImport : public ::testing::TestWithParam<Engine> {};

TEST_P(BookToolImport, ABadLineStopsTheImportAndNothingIsAdded) {
    BookPlace place(GetParam());
    ASSERT_EQ(place.problem(), QString());
    TemporaryFolder folder;
    const QString source = folder.file(u"source.sqlite"_qs);
    InitBook(source);
    // Both books must be initialised. The source is always SQLite, while the target is the
    // parameter's engine, so the same spoiled files are tried on both.
    InitBook(place.location());
    for (const char* quantity : {"10", "20", "30"}) {
        QStringList board = kBoard;
        board[5] = QString::fromLatin1(quantity);
        ASSERT_EQ(RunTool(QStringList{u"--book"_qs, source, u"--save"_qs} + board).status, 0);
    }
    const ToolRun exported = RunBookTool({u"--book"_qs, source, u"export"_qs, u"--jsonl"_qs});
    ASSERT_EQ(exported.status, 0);
    // trimmed() drops the final newline so that the split gives exactly five lines and no empty
    // tail.
    const QList<QByteArray> lines = exported.out.trimmed().split('\n');
    ASSERT_EQ(lines.size(), 5);  // the price list, then the three quotations, then the head
    const auto object = [&](int line) { return QJsonDocument::fromJson(lines[line - 1]).object(); };
    // Rebuilds the whole file with one line replaced by its changed compact JSON. The trailing
    // newline that trimmed() removed is put back.
    const auto with = [&](int line, const std::function<void(QJsonObject&)>& change) {
        QJsonObject changed = object(line);
        change(changed);
        QList<QByteArray> copy = lines;
        copy[line - 1] = QJsonDocument(changed).toJson(QJsonDocument::Compact);
        return copy.join('\n') + '\n';
    };
    // Returns an edit that sets one top-level member. `inside` below sets a member of a nested
    // object and writes the object back, because toObject() returns a copy.
    const auto set = [](const char* key, const QJsonValue& value) {
        return [=](QJsonObject& o) { o.insert(QLatin1StringView(key), value); };
    };
    const auto inside = [](const char* outer, const char* key, const QJsonValue& value) {
        return [=](QJsonObject& o) {
            QJsonObject member = o.value(QLatin1StringView(outer)).toObject();
            member.insert(QLatin1StringView(key), value);
            o.insert(QLatin1StringView(outer), member);
        };
    };
    // A status history whose entry uses the English word "won". Import must reject it, since the
    // book stores its own status names, which StatusByName maps to.
    const QJsonArray english{QJsonObject{
        {u"status"_qs, u"won"_qs}, {u"at"_qs, object(4)[u"savedAt"]}, {u"clerk"_qs, u"x"_qs}}};
    const QJsonArray emptyStatus{QJsonObject{
        {u"status"_qs, u""_qs}, {u"at"_qs, object(4)[u"savedAt"]}, {u"clerk"_qs, u"x"_qs}}};
    const struct {
        const char* what;
        QByteArray file;
        int line;
        QString says;
    } cases[] = {
        {"a status in English", with(4, set("statuses", english)), 4,
         u"状态 won 不是报价簿的状态"_qs},
        {"an empty status", with(4, set("statuses", emptyStatus)), 4,
         u"状态 （空） 不是报价簿的状态"_qs},
        {"a time that is no time", with(4, set("savedAt", u"yesterday-ish"_qs)), 4, u"保存时间"_qs},
        {"valid days 2e9", with(4, set("validDays", 2e9)), 4,
         u"有效天数 2000000000 不在 0 到 3650 之间"_qs},
        {"valid days one past ten years", with(3, set("validDays", 3651)), 3,
         u"有效天数 3651 不在 0 到 3650 之间"_qs},
        {"valid days below nought", with(2, set("validDays", -1)), 2, u"有效天数 -1 不在"_qs},
        {"valid days not whole", with(4, set("validDays", 7.5)), 4, u"有效天数 7.5 不在"_qs},
        {"a revision past any int", with(4, set("revision", 2147483648.0)), 4,
         u"修订号 2147483648 不在 1 到 999999 之间"_qs},
        {"a revision one past the last", with(3, set("revision", 1000000)), 3,
         u"修订号 1000000 不在 1 到 999999 之间"_qs},
        {"revision nought", with(2, set("revision", 0)), 2, u"修订号 0 不在"_qs},
        {"a total its lines do not give", with(4, inside("fields", "total", u"1.00"_qs)), 4,
         u"栏目 total"_qs},
        {"a price list whose text is not its digest",
         with(1, inside("priceList", "body",
                        u"# 改过\n"_qs + object(1)[u"priceList"][u"body"].toString())),
         1, u"价目表的内容与它的 SHA-256 "_qs + object(1)[u"priceList"][u"digest"].toString()},
        {"a NUL in a customer's name", with(3, inside("customer", "company", u"甲\0乙"_qs)), 3,
         u"NUL"_qs},
        {"a line that is no JSON",
         lines[0] + '\n' + lines[1] + '\n' + lines[2] + "\n{\"number\":\n", 4, u"不是 JSON"_qs},
    };
    const QString file = folder.file(u"import.jsonl"_qs);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        {
            QFile out(file);
            // Truncate replaces the previous case's file so that no longer earlier file leaves
            // trailing lines.
            ASSERT_TRUE(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
            out.write(c.file);
        }
        const ToolRun run = RunBookTool({u"--book"_qs, place.location(), u"import"_qs, file});
        EXPECT_EQ(run.status, 1);
        EXPECT_TRUE(run.errText().contains(QStringLiteral("第 %1 行不能导入").arg(c.line)))
            << run.errText().toStdString();
        EXPECT_TRUE(run.errText().contains(c.says)) << run.errText().toStdString();
        // Every refusal must say nothing was imported (什么也没有导入), and the empty `list` below checks
        // that no earlier line was kept.
        EXPECT_TRUE(run.errText().contains(u"什么也没有导入"_qs)) << run.errText().toStdString();
        const ToolRun listed = RunBookTool({u"--book"_qs, place.location(), u"list"_qs});
        EXPECT_EQ(listed.status, 0);
        EXPECT_TRUE(listed.out.isEmpty()) << listed.outText().toStdString();
    }
    // The last number of a year imported: the next save takes a seventh digit.
    const QString year = object(2)[u"number"].toString().left(5);
    // (An edited export breaks the chain it carries: the edit is made to one written before
    // the chain, which has none to check.)
    const auto unchained = [](const QByteArray& file) {
        QByteArray bytes;
        for (const QByteArray& line : file.trimmed().split('\n')) {
            QJsonObject o = QJsonDocument::fromJson(line).object();
            if (o.contains(u"chainHead")) {
                continue;
            }
            o.remove(u"chain"_qs);
            bytes += QJsonDocument(o).toJson(QJsonDocument::Compact) + '\n';
        }
        return bytes;
    };
    // The first quotation is renumbered to the last six-digit number of its year. Removing the
    // chain lets the edited file import under --unchained.
    const QByteArray last = unchained(with(2, set("number", year + u"-999999"_qs)));
    {
        QFile out(file);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
        out.write(last);
    }
    const ToolRun imported =
        RunBookTool({u"--book"_qs, place.location(), u"import"_qs, u"--unchained"_qs, file});
    ASSERT_EQ(imported.status, 0) << imported.errText().toStdString();
    // All three lines import, including the renumbered one, and none is reported as already
    // present.
    EXPECT_TRUE(imported.errText().contains(u"导入 3 份报价，0 份"_qs))
        << imported.errText().toStdString();
    const QString next =
        PrintedNumber(RunTool(QStringList{u"--book"_qs, place.location(), u"--save"_qs} + kBoard));
    // After -999999 the sequence does not wrap or collide. It continues with seven digits,
    // -1000000.
    EXPECT_EQ(next, year + u"-1000000"_qs);
    const ToolRun shown =
        RunBookTool({u"--book"_qs, place.location(), u"show"_qs, next + u"-r1"_qs});
    // The seven-digit number must also parse with a revision suffix. "-r1" after a longer sequence
    // part must still be read correctly.
    EXPECT_EQ(shown.status, 0) << shown.errText().toStdString();
}

INSTANTIATE_TEST_SUITE_P(Engines, BookToolImport,
                         ::testing::Values(Engine::SQLite, Engine::PostgreSQL), EngineName);

int ModeOf(const QString& path) {
    // Masking with 07777 keeps the permission, setuid, setgid and sticky bits and drops the
    // file-type bits, so a private file compares as 0600.
    struct stat status {};
    EXPECT_EQ(stat(QFile::encodeName(path).constData(), &status), 0) << path.toStdString();
    return int(status.st_mode & 07777);
}

TEST(BookTool, OnlyTheDefaultBookOrOneAskedForIsMadeAndEveryNewOneIsPrivate) {
    TemporaryFolder folder;
    // A book named anywhere else that is not there: refused, naming it, with nothing made.
    const QString missing = folder.file(u"share/报价/book.sqlite"_qs);
    // A missing book at a non-default path is refused by every command. The message names the path
    // and points to `varnock-book init`.
    for (const QStringList& run :
         {QStringList{u"list"_qs}, QStringList{u"show"_qs, u"Q2026-000001"_qs},
          QStringList{u"key"_qs, u"list"_qs}}) {
        const ToolRun refused = RunBookTool(QStringList{u"--book"_qs, missing} + run);
        EXPECT_EQ(refused.status, 1) << run.join(u' ').toStdString();
        EXPECT_TRUE(refused.errText().contains(missing)) << refused.errText().toStdString();
        EXPECT_TRUE(refused.errText().contains(u"varnock-book init"_qs));
    }
    const ToolRun priced = RunTool(QStringList{u"--book"_qs, missing, u"--save"_qs} + kBoard);
    EXPECT_NE(priced.status, 0);
    EXPECT_TRUE(priced.errText().contains(u"没有这个报价簿"_qs)) << priced.errText().toStdString();
    // Neither the refusals nor the failed save may create any part of the folder chain under
    // `share`.
    EXPECT_FALSE(QFileInfo::exists(folder.file(u"share"_qs)));

    // init makes it, private, in private folders; a second init changes nothing.
    const ToolRun made = RunBookTool({u"init"_qs, missing});
    ASSERT_EQ(made.status, 0) << made.errText().toStdString();
    // init creates the missing folders at 0700 and the book at 0600, whatever the process umask
    // would otherwise give.
    EXPECT_EQ(ModeOf(missing), 0600);
    EXPECT_EQ(ModeOf(folder.file(u"share"_qs)), 0700);
    EXPECT_EQ(ModeOf(folder.file(u"share/报价"_qs)), 0700);
    const QString number =
        PrintedNumber(RunTool(QStringList{u"--book"_qs, missing, u"--save"_qs} + kBoard));
    EXPECT_TRUE(number.endsWith(u"-000001"_qs)) << number.toStdString();
    const ToolRun again = RunBookTool({u"init"_qs, missing});
    EXPECT_EQ(again.status, 0);
    EXPECT_TRUE(again.errText().contains(u"已存在"_qs)) << again.errText().toStdString();
    // One row after the second init shows that it kept the quotation instead of replacing the
    // book.
    EXPECT_EQ(RunBookTool({u"--book"_qs, missing, u"list"_qs}).outText().count(u'\n'), 1);

    // The default book is made on first use, folder first, on an account that never had one.
    const QByteArray home = qgetenv("XDG_DATA_HOME");
    const QString data = folder.file(u"新账户/.local/share"_qs);
    // The default book's folder is placed under a data home whose parents do not yet exist, so the
    // first save has to create the whole chain.
    qputenv("XDG_DATA_HOME", QFile::encodeName(data));
    // VARNOCK_BOOK is cleared before relying on the default book.
    qunsetenv("VARNOCK_BOOK");
    const ToolRun first = RunTool(QStringList{u"--save"_qs} + kBoard);
    EXPECT_EQ(first.status, 0) << first.errText().toStdString();
    EXPECT_TRUE(PrintedNumber(first).endsWith(u"-000001"_qs)) << first.outText().toStdString();
    EXPECT_EQ(ModeOf(data + u"/varnock/quotations.sqlite"_qs), 0600);
    EXPECT_EQ(ModeOf(data + u"/varnock"_qs), 0700);
    // varnock-book with no --book finds the same default book that varnock-quote created.
    EXPECT_EQ(RunBookTool({u"list"_qs}).outText().count(u'\n'), 1);
    if (home.isNull()) {
        qunsetenv("XDG_DATA_HOME");
    } else {
        qputenv("XDG_DATA_HOME", home);
    }
}

TEST(BookTool, AnotherProgramsDatabaseIsRefusedBeforeAByteOfItIsWritten) {
    TemporaryFolder folder;
    const QString foreign = folder.file(u"crm.sqlite"_qs);
    {
        // A connection name of its own keeps this database apart from Qt's default connection.
        QSqlDatabase db = QSqlDatabase::addDatabase(u"QSQLITE"_qs, u"foreign"_qs);
        db.setDatabaseName(foreign);
        ASSERT_TRUE(db.open());
        QSqlQuery query(db);
        ASSERT_TRUE(query.exec(u"CREATE TABLE contacts (name TEXT)"_qs));
        ASSERT_TRUE(query.exec(u"INSERT INTO contacts VALUES ('甲')"_qs));
        // The query and then the database handle are released before removeDatabase, because Qt
        // warns when a connection name is removed while it is still in use.
        query = QSqlQuery();
        db.close();
    }
    QSqlDatabase::removeDatabase(u"foreign"_qs);
    const QByteArray before = ReadAll(foreign);
    // In SQLite's header, byte 18 is the write version: 1 for a rollback journal, 2 for WAL.
    // Starting from 1 means any -wal file would have to come from the tool switching modes.
    ASSERT_EQ(before.at(18), 1);  // the header's journal byte: rollback journal, not WAL
    const ToolRun listed = RunBookTool({u"--book"_qs, foreign, u"list"_qs});
    const ToolRun saved = RunTool(QStringList{u"--book"_qs, foreign, u"--save"_qs} + kBoard);
    // init on an existing foreign database must refuse too, and must not add its tables beside
    // `contacts`.
    const ToolRun made = RunBookTool({u"init"_qs, foreign});
    for (const ToolRun* run : {&listed, &saved, &made}) {
        EXPECT_NE(run->status, 0);
        EXPECT_TRUE(run->errText().contains(u"它不是报价簿"_qs)) << run->errText().toStdString();
    }
    // The file's bytes must be unchanged, and no WAL or shared-memory file may appear. Either
    // would mean the tool opened it for writing before checking what it was.
    EXPECT_EQ(ReadAll(foreign), before);
    EXPECT_FALSE(QFileInfo::exists(foreign + u"-wal"_qs));
    EXPECT_FALSE(QFileInfo::exists(foreign + u"-shm"_qs));
}

TEST(BookTool, AnEmptyPostgreSQLDatabaseBecomesABookOnlyThroughInit) {
    ThrowawayPostgres postgres;
    ASSERT_EQ(postgres.problem, QString());
    // A database that exists but has no tables is not yet a book. Reading commands refuse it with
    // status 1 and point to init.
    const ToolRun refused = RunBookTool({u"--book"_qs, postgres.url(), u"list"_qs});
    EXPECT_EQ(refused.status, 1);
    EXPECT_TRUE(refused.errText().contains(u"varnock-book init"_qs))
        << refused.errText().toStdString();
    // psql with -At prints the bare count. Zero tables in `public` shows the refusal created
    // nothing in the database.
    EXPECT_EQ(postgres.psql(u"SELECT count(*) FROM pg_tables WHERE schemaname = 'public'"_qs),
              std::optional<QString>(u"0"_qs));
    ASSERT_EQ(RunBookTool({u"init"_qs, postgres.url()}).status, 0);
    EXPECT_EQ(RunBookTool({u"--book"_qs, postgres.url(), u"list"_qs}).status, 0);
}

// show names each status change with why, when a reason was given (作废), as --json does.
TEST(BookTool, ShowSaysWhyAQuotationWasVoided) {
    testing::BookPlace place(testing::Engine::SQLite);
    InitBook(place.location());
    const QString number =
        PrintedNumber(RunTool(QStringList{u"--book"_qs, place.location(), u"--save"_qs} + kBoard));
    ASSERT_FALSE(number.isEmpty());
    ASSERT_EQ(RunBookTool({u"--book"_qs, place.location(), u"mark"_qs, number, u"sent"_qs}).status,
              0);
    {
        // Voiding is done through the library, because the reason contains a tab that is passed
        // straight through.
        const auto book = place.open();
        ASSERT_TRUE(book);
        ASSERT_TRUE(
            std::holds_alternative<book::KeptQuotation>(book->Void(number, u"客户改\t板"_qs)));
    }
    const ToolRun shown = RunBookTool({u"--book"_qs, place.location(), u"show"_qs, number});
    ASSERT_EQ(shown.status, 0) << shown.errText().toStdString();
    const QStringList changes =
        shown.outText().split(u'\n').filter(QRegularExpression(u"^状态变更："_qs));
    ASSERT_EQ(changes.size(), 2) << shown.outText().toStdString();
    // Sending has no reason; voiding's, its tab shown escaped, ends its line.
    EXPECT_TRUE(changes[0].contains(u" 已发送 "_qs)) << changes[0].toStdString();
    EXPECT_FALSE(changes[0].contains(u"原因"_qs)) << changes[0].toStdString();
    EXPECT_TRUE(changes[1].contains(u" 已作废 "_qs)) << changes[1].toStdString();
    // The tab in the reason is written as \x09, so it cannot split the line or shift columns.
    EXPECT_TRUE(changes[1].endsWith(u" 原因：客户改\\x09板"_qs)) << changes[1].toStdString();
}

TEST(BookTool, ControlCharactersAreShownEscapedAndFormulasAreNotFormulasInCsv) {
    TemporaryFolder folder;
    const QString book = folder.file(u"book.sqlite"_qs);
    InitBook(book);
    const struct {
        QString customer;
        QString listed;  // in list and show
        QString csv;     // the cell export --csv writes
    } cases[] = {
        {u"甲\t伪造\n一行"_qs, u"甲\\x09伪造\\x0A一行"_qs, u"\"甲\t伪造\n一行\""_qs},
        {u"\x1b[31m红"_qs, u"\\x1B[31m红"_qs, u"\x1b[31m红"_qs},
        {u"铃\a回\r车\x7f"_qs, u"铃\\x07回\\x0D车\\x7F"_qs, u"\"铃\a回\r车\x7f\""_qs},
        {u"=1+2"_qs, u"=1+2"_qs, u"'=1+2"_qs},
        {u"+86 138"_qs, u"+86 138"_qs, u"'+86 138"_qs},
        {u"-5"_qs, u"-5"_qs, u"'-5"_qs},
        {u"@SUM(A1)"_qs, u"@SUM(A1)"_qs, u"'@SUM(A1)"_qs},
        {u"\tx"_qs, u"\\x09x"_qs, u"'\tx"_qs},
        {u"\r=x"_qs, u"\\x0D=x"_qs, u"\"'\r=x\""_qs},
        {u"深圳 = 甲"_qs, u"深圳 = 甲"_qs, u"深圳 = 甲"_qs},
    };
    for (const auto& c : cases) {
        ASSERT_EQ(
            RunTool(QStringList{u"--book"_qs, book, u"--save"_qs, u"--customer"_qs, c.customer} +
                    kBoard)
                .status,
            0);
    }
    const ToolRun listed = RunBookTool({u"--book"_qs, book, u"list"_qs});
    ASSERT_EQ(listed.status, 0);
    const QStringList rows = listed.outText().split(u'\n', Qt::SkipEmptyParts);
    // One row per saved customer, which also shows that no newline in a name split a row.
    ASSERT_EQ(rows.size(), std::size(cases));
    const QStringList csv = RunBookTool({u"--book"_qs, book, u"export"_qs, u"--csv"_qs})
                                .outText()
                                .split(u"\r\n"_qs, Qt::SkipEmptyParts);
    // Splitting on CRLF gives the header plus one record per case. No customer contains CR
    // followed by LF, so none splits a record.
    ASSERT_EQ(csv.size(), std::size(cases) + 1);
    for (size_t i = 0; i < std::size(cases); ++i) {
        const auto& c = cases[i];
        SCOPED_TRACE(c.listed.toStdString());
        // list: newest first, twelve cells each.
        const QStringList cells = rows[int(std::size(cases) - 1 - i)].split(u'\t');
        ASSERT_EQ(cells.size(), 12);
        EXPECT_EQ(cells[3], c.listed);
        const QString number = cells[0];
        const ToolRun shown = RunBookTool({u"--book"_qs, book, u"show"_qs, number});
        // The customer line in `show` carries the same escaped text as the list cell, ending with
        // a real newline.
        EXPECT_TRUE(shown.outText().contains(u"客户："_qs + c.listed + u'\n'))
            << shown.outText().toStdString();
        // No control character below a space may reach show's raw output. A newline is allowed
        // because show's own lines end with one.
        for (const QChar control : c.customer) {
            if (control < u' ') {
                EXPECT_FALSE(shown.out.contains(char(control.unicode())) && control != u'\n');
            }
        }
        // CSV: oldest first, after the header; the customer is the fifth cell.
        EXPECT_TRUE(csv[int(i) + 1].contains(u',' + c.csv + u',')) << csv[int(i) + 1].toStdString();
    }
    // A refusal that quotes what was typed (a number, a book's path) shows its control
    // characters too.
    const struct {
        QStringList arguments;
        QString says;
    } refusals[] = {
        {{u"--book"_qs, book, u"show"_qs, u"Q2026-0000\x1b[2J01"_qs}, u"\\x1B[2J"_qs},
        {{u"--book"_qs, folder.file(u"x\ay.sqlite"_qs), u"list"_qs}, u"x\\x07y.sqlite"_qs},
    };
    for (const auto& r : refusals) {
        const ToolRun run = RunBookTool(r.arguments);
        EXPECT_NE(run.status, 0);
        EXPECT_TRUE(run.errText().contains(r.says)) << run.errText().toStdString();
        EXPECT_FALSE(run.err.contains('\x1b') || run.err.contains('\a'))
            << run.errText().toStdString();
    }
}

TEST(BookTool, ABookHeldByAnotherSeatIsSaidInChineseOnce) {
    TemporaryFolder folder;
    const QString book = folder.file(u"book.sqlite"_qs);
    InitBook(book);
    const QString number =
        PrintedNumber(RunTool(QStringList{u"--book"_qs, book, u"--save"_qs} + kBoard));
    QSqlDatabase db = QSqlDatabase::addDatabase(u"QSQLITE"_qs, u"holder"_qs);
    db.setDatabaseName(book);
    ASSERT_TRUE(db.open());
    {
        // BEGIN IMMEDIATE takes SQLite's write lock and holds it until ROLLBACK, so the tool's
        // `mark` cannot write.
        QSqlQuery hold(db);
        ASSERT_TRUE(hold.exec(u"BEGIN IMMEDIATE"_qs));
        const ToolRun marked = RunBookTool({u"--book"_qs, book, u"mark"_qs, number, u"won"_qs});
        EXPECT_EQ(marked.status, 1);
        EXPECT_TRUE(marked.errText().contains(u"报价簿正被另一处占用，请稍后再试"_qs))
            << marked.errText().toStdString();
        // The word for the book followed by a space appears only once, so the busy message is not
        // repeated or wrapped in a second message.
        EXPECT_EQ(marked.errText().count(u"报价簿 "_qs), 1) << marked.errText().toStdString();
        ASSERT_TRUE(hold.exec(u"ROLLBACK"_qs));
    }
    db.close();
    // The handle is dropped before removeDatabase for the same reason as with the foreign
    // database. After the lock is released, the same `mark` succeeds.
    db = QSqlDatabase();
    QSqlDatabase::removeDatabase(u"holder"_qs);
    EXPECT_EQ(RunBookTool({u"--book"_qs, book, u"mark"_qs, number, u"won"_qs}).status, 0);
}

TEST(BookTool, ABatchPricesEveryLineWhenItsBookCannotBeOpened) {
    TemporaryFolder folder;
    const QString missing = folder.file(u"gone/book.sqlite"_qs);
    const QByteArray lines =
        "{\"length\":\"50\",\"width\":\"50\",\"quantity\":\"3\",\"id\":1}\n"
        "{\"length\":\"60\",\"width\":\"60\",\"quantity\":\"4\",\"id\":2}\n";
    // The book path's folder does not exist. The batch must still price every board and report the
    // book's failure per line.
    const ToolRun batch = RunTool({u"--book"_qs, missing, u"--save"_qs, u"--batch"_qs}, lines);
    const ToolRun plain = RunTool({u"--batch"_qs}, lines);
    // Status 1 reports that nothing was saved, even though every board was priced.
    EXPECT_EQ(batch.status, 1);
    const QList<QByteArray> answers = batch.out.trimmed().split('\n');
    const QList<QByteArray> priced = plain.out.trimmed().split('\n');
    ASSERT_EQ(answers.size(), 2) << batch.out.toStdString();
    ASSERT_EQ(priced.size(), 2);
    for (int i = 0; i < 2; ++i) {
        QJsonObject answer = QJsonDocument::fromJson(answers[i]).object();
        // take() removes bookError, so the rest of the answer can be compared with the bookless
        // run as a whole.
        const QString why = answer.take(u"bookError"_qs).toString();
        EXPECT_TRUE(why.contains(missing)) << why.toStdString();
        EXPECT_TRUE(why.contains(u"没有这个报价簿"_qs)) << why.toStdString();
        EXPECT_FALSE(answer.contains(u"number"_qs));
        // Otherwise the answer the board gets without a book.
        EXPECT_EQ(answer, QJsonDocument::fromJson(priced[i]).object());
    }
    // The failed open must not create the missing folder.
    EXPECT_FALSE(QFileInfo::exists(folder.file(u"gone"_qs)));
}

// ---- Backups stopped from outside --------------------------------------------------------------

// A book of `count` quotations, kept by one batch.
void FillBook(const QString& where, int count) {
    InitBook(where);
    QByteArray lines;
    for (int i = 0; i < count; ++i) {
        // QString::arg fills the lowest-numbered marker each time, so both %3 take the index. For
        // i = 120 this gives length 70, quantity 25, board-120.zip and id 120.
        lines += QStringLiteral(
                     "{\"length\":\"%1\",\"width\":\"60\",\"quantity\":\"%2\","
                     "\"fileName\":\"board-%3.zip\",\"id\":%3}\n")
                     .arg(50 + i % 100)
                     .arg(5 + i % 50)
                     .arg(i)
                     .toUtf8();
    }
    const ToolRun saved = RunTool({u"--book"_qs, where, u"--save"_qs, u"--batch"_qs}, lines);
    ASSERT_EQ(saved.status, 0) << saved.errText().toStdString();
}

// The names in a folder, hidden ones included, sorted.
QStringList Entries(const QString& folder) {
    return QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
}

// The names that look like a backup's working parts (".NAME.UUID.part" and SQLite's files
// beside one).
QStringList Parts(const QString& folder) {
    return Entries(folder).filter(QRegularExpression(u"^\\..*\\.part(-wal|-shm|-journal)?$"_qs));
}

TEST(BookTool, ABackupKilledMidWayLeavesNoPartTheNextOneDoesNotRemove) {
    TemporaryFolder folder;
    const QString book = folder.file(u"book.sqlite"_qs);
    // 150 quotations make the copy take long enough to be caught while it is in progress.
    FillBook(book, 150);
    const QString place = QString::fromStdString(folder.path().string());

    // A backup killed (kill -9) once its copy holds data. A small book is copied fast: the try
    // is made again until the kill comes while the copy is being made.
    bool killed = false;
    QString target;
    // Up to twenty attempts, each backing up to a fresh name. A leftover part from one attempt
    // then cannot be mistaken for the next attempt's part.
    for (int attempt = 0; attempt < 20 && !killed; ++attempt) {
        target = folder.file(QStringLiteral("backup-%1.sqlite").arg(attempt));
        const QString prefix = QStringLiteral(".backup-%1.sqlite.").arg(attempt);
        QProcess child;
        child.start(QStringLiteral(VARNOCK_BOOK_TOOL), {u"--book"_qs, book, u"backup"_qs, target});
        ASSERT_TRUE(child.waitForStarted(30000));
        QElapsedTimer waited;
        waited.start();
        while (child.state() == QProcess::Running && waited.elapsed() < 30000) {
            // Only this attempt's working file counts: a dot, the target's file name, a dot, then
            // anything, ending in .part. SQLite's -wal and similar files beside it are excluded.
            const QStringList parts = Parts(place).filter(QRegularExpression(
                u"^"_qs + QRegularExpression::escape(prefix) + u".*\\.part$"_qs));
            // The kill is sent only once the part has bytes, so the backup dies mid-copy rather
            // than before its file exists.
            if (!parts.isEmpty() && QFileInfo(folder.file(parts.front())).size() > 0) {
                killed = kill(pid_t(child.processId()), SIGKILL) == 0;
                break;
            }
            // A zero-wait poll lets QProcess notice the exit and update state(). The loop then
            // sleeps 200 microseconds between looks.
            child.waitForFinished(0);
            QThread::usleep(200);
        }
        child.waitForFinished(30000);
        // The kill counts only if the child really ended abnormally. An attempt that finished
        // normally first is retried.
        killed = killed && child.exitStatus() == QProcess::CrashExit;
    }
    ASSERT_TRUE(killed) << "no backup was caught while it copied";
    // The killed backup's target name must not exist, so an unfinished copy never appears under
    // the name asked for.
    EXPECT_FALSE(QFileInfo::exists(target)) << "a half-made backup took its name";
    ASSERT_FALSE(Parts(place).isEmpty()) << "the killed backup left nothing to clear";

    // Another process's part, held while it works on it, and a file that only looks like one.
    const QString held = folder.file(u".other.sqlite.0b1e6a9c-1a2b-4c3d-8e9f-0123456789ab.part"_qs);
    const int holder =
        open(QFile::encodeName(held).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(holder, 0);
    ASSERT_EQ(write(holder, "SQLite", 6), 6);
    struct flock lock = {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    lock.l_len = 1;
    // An open-file-description lock on the first byte marks the part as held by a live process.
    // The next backup must leave it in place.
    ASSERT_EQ(fcntl(holder, F_OFD_SETLK, &lock), 0);
    // ".notes.part" lacks the UUID part of the name, so a backup must not treat it as its own
    // leftovers even though it matches Parts().
    QFile notes(folder.file(u".notes.part"_qs));
    ASSERT_TRUE(notes.open(QIODevice::WriteOnly));
    ASSERT_EQ(notes.write("mine"), 4);
    notes.close();

    const ToolRun next =
        RunBookTool({u"--book"_qs, book, u"backup"_qs, folder.file(u"next.sqlite"_qs)});
    EXPECT_EQ(next.status, 0) << next.errText().toStdString();
    // The killed backup's part is gone. The held part and the look-alike remain, sorted by name,
    // so ".notes" comes before ".other".
    EXPECT_EQ(Parts(place), (QStringList{u".notes.part"_qs, QFileInfo(held).fileName()}));
    EXPECT_TRUE(QFileInfo::exists(folder.file(u"next.sqlite"_qs)));

    // Once its maker is gone, that part goes with the next backup too.
    close(holder);
    const ToolRun after =
        RunBookTool({u"--book"_qs, book, u"backup"_qs, folder.file(u"after.sqlite"_qs)});
    EXPECT_EQ(after.status, 0) << after.errText().toStdString();
    EXPECT_EQ(Parts(place), QStringList{u".notes.part"_qs});
}

// Under a file-size limit (ulimit -f) a write fails as on a full disk: the tool says so in
// Chinese and leaves no file behind, instead of being ended by SIGXFSZ. SQLite's copy is written
// by SQLite itself; a PostgreSQL book's, by the tool.
class BookToolFileSizeLimit : public ::testing::TestWithParam<Engine> {};

TEST_P(BookToolFileSizeLimit, IsSaidInChineseAndLeavesNoFile) {
    BookPlace place(GetParam());
    ASSERT_EQ(place.problem(), QString());
    const bool sqlite = GetParam() == Engine::SQLite;
    // 40 quotations make the SQLite file larger than the 64 KiB limit, which the check below
    // confirms. A copy of it must then fail partway.
    FillBook(place.location(), 40);
    const TemporaryFolder& folder = place.folder();
    const QString where = QString::fromStdString(folder.path().string());
    if (sqlite) {
        // 64 << 10 is 65536 bytes.
        ASSERT_GT(QFileInfo(place.location()).size(), 64 << 10);
    }
    // The folder's listing before any run. Every case must leave it this way, apart from SQLite's
    // own files and the redirected output.
    const QStringList before = Entries(where);

    struct Case {
        const char* name;
        bool sqliteOnly;
        QStringList arguments;
        rlim_t limit;
        const char* output;  // standard output into this file of the folder, or null
        int status;
        QString says;
    };
    const QString target = folder.file(u"backup"_qs);
    const Case cases[] = {
        // The book opens (SQLite's shared-memory file is 32 KiB) but the copy outgrows the limit.
        {"backup",
         false,
         {u"backup"_qs, target},
         64 << 10,
         nullptr,
         1,
         u"没有备份到 "_qs + target +
             (sqlite ? u"：写不进磁盘（磁盘已满、文件超过大小限制或设备出错）"_qs
                     : u"：写不进去（"_qs + QString::fromLocal8Bit(strerror(EFBIG)) + u"）"_qs)},
        // Nothing can be written, not even SQLite's shared-memory file.
        {"backup, no byte",
         true,
         {u"backup"_qs, target},
         0,
         nullptr,
         1,
         u"打不开：写不进磁盘（磁盘已满、文件超过大小限制或设备出错）"_qs},
        {"export",
         false,
         {u"export"_qs, u"--jsonl"_qs},
         64 << 10,
         "export.jsonl",
         3,
         u"varnock-book: 标准输出写不进去（"_qs},
    };
    for (const Case& c : cases) {
        if (c.sqliteOnly && !sqlite) {
            continue;
        }
        SCOPED_TRACE(c.name);
        const QByteArray output =
            c.output ? QFile::encodeName(folder.file(QString::fromLatin1(c.output))) : QByteArray();
        const rlim_t limit = c.limit;
        const ChildRun run = RunChild(
            QStringLiteral(VARNOCK_BOOK_TOOL),
            QStringList{u"--book"_qs, place.location()} + c.arguments, {}, [output, limit] {
                if (!output.isEmpty()) {
                    const int fd = open(output.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
                    dup2(fd, 1);
                }
                const rlimit most{limit, limit};
                // The soft and hard limits are equal. A write past the limit then fails with EFBIG
                // instead of the process being ended by SIGXFSZ.
                setrlimit(RLIMIT_FSIZE, &most);
            });
        // A tool ended by a signal is reported as -1, which differs from every expected status.
        EXPECT_EQ(run.status, c.status) << "-1: ended by a signal; " << run.err.toStdString();
        EXPECT_TRUE(QString::fromUtf8(run.err).contains(c.says)) << run.err.toStdString();
        EXPECT_EQ(QString::fromUtf8(run.err).count(u'\n'), 1) << run.err.toStdString();
        // SQLite's own files beside the book stay for the next seat that opens it.
        QStringList left = Entries(where);
        // SQLite's WAL and shared-memory files may stay beside the book. They are removed from the
        // listing before it is compared.
        left.removeIf([](const QString& name) {
            return name == u"quotations.sqlite-wal" || name == u"quotations.sqlite-shm";
        });
        if (c.output) {
            // The shell's file was there before the tool ran; it holds what fitted, no more.
            EXPECT_TRUE(left.removeOne(QString::fromLatin1(c.output)));
            // The redirected file may hold a partial export, but never more than the limit allows.
            EXPECT_LE(QFileInfo(folder.file(QString::fromLatin1(c.output))).size(), qint64(limit));
        }
        EXPECT_EQ(left, before);
    }
}

INSTANTIATE_TEST_SUITE_P(Engines, BookToolFileSizeLimit,
                         ::testing::Values(Engine::SQLite, Engine::PostgreSQL), EngineName);

TEST(BookTool, EveryCommandAndOptionIsInTheManualAndTheCompletion) {
    const ToolRun help = RunBookTool({u"--help"_qs});
    ASSERT_EQ(help.status, 0);
    QStringList words;
    // Every long option mentioned anywhere in the help text is collected.
    for (auto it = QRegularExpression(u"--[a-z-]+"_qs).globalMatch(help.outText()); it.hasNext();) {
        words << it.next().captured(0);
    }
    // Command names are words at the start of a line indented by exactly two spaces and followed
    // by a space.
    for (auto it = QRegularExpression(u"^  ([a-z]+) "_qs, QRegularExpression::MultilineOption)
                       .globalMatch(help.outText());
         it.hasNext();) {
        words << it.next().captured(1);
    }
    words.removeDuplicates();
    // At least 18 distinct words, so a change in the help layout that made these patterns match
    // nothing still fails the test.
    ASSERT_GE(words.size(), 18) << help.out.toStdString();
    const auto read = [](const char* name) {
        QFile file(QStringLiteral(VARNOCK_PACKAGING "/") + QString::fromLatin1(name));
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    };
    // Backslashes are removed so that groff escapes such as \- read as plain dashes and "--json"
    // can be matched.
    const QString manual = read("varnock-book.1.in").remove(u'\\');
    const QString completion = read("varnock-book.bash");
    for (const QString& word : words) {
        if (word == u"--help" || word == u"--version") {
            continue;
        }
        // A word counts as described when it opens a .B, .BI or .BR line of the manual and is
        // followed by whitespace or the end of the line.
        const QRegularExpression tagged(
            u"^.B[IR]? "_qs + QRegularExpression::escape(word) + u"(\\s|$)"_qs,
            QRegularExpression::MultilineOption);
        EXPECT_TRUE(tagged.match(manual).hasMatch()) << word.toStdString() << " is not described";
        // In the completion script a word must sit between delimiters used by bash lists and case
        // patterns: whitespace, a quote, a pipe or a closing parenthesis. A word that is only a
        // prefix of another is therefore not counted.
        EXPECT_TRUE(completion.contains(QRegularExpression(
            u"[\\s\"|]"_qs + QRegularExpression::escape(word) + u"[\\s|)\"]"_qs)))
            << word.toStdString() << " is not completed";
    }
}

// The version is written once; every place that shows it shows the same.
TEST(BookTool, EveryPlaceShowsTheOneVersion) {
    const ToolRun quote = RunTool({u"--version"_qs});
    ASSERT_EQ(quote.status, 0);
    // The second space-separated word of varnock-quote's --version line is taken as the version,
    // which must be two or three dot-separated numbers.
    const QString version = quote.outText().trimmed().section(u' ', 1);
    ASSERT_TRUE(QRegularExpression(u"^\\d+\\.\\d+(\\.\\d+)?$"_qs).match(version).hasMatch())
        << quote.out.toStdString();
    EXPECT_EQ(RunBookTool({u"--version"_qs}).outText(), u"varnock-book "_qs + version + u'\n');
    const QDir generated(QStringLiteral(VARNOCK_GENERATED_PACKAGING));
    const QStringList manuals = generated.entryList({u"*.1"_qs}, QDir::Files, QDir::Name);
    // Four generated manual pages. Each first line, the .TH line, must carry the same version in
    // quotes.
    EXPECT_EQ(manuals.size(), 4);
    for (const QString& manual : manuals) {
        const QString text = QString::fromUtf8(ReadAll(generated.filePath(manual)));
        EXPECT_TRUE(text.startsWith(u".TH "_qs)) << manual.toStdString();
        EXPECT_TRUE(text.section(u'\n', 0, 0).contains(u"\"Varnock Tiravel "_qs + version + u'"'))
            << manual.toStdString();
    }
    const QStringList metainfo = generated.entryList({u"*.metainfo.xml"_qs}, QDir::Files);
    // Exactly one AppStream metainfo file, whose release element must carry the same version.
    ASSERT_EQ(metainfo.size(), 1);
    EXPECT_TRUE(QString::fromUtf8(ReadAll(generated.filePath(metainfo[0])))
                    .contains(u"<release version=\""_qs + version + u'"'));
}

}  // namespace
}  // namespace varnock
