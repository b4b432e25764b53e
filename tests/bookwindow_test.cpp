// The quotation book from the window: a written sheet is kept with its bytes and its number
// shown, a quotation is kept without a sheet from the menu, and 报价记录 finds, opens, marks and
// reprints kept quotations, by keyboard.

#include <QSettings>

#include <QBarSeries>
#include <QBarSet>
#include <QChart>
#include <QChartView>
#include <QCompleter>
#include <QDateEdit>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QFileInfo>
#include <QHeaderView>
#include <QInputDialog>
#include <QMessageBox>
#include <QScreen>
#include <QTreeView>

#include <sys/stat.h>
#include <unistd.h>

#include "book/book.h"
#include "book/repeatorder.h"
#include "dialog/dialogtemplate.h"
#include "extrawindows/bookwindow.h"
#include "quoting/quotation.h"
#include "windowfixture.h"

namespace {

// Fixture for the book's tests. Each test drives the main window (dialog) and the windows it opens
// by keys, clicks and object names, then checks the kept quotations through a second handle on the
// same book file in the test folder. When something is not found, the helpers return null or empty
// text and record a non-fatal failure, so each test decides with ASSERT whether to go on.
class BookWindowTest : public WindowTest {
protected:
    void SetUp() override {
        // Called before the base SetUp, so whatever that set-up creates already runs under the
        // settings this test owns; the tests that change book/validDays rely on that.
        UseOwnSettings();
        WindowTest::SetUp();
    }

    std::unique_ptr<book::Book> openBook() {
        // ReadBookLocation's result is taken as a BookLocation with std::get, which throws
        // std::bad_variant_access if it holds anything else; only a failure of Open is turned into
        // a test failure.
        auto opened = book::Book::Open(std::get<book::BookLocation>(
            book::ReadBookLocation(folder.filePath(u"book.sqlite"_qs))));
        // An open error is reported with its message and null is returned, which is why callers
        // follow with ASSERT_TRUE(book) before using the handle.
        if (auto* error = std::get_if<book::BookError>(&opened)) {
            ADD_FAILURE() << error->message.toStdString();
            return nullptr;
        }
        return std::move(std::get<std::unique_ptr<book::Book>>(opened));
    }

    // The number in the list's first entry after the empty one, or nothing.
    QString shownNumber() {
        // A number is Q, four digits, a dash and six digits, with an optional -r and a revision
        // number; group 1 captures it with that suffix, so a second revision comes back ending in
        // -r2.
        const QRegularExpression number(u"已存入报价记录：(Q\\d{4}-\\d{6}(?:-r\\d+)?)"_qs);
        // Entry 0 is the list's empty first line, so the newest message is entry 1. With fewer
        // than two entries an empty text is matched, which has no match, and the result is empty.
        const auto match = number.match(list()->count() > 1 ? list()->item(1)->text() : QString());
        return match.hasMatch() ? match.captured(1) : QString();
    }

    QDialog* openBookWindow() {
        // Ctrl+H goes to the main window, and the book window is then looked up among the main
        // window's children by object name, so it has to be parented there.
        QTest::keyClick(dialog.get(), Qt::Key_H, Qt::ControlModifier);
        auto* window = dialog->findChild<QDialog*>(u"bookWindow"_qs);
        // EXPECT rather than ASSERT, because an ASSERT cannot return a value from this helper;
        // each caller asserts the pointer itself.
        EXPECT_NE(window, nullptr);
        if (window) {
            EXPECT_TRUE(QTest::qWaitForWindowExposed(window));
        }
        return window;
    }

    template <class W>
    static W* child(QWidget* window, const char16_t* name) {
        // Looked up by object name anywhere below window; on a miss the name is printed with the
        // failure and null is returned.
        W* widget = window->findChild<W*>(QString::fromUtf16(name));
        EXPECT_NE(widget, nullptr) << QString::fromUtf16(name).toStdString();
        return widget;
    }

    // Prices a board and keeps it without a sheet; the line the main window shows.
    QString keepBoard(const QString& fileName, const QString& layers, const QString& length,
                      const QString& width, const QString& quantity,
                      const QString& orderType = u"样板"_qs) {
        type(ctl::FileName, fileName);
        choice(ctl::Layers)->setCurrentText(layers);
        type(ctl::BoardLength, length);
        type(ctl::BoardWidth, width);
        type(ctl::Quantity, quantity);
        choice(ctl::OrderType)->setCurrentText(orderType);
        click(ctl::Compute);
        // The quote state must read as finished before keeping; otherwise the messages gathered so
        // far are printed to show why the computation stopped.
        EXPECT_EQ(dialog->record().m_quoteState, u"完成计算报价"_qs)
            << messages.join(u'|').toStdString();
        // The main window's shortcut, as the user presses it there.
        dialog->activateWindow();
        // Window-context shortcuts fire only while their window is active, and a book or customer
        // window opened earlier may hold the activation.
        EXPECT_TRUE(QTest::qWaitFor([&] { return dialog->isActiveWindow(); }));
        QTest::keyClick(dialog.get(), Qt::Key_K, Qt::ControlModifier | Qt::ShiftModifier);
        // The kept line, or a refusal, is the newest list entry; the text is empty when nothing
        // was added.
        return list()->count() > 1 ? list()->item(1)->text() : QString();
    }

    // A shortcut of the main window, pressed there.
    void pressInMain(Qt::Key key, Qt::KeyboardModifiers modifiers) {
        // The same activation wait as in keepBoard, for any shortcut of the main window.
        dialog->activateWindow();
        EXPECT_TRUE(QTest::qWaitFor([&] { return dialog->isActiveWindow(); }));
        QTest::keyClick(dialog.get(), key, modifiers);
    }

    // Selects the row of a number and revision as the user does, by the keyboard.
    static bool selectQuotation(QTableWidget* table, const QString& number, int revision) {
        for (int r = 0; r < table->rowCount(); ++r) {
            // Column 0 holds the bare number and column 1 the revision as text. The first matching
            // row is taken, and false comes back when none matches, for example before the table
            // has reloaded.
            if (table->item(r, 0)->text() == number &&
                table->item(r, 1)->text() == QString::number(revision)) {
                // Focus comes first, so the table is current the way it is after arrow keys, and
                // the window's actions see a current row.
                table->setFocus();
                table->setCurrentCell(r, 0);
                return true;
            }
        }
        return false;
    }

    static QAction* markAction(QWidget* window, const QString& status) {
        auto* mark = child<QPushButton>(window, u"markQuotation");
        // A status is chosen by the exact action text in the menu of the markQuotation button; the
        // first action with that text is returned.
        for (QAction* action : mark->menu()->actions()) {
            if (action->text() == status) {
                return action;
            }
        }
        ADD_FAILURE() << "no mark " << status.toStdString();
        return nullptr;
    }

    QString statusOf(book::Book& book, const QString& number) {
        // Find takes a bare number or one with an -rN suffix, and the tests pass both forms.
        const auto found = book.Find(number);
        if (const auto* error = std::get_if<book::BookError>(&found)) {
            // On a lookup error the error message is returned in place of a status, so a
            // comparison with the expected status fails and shows the reason.
            return error->message;
        }
        return std::get<book::KeptQuotation>(found).status();
    }

