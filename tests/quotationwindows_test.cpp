// What the other windows show and print belongs to one finished quotation; every control of
// them is reached by the keyboard.

#include <QAccessible>
#include <QChartView>
#include <QStandardPaths>
#include <QWindow>

#include "dialog/savelocation.h"

#include "windowfixture.h"

namespace {

// Adds nothing to WindowTest; it only gives these tests a suite of their own, and the dialog,
// folder, messages and helpers they use come unchanged from that fixture.
class QuotationWindowsTest : public WindowTest {};

// Reads the Description text that Qt's accessibility layer reports for the widget. If Qt gives no
// accessible interface it returns an empty string, so the tests below treat an empty result as
// "nothing is said".
QString Description(QWidget* widget) {
    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(widget);
    return accessible ? accessible->text(QAccessible::Description) : QString();
}

// Judges dimming only from the palette: the Active text colour must equal the Disabled one. A
// widget that stays enabled and focusable but is drawn in its disabled colour therefore counts as
// dimmed.
bool Dimmed(QWidget* widget) {
    return widget->palette().color(QPalette::Active, QPalette::Text) ==
           widget->palette().color(QPalette::Disabled, QPalette::Text);
}

// Walks the focus chain of `window` with Tab from its focused widget and returns the object
// names it met, in order, once round.
QStringList TabStops(QWidget* window) {
    QStringList names;
    QWidget* start = QApplication::focusWidget();
    // The cap of 40 Tabs ends the loop on a chain that never comes back to its start; with more
    // stops than that the list is cut short.
    for (int i = 0; i < 40; ++i) {
        QWidget* now = QApplication::focusWidget();
        // Focus that leaves the window, or no focus at all, ends the walk, so stops in other
        // windows never enter the list.
        if (!now || !window->isAncestorOf(now)) {
            break;
        }
        // On the first pass `now` is `start` itself, so only later passes can close the round, and
        // the start is recorded once.
        if (i > 0 && now == start) {
            break;
        }
        names << now->objectName();
        // The key goes to whichever widget has focus, so that widget's own Tab handling is what
        // gets exercised.
        QTest::keyClick(now, Qt::Key_Tab);
    }
    return names;
}

TEST_F(QuotationWindowsTest, ChangeAfterAWrittenSheetDimsThePricesAndRefusesPrinting) {
    const QString pdf = folder.filePath(u"报价.pdf"_qs);
    // The PDF chooser always answers with this fixed path, so saving a PDF opens no file dialog
    // and the test knows where to look.
    dialog->setPdfPathChooser([&](const QString&) -> std::optional<QString> { return pdf; });
    type(ctl::BoardLength, u"100"_qs);
    type(ctl::BoardWidth, u"100"_qs);
    type(ctl::Quantity, u"50"_qs);
    // Return in the quantity box finishes the quotation that the sheet below is written from.
    QTest::keyClick(edit(ctl::Quantity), Qt::Key_Return);
    ASSERT_EQ(edit(ctl::Total)->text(), u"375"_qs);
    // The sheet goes to this path, and the file is checked to exist straight after Generate.
    savePath = folder.filePath(u"sheet.TXT"_qs);
    click(ctl::Generate);
    ASSERT_TRUE(QFile::exists(savePath));
    // Writing the sheet must raise no message at all; any message is printed if it does.
    ASSERT_TRUE(messages.isEmpty()) << messages.join(u'\n').toStdString();

    edit(ctl::Quantity)->setFocus();  // as a user goes back to the box
    // Typing without Return changes the form but finishes no quotation, so the shown figures are
    // now out of date.
    type(ctl::Quantity, u"1000"_qs);
    // Each of the three result controls must look dimmed and must also carry a spoken description,
    // so the state is not shown by colour alone.
    for (int id : {ctl::Total, ctl::UnitPrice, ctl::NoticeList}) {
        EXPECT_TRUE(Dimmed(control(id))) << id;
        EXPECT_FALSE(Description(control(id)).isEmpty()) << id << " says it is out of date";
    }
    EXPECT_FALSE(dialog->pricesAreCurrent());
    // The PDF and print actions are each refused with the same request to compute first.
    // `messages` is cleared on every pass so that each refusal is checked on its own.
    for (const char16_t* name : {u"保存报价为 PDF…", u"打印报价…"}) {
        messages.clear();
        Action(dialog.get(), name)->trigger();
        EXPECT_EQ(messages, QStringList{u"请先[计算报价]，再打印报价或保存为 PDF"_qs});
    }
    // The refused PDF action must not have written the file.
    EXPECT_FALSE(QFile::exists(pdf));

    messages.clear();
    QTest::keyClick(edit(ctl::Quantity), Qt::Key_Return);
    // The total must have moved off the old 375, which proves that Return recomputed.
    ASSERT_NE(edit(ctl::Total)->text(), u"375"_qs) << messages.join(u'|').toStdString();
    EXPECT_FALSE(Dimmed(control(ctl::Total)));
    Action(dialog.get(), u"保存报价为 PDF…")->trigger();
    const QStringList pdfLines = PdfTextLines(pdf);
    EXPECT_TRUE(pdfLines.contains(u"3，订购数量：1000 pcs"_qs))
        << pdfLines.join(u'\n').toStdString();
    // The line must start with the new total and then a space, so a total like "37" cannot match a
    // line that reads "375".
    const QString totalLine = u"5，费用总额："_qs + edit(ctl::Total)->text();
    EXPECT_TRUE(std::any_of(pdfLines.begin(), pdfLines.end(), [&](const QString& line) {
        return line.startsWith(totalLine + u' ');
    })) << pdfLines.join(u'\n').toStdString();
    // No trace of the old total may remain anywhere in the PDF's text.
    EXPECT_FALSE(pdfLines.join(u'\n').contains(u"375"_qs));
}

// The printed quotation is headed by the shop of the price list that priced it; the sheet is
// the same bytes whatever the list says of the shop.
TEST_F(QuotationWindowsTest, ThePrintedQuotationCarriesTheShopOfItsPriceList) {
    const QString pdf = folder.filePath(u"shop.pdf"_qs);
    dialog->setPdfPathChooser([&](const QString&) -> std::optional<QString> { return pdf; });
    // Installs the list, enters the board, computes, writes a sheet named after the case and
    // returns its contents. Reading it as Latin-1 maps each byte to one character, so equal
    // strings mean equal bytes, and the timestamp is replaced so sheets written at different
    // seconds still compare equal.
    const auto sheetUnder = [&](std::shared_ptr<const PriceList> list, const QString& name) {
        dialog->UsePriceList(std::move(list), name, false);
        enterInitialBoard();
        click(ctl::Compute);
        savePath = folder.filePath(name + u".TXT"_qs);
        click(ctl::Generate);
        QFile sheet(savePath);
        EXPECT_TRUE(sheet.open(QIODevice::ReadOnly)) << messages.join(u'|').toStdString();
        // Its time of writing aside.
        return QString::fromLatin1(sheet.readAll())
            .replace(QRegularExpression(u"\\d{4}-\\d\\d-\\d\\d +\\d\\d:\\d\\d:\\d\\d"_qs),
                     u"TIME"_qs);
    };
    struct Case {
        const char* name;
        ShopDetails shop;
        QStringList expected;  // the page's first lines, as pdftotext reads them
    };
    // Full details put the shop's name on the first line and the address with the telephone on the
    // second. A telephone alone gives one line, and with no details the page starts at the
    // quotation heading.
    const Case cases[] = {
        {"every detail",
         {u"深圳华南电路"_qs, u"深圳市南山区科技路 1 号"_qs, u"0755-12345678"_qs},
         {u"深圳华南电路"_qs, u"地址：深圳市南山区科技路 1 号 电话：0755-12345678"_qs,
          u"PCB 报价"_qs}},
        {"a telephone only",
         {{}, {}, u"0755-12345678"_qs},
         {u"电话：0755-12345678"_qs, u"PCB 报价"_qs}},
        {"none", {}, {u"PCB 报价"_qs}},
    };
    // The sheet written under the built-in list, unchanged, is the reference that every case is
    // compared with.
    const QString plainSheet =
        sheetUnder(std::make_shared<PriceList>(BuiltInPriceList()), u"plain"_qs);
    // If the sheet could not be read, readAll would give an empty string and every case would
    // match it, so an empty reference stops the test.
    ASSERT_FALSE(plainSheet.isEmpty());
    for (const Case& c : cases) {
        auto list = std::make_shared<PriceList>(BuiltInPriceList());
        // Only the shop changes; the prices stay those of the built-in list.
        list->shop = c.shop;
        EXPECT_EQ(sheetUnder(list, QString::fromLatin1(c.name)), plainSheet) << c.name;
        // The old PDF is removed so that the lines read below come from this case's PDF and not
        // from the last one.
        QFile::remove(pdf);
        Action(dialog.get(), u"保存报价为 PDF…")->trigger();
        QStringList lines = PdfTextLines(pdf);
        // Blank lines are dropped, so `expected` lists the page's non-blank lines in order.
        lines.removeAll(QString());
        // Only the first lines are compared, as many as the case expects; the rest of the page is
        // not checked here.
        EXPECT_EQ(lines.mid(0, c.expected.size()), c.expected) << c.name << "\n"
                                                               << lines.join(u'\n').toStdString();
    }
}

TEST_F(QuotationWindowsTest, PdfCarriesATitleAndTheProgramAsCreator) {
    const QString pdf = folder.filePath(u"a.pdf"_qs);
    dialog->setPdfPathChooser([&](const QString&) -> std::optional<QString> { return pdf; });
    enterInitialBoard();
    // The file name typed here must reappear in the PDF's title.
    type(ctl::FileName, u"主板"_qs);
    click(ctl::Compute);
    Action(dialog.get(), u"保存报价为 PDF…")->trigger();
    // pdfinfo runs as a separate process; if it cannot start or does not finish within 30 seconds,
    // the test fails there.
    QProcess info;
    info.start(u"pdfinfo"_qs, {pdf});
    ASSERT_TRUE(info.waitForFinished(30000));
    const QString text = QString::fromUtf8(info.readAllStandardOutput());
    // The trailing newline in the pattern makes the title end right after the board's name.
    EXPECT_TRUE(text.contains(QRegularExpression(u"Title:\\s+PCB 报价：主板\\n"_qs)))
        << text.toStdString();
    // The Creator field must carry the program's name.
    EXPECT_TRUE(text.contains(QRegularExpression(u"Creator:\\s+Varnock\\n"_qs)))
        << text.toStdString();
}

TEST_F(QuotationWindowsTest, QuantitiesAndBreakdownFollowEachQuotationAndDimBetween) {
    enterInitialBoard();
    click(ctl::Compute);
    // Ctrl+Shift+Q and Ctrl+Shift+E open the quantity window and the explanation window, which are
    // then found by object name.
    QTest::keyClick(dialog.get(), Qt::Key_Q, Qt::ControlModifier | Qt::ShiftModifier);
    QTest::keyClick(dialog.get(), Qt::Key_E, Qt::ControlModifier | Qt::ShiftModifier);
    auto* quantities = dialog->findChild<QDialog*>(u"quantityWindow"_qs);
    auto* explanation = dialog->findChild<QDialog*>(u"explanationWindow"_qs);
    ASSERT_TRUE(quantities && explanation) << messages.join(u'\n').toStdString();
    auto* table = quantities->findChild<QTableWidget*>(u"quantityTable"_qs);
    auto* breakdown = explanation->findChild<QTableWidget*>(u"breakdown"_qs);
    auto* quantityNotice = quantities->findChild<QLabel*>(u"outdatedNotice"_qs);
    auto* explanationNotice = explanation->findChild<QLabel*>(u"outdatedNotice"_qs);
    ASSERT_TRUE(table && breakdown && quantityNotice && explanationNotice);
    // The breakdown's last row holds the total in its second column.
    const auto total = [&] { return breakdown->item(breakdown->rowCount() - 1, 1)->text(); };
    // 100 × 80 mm: 80 cm² at 0.05 ￥/cm² is 4 ￥ a board as a direct batch of 100.
    ASSERT_EQ(table->verticalHeaderItem(5)->text(), u"100 pcs"_qs);
    EXPECT_TRUE(table->item(5, 1)->text().endsWith(u"(4 ￥/pcs)"_qs));
    // The breakdown must show the total of the quotation just computed.
    EXPECT_EQ(total(), u"200 ￥"_qs);
    EXPECT_TRUE(quantityNotice->isHidden());
    EXPECT_TRUE(explanationNotice->isHidden());

    // A change: both windows keep the old figures, dimmed, and say why.
    type(ctl::BoardWidth, u"60"_qs);
    EXPECT_FALSE(quantityNotice->isHidden());
    EXPECT_FALSE(explanationNotice->isHidden());
    EXPECT_TRUE(Dimmed(table));
    EXPECT_TRUE(Dimmed(breakdown));
    // The table's spoken description is exactly the notice's text, so a screen reader hears the
    // same reason that is shown.
    EXPECT_EQ(Description(table), quantityNotice->text());
    // The old figure for 100 pcs is still shown; the table is dimmed, not cleared.
    EXPECT_TRUE(table->item(5, 1)->text().endsWith(u"(4 ￥/pcs)"_qs));

    // The next finished quotation: 60 cm² at 0.05 ￥/cm² is 3 ￥ a board.
    QTest::keyClick(edit(ctl::BoardWidth), Qt::Key_Return);
    EXPECT_TRUE(quantityNotice->isHidden());
    EXPECT_TRUE(explanationNotice->isHidden());
    EXPECT_FALSE(Dimmed(table));
    EXPECT_TRUE(table->item(5, 1)->text().endsWith(u"(3 ￥/pcs)"_qs))
        << table->item(5, 1)->text().toStdString();

    // An alternative applied from the breakdown dims it until the next quotation.
    auto* alternatives = explanation->findChild<QListWidget*>(u"alternatives"_qs);
    // MatchStartsWith is used because the list line may carry more text after the finish's name.
    const auto found =
        alternatives->findItems(u"抗氧化：电金手指/有铅喷锡"_qs, Qt::MatchStartsWith);
    // Exactly one line must offer this finish, so the Return below applies a known alternative.
    ASSERT_EQ(found.size(), 1);
    alternatives->setCurrentItem(found[0]);
    alternatives->setFocus();
    // Return on the current line applies that alternative to the form, setting the finish.
    QTest::keyClick(alternatives, Qt::Key_Return);
    EXPECT_EQ(choice(ctl::Finish)->currentText(), u"电金手指/有铅喷锡"_qs);
    // Applying an alternative changes the form, so both windows go out of date until a new
    // quotation is finished.
    EXPECT_FALSE(explanationNotice->isHidden());
    EXPECT_FALSE(quantityNotice->isHidden());
    // A computation that stops keeps them dimmed.
    choice(ctl::OrderType)->setCurrentText(u"直接批量"_qs);
    // This computation does not finish a quotation, so the breakdown stays marked out of date.
    click(ctl::Compute);
    EXPECT_FALSE(explanationNotice->isHidden());
    choice(ctl::OrderType)->setCurrentText(u"样板"_qs);
    // The sample order type lets the computation finish, and the notice hides again.
    click(ctl::Compute);
    EXPECT_TRUE(explanationNotice->isHidden());
    quantities->close();
    explanation->close();
}

TEST_F(QuotationWindowsTest, OpenedBeforeAQuotationTheWindowsSayTheirFiguresAreNotCurrent) {
    enterInitialBoard();
    // The window opens before any Compute, so it has no current figures to show.
    QTest::keyClick(dialog.get(), Qt::Key_Q, Qt::ControlModifier | Qt::ShiftModifier);
    auto* quantities = dialog->findChild<QDialog*>(u"quantityWindow"_qs);
    ASSERT_NE(quantities, nullptr);
    // With no quotation yet, the notice is already shown when the window opens.
    EXPECT_FALSE(quantities->findChild<QLabel*>(u"outdatedNotice"_qs)->isHidden());
    click(ctl::Compute);
    // The first finished quotation hides the notice.
    EXPECT_TRUE(quantities->findChild<QLabel*>(u"outdatedNotice"_qs)->isHidden());
    quantities->close();
}

// Tab moves from control to control in every extra window (the arrow keys move within a
// table), round to where it began, and reaches every button.
TEST_F(QuotationWindowsTest, TabReachesEveryControlOfTheExtraWindows) {
    enterInitialBoard();
    click(ctl::Compute);
    // Each row names the shortcut key, the window's object name and the controls Tab must reach;
    // the first control is where focus starts.
    const struct {
        Qt::Key key;
        const char16_t* window;
        QStringList reached;
    } rows[]{
        {Qt::Key_Q,
         u"quantityWindow",
         {u"findings"_qs, u"quantityTable"_qs, u"quantityChart"_qs, u"saveCsv"_qs, u"close"_qs}},
        {Qt::Key_E, u"explanationWindow", {u"breakdown"_qs, u"alternatives"_qs, u"close"_qs}},
        {Qt::Key_L,
         u"priceListWindow",
         {u"priceListName"_qs, u"layerRates"_qs, u"priceListDifferences"_qs, u"testLength"_qs,
          u"testWidth"_qs, u"testQuantity"_qs, u"testLayers"_qs, u"testOrderType"_qs,
          u"openPriceList"_qs, u"savePriceList"_qs, u"activatePriceList"_qs, u"builtInPriceList"_qs,
          u"close"_qs}},
    };
    for (const auto& row : rows) {
        // Ctrl+Shift with the row's key opens the window as a child of the dialog, where findChild
        // looks for it.
        QTest::keyClick(dialog.get(), row.key, Qt::ControlModifier | Qt::ShiftModifier);
        auto* window = dialog->findChild<QDialog*>(QString::fromUtf16(row.window));
        ASSERT_NE(window, nullptr);
        // It belongs to the quotation window: kept above it and minimised with it.
        ASSERT_NE(window->windowHandle(), nullptr);
        EXPECT_EQ(window->windowHandle()->transientParent(), dialog->windowHandle());
        // The window is made active so that focus and key events go to it and not to the dialog.
        QApplication::setActiveWindow(window);
        // The walk starts at the first expected control, as if Tab had brought focus there.
        window->findChild<QWidget*>(row.reached.front())->setFocus(Qt::TabFocusReason);
        const QStringList stops = TabStops(window);
        // Every expected control must appear among the stops; the walk may also pass through
        // others.
        for (const QString& name : row.reached) {
            EXPECT_TRUE(stops.contains(name))
                << name.toStdString() << " in " << stops.join(u' ').toStdString();
        }
        // Focus back on the first control means the walk ended because the round closed, not
        // because it hit the cap or left the window.
        EXPECT_EQ(QApplication::focusWidget(), window->findChild<QWidget*>(row.reached.front()))
            << "Tab goes round the window";
        window->close();
    }
}

// A screen reader hears why a breakdown cannot be given, not only that there is a reason.
TEST_F(QuotationWindowsTest, TheReasonABreakdownStoppedIsReadAloud) {
    // The explanation window is opened before anything is entered, so the breakdown cannot be
    // given.
    QTest::keyClick(dialog.get(), Qt::Key_E, Qt::ControlModifier | Qt::ShiftModifier);
    auto* window = dialog->findChild<QDialog*>(u"explanationWindow"_qs);
    ASSERT_NE(window, nullptr);
    auto* state = window->findChild<QLabel*>(u"explanationState"_qs);
    ASSERT_NE(state, nullptr);
    EXPECT_FALSE(state->isHidden());
    // The reason is shown with its trailing blanks, exactly as given.
    EXPECT_EQ(state->text(), u"请输入板面长度      "_qs);
    // The description equals the text, so what is read aloud is the reason itself.
    EXPECT_EQ(Description(state), state->text());
    window->close();
}

TEST_F(QuotationWindowsTest, TabReachesTheButtonsOfTheGerberFindings) {
    const QString archive = folder.filePath(u"board.zip"_qs);
    {
        QFile file(archive);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // MakeZip builds the archive in memory; it holds one outline file whose path is closed,
        // and it is written out whole to the folder.
        const std::string zip =
            varnock::testing::MakeZip({{"board-Edge_Cuts.gbr",
                                        "%FSLAX46Y46*%\n%MOMM*%\n%ADD10C,0.2*%\nD10*\nX0Y0D02*\n"
                                        "X100000000D01*\nY80000000D01*\nX0D01*\nY0D01*\nM02*\n"}});
        file.write(zip.data(), qint64(zip.size()));
    }
    realBoxExpected = true;  // the findings window is window-modal
    // The findings window appears only later, so the test polls for it for up to kReadingTime.
    dialog->ReadBoardFiles({archive});
    QDialog* window = nullptr;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return bool((window = dialog->findChild<QDialog*>(u"fabricationWindow"_qs)) != nullptr);
        },
        kReadingTime));
    // The walk waits until the fill button is enabled before it starts.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return bool(window->findChild<QPushButton*>(u"fill"_qs)->isEnabled()); },
        kReadingTime));
    QApplication::setActiveWindow(window);
    // The walk starts at the findings table.
    window->findChild<QWidget*>(u"findings"_qs)->setFocus(Qt::TabFocusReason);
    const QStringList stops = TabStops(window);
    // The findings, the file list and both buttons must each be reached by Tab.
    for (const char16_t* name : {u"findings", u"files", u"fill", u"cancel"}) {
        EXPECT_TRUE(stops.contains(QString::fromUtf16(name)))
            << QString::fromUtf16(name).toStdString() << " in " << stops.join(u' ').toStdString();
    }
    // Cancel closes the window-modal findings window before the test ends.
    window->findChild<QPushButton*>(u"cancel"_qs)->click();
}

