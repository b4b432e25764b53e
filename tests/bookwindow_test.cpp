// The quotation book from the window: a written sheet is kept with its bytes and its number
// shown, a quotation is kept without a sheet from the menu, and 报价记录 finds, opens, marks and
// reprints kept quotations, by keyboard.

#include <QSettings>

#include "book/book.h"
#include "extrawindows/bookwindow.h"
#include "windowfixture.h"

namespace {

class BookWindowTest : public WindowTest {
protected:
    void SetUp() override {
        UseOwnSettings();
        WindowTest::SetUp();
    }

    std::unique_ptr<book::Book> openBook() {
        auto opened = book::Book::Open(std::get<book::BookLocation>(
            book::ReadBookLocation(folder.filePath(u"book.sqlite"_qs))));
        if (auto* error = std::get_if<book::BookError>(&opened)) {
            ADD_FAILURE() << error->message.toStdString();
            return nullptr;
        }
        return std::move(std::get<std::unique_ptr<book::Book>>(opened));
    }

    // The number in the list's first entry after the empty one, or nothing.
    QString shownNumber() {
        const QRegularExpression number(u"已存入报价记录：(Q\\d{4}-\\d{6}(?:-r\\d+)?)"_qs);
        const auto match = number.match(list()->count() > 1 ? list()->item(1)->text() : QString());
        return match.hasMatch() ? match.captured(1) : QString();
    }

    QDialog* openBookWindow() {
        QTest::keyClick(dialog.get(), Qt::Key_H, Qt::ControlModifier);
        auto* window = dialog->findChild<QDialog*>(u"bookWindow"_qs);
        EXPECT_NE(window, nullptr);
        if (window) {
            EXPECT_TRUE(QTest::qWaitForWindowExposed(window));
        }
        return window;
    }

    template <class W>
    static W* child(QWidget* window, const char16_t* name) {
        W* widget = window->findChild<W*>(QString::fromUtf16(name));
        EXPECT_NE(widget, nullptr) << QString::fromUtf16(name).toStdString();
        return widget;
    }

    static QStringList column(QTableWidget* table, int c) {
        QStringList texts;
        for (int r = 0; r < table->rowCount(); ++r) {
            texts << table->item(r, c)->text();
        }
        return texts;
    }
};

TEST_F(BookWindowTest, AWrittenSheetIsKeptWithItsBytesAndItsNumberIsShownWithoutABox) {
    enterInitialBoard();
    type(ctl::FileName, u"主板.zip"_qs);
    click(ctl::Compute);
    savePath = folder.filePath(u"sheet.TXT"_qs);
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
    EXPECT_EQ(kept.sheetName, u"sheet.TXT"_qs);
    EXPECT_EQ(kept.field(u"fileName"), u"主板.zip"_qs);
    EXPECT_EQ(kept.field(u"total"), edit(ctl::Total)->text());
    EXPECT_EQ(kept.lines.size(), 9);
}

TEST_F(BookWindowTest, AResultAdjustedByHandIsKeptAsTheSheetShowsItAndSaidSo) {
    enterInitialBoard();
    click(ctl::Compute);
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
    EXPECT_TRUE(std::get<book::KeptQuotation>(found).sheet.isEmpty());
}

TEST_F(BookWindowTest, TheBookWindowFindsAsOneTypesOpensWithEnterAndShowsTheNewPrice) {
    // Three quotations of two customers' boards.
    for (const auto& [name, quantity] : {std::pair{u"alpha.zip"_qs, u"10"_qs},
                                         {u"beta.zip"_qs, u"20"_qs},
                                         {u"alpha-v2.zip"_qs, u"30"_qs}}) {
        enterInitialBoard();
        type(ctl::FileName, name);
        type(ctl::Quantity, quantity);
        click(ctl::Compute);
        QTest::keyClick(dialog.get(), Qt::Key_K, Qt::ControlModifier | Qt::ShiftModifier);
        ASSERT_FALSE(shownNumber().isEmpty());
    }
    QDialog* window = openBookWindow();
    ASSERT_TRUE(window);
    auto* table = child<QTableWidget>(window, u"bookTable");
    EXPECT_EQ(column(table, 4), (QStringList{u"alpha-v2.zip"_qs, u"beta.zip"_qs, u"alpha.zip"_qs}));
    EXPECT_EQ(column(table, 10), (QStringList(3, u"草稿"_qs)));

    auto* search = child<QLineEdit>(window, u"bookSearch");
    search->setFocus();
    QTest::keyClicks(search, u"beta"_qs);
    QTRY_COMPARE(table->rowCount(), 1);
    EXPECT_EQ(table->item(0, 4)->text(), u"beta.zip"_qs);

    // Enter opens the first found into the main window; computing it shows the new price
    // beside the kept one.
    type(ctl::Quantity, u"999"_qs);
    QTest::keyClick(search, Qt::Key_Return);
    EXPECT_EQ(edit(ctl::Quantity)->text(), u"20"_qs);
    EXPECT_EQ(edit(ctl::FileName)->text(), u"beta.zip"_qs);
    click(ctl::Compute);
    auto* message = child<QLabel>(window, u"bookMessage");
    EXPECT_TRUE(message->text().contains(u"按今天的价目表"))
        << message->text().toStdString() << messages.join(u"|").toStdString();
    EXPECT_TRUE(message->text().endsWith(u"没有变化")) << message->text().toStdString();

    // Marked from the window, kept in the book.
    search->clear();
    QTRY_COMPARE(table->rowCount(), 3);
    table->setFocus();
    table->selectRow(1);
    auto* mark = child<QPushButton>(window, u"markQuotation");
    QAction* won = nullptr;
    for (QAction* action : mark->menu()->actions()) {
        if (action->text() == u"已成交") {
            won = action;
        }
    }
    ASSERT_NE(won, nullptr);
    won->trigger();
    EXPECT_EQ(table->item(1, 10)->text(), u"已成交"_qs);
    auto* status = child<QComboBox>(window, u"bookStatusFilter");
    status->setCurrentIndex(status->findText(u"已成交"_qs));
    EXPECT_EQ(column(table, 4), QStringList{u"beta.zip"_qs});
    window->close();
}

TEST_F(BookWindowTest, ASheetIsReprintedToTheByteFromTheBookWindow) {
    enterInitialBoard();
    click(ctl::Compute);
    savePath = folder.filePath(u"first.TXT"_qs);
    click(ctl::Generate);
    ASSERT_FALSE(shownNumber().isEmpty());
    QDialog* window = openBookWindow();
    ASSERT_TRUE(window);
    const QString again = folder.filePath(u"again.TXT"_qs);
    // The window lives in the module; only its inline members are called.
    static_cast<BookWindow*>(window)->setSheetChooser(
        [&](const QString& suggested) -> std::optional<QString> {
            EXPECT_EQ(suggested, u"first.TXT"_qs);
            return again;
        });
    QTest::mouseClick(child<QPushButton>(window, u"reprintSheet"), Qt::LeftButton);
    QFile first(savePath), second(again);
    ASSERT_TRUE(first.open(QIODevice::ReadOnly));
    ASSERT_TRUE(second.open(QIODevice::ReadOnly))
        << child<QLabel>(window, u"bookMessage")->text().toStdString();
    EXPECT_EQ(second.readAll(), first.readAll());
}

}  // namespace