    static QStringList column(QTableWidget* table, int c) {
        // Texts of column c from top to bottom in the table's current order, so sorting and
        // filtering are checked through it; every row must have an item in that column.
        QStringList texts;
        for (int r = 0; r < table->rowCount(); ++r) {
            texts << table->item(r, c)->text();
        }
        return texts;
    }
};

// A sheet generated to savePath is kept in the book without any message box. The book holds the
// file's exact bytes, its name without the folder, the quotation's fields and, for this board,
// nine text lines.
TEST_F(BookWindowTest, AWrittenSheetIsKeptWithItsBytesAndItsNumberIsShownWithoutABox) {
    enterInitialBoard();
    type(ctl::FileName, u"主板.zip"_qs);
    click(ctl::Compute);
    // Generate writes the sheet to this path, and it is read back below for a byte-for-byte
    // comparison.
    savePath = folder.filePath(u"sheet.TXT"_qs);
    // Cleared so only what Generate says is checked: an empty list means no box was shown while
    // keeping.
    messages.clear();
    click(ctl::Generate);
    EXPECT_TRUE(messages.isEmpty()) << messages.join(u'|').toStdString();
    const QString number = shownNumber();
    ASSERT_FALSE(number.isEmpty()) << listEntries().join(u'|').toStdString();

    const auto book = openBook();
    ASSERT_TRUE(book);
    const auto found = book->Find(number);
    ASSERT_TRUE(std::holds_alternative<book::KeptQuotation>(found));
    const book::KeptQuotation& kept = std::get<book::KeptQuotation>(found);
    QFile sheet(savePath);
    ASSERT_TRUE(sheet.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept.sheet, sheet.readAll());
    // The name is kept without its folder, with its case as typed.
    EXPECT_EQ(kept.sheetName, u"sheet.TXT"_qs);
    EXPECT_EQ(kept.field(u"fileName"), u"主板.zip"_qs);
    // The kept total is the text the Total field shows after computing.
    EXPECT_EQ(kept.field(u"total"), edit(ctl::Total)->text());
    EXPECT_EQ(kept.lines.size(), 9);
}

// A total typed over the computed one is kept as typed. The list line shows the typed value
// followed by the computed one in brackets, and both the total field and the kept text lines hold
// the typed value.
TEST_F(BookWindowTest, AResultAdjustedByHandIsKeptAsTheSheetShowsItAndSaidSo) {
    enterInitialBoard();
    click(ctl::Compute);
    // Read before it is overwritten: the list line must quote this computed total beside 199.
    const QString computed = edit(ctl::Total)->text();
    type(ctl::Total, u"199"_qs);
    savePath = folder.filePath(u"sheet.TXT"_qs);
    click(ctl::Generate);
    const QString number = shownNumber();
    ASSERT_FALSE(number.isEmpty()) << listEntries().join(u'|').toStdString();
    EXPECT_TRUE(list()->item(1)->text().contains(u"199（计算所得 "_qs + computed))
        << list()->item(1)->text().toStdString();
    const auto book = openBook();
    const auto found = book->Find(number);
    ASSERT_TRUE(std::holds_alternative<book::KeptQuotation>(found));
    EXPECT_EQ(std::get<book::KeptQuotation>(found).field(u"total"), u"199"_qs);
    EXPECT_TRUE(std::get<book::KeptQuotation>(found).lines.join(u'\n').contains(u"199"));
}

TEST_F(BookWindowTest, KeepingWithoutASheetNeedsAFinishedQuotation) {
    enterInitialBoard();
    // Ctrl+Shift+K before any computation is refused with exactly one message and nothing is kept;
    // after computing, the same keys keep the quotation without a sheet and without a message.
    QTest::keyClick(dialog.get(), Qt::Key_K, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(messages, QStringList{u"请先[计算报价]，再存入报价记录"_qs});
    click(ctl::Compute);
    messages.clear();
    QTest::keyClick(dialog.get(), Qt::Key_K, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_TRUE(messages.isEmpty());
    const QString number = shownNumber();
    ASSERT_FALSE(number.isEmpty()) << listEntries().join(u'|').toStdString();
    const auto book = openBook();
    const auto found = book->Find(number);
    ASSERT_TRUE(std::holds_alternative<book::KeptQuotation>(found));
    // Kept from the menu, the quotation has no sheet bytes.
    EXPECT_TRUE(std::get<book::KeptQuotation>(found).sheet.isEmpty());
}

// Three quotations are kept, and the book window lists them newest first as drafts. It narrows
// them as text is typed, loads the one found into the main window on Enter and compares its new
// price with the kept one. It then marks a row with a status that the filter finds.
TEST_F(BookWindowTest, TheBookWindowFindsAsOneTypesOpensWithEnterAndShowsTheNewPrice) {
    // Three quotations of two customers' boards.
    for (const auto& [name, quantity] : {std::pair{u"alpha.zip"_qs, u"10"_qs},
                                         {u"beta.zip"_qs, u"20"_qs},
                                         {u"alpha-v2.zip"_qs, u"30"_qs}}) {
        // Each pass starts from the initial board, so only the file name and the quantity differ
        // between the three.
        enterInitialBoard();
        type(ctl::FileName, name);
        type(ctl::Quantity, quantity);
        click(ctl::Compute);
        QTest::keyClick(dialog.get(), Qt::Key_K, Qt::ControlModifier | Qt::ShiftModifier);
        // Each keep must have shown a number before the next pass overwrites the form.
        ASSERT_FALSE(shownNumber().isEmpty());
    }
    QDialog* window = openBookWindow();
    ASSERT_TRUE(window);
    auto* table = child<QTableWidget>(window, u"bookTable");
    // Column 4 is the file name; the rows come in the reverse of the keeping order.
    EXPECT_EQ(column(table, 4), (QStringList{u"alpha-v2.zip"_qs, u"beta.zip"_qs, u"alpha.zip"_qs}));
    // Column 10 is the status, and a newly kept quotation is a draft.
    EXPECT_EQ(column(table, 10), (QStringList(3, u"草稿"_qs)));

    auto* search = child<QLineEdit>(window, u"bookSearch");
    search->setFocus();
    QTest::keyClicks(search, u"beta"_qs);
    (void)QTest::qWaitFor([&] { return table->rowCount() == 1; });
    // Filtering may lag behind the keystrokes, so the row count is waited for first and then
    // asserted, which reports the count actually seen.
    ASSERT_EQ(table->rowCount(), 1);
    EXPECT_EQ(table->item(0, 4)->text(), u"beta.zip"_qs);

    // Enter opens the first found into the main window; computing it shows the new price
    // beside the kept one.
    type(ctl::Quantity, u"999"_qs);
    // Return in the search field opens the first row found, and the main window's fields take its
    // kept values.
    QTest::keyClick(search, Qt::Key_Return);
    // The 999 typed just before is replaced by the kept 20, so the fields come from the book and
    // not from what was on screen.
    EXPECT_EQ(edit(ctl::Quantity)->text(), u"20"_qs);
    EXPECT_EQ(edit(ctl::FileName)->text(), u"beta.zip"_qs);
    click(ctl::Compute);
    auto* message = child<QLabel>(window, u"bookMessage");
    // Computing an opened quotation writes a comparison with today's price list to the book
    // window's message label. The list has not changed, so the message ends by saying there is no
    // change.
    EXPECT_TRUE(message->text().contains(u"按今天的价目表"))
        << message->text().toStdString() << messages.join(u"|").toStdString();
    EXPECT_TRUE(message->text().endsWith(u"没有变化")) << message->text().toStdString();

    // Marked from the window, kept in the book.
    search->clear();
    (void)QTest::qWaitFor([&] { return table->rowCount() == 3; });
    // With the search cleared, all three rows are back.
    ASSERT_EQ(table->rowCount(), 3);
    table->setFocus();
    // In newest-first order row 1 is beta.zip, the only row the status filter shows later.
    table->selectRow(1);
    auto* mark = child<QPushButton>(window, u"markQuotation");
    QAction* won = nullptr;
    for (QAction* action : mark->menu()->actions()) {
        if (action->text() == u"已成交") {
            won = action;
        }
    }
    ASSERT_NE(won, nullptr);
    QStringList asked;
    // The window is taken to be a BookWindow. The confirmer replaces the yes/no question, records
    // each question and answers yes.
    static_cast<BookWindow*>(window)->setConfirmer([&](const QString& question) {
        asked << question;
        return true;
    });
    // Triggering the action asks once and marks the selected revision; the question names it with
    // its -r1 suffix.
    won->trigger();
    ASSERT_EQ(asked.size(), 1);
    EXPECT_TRUE(asked[0].contains(u"-r1 标记为 已成交")) << asked[0].toStdString();
    // The table reloads with the new status in the same row.
    EXPECT_EQ(table->item(1, 10)->text(), u"已成交"_qs);
    auto* status = child<QComboBox>(window, u"bookStatusFilter");
    // The status filter then keeps only the rows with that status.
    status->setCurrentIndex(status->findText(u"已成交"_qs));
    EXPECT_EQ(column(table, 4), QStringList{u"beta.zip"_qs});
    window->close();
}

TEST_F(BookWindowTest, ASheetIsReprintedToTheByteFromTheBookWindow) {
    enterInitialBoard();
    click(ctl::Compute);
    // The first sheet goes to first.TXT, and that kept name is what the reprint suggests.
    savePath = folder.filePath(u"first.TXT"_qs);
    click(ctl::Generate);
    ASSERT_FALSE(shownNumber().isEmpty());
    QDialog* window = openBookWindow();
    ASSERT_TRUE(window);
    const QString again = folder.filePath(u"again.TXT"_qs);
    // The window lives in the module; only its inline members are called.
    static_cast<BookWindow*>(window)->setSheetChooser(
        [&](const QString& suggested) -> std::optional<QString> {
            // The chooser is offered the kept sheet name without a folder and answers with a new
            // path.
            EXPECT_EQ(suggested, u"first.TXT"_qs);
            return again;
        });
    // The reprint writes the kept bytes to the chosen path; if the file is not there, the window's
    // message is printed with the failed open below.
    QTest::mouseClick(child<QPushButton>(window, u"reprintSheet"), Qt::LeftButton);
    QFile first(savePath), second(again);
    ASSERT_TRUE(first.open(QIODevice::ReadOnly));
    ASSERT_TRUE(second.open(QIODevice::ReadOnly))
        << child<QLabel>(window, u"bookMessage")->text().toStdString();
    // The reprinted file must equal the first one byte for byte.
    EXPECT_EQ(second.readAll(), first.readAll());
}

}  // namespace

namespace {

// A kept draft is revised from the book window, the revision is kept as -r2, and revision 1 is
// then marked through several statuses. Each action works on the selected row, and the selection
// survives the reloads the marks cause.
TEST_F(BookWindowTest, EveryActionTakesTheRevisionSelectedAndTheSelectionStaysAfterAReload) {
    // keepBoard returns the line shown; a kept quotation starts with the kept text, and a refusal
    // would start otherwise.
    const QString first = keepBoard(u"a.zip"_qs, u"双面"_qs, u"100"_qs, u"80"_qs, u"10"_qs);
    ASSERT_TRUE(first.startsWith(u"已存入报价记录：")) << first.toStdString();
    const QString number = shownNumber();
    QDialog* window = openBookWindow();
    ASSERT_TRUE(window);
    auto* book = static_cast<BookWindow*>(window);
    QStringList asked;
    // Every question is recorded and answered yes until the confirmer is replaced near the end.
    book->setConfirmer([&](const QString& question) {
        asked << question;
        return true;
    });
    auto* table = child<QTableWidget>(window, u"bookTable");
    // The filters are heard by their labels, their values apart.
    for (const auto& [name, label] :
         {std::pair{u"bookStatusFilter", u"状态"}, std::pair{u"bookPeriod", u"日期"}}) {
        // Each filter box's accessible name must be its label alone, without its current value.
        QAccessibleInterface* heard =
            QAccessible::queryAccessibleInterface(child<QComboBox>(window, name));
        ASSERT_NE(heard, nullptr);
        EXPECT_EQ(heard->text(QAccessible::Name), QString::fromUtf16(label));
    }
    // Revision 1 of the first number is the only row so far.
    ASSERT_TRUE(selectQuotation(table, number, 1));

    // 修订: the main window says what the next save becomes, and the next save is it.
    QTest::mouseClick(child<QPushButton>(window, u"reviseQuotation"), Qt::LeftButton);
    // The main window comes to the front, where the revised prices are seen.
    ASSERT_TRUE(QTest::qWaitFor([&] { return bool(dialog->isActiveWindow()); }));
    // The pending revision is announced at the end of the caption after a spaced dash, and at the
    // head of the newest list entry.
    const QString pending = Concat(u"修订 ", number, u"：下次保存为 -r2");
    EXPECT_TRUE(dialog->windowTitle().endsWith(Concat(u"  —  ", pending)))
        << dialog->windowTitle().toStdString();
    EXPECT_TRUE(list()->item(1)->text().startsWith(pending))
        << list()->item(1)->text().toStdString();
    // A changed quantity, recomputed and kept, becomes revision 2 of the same number.
    type(ctl::Quantity, u"20"_qs);
    click(ctl::Compute);
    QTest::keyClick(dialog.get(), Qt::Key_K, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(shownNumber(), number + u"-r2"_qs)
        << listEntries().join(u'|').toStdString() << messages.join(u'|').toStdString();
    // Once used, the pending revision is gone from the caption.
    EXPECT_EQ(dialog->windowTitle(), kDialogCaption.toString());
    // Only once: the next save, even of the same board, takes a new number.
    QTest::keyClick(dialog.get(), Qt::Key_K, Qt::ControlModifier | Qt::ShiftModifier);
    // The pending revision applies to one save only: keeping again gives a new number with no
    // revision suffix.
    const QString next = shownNumber();
    EXPECT_FALSE(next.startsWith(number)) << next.toStdString();
    EXPECT_FALSE(next.contains(u"-r")) << next.toStdString();

    // Revision 1 marked: revision 1 changes, revision 2 does not; asked first, by its number.
    (void)QTest::qWaitFor([&] { return table->rowCount() == 3; });
    // Revision 1, revision 2 and the new number make three rows.
    ASSERT_EQ(table->rowCount(), 3);
    ASSERT_TRUE(selectQuotation(table, number, 1));
    markAction(window, u"已成交"_qs)->trigger();
    ASSERT_EQ(asked.size(), 1);
    // The confirmation text names the exact revision and the status.
    EXPECT_EQ(asked[0], Concat(u"把 ", number, u"-r1 标记为 已成交？"));
    // This second handle, opened after the first mark, sees that mark and also the later marks
    // made through the window.
    auto kept = openBook();
    ASSERT_TRUE(kept);
    EXPECT_EQ(statusOf(*kept, number + u"-r1"_qs), u"已成交"_qs);
    EXPECT_EQ(statusOf(*kept, number + u"-r2"_qs), u"草稿"_qs);
    // After the reload the same row is selected: the next mark goes to it.
    const int row = table->currentRow();
    ASSERT_GE(row, 0);
    EXPECT_EQ(table->item(row, 0)->text(), number);
    EXPECT_EQ(table->item(row, 1)->text(), u"1"_qs);
    markAction(window, u"已发送"_qs)->trigger();
    EXPECT_EQ(statusOf(*kept, number + u"-r1"_qs), u"已发送"_qs);
    EXPECT_EQ(statusOf(*kept, number + u"-r2"_qs), u"草稿"_qs);
    // Neither revision 2 nor the next number has changed.
    EXPECT_EQ(statusOf(*kept, next), u"草稿"_qs);

    // Answered no: nothing changes.
    book->setConfirmer([](const QString&) { return false; });
    // Answered no, the mark is not written, and revision 1 keeps its previous status.
    markAction(window, u"已成交"_qs)->trigger();
    EXPECT_EQ(statusOf(*kept, number + u"-r1"_qs), u"已发送"_qs);

    window->close();
}

// A revision waiting for its save ends when it is cancelled with Ctrl+Shift+R or when the main
// window closes; the next save then takes a new number.
TEST_F(BookWindowTest, AWaitingRevisionEndsWhenCancelledOrWhenTheMainWindowCloses) {
    keepBoard(u"a.zip"_qs, u"双面"_qs, u"100"_qs, u"80"_qs, u"10"_qs);
    const QString number = shownNumber();
    QDialog* window = openBookWindow();
    ASSERT_TRUE(window);
    auto* table = child<QTableWidget>(window, u"bookTable");
    // Selects revision 1, presses 修订, waits for the main window to come forward and checks that
    // the caption announces -r2; this runs once for each ending.
    const auto revise = [&] {
        ASSERT_TRUE(selectQuotation(table, number, 1));
        QTest::mouseClick(child<QPushButton>(window, u"reviseQuotation"), Qt::LeftButton);
        ASSERT_TRUE(QTest::qWaitFor([&] { return bool(dialog->isActiveWindow()); }));
        ASSERT_TRUE(dialog->windowTitle().contains(u"下次保存为 -r2"))
            << dialog->windowTitle().toStdString();
    };
    revise();
    // Cancelled from the main window's menu, and said so in the list, where the waiting line
    // was.
    const QString pending = Concat(u"修订 ", number, u"：下次保存为 -r2");
    ASSERT_TRUE(list()->item(1)->text().startsWith(pending))
        << list()->item(1)->text().toStdString();
    // The cancel line takes the place of the waiting line, so the count must not grow.
    const int lines = list()->count();
    // Ctrl+Shift+R cancels the pending revision from the main window's menu.
    QTest::keyClick(dialog.get(), Qt::Key_R, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(dialog->windowTitle(), kDialogCaption.toString());
    EXPECT_EQ(list()->item(1)->text(), Concat(u"已取消修订 ", number));
    // Screen readers get the same text through the accessible text role.
    EXPECT_EQ(list()->item(1)->data(Qt::AccessibleTextRole).toString(),
              Concat(u"已取消修订 ", number));
    EXPECT_EQ(list()->count(), lines);
    // No entry anywhere still announces the pending revision.
    for (int row = 0; row < list()->count(); ++row) {
        EXPECT_FALSE(list()->item(row)->text().startsWith(pending)) << row;
    }
    // Pressed again with nothing waiting: nothing more is said.
    QTest::keyClick(dialog.get(), Qt::Key_R, Qt::ControlModifier | Qt::ShiftModifier);
    // With nothing waiting, the keys add no entry.
    EXPECT_EQ(list()->count(), lines);
    click(ctl::Compute);
    QTest::keyClick(dialog.get(), Qt::Key_K, Qt::ControlModifier | Qt::ShiftModifier);
    // After the cancel, the save takes a fresh number.
    EXPECT_FALSE(shownNumber().startsWith(number)) << shownNumber().toStdString();

    // Closing the main window ends it too: the next window's save takes a new number.
    revise();
    // The book window is closed first, then the main window is rejected, which ends it.
    window->close();
    dialog->reject();
    // A new main window replaces the fixture's. Its message presenter is set so that what it says
    // goes into messages, which keepBoard prints on failure.
    dialog = std::make_unique<CVarnockDlg>();
    dialog->setMessagePresenter(
        [this](QMessageBox::Icon, const QString& text) { messages << text; });
    dialog->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog.get()));
    // The new window's caption carries no pending revision.
    EXPECT_EQ(dialog->windowTitle(), kDialogCaption.toString());
    keepBoard(u"b.zip"_qs, u"双面"_qs, u"50"_qs, u"50"_qs, u"10"_qs);
    // Its first save takes a new number, not a revision of the old one.
    EXPECT_FALSE(shownNumber().startsWith(number)) << shownNumber().toStdString();
    EXPECT_FALSE(shownNumber().isEmpty()) << listEntries().join(u'|').toStdString();
}

// A 后续订购 counts as a repeat only of a won quotation of the same board. A board with the same file
// name but other layers and size is kept as a plain quotation, and the message names the won
// quotation and how it differs.
TEST_F(BookWindowTest, ARepeatOrderRepeatsOnlyTheSameBoard) {
    // A won four-layer 100 × 80 board under the default file name.
    ASSERT_TRUE(keepBoard(u"PCB"_qs, u"4 层"_qs, u"100"_qs, u"80"_qs, u"10"_qs)
                    .startsWith(u"已存入报价记录："));
    const QString won = shownNumber();
    {
        // The mark is written through a handle of its own, which closes at the end of the block
        // before the main window saves again.
        auto book = openBook();
        ASSERT_TRUE(book);
        // Mark returns the updated quotation when it succeeds.
        ASSERT_TRUE(std::holds_alternative<book::KeptQuotation>(book->Mark(won, u"已成交"_qs)));
    }
    // A two-layer 50 × 50 board of the same name is no repeat of it: 价格明细 says so, and it
    // is kept as a plain quotation, nothing recorded as a repeat.
    const QString plain =
        keepBoard(u"PCB"_qs, u"双面"_qs, u"50"_qs, u"50"_qs, u"30"_qs, u"后续订购"_qs);
    // A 后续订购 that matches nothing is still kept.
    EXPECT_TRUE(plain.startsWith(u"已存入报价记录："_qs)) << plain.toStdString();
    EXPECT_TRUE(
        plain.contains(u"（后续订购：报价记录中没有与此板相同的已成交报价（文件名“PCB”）"
                       u"；同名而板不同："_qs))
        << plain.toStdString();
    // Each won quotation of the same name that differs is named with the differing field, its
    // value there and this board's value.
    EXPECT_TRUE(plain.contains(Concat(won, u"：板层 4 层，此板 双面"))) << plain.toStdString();
    EXPECT_TRUE(plain.endsWith(u"；存为普通报价，没有记为后续订购）"_qs)) << plain.toStdString();
    // The repeat wording is absent, so nothing was recorded as a repeat.
    EXPECT_FALSE(plain.contains(u"后续订购自"_qs)) << plain.toStdString();
    const QString plainNumber = shownNumber();
    ASSERT_FALSE(plainNumber.isEmpty());
    // Ctrl+Shift+E opens the explanation window, whose repeatOrder label gives the same finding.
    QTest::keyClick(dialog.get(), Qt::Key_E, Qt::ControlModifier | Qt::ShiftModifier);
    auto* explanation = dialog->findChild<QDialog*>(u"explanationWindow"_qs);
    ASSERT_NE(explanation, nullptr);
    auto* repeat = child<QLabel>(explanation, u"repeatOrder");
    EXPECT_TRUE(
        repeat->text().startsWith(u"后续订购：报价记录中没有与此板相同的已成交报价（文件名“PCB”）"))
        << repeat->text().toStdString();
    explanation->close();
    {
        auto book = openBook();
        book::ListQuery all;
        const auto rows = book->List(all);
        ASSERT_TRUE(std::holds_alternative<std::vector<book::KeptQuotation>>(rows));
        // An empty ListQuery lists every kept quotation: the won one and the plain one.
        EXPECT_EQ(std::get<std::vector<book::KeptQuotation>>(rows).size(), 2u);
        const auto kept = book->Find(plainNumber);
        ASSERT_TRUE(std::holds_alternative<book::KeptQuotation>(kept));
        // A plain quotation has an empty repeatOf.
        EXPECT_EQ(std::get<book::KeptQuotation>(kept).repeatOf, QString());
        EXPECT_EQ(std::get<book::KeptQuotation>(kept).field(u"orderType"), u"后续订购"_qs);
    }
    // The same board, another quantity: a repeat of the won quotation.
    const QString repeated =
        keepBoard(u"PCB"_qs, u"4 层"_qs, u"100.0"_qs, u"80"_qs, u"500"_qs, u"后续订购"_qs);
    // A length of 100.0 matches the won 100 and a different quantity does not count, so the board
    // is taken as a repeat of the won number.
    EXPECT_TRUE(repeated.contains(Concat(u"（后续订购自 ", won, u"）"))) << repeated.toStdString();
}

// The matcher itself: which won quotations a board repeats, newest first.
book::KeptQuotation Won(const QString& number, int revision, const QString& savedAt,
                        QList<std::pair<QString, QString>> changed) {
    // A won quotation of the board every case starts from: seven fields, plus the given number,
    // revision and saving time.
    book::KeptQuotation kept;
    kept.number = number;
    kept.revision = revision;
    kept.savedAt = savedAt;
    kept.fields = {{u"fileName"_qs, u"PCB"_qs},   {u"layers"_qs, u"4 层"_qs},
                   {u"length"_qs, u"100"_qs},     {u"width"_qs, u"80"_qs},
                   {u"quantity"_qs, u"10"_qs},    {u"orderType"_qs, u"样板"_qs},
                   {u"finish"_qs, u"有铅喷锡"_qs}};
    // Each pair replaces the text of the field with that key; a key that is not among the seven
    // changes nothing.
    for (const auto& [key, text] : changed) {
        for (auto& field : kept.fields) {
            if (field.first == key) {
                field.second = text;
            }
        }
    }
    return kept;
}

// For each case the matcher returns three things: the number repeated, the other won quotations of
// the same board, and one line for each won quotation of the same file name whose board differs.
TEST(RepeatOrderMatch, TheNewestWonQuotationOfTheSameBoardIsTakenAndTheOthersNamed) {
    // The board asked about has length 100.0 and a quantity and order type unlike any won one; the
    // matches below show those two fields are not compared and the length is compared as a value.
    const QList<std::pair<QString, QString>> board{
        {u"fileName"_qs, u"PCB"_qs},   {u"layers"_qs, u"4 层"_qs},
        {u"length"_qs, u"100.0"_qs},   {u"width"_qs, u"80"_qs},
        {u"quantity"_qs, u"500"_qs},   {u"orderType"_qs, u"后续订购"_qs},
        {u"finish"_qs, u"有铅喷锡"_qs}};
    // Two saving times, early before late, in the form the book keeps them.
    const QString early = u"2026-01-05T08:00:00.000Z"_qs, late = u"2026-03-01T08:00:00.000Z"_qs;
    struct Case {
        const char* name;
        std::vector<book::KeptQuotation> won;
        QString number;
        QStringList others;
        QStringList differing;
    };
    // In otherFileName a name that differs only in case counts as another board and is not named
    // at all. In newestOfThreeOneDiffering the newest by saving time is taken, not the first
    // given: 000003 is latest but differs in length, so 000002, saved in between, is taken and
    // 000001 goes into others.
    const Case cases[] = {
        {"none", {}, {}, {}, {}},
        {"sameBoardOtherQuantity",
         {Won(u"Q2026-000001"_qs, 1, early, {})},
         u"Q2026-000001"_qs,
         {},
         {}},
        {"otherLayers",
         {Won(u"Q2026-000001"_qs, 1, early, {{u"layers"_qs, u"双面"_qs}})},
         {},
         {},
         {u"Q2026-000001：板层 双面，此板 4 层"_qs}},
        {"otherSize",
         {Won(u"Q2026-000001"_qs, 1, early, {{u"width"_qs, u"50"_qs}})},
         {},
         {},
         {u"Q2026-000001：板面宽/mm 50，此板 80"_qs}},
        {"otherFinish",
         {Won(u"Q2026-000001"_qs, 1, early, {{u"finish"_qs, u"镀金"_qs}})},
         {},
         {},
         {u"Q2026-000001：抗氧化 镀金，此板 有铅喷锡"_qs}},
        {"otherFileName",
         {Won(u"Q2026-000001"_qs, 1, early, {{u"fileName"_qs, u"pcb"_qs}})},
         {},
         {},
         {}},
        // The bare number is the newest revision's: a first one beside it is named exactly.
        {"newestOfTwoRevisions",
         {Won(u"Q2026-000001"_qs, 1, early, {}), Won(u"Q2026-000001"_qs, 2, late, {})},
         u"Q2026-000001-r2"_qs,
         {u"Q2026-000001-r1"_qs},
         {}},
        {"newestOfThreeOneDiffering",
         {Won(u"Q2026-000003"_qs, 1, late, {{u"length"_qs, u"120"_qs}}),
          Won(u"Q2026-000001"_qs, 1, early, {}),
          Won(u"Q2026-000002"_qs, 1, u"2026-02-01T08:00:00.000Z"_qs, {})},
         u"Q2026-000002"_qs,
         {u"Q2026-000001"_qs},
         {u"Q2026-000003：板面长/mm 120，此板 100.0"_qs}},
    };
    // Each case carries its name, so a failure says which case it was.
    for (const Case& c : cases) {
        const book::RepeatMatch match = book::MatchRepeat(board, c.won);
        EXPECT_EQ(match.number, c.number) << c.name;
        EXPECT_EQ(match.others, c.others) << c.name;
        EXPECT_EQ(match.differing, c.differing) << c.name;
    }
}

// A won first revision whose number has a later revision (not won) is named with its revision,
// as the book names it; one alone keeps its bare number.
TEST(RepeatOrderMatch, AWonFirstRevisionOfARevisedNumberIsNamedExactly) {
    const QList<std::pair<QString, QString>> board{
        {u"fileName"_qs, u"PCB"_qs},   {u"layers"_qs, u"4 层"_qs},
        {u"length"_qs, u"100"_qs},     {u"width"_qs, u"80"_qs},
        {u"quantity"_qs, u"500"_qs},   {u"orderType"_qs, u"后续订购"_qs},
        {u"finish"_qs, u"有铅喷锡"_qs}};
    const QString early = u"2026-01-05T08:00:00.000Z"_qs, late = u"2026-03-01T08:00:00.000Z"_qs;
    // Two matching won quotations, 000001 early and 000002 late, and 000003, also late, with other
    // layers.
    const std::vector<book::KeptQuotation> won{
        Won(u"Q2026-000001"_qs, 1, early, {}), Won(u"Q2026-000002"_qs, 1, late, {}),
        Won(u"Q2026-000003"_qs, 1, late, {{u"layers"_qs, u"双面"_qs}})};
    struct Case {
        const char* name;
        QSet<QString> revised;
        QString number;
        QStringList others, differing;
    };
    // The revised set holds numbers that have a later, unwon revision. A won first revision of
    // such a number is named with -r1 everywhere it appears: as the number taken, among the others
    // and in the differing lines. Numbers outside the set keep the bare form.
    const Case cases[] = {
        {"none revised",
         {},
         u"Q2026-000002"_qs,
         {u"Q2026-000001"_qs},
         {u"Q2026-000003：板层 双面，此板 4 层"_qs}},
        {"the newest revised",
         {u"Q2026-000002"_qs},
         u"Q2026-000002-r1"_qs,
         {u"Q2026-000001"_qs},
         {u"Q2026-000003：板层 双面，此板 4 层"_qs}},
        {"all revised",
         {u"Q2026-000001"_qs, u"Q2026-000002"_qs, u"Q2026-000003"_qs},
         u"Q2026-000002-r1"_qs,
         {u"Q2026-000001-r1"_qs},
         {u"Q2026-000003-r1：板层 双面，此板 4 层"_qs}},
    };
    for (const Case& c : cases) {
        const book::RepeatMatch match = book::MatchRepeat(board, won, c.revised);
        EXPECT_EQ(match.number, c.number) << c.name;
        EXPECT_EQ(match.others, c.others) << c.name;
        EXPECT_EQ(match.differing, c.differing) << c.name;
    }
}

TEST_F(BookWindowTest, ACustomerSetInItsWindowIsInTheCaptionTheBookAndTheBookWindow) {
    // Pressed in a box, as a clerk types: the box does not take it for deleting its line.
    QComboBox* material = choice(ctl::Material);
    material->setFocus();
    QTest::keyClick(material, Qt::Key_U, Qt::ControlModifier);
    EXPECT_EQ(material->currentText(), u"FR-4"_qs);
    // The customer window is a child of the main window, found by its object name.
    auto* customers = dialog->findChild<QDialog*>(u"customerWindow"_qs);
    ASSERT_NE(customers, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(customers));
    // Every field is named by its label.
    const std::pair<const char16_t*, const char16_t*> fields[] = {
        {u"customerCompany", u"客户"}, {u"customerContact", u"联系人"}, {u"customerPhone", u"电话"},
        {u"customerAddress", u"地址"}, {u"customerTaxId", u"税号"},     {u"customerNote", u"备注"}};
    // Each field's accessible name is its label text alone.
    for (const auto& [name, label] : fields) {
        auto* field = child<QLineEdit>(customers, name);
        ASSERT_NE(field, nullptr);
        EXPECT_EQ(field->accessibleName(), QString::fromUtf16(label));
    }
    typeInto(child<QLineEdit>(customers, u"customerCompany"), u"华南电子"_qs);
    typeInto(child<QLineEdit>(customers, u"customerPhone"), u"020-1234567"_qs);
    typeInto(child<QLineEdit>(customers, u"customerTaxId"), u"91440101MA59XXXX1A"_qs);
    // useCustomer makes this the current customer, and the caption shows it after a spaced dash.
    QTest::mouseClick(child<QPushButton>(customers, u"useCustomer"), Qt::LeftButton);
    EXPECT_EQ(dialog->windowTitle(), Concat(kDialogCaption, u"  —  客户：华南电子"));

    keepBoard(u"a.zip"_qs, u"双面"_qs, u"100"_qs, u"80"_qs, u"10"_qs);
    const QString number = shownNumber();
    ASSERT_FALSE(number.isEmpty()) << listEntries().join(u'|').toStdString();
    auto book = openBook();
    const auto found = book->Find(number);
    ASSERT_TRUE(std::holds_alternative<book::KeptQuotation>(found));
    // The customer in force at the save is kept with the quotation, field by field.
    EXPECT_EQ(std::get<book::KeptQuotation>(found).customer.company, u"华南电子"_qs);
    EXPECT_EQ(std::get<book::KeptQuotation>(found).customer.phone, u"020-1234567"_qs);
    EXPECT_EQ(std::get<book::KeptQuotation>(found).customer.taxId, u"91440101MA59XXXX1A"_qs);

    // Without a customer again, a second quotation; the book window shows and searches both.
    pressInMain(Qt::Key_U, Qt::ControlModifier);
    // clearCustomer ends the current customer, and the caption goes back to the plain one.
    QTest::mouseClick(child<QPushButton>(customers, u"clearCustomer"), Qt::LeftButton);
    EXPECT_EQ(dialog->windowTitle(), kDialogCaption.toString());
    customers->close();
    keepBoard(u"b.zip"_qs, u"双面"_qs, u"50"_qs, u"50"_qs, u"10"_qs);
    QDialog* window = openBookWindow();
    ASSERT_TRUE(window);
    auto* table = child<QTableWidget>(window, u"bookTable");
    // Column 3 is the customer: empty for the newest row, b.zip, and the name for a.zip.
    EXPECT_EQ(column(table, 3), (QStringList{QString(), u"华南电子"_qs}));
    auto* search = child<QLineEdit>(window, u"bookSearch");
    search->setFocus();
    // Part of the name is enough to find the quotation by its customer.
    typeInto(search, u"华南"_qs);
    (void)QTest::qWaitFor([&] { return table->rowCount() == 1; });
    ASSERT_EQ(table->rowCount(), 1);
    EXPECT_EQ(table->item(0, 0)->text(), number);

    // The 客户 window completes from the book's customers and fills in the rest.
    pressInMain(Qt::Key_U, Qt::ControlModifier);
    auto* company = child<QLineEdit>(customers, u"customerCompany");
    // The completer is queried directly with a prefix, without its popup; its names come from the
    // book's customers.
    company->completer()->setCompletionPrefix(u"华"_qs);
    EXPECT_EQ(company->completer()->currentCompletion(), u"华南电子"_qs);
    typeInto(company, u"华南电子"_qs);
    // Return on a known name fills the other fields from the book and makes that customer current
    // again.
    QTest::keyClick(company, Qt::Key_Return);
    EXPECT_EQ(child<QLineEdit>(customers, u"customerPhone")->text(), u"020-1234567"_qs);
    EXPECT_EQ(dialog->windowTitle(), Concat(kDialogCaption, u"  —  客户：华南电子"));
    customers->close();
    window->close();
}

// 修订 and 复制为新报价 take the kept quotation's customer along, whatever customer was current.
TEST_F(BookWindowTest, ARevisionAndACopyKeepTheQuotationsCustomer) {
    // A customer is set and a quotation kept for it; the customer is then cleared before the
    // revision.
    pressInMain(Qt::Key_U, Qt::ControlModifier);
    auto* customers = dialog->findChild<QDialog*>(u"customerWindow"_qs);
    ASSERT_NE(customers, nullptr);
    typeInto(child<QLineEdit>(customers, u"customerCompany"), u"深圳甲电子"_qs);
    typeInto(child<QLineEdit>(customers, u"customerPhone"), u"0755-1234567"_qs);
    QTest::mouseClick(child<QPushButton>(customers, u"useCustomer"), Qt::LeftButton);
    keepBoard(u"a.zip"_qs, u"双面"_qs, u"100"_qs, u"80"_qs, u"10"_qs);
    const QString number = shownNumber();
    ASSERT_FALSE(number.isEmpty()) << listEntries().join(u'|').toStdString();
    // No customer now: what was current is not what the revision is for.
    pressInMain(Qt::Key_U, Qt::ControlModifier);
    QTest::mouseClick(child<QPushButton>(customers, u"clearCustomer"), Qt::LeftButton);
    customers->close();
    EXPECT_EQ(dialog->windowTitle(), kDialogCaption.toString());

    QDialog* window = openBookWindow();
    ASSERT_TRUE(window);
    auto* table = child<QTableWidget>(window, u"bookTable");
    ASSERT_TRUE(selectQuotation(table, number, 1));
    QTest::mouseClick(child<QPushButton>(window, u"reviseQuotation"), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return bool(dialog->isActiveWindow()); }));
    // 修订 brings the kept quotation's customer back into the caption, though no customer was
    // current.
    EXPECT_TRUE(dialog->windowTitle().contains(u"  —  客户：深圳甲电子"))
        << dialog->windowTitle().toStdString();
    type(ctl::Quantity, u"20"_qs);
    click(ctl::Compute);
    QTest::keyClick(dialog.get(), Qt::Key_K, Qt::ControlModifier | Qt::ShiftModifier);
    // Revision 2 is kept with the customer of revision 1.
    ASSERT_EQ(shownNumber(), number + u"-r2"_qs) << listEntries().join(u'|').toStdString();
    auto book = openBook();
    ASSERT_TRUE(book);
    const auto revised = book->Find(number + u"-r2"_qs);
    ASSERT_TRUE(std::holds_alternative<book::KeptQuotation>(revised));
    EXPECT_EQ(std::get<book::KeptQuotation>(revised).customer.company, u"深圳甲电子"_qs);
    EXPECT_EQ(std::get<book::KeptQuotation>(revised).customer.phone, u"0755-1234567"_qs);

    // Another customer chosen by the clerk after 复制为新报价 is the one the copy is kept for.
    pressInMain(Qt::Key_U, Qt::ControlModifier);
    QTest::mouseClick(child<QPushButton>(customers, u"clearCustomer"), Qt::LeftButton);
    customers->close();
    (void)QTest::qWaitFor([&] { return table->rowCount() == 2; });
    // Revision 1 is selected again; the table now holds revision 2 as well.
    ASSERT_TRUE(selectQuotation(table, number, 1));
    // 复制为新报价 also restores the kept customer, and the caption shows it at once.
    QTest::mouseClick(child<QPushButton>(window, u"copyQuotation"), Qt::LeftButton);
    EXPECT_EQ(dialog->windowTitle(), Concat(kDialogCaption, u"  —  客户：深圳甲电子"));
    click(ctl::Compute);
    pressInMain(Qt::Key_K, Qt::ControlModifier | Qt::ShiftModifier);
    const QString copy = shownNumber();
    // A copy takes a new number, not a revision of the original.
    ASSERT_FALSE(copy.startsWith(number)) << copy.toStdString();
    const auto copied = book->Find(copy);
    ASSERT_TRUE(std::holds_alternative<book::KeptQuotation>(copied));
    EXPECT_EQ(std::get<book::KeptQuotation>(copied).customer.company, u"深圳甲电子"_qs);

    ASSERT_TRUE(selectQuotation(table, number, 1));
    QTest::mouseClick(child<QPushButton>(window, u"copyQuotation"), Qt::LeftButton);
    // After the second copy, a customer chosen before keeping replaces the one brought along.
    pressInMain(Qt::Key_U, Qt::ControlModifier);
    typeInto(child<QLineEdit>(customers, u"customerCompany"), u"广州乙科技"_qs);
    QTest::mouseClick(child<QPushButton>(customers, u"useCustomer"), Qt::LeftButton);
    click(ctl::Compute);
    pressInMain(Qt::Key_K, Qt::ControlModifier | Qt::ShiftModifier);
    // This handle was opened before these saves and still finds them.
    const auto chosen = book->Find(shownNumber());
    ASSERT_TRUE(std::holds_alternative<book::KeptQuotation>(chosen));
    EXPECT_EQ(std::get<book::KeptQuotation>(chosen).customer.company, u"广州乙科技"_qs);
    window->close();
}

// A customer's name with control characters, as the command line may keep it, is shown with them
// as \xNN in 报价记录, the caption and the 客户 window; typed or pasted there, they are refused.
TEST_F(BookWindowTest, ControlCharactersOfACustomersNameAreShownAsCodesAndNotTaken) {
    // A quotation kept through the window first, so the table will hold two rows.
    keepBoard(u"a.zip"_qs, u"双面"_qs, u"100"_qs, u"80"_qs, u"10"_qs);
    ASSERT_FALSE(shownNumber().isEmpty()) << listEntries().join(u'|').toStdString();
    // The name mixes U+0001, U+001B, a newline and U+007F with printable text.
    const QString raw = u"Ctl\u0001\u001B[31mRED\nLine2\u007F"_qs;
    // Each control character is shown as \x and two capital hexadecimal digits, so the newline
    // reads \x0A; the printable characters stay as they are.
    const QString shown = u"Ctl\\x01\\x1B[31mRED\\x0ALine2\\x7F"_qs;
    QString number;
    {
        auto book = openBook();
        ASSERT_TRUE(book);
        // The second quotation is priced with the built-in price list and saved straight through
        // the book API, because the window refuses such a name.
        const PriceList list = BuiltInPriceList();
        const quoting::Quotation board = quoting::QuoteBoard({{ctl::BoardLength, u"60"_qs},
                                                              {ctl::BoardWidth, u"50"_qs},
                                                              {ctl::Quantity, u"10"_qs},
                                                              {ctl::FileName, u"b.zip"_qs}},
                                                             list);
        // The request points at board and list, which live in this block until Save has returned.
        book::SaveRequest request;
        request.quotation = &board;
        request.list = &list;
        request.customer.company = raw;
        auto saved = book->Save(request);
        ASSERT_TRUE(std::holds_alternative<book::KeptQuotation>(saved));
        number = std::get<book::KeptQuotation>(saved).number;
    }
    QDialog* window = openBookWindow();
    ASSERT_TRUE(window);
    auto* table = child<QTableWidget>(window, u"bookTable");
    (void)QTest::qWaitFor([&] { return table->rowCount() == 2; });
    // Column 3 shows the coded form of the name.
    EXPECT_TRUE(column(table, 3).contains(shown)) << column(table, 3).join(u'|').toStdString();
    ASSERT_TRUE(selectQuotation(table, number, 1));
    // Revising carries the customer to the caption, coded the same way.
    QTest::mouseClick(child<QPushButton>(window, u"reviseQuotation"), Qt::LeftButton);
    EXPECT_TRUE(dialog->windowTitle().contains(Concat(u"  —  客户：", shown)))
        << dialog->windowTitle().toStdString();

    pressInMain(Qt::Key_U, Qt::ControlModifier);
    auto* customers = dialog->findChild<QDialog*>(u"customerWindow"_qs);
    ASSERT_NE(customers, nullptr);
    auto* message = child<QLabel>(customers, u"customerMessage");
    // The customer window's message names the current customer in coded form.
    EXPECT_EQ(message->text(), Concat(u"现在的客户：", shown));
    // The completion list shows the book's name by its codes, and takes the name as kept.
    auto* company = child<QLineEdit>(customers, u"customerCompany");
    company->completer()->setCompletionPrefix(u"Ctl"_qs);
    // The completion itself is the raw name as kept, so choosing it restores the exact text.
    EXPECT_EQ(company->completer()->currentCompletion(), raw);
    // Only the popup's delegate turns the name into codes for display.
    auto* shownBy =
        qobject_cast<QStyledItemDelegate*>(company->completer()->popup()->itemDelegate());
    ASSERT_NE(shownBy, nullptr);
    EXPECT_EQ(shownBy->displayText(company->completer()->currentIndex().data(), QLocale::c()),
              shown);

    // Pasted by the clerk: the control characters are not taken, and that is said.
    company->setFocus();
    company->selectAll();
    // insert works as a paste does and replaces the selection: each control character is dropped,
    // and the printable ones stay in order.
    company->insert(u"甲\n乙\t丙\u001B"_qs);
    EXPECT_EQ(company->text(), u"甲乙丙"_qs);
    // The window's message says that the characters were dropped.
    EXPECT_EQ(message->text(), u"客户名称里不能有控制字符（换行、制表符等），已去掉"_qs);
    customers->close();
    window->close();
}

// Fields are heard by their names alone: neither a label's letter and colon nor a word twice.
TEST_F(BookWindowTest, TheSearchAndTheBooksSettingsAreHeardByCleanNames) {
    // The search field's accessible description lists what it searches.
    QDialog* window = openBookWindow();
    ASSERT_TRUE(window);
    EXPECT_EQ(child<QLineEdit>(window, u"bookSearch")->accessibleDescription(),
              u"编号、客户、文件名或备注"_qs);
    QStringList heard;
    // The settings dialog is answered from a timer, not by the fixture's watchdog.
    realBoxExpected = true;
    // Every 10 ms while the settings dialog's own loop runs inside the click below.
    QTimer poll;
    poll.setInterval(10);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        auto* settings = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        // Acts only on the dialog named bookSettingsDialog, and only once: after the names are
        // recorded, heard is no longer empty.
        if (!settings || settings->objectName() != u"bookSettingsDialog" || !heard.isEmpty()) {
            return;
        }
        // The accessible names of the two settings fields, or empty text where no interface
        // exists.
        for (const char16_t* name : {u"bookLocationSetting", u"bookValidDays"}) {
            QAccessibleInterface* field =
                QAccessible::queryAccessibleInterface(child<QWidget>(settings, name));
            heard << (field ? field->text(QAccessible::Name) : QString());
        }
        // Rejected through the queue, so the dialog closes after this timer slot has returned.
        QMetaObject::invokeMethod(settings, &QDialog::reject, Qt::QueuedConnection);
    });
    poll.start();
    // The click comes back once the dialog is closed, and only then is the timer stopped.
    QTest::mouseClick(child<QPushButton>(window, u"bookSettings"), Qt::LeftButton);
    poll.stop();
    // Each name is the label text alone.
    EXPECT_EQ(heard, (QStringList{u"位置"_qs, u"报价有效"_qs}));
    window->close();
}