TEST_F(QuotationWindowsTest, EnterOnAQuantityCellFillsTheWindowAndDoesNothingElse) {
    enterInitialBoard();
    click(ctl::Compute);
    QTest::keyClick(dialog.get(), Qt::Key_Q, Qt::ControlModifier | Qt::ShiftModifier);
    auto* window = dialog->findChild<QDialog*>(u"quantityWindow"_qs);
    ASSERT_NE(window, nullptr);
    auto* table = window->findChild<QTableWidget*>(u"quantityTable"_qs);
    QApplication::setActiveWindow(window);
    table->setFocus();
    // Row 5 is the 100 pcs row of the quantity table.
    table->setCurrentCell(5, 1);
    // Counts the changes to the quantity box; Enter must apply exactly one.
    int applied = 0;
    QObject::connect(edit(ctl::Quantity), &QLineEdit::textChanged, [&] { ++applied; });
    // A save dialog would be an unexpected modal window: the watchdog fails the test.
    QTest::keyClick(table, Qt::Key_Return);
    // The short wait lets events queued by Enter run, so a late second change or a window opened
    // later would still be seen.
    QTest::qWait(100);
    EXPECT_EQ(edit(ctl::Quantity)->text(), u"100"_qs);
    // Applying the row also sets the order type that the row was priced under, here a direct
    // batch.
    EXPECT_EQ(choice(ctl::OrderType)->currentText(), u"直接批量"_qs);
    EXPECT_EQ(applied, 1);
    // No modal window is open, so Enter opened no save dialog.
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    window->close();
}