// The book file is deleted or replaced after the main window first opened it. From then on each
// save is refused with the reason, no new book is started, and nothing is said to be kept.
TEST_F(BookWindowTest, ABookGoneOrReplacedSinceItWasOpenedIsRefusedNeverSaidKept) {
    struct Case {
        const char* name;
        bool replace;
        const char16_t* reason;
    };
    for (const Case& c : {Case{"deleted", false, u"已不在（被删除或移走）"},
                          Case{"replaced", true, u"已被另一个文件替换"}}) {
        // Each case has a folder of its own, and the book is pointed there through VARNOCK_BOOK
        // before the first save.
        QTemporaryDir own;
        const QString path = own.filePath(u"book.sqlite"_qs);
        qputenv("VARNOCK_BOOK", path.toUtf8());
        const QString first = keepBoard(u"a.zip"_qs, u"双面"_qs, u"100"_qs, u"80"_qs, u"10"_qs);
        ASSERT_TRUE(first.startsWith(u"已存入报价记录：")) << c.name << first.toStdString();
        // The first save here creates the book and says so.
        EXPECT_TRUE(first.contains(u"新建了报价簿")) << c.name << first.toStdString();
        // The book is removed together with its write-ahead log, shared-memory and
        // rollback-journal files.
        for (const QString& suffix : {u""_qs, u"-wal"_qs, u"-shm"_qs, u"-journal"_qs}) {
            QFile::remove(path + suffix);
        }
        // In the replaced case, a file holding other bytes takes the book's path.
        if (c.replace) {
            QFile other(path);
            ASSERT_TRUE(other.open(QIODevice::WriteOnly));
            other.write("another file");
        }
        const QString second = keepBoard(u"b.zip"_qs, u"双面"_qs, u"50"_qs, u"50"_qs, u"10"_qs);
        // The second save is refused with the reason for that case.
        EXPECT_TRUE(second.startsWith(u"报价没有存入报价记录："))
            << c.name << " " << second.toStdString();
        EXPECT_TRUE(second.contains(QString::fromUtf16(c.reason)))
            << c.name << " " << second.toStdString();
        // No new book was started in its place.
        EXPECT_EQ(QFile::exists(path), c.replace) << c.name;
        // Still refused at the next save.
        const QString third = keepBoard(u"c.zip"_qs, u"双面"_qs, u"60"_qs, u"50"_qs, u"10"_qs);
        // The third save is refused the same way.
        EXPECT_TRUE(third.startsWith(u"报价没有存入报价记录：")) << c.name << third.toStdString();
    }
}

// At twice the scale on a 1280 × 800 screen, 报价记录 fits: its title bar and every button on
// the screen. Run in a child process of this program, started at that scale.
TEST_F(BookWindowTest, TheBookWindowsButtonsAreOnScreenAtTwiceTheScale) {
    // In the child process the test checks the window; in the parent it starts that child.
    if (qEnvironmentVariable("VARNOCK_SCALED_CHILD") == u"1") {
        // The child's screen must report a device pixel ratio of 2, taken from QT_SCALE_FACTOR.
        ASSERT_EQ(dialog->screen()->devicePixelRatio(), 2.0);
        QDialog* window = openBookWindow();
        ASSERT_TRUE(window);
        QTest::qWait(400);  // placed after the frame is known
        const QRect screen = window->screen()->availableGeometry();
        // 1280 × 800 at twice the scale leaves 640 × 400 logical pixels.
        EXPECT_EQ(screen.size(), QSize(640, 400));
        // The whole frame, title bar included, must lie on the screen.
        EXPECT_TRUE(screen.contains(window->frameGeometry())) << window->frameGeometry().width();
        const auto buttons = window->findChildren<QPushButton*>();
        // At least eight buttons are checked.
        EXPECT_GE(buttons.size(), 8);
        for (QPushButton* button : buttons) {
            // The button's rectangle in global coordinates.
            const QRect at(button->mapToGlobal(QPoint(0, 0)), button->size());
            EXPECT_TRUE(button->isVisible() && screen.contains(at))
                << button->objectName().toStdString() << " at " << at.x() << "," << at.y();
            // A non-empty visible region means the button's parents do not clip it away entirely.
            EXPECT_FALSE(button->visibleRegion().isEmpty()) << button->objectName().toStdString();
        }
        return;
    }
    // The offscreen platform reads its screens from this file: one screen of 1280 × 800 at 96 dpi
    // and ratio 1, which the scale factor then doubles.
    const QString config = folder.filePath(u"screen.json"_qs);
    QFile file(config);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(R"({"screens": [{"name": "wide", "x": 0, "y": 0, "width": 1280, "height": 800,
                   "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1}]})");
    file.close();
    // The child runs this same test program with only this test selected.
    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(u"VARNOCK_SCALED_CHILD"_qs, u"1"_qs);
    environment.insert(u"QT_SCALE_FACTOR"_qs, u"2"_qs);
    environment.insert(u"QT_QPA_PLATFORM"_qs, u"offscreen:configfile="_qs + config);
    child.setProcessEnvironment(environment);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(
        QCoreApplication::applicationFilePath(),
        {u"--gtest_filter=BookWindowTest.TheBookWindowsButtonsAreOnScreenAtTwiceTheScale"_qs});
    // The child gets up to a minute, and its merged output is printed on failure.
    ASSERT_TRUE(child.waitForFinished(60000));
    const QString output = QString::fromUtf8(child.readAll());
    EXPECT_EQ(child.exitCode(), 0) << output.toStdString();
    // A zero exit code could also come from running no test at all, so the passed line is checked
    // too.
    EXPECT_TRUE(output.contains(u"[  PASSED  ] 1 test")) << output.toStdString();
}

}  // namespace