// What assistive technology reads: the list's lines, the prices and where they stand, the
// findings and the chart.
TEST_F(QuotationWindowsTest, ResultsAreReachableAndReadable) {
    enterInitialBoard();
    // Return in the quantity box finishes the quotation, which fills the list read below.
    QTest::keyClick(edit(ctl::Quantity), Qt::Key_Return);
    // Ctrl+L goes to the list; Tab from there reaches the total.
    QTest::keyClick(dialog.get(), Qt::Key_L, Qt::ControlModifier);
    EXPECT_EQ(QApplication::focusWidget(), list());
    // At most three Tabs are allowed to get from the list to the total.
    for (int i = 0; i < 3 && QApplication::focusWidget() != edit(ctl::Total); ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    }
    EXPECT_EQ(QApplication::focusWidget(), edit(ctl::Total));

    QAccessibleInterface* listAccessible = QAccessible::queryAccessibleInterface(list());
    ASSERT_NE(listAccessible, nullptr);
    QStringList read;
    for (int i = 0; i < list()->count(); ++i) {
        // Each line is read through its accessible text role, which must be non-empty and hold no
        // carriage return.
        const QString spoken = list()->item(i)->data(Qt::AccessibleTextRole).toString();
        EXPECT_FALSE(spoken.isEmpty()) << i;
        EXPECT_FALSE(spoken.contains(u'\r')) << i;
        read << spoken;
    }
    // The spoken line for the total also carries the film fee part, word for word.
    EXPECT_TRUE(read.contains(u"5，费用总额：200 ￥/RMB  [ 其中菲林费：100 ￥/RMB ]"_qs))
        << read.join(u'\n').toStdString();
    // While the figures are current, the total says nothing extra.
    EXPECT_TRUE(Description(edit(ctl::Total)).isEmpty());
    // A quantity typed without Return puts the total out of date, and it then says so.
    type(ctl::Quantity, u"20"_qs);
    EXPECT_FALSE(Description(edit(ctl::Total)).isEmpty());

    // The context menu is a menu of the window, named, with the PDF's shortcut.
    auto* menu = dialog->findChild<QMenu*>(u"quotationMenu"_qs);
    ASSERT_NE(menu, nullptr);
    EXPECT_FALSE(menu->accessibleName().isEmpty());
    EXPECT_EQ(Action(dialog.get(), u"保存报价为 PDF…")->shortcut(),
              QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_S));

    // Return finishes the quotation for 20 pcs before the quantity window opens.
    QTest::keyClick(edit(ctl::Quantity), Qt::Key_Return);
    QTest::keyClick(dialog.get(), Qt::Key_Q, Qt::ControlModifier | Qt::ShiftModifier);
    auto* window = dialog->findChild<QDialog*>(u"quantityWindow"_qs);
    ASSERT_NE(window, nullptr);
    auto* findings = window->findChild<QLabel*>(u"findings"_qs);
    auto* chart = window->findChild<QChartView*>(u"quantityChart"_qs);
    ASSERT_TRUE(findings && chart);
    // The findings describe the range of quantities that share the same sample total.
    EXPECT_TRUE(Description(findings).startsWith(u"样板：1–18 pcs 总额相同，均为 200 ￥"_qs))
        << Description(findings).toStdString();
    // The chart's description contains the findings' text, so the chart is read with the findings.
    EXPECT_TRUE(Description(chart).contains(findings->text()));
    // The arrow keys read the chart point by point.
    QApplication::setActiveWindow(window);
    chart->setFocus();
    // Home goes to the first point of the chart, and Right moves on by one point; each move
    // changes the description to that point.
    QTest::keyClick(chart, Qt::Key_Home);
    EXPECT_EQ(Description(chart), u"样板：1 pcs，总额 200 ￥"_qs);
    QTest::keyClick(chart, Qt::Key_Right);
    EXPECT_EQ(Description(chart), u"样板：2 pcs，总额 200 ￥"_qs);
    window->close();
}

}  // namespace