namespace {

// Validity comes from the book/validDays setting at the time of the save. The quotation kept for 5
// days falls under the 即将过期 filter and the one kept for 30 days does not; sorting by quantity
// compares numbers.
TEST_F(BookWindowTest, QuotationsAboutToExpireAreFoundAndAnyColumnSorts) {
    // Kept valid 5 days (expiring within the week), then 30 days, with quantities 9 and 10.
    QSettings settings(u"varnock"_qs, u"varnock"_qs);
    settings.setValue(u"book/validDays"_qs, 5);
    // Synced so the value is written before the save reads it.
    settings.sync();
    keepBoard(u"soon.zip"_qs, u"双面"_qs, u"100"_qs, u"80"_qs, u"9"_qs);
    const QString soon = shownNumber();
    settings.setValue(u"book/validDays"_qs, 30);
    settings.sync();
    keepBoard(u"later.zip"_qs, u"双面"_qs, u"100"_qs, u"80"_qs, u"10"_qs);
    QDialog* window = openBookWindow();
    ASSERT_TRUE(window);
    auto* table = child<QTableWidget>(window, u"bookTable");
    // Newest first until a column is chosen.
    EXPECT_EQ(column(table, 4), (QStringList{u"later.zip"_qs, u"soon.zip"_qs}));
    // By quantity as numbers (as text "10" would come before "9").
    table->sortByColumn(7, Qt::AscendingOrder);
    // Column 7 is the quantity; ascending puts 9 before 10, compared as numbers.
    EXPECT_EQ(column(table, 7), (QStringList{u"9"_qs, u"10"_qs}));
    table->sortByColumn(7, Qt::DescendingOrder);
    EXPECT_EQ(column(table, 7), (QStringList{u"10"_qs, u"9"_qs}));
    auto* status = child<QComboBox>(window, u"bookStatusFilter");
    // Only the quotation valid for 5 days is about to expire.
    status->setCurrentIndex(status->findText(u"即将过期"_qs));
    EXPECT_EQ(column(table, 0), QStringList{soon});
    window->close();
}

}  // namespace

namespace {

// Sorting without a mouse: the 排序 box (Alt+X) takes any column either way and the book's
// order back; the quotation selected stays selected, and the order is said and shown.
TEST_F(BookWindowTest, TheKeyboardSortsByAnyColumnEitherWayAndTheSelectionStays) {
    // Quantities 10, 9 and 100, kept in that order: the book lists them newest first.
    keepBoard(u"a.zip"_qs, u"双面"_qs, u"100"_qs, u"80"_qs, u"10"_qs);
    keepBoard(u"b.zip"_qs, u"双面"_qs, u"100"_qs, u"80"_qs, u"9"_qs);
    keepBoard(u"c.zip"_qs, u"双面"_qs, u"100"_qs, u"80"_qs, u"100"_qs);
    QDialog* window = openBookWindow();
    ASSERT_TRUE(window);
    auto* table = child<QTableWidget>(window, u"bookTable");
    // The bookSort box offers 最新在前, then an ascending and a descending entry for each column.
    auto* sort = child<QComboBox>(window, u"bookSort");
    auto* message = child<QLabel>(window, u"bookMessage");
    QHeaderView* header = table->horizontalHeader();
    EXPECT_EQ(sort->accessibleName(), u"排序依据"_qs);
    EXPECT_EQ(sort->currentText(), u"最新在前"_qs);
    EXPECT_EQ(column(table, 4), (QStringList{u"c.zip"_qs, u"b.zip"_qs, u"a.zip"_qs}));
    // b.zip selected with the arrow key.
    ASSERT_TRUE(QTest::qWaitFor([&] { return window->isActiveWindow(); }));
    table->setFocus();
    // Row 0 is c.zip, so one Down selects b.zip.
    table->setCurrentCell(0, 0);
    QTest::keyClick(table, Qt::Key_Down);
    ASSERT_EQ(table->item(table->currentRow(), 4)->text(), u"b.zip"_qs);
    // The file name of the first selected item's row, or empty with no selection, so a lost
    // selection shows up as an empty name.
    const auto selectedFile = [&] {
        const QList<QTableWidgetItem*> selected = table->selectedItems();
        return selected.isEmpty() ? QString() : table->item(selected[0]->row(), 4)->text();
    };

    // The label's letter reaches the box; 数量 升序 is the 15th entry after 最新在前 (编号,
    // 修订, 日期, 客户, 文件名, 板层 and 尺寸 take two each).
    QTest::keyClick(window, Qt::Key_X, Qt::AltModifier);
    // Alt+X moves the focus to the sort box through its label, and the focus change is waited for.
    ASSERT_TRUE(QTest::qWaitFor([&] { return QApplication::focusWidget() == sort; }));
    // Fifteen steps down from 最新在前: seven columns with two entries each make fourteen, and the
    // fifteenth is 数量 升序.
    for (int i = 0; i < 15; ++i) {
        QTest::keyClick(sort, Qt::Key_Down);
    }
    EXPECT_EQ(sort->currentText(), u"数量 升序"_qs);
    // As numbers: 9 before 10 before 100.
    EXPECT_EQ(column(table, 7), (QStringList{u"9"_qs, u"10"_qs, u"100"_qs}));
    // Quantities 9, 10 and 100 belong to b, a and c.
    EXPECT_EQ(column(table, 4), (QStringList{u"b.zip"_qs, u"a.zip"_qs, u"c.zip"_qs}));
    EXPECT_EQ(selectedFile(), u"b.zip"_qs);
    EXPECT_EQ(table->item(table->currentRow(), 4)->text(), u"b.zip"_qs);
    // The header's indicator follows the box: column 7, ascending.
    EXPECT_EQ(header->sortIndicatorSection(), 7);
    EXPECT_EQ(header->sortIndicatorOrder(), Qt::AscendingOrder);
    EXPECT_EQ(message->text(), u"按数量升序排列"_qs);
    // The message is also its own accessible name.
    EXPECT_EQ(message->accessibleName(), message->text());

    // One more Down gives the same column descending.
    QTest::keyClick(sort, Qt::Key_Down);
    EXPECT_EQ(sort->currentText(), u"数量 降序"_qs);
    EXPECT_EQ(column(table, 4), (QStringList{u"c.zip"_qs, u"a.zip"_qs, u"b.zip"_qs}));
    EXPECT_EQ(selectedFile(), u"b.zip"_qs);
    EXPECT_EQ(header->sortIndicatorOrder(), Qt::DescendingOrder);
    EXPECT_EQ(message->text(), u"按数量降序排列"_qs);

    // Up twice: 尺寸 降序 — all three are 100 × 80, and the quotation stays selected.
    QTest::keyClick(sort, Qt::Key_Up);
    // Two steps up from 数量 降序 pass 数量 升序 and reach 尺寸/mm 降序; with all sizes equal, b.zip must
    // still be the one selected.
    QTest::keyClick(sort, Qt::Key_Up);
    EXPECT_EQ(sort->currentText(), u"尺寸/mm 降序"_qs);
    EXPECT_EQ(selectedFile(), u"b.zip"_qs);

    // Home: the book's order again, newest first, without a column's indicator.
    QTest::keyClick(sort, Qt::Key_Home);
    // Home goes back to the first entry, which is the book's own order.
    EXPECT_EQ(sort->currentText(), u"最新在前"_qs);
    EXPECT_EQ(column(table, 4), (QStringList{u"c.zip"_qs, u"b.zip"_qs, u"a.zip"_qs}));
    EXPECT_EQ(selectedFile(), u"b.zip"_qs);
    // -1 means no column shows a sort indicator.
    EXPECT_EQ(header->sortIndicatorSection(), -1);
    // In the book's order the message also counts the quotations.
    EXPECT_EQ(message->text(), u"按最新在前排列；共 3 份报价"_qs);

    // A column's title clicked sorts as the box would, and the box follows it.
    QTest::mouseClick(header->viewport(), Qt::LeftButton, {},
                      QPoint(header->sectionViewportPosition(4) + 5, header->height() / 2));
    // A click five pixels into column 4's title sorts by file name, ascending, and moves the box
    // to that entry.
    EXPECT_EQ(column(table, 4), (QStringList{u"a.zip"_qs, u"b.zip"_qs, u"c.zip"_qs}));
    EXPECT_EQ(sort->currentText(), u"文件名 升序"_qs);
    EXPECT_EQ(selectedFile(), u"b.zip"_qs);
    window->close();
}

// The 作废 reason is asked in the window's own font, not Qt's default one.
TEST_F(BookWindowTest, TheVoidReasonIsAskedInTheWindowsFont) {
    keepBoard(u"a.zip"_qs, u"双面"_qs, u"100"_qs, u"80"_qs, u"10"_qs);
    const QString number = shownNumber();
    QDialog* window = openBookWindow();
    ASSERT_TRUE(window);
    auto* table = child<QTableWidget>(window, u"bookTable");
    // Alt+Z reaches the window's buttons only while the window is active.
    ASSERT_TRUE(QTest::qWaitFor([&] { return window->isActiveWindow(); }));
    ASSERT_TRUE(selectQuotation(table, number, 1));
    QFont asked;
    QString askedName;
    // The question runs its own loop: it is looked at, and cancelled, from a timer.
    realBoxExpected = true;
    QTimer poll;
    poll.setInterval(10);
    // Polls for the reason dialog by its object name. Once found, the timer is stopped so the
    // dialog is handled only once, its name and font are recorded and it is rejected.
    QObject::connect(&poll, &QTimer::timeout, [&] {
        auto* ask = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        if (ask && ask->objectName() == u"voidReasonDialog") {
            poll.stop();
            askedName = ask->objectName();
            asked = ask->font();
            // Rejected directly here, so no reason is given.
            ask->reject();
        }
    });
    poll.start();
    // Alt+Z presses the 作废 button through its mnemonic.
    QTest::keyClick(window, Qt::Key_Z, Qt::AltModifier);
    ASSERT_TRUE(QTest::qWaitFor([&] { return askedName == u"voidReasonDialog"_qs; }));
    // The dialog's font must be the book window's, and that font must differ from the
    // application's, or the comparison would show nothing.
    EXPECT_EQ(asked, window->font());
    EXPECT_NE(asked, QApplication::font());
    // Cancelling the reason leaves the quotation unvoided, and the message says so.
    EXPECT_TRUE(QTest::qWaitFor([&] {
        return child<QLabel>(window, u"bookMessage")->text() == Concat(number, u"-r1 没有作废");
    }));
    window->close();
}

// A name of 1,503 characters stops at the length the book keeps, and a long name in 报价记录
// keeps the other columns on the screen (shown whole in its tooltip).
TEST_F(BookWindowTest, ACustomersFieldsStopAtTheLengthTheBookKeeps) {
    pressInMain(Qt::Key_U, Qt::ControlModifier);
    auto* customers = dialog->findChild<QDialog*>(u"customerWindow"_qs);
    ASSERT_NE(customers, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(customers));
    // The most characters each customer field takes: 200 for every field except the note, which
    // takes 2000.
    const std::pair<const char16_t*, int> longest[] = {
        {u"customerCompany", 200}, {u"customerContact", 200}, {u"customerPhone", 200},
        {u"customerAddress", 200}, {u"customerTaxId", 200},   {u"customerNote", 2000}};
    for (const auto& [name, most] : longest) {
        EXPECT_EQ(child<QLineEdit>(customers, name)->maxLength(), most)
            << QString::fromUtf16(name).toStdString();
    }
    auto* company = child<QLineEdit>(customers, u"customerCompany");
    company->setFocus();
    company->selectAll();
    company->insert(QString(1503, u'名'));  // as a paste puts it in
    // Only the first 200 of the 1503 characters stay.
    EXPECT_EQ(company->text(), QString(200, u'名'));
    auto* message = child<QLabel>(customers, u"customerMessage");
    // The message says text was cut and names the field.
    EXPECT_EQ(message->text(), u"客户名称最多 200 个字，多出的已截去"_qs);
    auto* contact = child<QLineEdit>(customers, u"customerContact");
    contact->setFocus();
    // The contact field gives the same message under its own name.
    contact->insert(QString(11776, u'x'));
    EXPECT_EQ(message->text(), u"联系人最多 200 个字，多出的已截去"_qs);
    // Cleared before use, so only the long company name is set.
    contact->clear();
    QTest::mouseClick(child<QPushButton>(customers, u"useCustomer"), Qt::LeftButton);
    // Shown again, the window names a long customer short, no wider than it was.
    const int width = customers->width();
    // Reopened, the window shows the current customer's first 40 characters and an ellipsis, and
    // it grows no wider.
    pressInMain(Qt::Key_U, Qt::ControlModifier);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(customers));
    EXPECT_EQ(message->text(), Concat(u"现在的客户：", QString(40, u'名'), u"…"));
    EXPECT_LE(customers->width(), width);
    customers->close();
    keepBoard(u"a.zip"_qs, u"双面"_qs, u"100"_qs, u"80"_qs, u"10"_qs);
    ASSERT_FALSE(shownNumber().isEmpty()) << listEntries().join(u'|').toStdString();
    QDialog* window = openBookWindow();
    ASSERT_TRUE(window);
    auto* table = child<QTableWidget>(window, u"bookTable");
    // The book holds only this one quotation.
    ASSERT_EQ(table->rowCount(), 1);
    QTableWidgetItem* name = table->item(0, 3);
    // The table holds the whole 200-character name, and its tooltip repeats it.
    EXPECT_EQ(name->text(), QString(200, u'名'));
    EXPECT_EQ(name->toolTip(), name->text());
    // The customer column is at most 40 average characters wide and narrower than the name's text,
    // so the other columns stay in view.
    EXPECT_LE(table->columnWidth(3), table->fontMetrics().averageCharWidth() * 40);
    EXPECT_GT(table->fontMetrics().horizontalAdvance(name->text()), table->columnWidth(3));
    window->close();
}