namespace {

TEST_F(QuotationWindowsTest, AFileThatCannotBeReadIsSaidOnce) {
    realBoxExpected = true;  // the findings window is window-modal
    // The archive named here does not exist in the folder.
    dialog->ReadBoardFiles({folder.filePath(u"没有这个.zip"_qs)});
    QDialog* window = nullptr;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return bool((window = dialog->findChild<QDialog*>(u"fabricationWindow"_qs)) != nullptr);
        },
        kReadingTime));
    auto* status = window->findChild<QLabel*>(u"fabricationStatus"_qs);
    // Polls until the status reports that the file could not be read.
    ASSERT_TRUE(QTest::qWaitFor([&] { return bool(status->text().startsWith(u"无法读取 "_qs)); },
                                kReadingTime));
    // The refusal is said once, not repeated twice in a row.
    EXPECT_FALSE(status->text().contains(u"无法读取：无法读取"_qs)) << status->text().toStdString();
    // The status names the file that could not be read.
    EXPECT_TRUE(status->text().contains(u"没有这个.zip"_qs));
    window->close();
}

}  // namespace

namespace {

TEST_F(QuotationWindowsTest, FindingsShowWhatTheFilesCannotEstablishAndFillLeavesIt) {
    enterInitialBoard();
    const QString archive = folder.filePath(u"copper-only.zip"_qs);
    {
        QFile file(archive);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // The Gerber header shared by both copper layers.
        const std::string head = "%FSLAX46Y46*%\n%MOMM*%\n%ADD10C,0.2*%\nD10*\n";
        // Two copper layers and no outline: the layers can be told from the files, but not the
        // board's size or shape.
        const std::string zip = varnock::testing::MakeZip(
            {{"board-F_Cu.gbr", head + "X10000000Y10000000D03*\nX0Y0D02*\nX5000000D01*\nM02*\n"},
             {"board-B_Cu.gbr", head + "X20000000Y10000000D03*\nX0Y0D02*\nX5000000D01*\nM02*\n"}});
        file.write(zip.data(), qint64(zip.size()));
    }
    realBoxExpected = true;  // the findings window is window-modal
    dialog->ReadBoardFiles({archive});
    QDialog* window = nullptr;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return bool((window = dialog->findChild<QDialog*>(u"fabricationWindow"_qs)) != nullptr);
        },
        kReadingTime));
    auto* fill = window->findChild<QPushButton*>(u"fill"_qs);
    ASSERT_TRUE(QTest::qWaitFor([&] { return bool(fill->isEnabled()); }, kReadingTime));
    auto* findings = window->findChild<QTableWidget*>(u"findings"_qs);
    QStringList rows;
    for (int row = 0; row < findings->rowCount(); ++row) {
        // Each findings row is joined as "item | value" so that whole rows can be looked up below.
        rows << findings->item(row, 0)->text() + u" | "_qs + findings->item(row, 1)->text();
    }
    // The length, width and outline are reported as not established, while the layers are found as
    // double-sided from the two copper files.
    for (const char16_t* row :
         {u"板面长/mm | 未能确定", u"板面宽/mm | 未能确定", u"板层 | 双面", u"板外形 | 未能确定"}) {
        EXPECT_TRUE(rows.contains(QString::fromUtf16(row))) << rows.join(u'\n').toStdString();
    }
    fill->click();
    // The files could not establish the length, so Fill leaves the typed value in place.
    EXPECT_EQ(edit(ctl::BoardLength)->text(), u"100"_qs) << "what was typed stays";
    EXPECT_EQ(choice(ctl::Layers)->currentText(), u"双面"_qs);
    // The file name is taken from the archive's base name.
    EXPECT_EQ(edit(ctl::FileName)->text(), u"copper-only"_qs);
}

}  // namespace