// 导出 over a file that is there: the question answered (and the main window brought to the
// front meanwhile, as some window managers do), 报价记录 has the keys again, its table focused.
TEST_F(BookWindowTest, AfterTheOverwriteQuestionOfAnExportTheTableHasTheFocus) {
    keepBoard(u"a.zip"_qs, u"双面"_qs, u"100"_qs, u"80"_qs, u"10"_qs);
    const QString path = folder.filePath(u"报价记录-所显示.csv"_qs);
    {
        // A four-byte file already at the export path makes the export ask before overwriting.
        QFile old(path);
        ASSERT_TRUE(old.open(QIODevice::WriteOnly));
        ASSERT_EQ(old.write("old\n"), 4);
    }
    QDialog* window = openBookWindow();
    ASSERT_TRUE(window);
    auto* table = child<QTableWidget>(window, u"bookTable");
    QStringList seen;
    // The file dialog and its question run their own loops: they are answered from a timer.
    realBoxExpected = true;
    QTimer poll;
    poll.setInterval(10);
    // Answers the file dialog first and the overwrite question second; the size of seen makes each
    // step run once and in that order.
    QObject::connect(&poll, &QTimer::timeout, [&] {
        QWidget* modal = QApplication::activeModalWidget();
        if (auto* files = qobject_cast<QFileDialog*>(modal); files && seen.isEmpty()) {
            seen << u"file"_qs;
            // The existing path is chosen and the dialog accepted through the queue, after this
            // slot returns.
            files->selectFile(path);
            QMetaObject::invokeMethod(static_cast<QDialog*>(files), &QDialog::accept,
                                      Qt::QueuedConnection);
        } else if (auto* question = qobject_cast<QMessageBox*>(modal);
                   question && seen.size() == 1) {
            // The question's text must name the file.
            seen << question->text();
            // Raised here, the main window holds the activation when the question closes, and the
            // book window has to take it back.
            dialog->activateWindow();
            QMetaObject::invokeMethod(question->button(QMessageBox::Yes), &QPushButton::click,
                                      Qt::QueuedConnection);
        }
    });
    poll.start();
    QAction* shown = window->findChild<QAction*>(u"exportShown"_qs);
    ASSERT_NE(shown, nullptr);
    // trigger returns after both dialogs' loops have ended.
    shown->trigger();
    poll.stop();
    ASSERT_EQ(seen.size(), 2) << seen.join(u'|').toStdString();
    EXPECT_TRUE(seen[1].contains(QFileInfo(path).fileName())) << seen[1].toStdString();
    // One quotation is shown, so one quotation is exported.
    EXPECT_TRUE(child<QLabel>(window, u"bookMessage")->text().startsWith(u"已导出 1 份报价到"_qs))
        << child<QLabel>(window, u"bookMessage")->text().toStdString();
    // After the question the book window is active again and its table has the focus.
    EXPECT_TRUE(QTest::qWaitFor([&] { return window->isActiveWindow(); }));
    EXPECT_TRUE(QTest::qWaitFor([&] { return QApplication::focusWidget() == table; }))
        << (QApplication::focusWidget() ? QApplication::focusWidget()->objectName().toStdString()
                                        : std::string("none"));
    window->close();
}

// The POSIX locks this process holds on `path` (0 when none, -1 when the file is not there), as
// the system lists them.
static int LocksHeldOn(const QString& path) {
    struct stat file {};
    // The file's inode number is what /proc/locks lists; a file that is not there gives -1.
    if (stat(QFile::encodeName(path).constData(), &file) != 0) {
        return -1;
    }
    // The system lists every lock in /proc/locks; if that file cannot be read, -1 is returned.
    QFile locks(u"/proc/locks"_qs);
    if (!locks.open(QIODevice::ReadOnly)) {
        return -1;
    }
    const QByteArray pid = QByteArray::number(qint64(getpid()));
    int held = 0;
    for (const QByteArray& line : locks.readAll().split('\n')) {
        // simplified collapses runs of spaces, so each word sits at a fixed place: index, lock
        // class, mode, read or write, process id, then device major:minor:inode.
        const QList<QByteArray> words = line.simplified().split(' ');
        // "1: POSIX  ADVISORY  READ 1234 08:01:5678 128 128"
        if (words.size() >= 6 && words[1] == "POSIX" && words[4] == pid &&
            words[5].split(':').value(2).toULongLong() == quint64(file.st_ino)) {
            // Counted when it is a POSIX lock of this process on a file whose inode matches the
            // third part of that last field.
            ++held;
        }
    }
    return held;
}

// A file dialog that lists the book's folder (here 导出's) must not open the book's files: the
// system would drop the book's locks when the dialog closed them, and the next seat to write
// would delete the log the window still reads.
TEST_F(BookWindowTest, AFileDialogOverTheBooksFolderLeavesTheBooksLocksHeld) {
    keepBoard(u"a.zip"_qs, u"双面"_qs, u"100"_qs, u"80"_qs, u"10"_qs);
    QDialog* window = openBookWindow();
    ASSERT_TRUE(window);
    // The open book holds its locks on this shared-memory file beside the book.
    const QString shared = folder.filePath(u"book.sqlite-shm"_qs);
    const int before = LocksHeldOn(shared);
    ASSERT_GT(before, 0) << "the open book holds no lock on " << shared.toStdString();

    realBoxExpected = true;
    int step = 0;
    QElapsedTimer waited;
    QTimer poll;
    poll.setInterval(10);
    // Three steps. On the first tick the dialog switches to the detail view, shows every file and
    // moves to the test folder. Later ticks wait until it lists at least three entries, then every
    // cell is drawn and asked for, and the dialog is rejected.
    QObject::connect(&poll, &QTimer::timeout, [&] {
        auto* files = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        if (!files) {
            return;
        }
        if (step == 0) {
            files->setViewMode(QFileDialog::Detail);
            files->setNameFilter(u"所有文件 (*)"_qs);
            files->setDirectory(folder.path());
            step = 1;
            waited.start();
            return;
        }
        // After twenty seconds without the listing the wait ends; step stays 1, and the assert
        // below fails.
        if (waited.hasExpired(20000)) {
            // Never listed: the test fails below, the dialog does not stay open.
            files->reject();
            return;
        }
        auto* view = files->findChild<QTreeView*>(u"treeView"_qs);
        if (step == 1 && view && view->model()->rowCount(view->rootIndex()) >= 3) {
            // Drawn as the user sees it: every listed file's icon and type asked for.
            view->grab();
            for (int r = 0; r < view->model()->rowCount(view->rootIndex()); ++r) {
                for (int c = 0; c < view->model()->columnCount(view->rootIndex()); ++c) {
                    const QModelIndex cell = view->model()->index(r, c, view->rootIndex());
                    (void)view->model()->data(cell, Qt::DecorationRole);
                    (void)view->model()->data(cell, Qt::DisplayRole);
                }
            }
            // Step 2 records that the listing was reached and read.
            step = 2;
            QMetaObject::invokeMethod(static_cast<QDialog*>(files), &QDialog::reject,
                                      Qt::QueuedConnection);
        }
    });
    poll.start();
    QAction* shown = window->findChild<QAction*>(u"exportShown"_qs);
    ASSERT_NE(shown, nullptr);
    shown->trigger();
    poll.stop();
    ASSERT_EQ(step, 2);
    // Listing and reading the book's files must not have released any lock.
    EXPECT_EQ(LocksHeldOn(shared), before);
    window->close();
}

// A printed PDF carries no quotation number until the quotation is kept. Once kept, it carries the
// number, today's date, a validity date 30 days on and the customer.
TEST_F(BookWindowTest, APrintedQuotationOnceKeptCarriesItsNumberValidityAndCustomer) {
    const QString pdf = folder.filePath(u"报价.pdf"_qs);
    // The PDF goes straight to this path, with no file dialog.
    dialog->setPdfPathChooser([&](const QString&) -> std::optional<QString> { return pdf; });
    // Not kept yet: no number on the page.
    type(ctl::BoardLength, u"100"_qs);
    type(ctl::BoardWidth, u"80"_qs);
    type(ctl::Quantity, u"10"_qs);
    click(ctl::Compute);
    messages.clear();
    // Ctrl+Shift+S prints the computed quotation to the PDF.
    QTest::keyClick(dialog.get(), Qt::Key_S, Qt::ControlModifier | Qt::ShiftModifier);
    ASSERT_TRUE(messages.isEmpty()) << messages.join(u'|').toStdString();
    EXPECT_FALSE(PdfTextLines(pdf).join(u'\n').contains(u"报价编号"));

    pressInMain(Qt::Key_U, Qt::ControlModifier);
    auto* customers = dialog->findChild<QDialog*>(u"customerWindow"_qs);
    ASSERT_NE(customers, nullptr);
    typeInto(child<QLineEdit>(customers, u"customerCompany"), u"华南电子"_qs);
    QTest::mouseClick(child<QPushButton>(customers, u"useCustomer"), Qt::LeftButton);
    // The quotation computed above is kept now, with the customer just set.
    pressInMain(Qt::Key_K, Qt::ControlModifier | Qt::ShiftModifier);
    const QString number = shownNumber();
    ASSERT_FALSE(number.isEmpty()) << listEntries().join(u'|').toStdString();
    const auto book = openBook();
    const auto found = book->Find(number);
    ASSERT_TRUE(std::holds_alternative<book::KeptQuotation>(found));
    const book::KeptQuotation& kept = std::get<book::KeptQuotation>(found);
    // Printed again after keeping, over the same file.
    pressInMain(Qt::Key_S, Qt::ControlModifier | Qt::ShiftModifier);
    const QStringList lines = PdfTextLines(pdf);
    const QString today = QDate::currentDate().toString(Qt::ISODate);
    for (const QString& line :
         {Concat(u"报价编号：", number), Concat(u"报价日期：", today),
          Concat(u"有效至：", QDate::currentDate().addDays(30).toString(Qt::ISODate)),
          u"客户：华南电子"_qs}) {
        EXPECT_TRUE(lines.contains(line)) << line.toStdString() << "\n"
                                          << lines.join(u'\n').toStdString();
    }
    // The kept last valid day is the same 30 days on that the page prints.
    EXPECT_EQ(kept.lastValidDay(), QDate::currentDate().addDays(30));
}

}  // namespace

namespace {

// Days chosen the wrong way round (从 after 到) list and count nothing, and are said to, in
// 报价记录 and in 统计 alike; put right, the quotation is there again.
TEST_F(BookWindowTest, DaysChosenTheWrongWayRoundShowNothingAndAreSaid) {
    keepBoard(u"a.zip"_qs, u"双面"_qs, u"100"_qs, u"80"_qs, u"10"_qs);
    QDialog* window = openBookWindow();
    ASSERT_TRUE(window);
    auto* table = child<QTableWidget>(window, u"bookTable");
    auto* message = child<QLabel>(window, u"bookMessage");
    (void)QTest::qWaitFor([&] { return table->rowCount() == 1; });
    ASSERT_EQ(table->rowCount(), 1);
    auto* period = child<QComboBox>(window, u"bookPeriod");
    // 自定日期 lets the two date fields set the period.
    period->setCurrentIndex(period->findText(u"自定日期"_qs));
    const QDate today = QDate::currentDate();
    auto* from = child<QDateEdit>(window, u"bookFrom");
    auto* to = child<QDateEdit>(window, u"bookTo");
    // The to date is set first, so the days are reversed only once the from date moves past it.
    to->setDate(today.addDays(-1));
    from->setDate(today.addDays(1));
    // The message gives both dates in ISO form and says that nothing is listed.
    const QString inverted = u"起始日期 "_qs + today.addDays(1).toString(Qt::ISODate) +
                             u" 晚于截止日期 "_qs + today.addDays(-1).toString(Qt::ISODate) +
                             u"：什么也没有列出，请改正日期"_qs;
    EXPECT_EQ(table->rowCount(), 0);
    EXPECT_EQ(message->text(), inverted);
    EXPECT_EQ(message->accessibleName(), inverted);
    // Put right by moving the from date back first, then the to date; the row returns and the
    // message changes.
    from->setDate(today.addDays(-1));
    to->setDate(today.addDays(2));
    EXPECT_EQ(table->rowCount(), 1);
    EXPECT_NE(message->text(), inverted);

    // Alt+J opens 统计 as a child of the book window.
    QTest::keyClick(window, Qt::Key_J, Qt::AltModifier);
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return bool(window->findChild<QDialog*>(u"statsWindow"_qs)); }));
    auto* stats = window->findChild<QDialog*>(u"statsWindow"_qs);
    auto* statsTable = child<QTableWidget>(stats, u"statsTable");
    auto* statsFrom = child<QDateEdit>(stats, u"statsFrom");
    auto* statsTo = child<QDateEdit>(stats, u"statsTo");
    // A range around today lists the quotations before the dates are reversed.
    statsFrom->setDate(today.addDays(-1));
    statsTo->setDate(today.addDays(1));
    ASSERT_GT(statsTable->rowCount(), 0);
    statsFrom->setDate(today.addDays(1));
    statsTo->setDate(today.addDays(-1));
    EXPECT_EQ(statsTable->rowCount(), 0);
    // For reversed days 统计 uses the same words as 报价记录.
    EXPECT_EQ(child<QLabel>(stats, u"statsMessage")->text(), inverted);
}