namespace {

// Save dialogs start where the last file of their kind went, with a name from the board.
TEST(SaveLocation, RemembersEachKindsFolderAndSuggestsANameFromTheBoard) {
    // In test mode QStandardPaths returns locations kept apart from the user's own.
    QStandardPaths::setTestModeEnabled(true);
    QTemporaryDir sheets, pdfs;
    ASSERT_TRUE(sheets.isValid() && pdfs.isValid());
    // Each kind has its own key, so the sheet folder and the PDF folder are remembered separately.
    RememberSaveFolder(kSheetFolderKey, sheets.filePath(u"a.TXT"_qs));
    RememberSaveFolder(kPdfFolderKey, pdfs.filePath(u"b.pdf"_qs));
    EXPECT_EQ(SuggestedSavePath(kSheetFolderKey, u"主板.TXT"_qs), sheets.filePath(u"主板.TXT"_qs));
    EXPECT_EQ(SuggestedSavePath(kPdfFolderKey, u"主板.pdf"_qs), pdfs.filePath(u"主板.pdf"_qs));
    // A folder that is gone is not suggested.
    const QString gone = pdfs.path();
    pdfs.remove();
    // Once the remembered folder has been removed, the suggestion is the bare file name.
    EXPECT_EQ(SuggestedSavePath(kPdfFolderKey, u"x.pdf"_qs), u"x.pdf"_qs) << gone.toStdString();
    const struct {
        const char16_t* board;
        const char16_t* name;
    } names[]{{u"主板", u"主板"}, {u"  ", u"报价"}, {u"a/b:c*", u"a_b_c_"}, {u"..", u"报价"}};
    for (const auto& n : names) {
        EXPECT_EQ(FileNameFromBoard(QString::fromUtf16(n.board), u"报价"),
                  QString::fromUtf16(n.name));
    }
    QStandardPaths::setTestModeEnabled(false);
}

}  // namespace