// 统计 from 报价记录, by keyboard: the book's quotations by customer, clerk and layers over the
// days chosen, as a table, a chart and a sentence, each heard by its name.
TEST_F(BookWindowTest, StatsCountTotalAndWinRateByKeyboard) {
    // 100 × 80 mm, two layers, samples: 10 boards cost 200 (the minimum), 20 cost 205.
    keepBoard(u"a.zip"_qs, u"双面"_qs, u"100"_qs, u"80"_qs, u"10"_qs);
    // The first quotation has no customer; the second is kept for the customer set here and is
    // then marked won through the book.
    pressInMain(Qt::Key_U, Qt::ControlModifier);
    auto* customers = dialog->findChild<QDialog*>(u"customerWindow"_qs);
    ASSERT_NE(customers, nullptr);
    typeInto(child<QLineEdit>(customers, u"customerCompany"), u"华南电子"_qs);
    QTest::mouseClick(child<QPushButton>(customers, u"useCustomer"), Qt::LeftButton);
    keepBoard(u"b.zip"_qs, u"双面"_qs, u"100"_qs, u"80"_qs, u"20"_qs);
    const QString won = shownNumber();
    ASSERT_FALSE(won.isEmpty());
    {
        const auto book = openBook();
        // Marked through a handle that closes at the end of the block, before the window opens and
        // reads the book.
        ASSERT_TRUE(std::holds_alternative<book::KeptQuotation>(book->Mark(won, u"已成交"_qs)));
    }
    QDialog* window = openBookWindow();
    ASSERT_TRUE(window);
    ASSERT_TRUE(QTest::qWaitFor([&] { return bool(window->isActiveWindow()); }));
    // The button's mnemonic clicks it as a click is seen: a moment later.
    QTest::keyClick(window, Qt::Key_J, Qt::AltModifier);
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return bool(window->findChild<QDialog*>(u"statsWindow"_qs)); }));
    auto* stats = window->findChild<QDialog*>(u"statsWindow"_qs);
    QVERIFY(QTest::qWaitForWindowExposed(stats));
    ASSERT_TRUE(QTest::qWaitFor([&] { return bool(stats->isActiveWindow()); }));
    auto* table = child<QTableWidget>(stats, u"statsTable");
    // Each row's cells are joined by spaces, so rows compare as whole lines.
    const auto rows = [&] {
        QStringList texts;
        for (int r = 0; r < table->rowCount(); ++r) {
            QStringList cells;
            for (int c = 0; c < table->columnCount(); ++c) {
                cells << table->item(r, c)->text();
            }
            texts << cells.join(u' ');
        }
        return texts;
    };
    const QString login = book::Book::LoginName();
    // By customer: the customer's single quotation of 205.00 is won, giving 100.0%; the one
    // without a customer, 200.00, is not won; the total row adds up to 2 quotations and 405.00,
    // with 1 won for 205.00, which is 50.0%.
    EXPECT_EQ(rows(), (QStringList{u"华南电子 1 205.00 1 205.00 100.0% 0"_qs,
                                   u"（未填） 1 200.00 0 0.00 0.0% 0"_qs,
                                   u"合计 2 405.00 1 205.00 50.0% 0"_qs}));
    auto* message = child<QLabel>(stats, u"statsMessage");
    // The sentence gives the same totals as the table.
    EXPECT_TRUE(
        message->text().contains(u"2 份报价，总额 405.00 元；成交 1 份，205.00 元，成交率 50.0%"))
        << message->text().toStdString();
    // The chart has an accessible name and a description that reads out each group's totals.
    auto* chart = child<QChartView>(stats, u"statsChart");
    QAccessibleInterface* heardChart = QAccessible::queryAccessibleInterface(chart);
    ASSERT_NE(heardChart, nullptr);
    EXPECT_EQ(heardChart->text(QAccessible::Name), u"统计图"_qs);
    EXPECT_TRUE(heardChart->text(QAccessible::Description)
                    .contains(u"华南电子 报价 205.00 元、成交 205.00 元"))
        << heardChart->text(QAccessible::Description).toStdString();
    // The first series has two bar sets: quoted totals per group, 205 and 200, and won totals, 205
    // for the customer.
    auto* series = qobject_cast<QBarSeries*>(chart->chart()->series().value(0));
    ASSERT_NE(series, nullptr);
    ASSERT_EQ(series->barSets().size(), 2);
    EXPECT_EQ(series->barSets()[0]->at(0), 205.0);
    EXPECT_EQ(series->barSets()[0]->at(1), 200.0);
    EXPECT_EQ(series->barSets()[1]->at(0), 205.0);

    // Each choice is heard by its label.
    for (const auto& [name, label] :
         {std::pair{u"statsGrouping", u"分组"}, std::pair{u"statsFrom", u"起始日期"},
          std::pair{u"statsTo", u"截止日期"}, std::pair{u"statsTable", u"统计表"}}) {
        // Each control, found by name, has its label as its accessible name.
        QAccessibleInterface* heard = QAccessible::queryAccessibleInterface(
            stats->findChild<QWidget*>(QString::fromUtf16(name)));
        ASSERT_NE(heard, nullptr) << QString::fromUtf16(name).toStdString();
        EXPECT_EQ(heard->text(QAccessible::Name), QString::fromUtf16(label));
    }

    // By clerk, then by layers, with the keys only.
    QTest::keyClick(stats, Qt::Key_Y, Qt::AltModifier);
    // Alt+Y focuses the grouping box; each Down moves to the next grouping, and the first column's
    // header follows.
    auto* grouping = child<QComboBox>(stats, u"statsGrouping");
    ASSERT_TRUE(QTest::qWaitFor([&] { return bool(grouping->hasFocus()); }));
    QTest::keyClick(grouping, Qt::Key_Down);
    EXPECT_EQ(table->horizontalHeaderItem(0)->text(), u"业务员"_qs);
    // By clerk, both quotations share one row under the login name.
    EXPECT_EQ(rows(), (QStringList{login + u" 2 405.00 1 205.00 50.0% 0"_qs,
                                   u"合计 2 405.00 1 205.00 50.0% 0"_qs}));
    QTest::keyClick(grouping, Qt::Key_Down);
    EXPECT_EQ(table->horizontalHeaderItem(0)->text(), u"板层"_qs);
    EXPECT_EQ(rows(), (QStringList{u"双面 2 405.00 1 205.00 50.0% 0"_qs,
                                   u"合计 2 405.00 1 205.00 50.0% 0"_qs}));

    // From tomorrow on: nothing.
    auto* from = child<QDateEdit>(stats, u"statsFrom");
    auto* to = child<QDateEdit>(stats, u"statsTo");
    // The to date moves first, so the from date never comes after it on the way; the range from
    // tomorrow then holds no quotation.
    to->setDate(QDate::currentDate().addDays(2));
    from->setDate(QDate::currentDate().addDays(1));
    EXPECT_EQ(table->rowCount(), 0);
    EXPECT_TRUE(message->text().contains(u"0 份报价"_qs)) << message->text().toStdString();

    // Tab reaches every control, the chart included.
    QSet<QString> reached;
    grouping->setFocus();
    // Twenty Tab presses starting at the grouping box; the name of each widget that gets the focus
    // is collected.
    for (int i = 0; i < 20; ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        if (QWidget* focus = QApplication::focusWidget()) {
            reached.insert(focus->objectName());
        }
    }
    // Every control, the message label and the chart included, must take the focus at some press.
    for (const char16_t* name : {u"statsGrouping", u"statsFrom", u"statsTo", u"statsMessage",
                                 u"statsTable", u"statsChart", u"close"}) {
        EXPECT_TRUE(reached.contains(QString::fromUtf16(name)))
            << QString::fromUtf16(name).toStdString();
    }
    // Escape closes 统计.
    QTest::keyClick(stats, Qt::Key_Escape);
    EXPECT_FALSE(stats->isVisible());
    window->close();
}

}  // namespace

namespace {

// 作废 by keyboard: a reason is asked for, then a confirmation naming the revision; the reason
// is kept in the history and shown with the row.
TEST_F(BookWindowTest, VoidingAsksForAReasonAndConfirmationAndKeepsTheReason) {
    keepBoard(u"a.zip"_qs, u"双面"_qs, u"100"_qs, u"80"_qs, u"10"_qs);
    const QString number = shownNumber();
    ASSERT_FALSE(number.isEmpty());
    QDialog* window = openBookWindow();
    ASSERT_TRUE(window);
    auto* book = static_cast<BookWindow*>(window);
    QStringList asked, questions;
    // The reason the asker returns and the confirmer's answer are set for each case; nullopt
    // answers as a cancelled question.
    std::optional<QString> reason;
    bool yes = false;
    // The asker is given the exact revision, the number with -r1, and each call is recorded.
    book->setReasonAsker([&](const QString& exact) {
        asked << exact;
        return reason;
    });
    book->setConfirmer([&](const QString& question) {
        questions << question;
        return yes;
    });
    auto* table = child<QTableWidget>(window, u"bookTable");
    auto* message = child<QLabel>(window, u"bookMessage");
    const auto kept = openBook();
    ASSERT_TRUE(kept);
    // Selects revision 1, presses Alt+Z and waits until the reason has been asked once more.
    const auto press = [&] {
        ASSERT_TRUE(QTest::qWaitFor([&] { return bool(window->isActiveWindow()); }));
        ASSERT_TRUE(selectQuotation(table, number, 1));
        const int before = asked.size();
        // The button's mnemonic clicks it as a click is seen: a moment later.
        QTest::keyClick(window, Qt::Key_Z, Qt::AltModifier);
        (void)QTest::qWaitFor([&] { return asked.size() == before + 1; });
        ASSERT_EQ(asked.size(), before + 1);
    };
    struct Case {
        const char* name;
        std::optional<QString> reason;
        bool yes;
        QString said;
    };
    // A cancelled question, a blank reason and an unconfirmed void each leave the draft unvoided;
    // only the blank reason gets a message of its own.
    const Case refused[] = {
        {"cancelled", std::nullopt, true, Concat(number, u"-r1 没有作废")},
        {"without a reason", u"  "_qs, true, Concat(u"作废须说明原因：", number, u"-r1 没有作废")},
        {"not confirmed", u"客户取消订单"_qs, false, Concat(number, u"-r1 没有作废")},
    };
    for (const Case& c : refused) {
        reason = c.reason;
        yes = c.yes;
        press();
        EXPECT_EQ(message->text(), c.said) << c.name;
        EXPECT_EQ(statusOf(*kept, number), u"草稿"_qs) << c.name;
    }
    // The reason was asked in all three cases.
    EXPECT_EQ(asked, QStringList(3, number + u"-r1"_qs));
    // Only the case with a reason reached the confirmation, which quotes the reason.
    EXPECT_EQ(questions, QStringList{Concat(u"作废 ", number,
                                            u"-r1？原因：客户取消订单。作废后它不再改状态。")});

    // A reason with spaces around it is trimmed before it is shown and kept.
    reason = u" 客户取消订单 "_qs;
    yes = true;
    press();
    EXPECT_EQ(message->text(), Concat(number, u"-r1 已作废，原因：客户取消订单"));
    const auto found = kept->Find(number);
    ASSERT_TRUE(std::holds_alternative<book::KeptQuotation>(found));
    // The newest entry of the status history holds the void and its trimmed reason.
    const auto& history = std::get<book::KeptQuotation>(found).statuses;
    ASSERT_FALSE(history.isEmpty());
    EXPECT_EQ(history.back().status, u"已作废"_qs);
    EXPECT_EQ(history.back().reason, u"客户取消订单"_qs);
    // The row shows it, and says why when it is selected.
    ASSERT_TRUE(selectQuotation(table, number, 1));
    // The status cell's tooltip includes the reason, and its accessible description is the same
    // text.
    QTableWidgetItem* status = table->item(table->currentRow(), 10);
    EXPECT_EQ(status->text(), u"已作废"_qs);
    EXPECT_TRUE(status->toolTip().contains(u"原因：客户取消订单"_qs))
        << status->toolTip().toStdString();
    EXPECT_EQ(status->data(Qt::AccessibleDescriptionRole).toString(), status->toolTip());
    // A voided quotation takes no other status.
    markAction(window, u"已发送"_qs)->trigger();
    // A voided quotation refuses another status, and the message says it is voided.
    EXPECT_EQ(statusOf(*kept, number), u"已作废"_qs);
    EXPECT_TRUE(message->text().contains(u"已作废"_qs)) << message->text().toStdString();
    // Found by its status.
    auto* filter = child<QComboBox>(window, u"bookStatusFilter");
    // The 已作废 filter finds the voided quotation.
    filter->setCurrentIndex(filter->findText(u"已作废"_qs));
    EXPECT_EQ(column(table, 0), QStringList{number});
    window->close();
}

}  // namespace
