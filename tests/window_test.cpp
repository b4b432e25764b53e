// The quotation window, driven as a user would: offscreen, with message boxes and the save
// dialog replaced by recorders unless a test asks for the real ones.

#include "dialog/dialogtemplate.h"
#include "dialog/savelocation.h"
#include "pricing/pricelistfile.h"
#include "windowfixture.h"

using namespace varnock;

namespace {

TEST_F(WindowTest, StartsWithDefaultsAndNoticeBoard) {
    // The two leading blanks are part of the title and are compared exactly.
    EXPECT_EQ(dialog->windowTitle(), u"  Varnock Tiravel 2007V1.1"_qs);
    // Every numeric box, inputs and results alike, starts at the text "0".
    for (int id :
         {ctl::BoardLength, ctl::BoardWidth, ctl::CncLength, ctl::SlotLength, ctl::Quantity,
          ctl::FilmFee, ctl::Total, ctl::PricePerCm2, ctl::UnitPrice, ctl::OrderArea}) {
        EXPECT_EQ(edit(id)->text(), u"0"_qs) << id;
    }
    EXPECT_EQ(edit(ctl::FileName)->text(), u"PCB"_qs);
    EXPECT_EQ(edit(ctl::FileFormat)->text(), u"GERBER"_qs);
    EXPECT_EQ(edit(ctl::SheetPath)->text(), u""_qs);
    // The sheet path starts empty and cannot be typed into.
    EXPECT_TRUE(edit(ctl::SheetPath)->isReadOnly());

    // Each of the 12 choice lists is checked for its entry count and its first entry, and every
    // list must be editable.
    const struct {
        int id;
        int count;
        const char16_t* first;
    } lists[]{{ctl::Material, 1, u"FR-4"},    {ctl::Thickness, 4, u"1.6"},
              {ctl::Layers, 3, u"双面"},      {ctl::Finish, 3, u"有铅喷锡"},
              {ctl::Via, 2, u"过孔盖油"},     {ctl::SilkLayers, 2, u"单面字符"},
              {ctl::SilkInk, 6, u"白字"},     {ctl::MaskInk, 6, u"绿油"},
              {ctl::Line, 4, u"0.3/0.3"},     {ctl::Hole, 4, u"0.5/1.0"},
              {ctl::Outline, 2, u"直角直边"}, {ctl::OrderType, 3, u"样板"}};
    for (const auto& l : lists) {
        EXPECT_EQ(choice(l.id)->count(), l.count) << l.id;
        EXPECT_EQ(choice(l.id)->currentText(), QString::fromUtf16(l.first)) << l.id;
        EXPECT_TRUE(choice(l.id)->isEditable());
    }
    EXPECT_EQ(choice(ctl::Layers)->itemText(1), u"4 层"_qs);

    // At start the list shows the notice board, and focus sits on the first choice box.
    EXPECT_EQ(listEntries(), NoticeBoard());
    EXPECT_EQ(QApplication::focusWidget(), choice(ctl::Material));
}

// Writes `list` to `path` and remembers it as the list of the last session.
void WriteAndRemember(const PriceList& list, const QString& path) {
    // ASSERT_ inside a void helper only leaves the helper, so callers wrap it in
    // ASSERT_NO_FATAL_FAILURE to stop their own test as well.
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    const std::string text = PriceListText(list);
    // The whole text must be written; the flush puts it on disk before RememberPriceList runs,
    // since the QFile closes only when the helper returns.
    ASSERT_EQ(file.write(text.data(), qint64(text.size())), qint64(text.size()));
    ASSERT_TRUE(file.flush());
    // A returned value would carry a failure; success is expected to return nothing.
    ASSERT_EQ(RememberPriceList(path), std::nullopt);
}

// At start-up the window paints first; its icon and the price list of the last session (with
// the module that reads it) come once it has painted, and then they are there.
TEST_F(WindowTest, WhatTheFirstPaintDoesWithoutFollowsIt) {
    UseOwnSettings();
    PriceList remembered = BuiltInPriceList();
    remembered.name = u"开业价目表"_qs;
    const QString path = folder.filePath(u"开业.toml"_qs);
    ASSERT_NO_FATAL_FAILURE(WriteAndRemember(remembered, path));

    // A window of the test's own is built, so its start-up is observed from the beginning rather
    // than through the fixture's dialog.
    CVarnockDlg window;
    QStringList said;
    // Messages are collected instead of shown, and they must stay empty.
    window.setMessagePresenter([&](QMessageBox::Icon, const QString& text) { said << text; });
    // What the window holds when it first paints.
    struct AtFirstPaint : QObject {
        bool painted = false, icon = false;
        QString list;
        bool eventFilter(QObject* watched, QEvent* event) override {
            if (event->type() == QEvent::Paint && !painted) {
                auto* shown = static_cast<CVarnockDlg*>(watched);
                painted = true;
                icon = !shown->windowIcon().isNull();
                list = shown->priceListSource();
            }
            // Returning false lets every event, the paint included, reach the window.
            return false;
        }
    } first;
    ShowQuotationWindow(window, {}, std::nullopt);
    // The filter goes on before qWaitFor runs the event loop in which the paint is delivered.
    window.installEventFilter(&first);
    // The source becomes non-empty once the remembered list has been read.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !window.priceListSource().isEmpty(); }));
    EXPECT_TRUE(first.painted);
    // At the first paint there was neither an icon nor a list source: both arrive only after it.
    EXPECT_FALSE(first.icon);
    EXPECT_EQ(first.list, QString());

    EXPECT_EQ(window.priceList(), remembered);
    EXPECT_EQ(window.priceListSource(), path);
    // Once read, the list's name is appended to the caption.
    EXPECT_EQ(window.windowTitle(), Concat(kDialogCaption, u"  —  价目表：开业价目表"));
    EXPECT_FALSE(window.windowIcon().isNull());
    // The icon offers a single size, 128 × 128.
    EXPECT_EQ(window.windowIcon().availableSizes(), QList<QSize>{QSize(128, 128)});
    EXPECT_TRUE(said.isEmpty()) << said.join(u'|').toStdString();
}

// A key pressed before the window has painted (typed ahead while it starts) meets the window
// with its remembered list already read: a quotation is never priced under the built-in list
// because the clerk was quick.
TEST_F(WindowTest, AKeyPressedBeforeTheFirstPaintWaitsForTheRememberedList) {
    UseOwnSettings();
    PriceList remembered = BuiltInPriceList();
    remembered.name = u"开业价目表"_qs;
    const QString path = folder.filePath(u"开业.toml"_qs);
    ASSERT_NO_FATAL_FAILURE(WriteAndRemember(remembered, path));

    CVarnockDlg window;
    QStringList said;
    window.setMessagePresenter([&](QMessageBox::Icon, const QString& text) { said << text; });
    ShowQuotationWindow(window, {}, std::nullopt);
    // Right after showing, nothing has been read yet.
    EXPECT_EQ(window.priceListSource(), QString());
    // The key is delivered synchronously; the remembered list is read while it is handled, so the
    // source is already set when keyClick returns.
    QTest::keyClick(&window, Qt::Key_Tab);
    EXPECT_EQ(window.priceListSource(), path);
    EXPECT_EQ(window.priceList(), remembered);
    // Read once: the first paint that follows does not read it again.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    QTest::qWait(20);
    EXPECT_EQ(window.priceListSource(), path);
    EXPECT_TRUE(said.isEmpty()) << said.join(u'|').toStdString();
}

TEST_F(WindowTest, ControlsHaveNamesLabelsAndTheirVisibility) {
    EXPECT_EQ(edit(ctl::BoardLength)->accessibleName(), u"板面长/mm"_qs);
    EXPECT_EQ(choice(ctl::Hole)->accessibleName(), u"孔径/孔盘/mm"_qs);
    EXPECT_EQ(edit(ctl::OrderArea)->accessibleName(), u"订制面积/m^2"_qs);
    // label37's buddy is the length box, so its mnemonic moves focus there.
    const auto* label = dialog->findChild<QLabel*>(u"label37"_qs);
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->buddy(), edit(ctl::BoardLength));
    // These internal cost boxes exist but are kept hidden.
    for (int id : {ctl::CostPerCm2, ctl::TotalCost, ctl::Balance, ctl::CostPerPcs, ctl::RateSum}) {
        EXPECT_FALSE(edit(id)->isVisible()) << id;
    }
    EXPECT_FALSE(control<QCheckBox>(ctl::CncSlot)->isVisible());
    // As the default button, Compute is what Enter in the dialog triggers.
    EXPECT_TRUE(control<QPushButton>(ctl::Compute)->isDefault());
    // Inputs take their tab stops in template order; after them come the list and the results,
    // so that the keyboard reaches the total.
    QWidget* w = choice(ctl::Material);
    // The walk records 31 tab stops, starting from the material box.
    QStringList order;
    for (int i = 0; i < 31; ++i) {
        order << w->objectName();
        // Widgets that Tab would not land on, hidden ones and unnamed ones are skipped, so every
        // stop is a named control.
        do {
            w = w->nextInFocusChain();
        } while (!(w->focusPolicy() & Qt::TabFocus) || !w->isVisible() ||
                 w->objectName().isEmpty());
    }
    const QString results =
        QStringList{QString::number(ctl::NoticeList), QString::number(ctl::PricePerCm2),
                    QString::number(ctl::UnitPrice),  QString::number(ctl::Total),
                    QString::number(ctl::FilmFee),    QString::number(ctl::OrderArea),
                    QString::number(ctl::SheetPath),  u"1001"_qs}
            .join(u' ');
    // 23 input stops come first, then the 8 result stops. The final 1001 is the first box again,
    // which shows Tab wraps from the results back to the start.
    EXPECT_EQ(order.join(u' '),
              u"1001 1002 1003 1010 1009 1008 1004 1005 1011 1012 1006 1015 1016 1017 1013 1014 "
              u"1018 1025 1026 1028 1032 1027 2 "_qs +
                  results);
    // Equal minimum and maximum sizes make the window fixed in size.
    EXPECT_EQ(dialog->minimumSize(), dialog->maximumSize());
}

TEST_F(WindowTest, ComputeButtonQuotesAndWritesTheSummary) {
    // enterInitialBoard gives 10 boards of 100 × 80 mm, the quotation the summary lines below
    // describe.
    enterInitialBoard();
    click(ctl::Compute);
    // 10 × 4 = 40 ￥ is below the 100 ￥ minimum, so a warning explains the charge.
    EXPECT_EQ(messages, QStringList{u"订制总额小于最低消费，按最低消费计收 200￥      "_qs});
    EXPECT_EQ(icons, QList<QMessageBox::Icon>{QMessageBox::Warning});
    EXPECT_EQ(edit(ctl::PricePerCm2)->text(), u"0.05"_qs);
    EXPECT_EQ(edit(ctl::UnitPrice)->text(), u"4"_qs);
    EXPECT_EQ(edit(ctl::FilmFee)->text(), u"100"_qs);
    EXPECT_EQ(edit(ctl::Total)->text(), u"200"_qs);
    // 10 × 80 cm² = 800 cm², which is 0.08 m².
    EXPECT_EQ(edit(ctl::OrderArea)->text(), u"0.08"_qs);
    EXPECT_EQ(dialog->record().m_quoteState, u"完成计算报价"_qs);

    const QStringList entries = listEntries();
    // The summary fills 27 entries, starting with an empty one; entries 1, 3 and 9 are its first,
    // second and fifth numbered lines.
    ASSERT_EQ(entries.size(), 27);
    EXPECT_EQ(entries[0], u""_qs);
    EXPECT_EQ(entries[1], u"1，文件：PCB   [ 100 mm * 80 mm   GERBER ]\r"_qs);
    EXPECT_EQ(entries[3],
              u"2，板材/工艺：FR-4/1.6 mm /双面/有铅喷锡/绿油/过孔盖油/白字/V-CUT\r"_qs);
    EXPECT_EQ(entries[9], u"5，费用总额：200 ￥/RMB  [ 其中菲林费：100 ￥/RMB ]\r"_qs);
    // The carriage return is kept in the entry but not drawn.
    const QModelIndex index = list()->model()->index(1, 0);
    EXPECT_EQ(static_cast<QStyledItemDelegate*>(list()->itemDelegate())
                  ->displayText(index.data(), QLocale()),
              u"1，文件：PCB   [ 100 mm * 80 mm   GERBER ]"_qs);
}

TEST_F(WindowTest, SummaryFollowsLayersOutlineAndOrderType) {
    enterInitialBoard();
    // Choice boxes are set by their text, as typing would set them.
    choice(ctl::Layers)->setCurrentText(u"单面"_qs);
    choice(ctl::Outline)->setCurrentText(u"非直角直边"_qs);
    type(ctl::CncLength, u"360"_qs);
    choice(ctl::OrderType)->setCurrentText(u"后续订购"_qs);
    click(ctl::Compute);
    QStringList entries = listEntries();
    ASSERT_EQ(entries.size(), 27);
    // In the single-sided summary the via process is absent, and a non-right-angle outline turns
    // V-CUT into CNC.
    EXPECT_EQ(entries[3], u"2，板材/工艺：FR-4/1.6 mm /单面/有铅喷锡/绿油/白字/CNC\r"_qs);
    // A repeat order has no film fee, so the bracket with the film fee is gone.
    EXPECT_EQ(entries[9], u"5，费用总额：180 ￥/RMB \r"_qs);
    // Repeated computations replace the summary; the list never grows.
    for (int i = 0; i < 3; ++i) {
        click(ctl::Compute);
    }
    EXPECT_EQ(listEntries(), entries);
}

TEST_F(WindowTest, EnterInAnEditBoxOrAChoiceComputes) {
    enterInitialBoard();
    // Return in a numeric box runs the same computation as the button.
    QTest::keyClick(edit(ctl::Quantity), Qt::Key_Return);
    EXPECT_EQ(messages.size(), 1);
    EXPECT_EQ(dialog->record().m_quoteState, u"完成计算报价"_qs);
    EXPECT_EQ(edit(ctl::Total)->text(), u"200"_qs);

    type(ctl::Quantity, u"20"_qs);
    choice(ctl::Layers)->setFocus();
    // The keypad Enter key in a choice box computes too.
    QTest::keyClick(choice(ctl::Layers), Qt::Key_Enter);
    // 18.75 boards are covered by the minimum charge, 1.25 more are charged at 4.
    EXPECT_EQ(edit(ctl::Total)->text(), u"205"_qs);
    // The hidden cost box is updated by the same computation.
    EXPECT_EQ(edit(ctl::TotalCost)->text(), u"73.59"_qs);
    EXPECT_EQ(messages.size(), 1) << "1600 cm² is above the sample area: no minimum notice";
    EXPECT_EQ(choice(ctl::Layers)->count(), 3) << "typed text is never added to the list";
}

TEST_F(WindowTest, EscapeChangesNothing) {
    enterInitialBoard();
    const QStringList before = allTexts();
    // Escape is sent to an edit box, a choice box and the window itself.
    for (QWidget* target :
         {static_cast<QWidget*>(edit(ctl::BoardLength)), static_cast<QWidget*>(choice(ctl::Layers)),
          static_cast<QWidget*>(dialog.get())}) {
        QTest::keyClick(target, Qt::Key_Escape);
    }
    // A plain QDialog rejects on Escape; this one stays open and every text is unchanged.
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_EQ(allTexts(), before);
    EXPECT_TRUE(messages.isEmpty());
}

TEST_F(WindowTest, CloseButtonClosesTheWindow) {
    type(ctl::BoardLength, u"100"_qs);
    click(ctl::Close);
    EXPECT_FALSE(dialog->isVisible());
    // Close rejects the dialog, so its result is Rejected.
    EXPECT_EQ(dialog->result(), QDialog::Rejected);
}

TEST_F(WindowTest, BoxWithoutANumberGetsFocusAndSelection) {
    type(ctl::BoardLength, u"100"_qs);
    type(ctl::BoardWidth, u"80"_qs);
    type(ctl::Quantity, u""_qs);
    type(ctl::Total, u"abc"_qs);
    const QStringList before = allTexts();
    click(ctl::Compute);
    // Two boxes are bad but only one message appears: the empty quantity is checked before the
    // total and takes the focus.
    EXPECT_EQ(messages, QStringList{u"请输入一个数字。"_qs});
    EXPECT_EQ(QApplication::focusWidget(), edit(ctl::Quantity));
    // Nothing is rewritten and the quotation stays uncomputed.
    EXPECT_EQ(allTexts(), before);
    EXPECT_EQ(dialog->record().m_quoteState, u"未完成计算报价"_qs);

    type(ctl::Quantity, u"10"_qs);
    messages.clear();
    click(ctl::Compute);
    EXPECT_EQ(messages, QStringList{u"请输入一个数字。"_qs});
    EXPECT_EQ(QApplication::focusWidget(), edit(ctl::Total));
    // The whole bad text is selected, so typing replaces it.
    EXPECT_EQ(edit(ctl::Total)->selectedText(), u"abc"_qs);
}

TEST_F(WindowTest, HelpShowsTheHelpTextAndChangesNothing) {
    const QStringList before = allTexts();
    click(ctl::Help);
    // The help text goes through the same message presenter as other messages.
    EXPECT_EQ(messages, QStringList{HelpText()});
    EXPECT_EQ(allTexts(), before);
    // Help leaves the list at its start-up size of 28 entries.
    EXPECT_EQ(listEntries().size(), 28);
}

TEST_F(WindowTest, RealMessageBoxIsAWarningTitledVarnock) {
    // The fixture's dialog gets no presenter, and a fresh window shows the real QMessageBox.
    realBoxExpected = true;
    dialog->setMessagePresenter(nullptr);
    CVarnockDlg real;
    real.show();
    QString title, text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    int buttons = 0;
    // The timer fires inside the modal loop of the box the click opens; pressing OK ends that
    // loop, which mouseClick would otherwise never return from. A failed ASSERT here leaves only
    // the lambda.
    QTimer::singleShot(50, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        ASSERT_NE(box, nullptr);
        title = box->windowTitle();
        text = box->text();
        icon = box->icon();
        buttons = box->buttons().size();
        box->button(QMessageBox::Ok)->click();
    });
    // The button is found by its object name and clicked while the length box is empty.
    QTest::mouseClick(real.findChild<QPushButton*>(u"1028"_qs), Qt::LeftButton);
    EXPECT_EQ(title, u"Varnock"_qs);
    // The trailing blanks are part of the message text.
    EXPECT_EQ(text, u"请输入板面长度      "_qs);
    EXPECT_EQ(icon, QMessageBox::Warning);
    EXPECT_EQ(buttons, 1);
    EXPECT_TRUE(real.isVisible());
}

TEST_F(WindowTest, ChangedInputMakesTheQuotationStale) {
    const QString notComputed = u"请先[计算报价]，再[生成报价单]   "_qs;
    // computeThen computes, applies one change, clears the messages and asks for the sheet, so
    // only the sheet's own message is left to check.
    const auto computeThen = [&](const std::function<void()>& change) {
        click(ctl::Compute);
        ASSERT_EQ(dialog->record().m_quoteState, u"完成计算报价"_qs);
        change();
        messages.clear();
        click(ctl::Generate);
    };
    enterInitialBoard();
    savePath = folder.filePath(u"a.TXT"_qs);

    computeThen([&] { type(ctl::Quantity, u"20"_qs); });
    EXPECT_EQ(messages, QStringList{notComputed});
    // Typing into a choice box makes the quotation stale even when the text is not in its list.
    computeThen([&] { typeInto(choice(ctl::Layers), u"x"_qs); });
    EXPECT_EQ(messages, QStringList{notComputed});
    // Layers goes back to its first entry so that the next computation is not run on the typed
    // "x".
    choice(ctl::Layers)->setCurrentIndex(0);
    // An arrow key in a choice box moves its selection and counts as a change.
    computeThen([&] { QTest::keyClick(choice(ctl::MaskInk), Qt::Key_Down); });
    EXPECT_EQ(messages, QStringList{notComputed});
    // No save dialog was offered while the sheet was refused.
    EXPECT_TRUE(initialNames.isEmpty());

    // File name, format and result boxes may be adjusted without a new computation.
    computeThen([&] {
        // Changes to the file name and to a result box are not treated as input to the price.
        type(ctl::FileName, u"主板"_qs);
        type(ctl::Total, u"199"_qs);
    });
    EXPECT_TRUE(messages.isEmpty()) << messages.join(u'|').toStdString();
    // The save dialog offered the new file name.
    EXPECT_EQ(initialNames, QStringList{u"主板"_qs});
    // After writing, the sheet path box shows where the sheet went.
    EXPECT_EQ(edit(ctl::SheetPath)->text(), savePath);
}

TEST_F(WindowTest, SheetIsWrittenOncePerComputation) {
    enterInitialBoard();
    savePath = folder.filePath(u"sheet.TXT"_qs);
    // A sheet cannot be written before a computation.
    click(ctl::Generate);
    EXPECT_EQ(messages, QStringList{u"请先[计算报价]，再[生成报价单]   "_qs});
    click(ctl::Compute);
    messages.clear();
    click(ctl::Generate);
    EXPECT_TRUE(messages.isEmpty());
    EXPECT_TRUE(QFile::exists(savePath));
    EXPECT_EQ(edit(ctl::SheetPath)->text(), savePath);
    // The second request is refused: each computation allows one sheet.
    click(ctl::Generate);
    EXPECT_EQ(messages, QStringList{u"请先[计算报价]，再[生成报价单]   "_qs});
}

// ---- What is typed is what is priced -------------------------------------------------------

TEST_F(WindowTest, TypedChoiceTextIsPricedAsTyped) {
    const struct {
        int id;
        const char16_t* typed;
    } cases[] = {
        {ctl::SilkLayers, u"双面"}, {ctl::Thickness, u"1"}, {ctl::Material, u"fr-4"},
        {ctl::Layers, u"6 层"},     {ctl::Layers, u"4"},    {ctl::OrderType, u"后"},
        {ctl::Finish, u"沉金"},     {ctl::Line, u"0.1"},    {ctl::Hole, u"0.3/0.5 mm"},
    };
    enterInitialBoard();
    // Each typed text is priced in the window and then by the engine alone, and the two must
    // agree.
    for (const auto& c : cases) {
        const QString typed = QString::fromUtf16(c.typed);
        SCOPED_TRACE(typed.toStdString());
        QComboBox* box = choice(c.id);
        // Focus arrives as from Tab, as it would from a user.
        box->setFocus(Qt::TabFocusReason);
        // Selecting first makes the typed text replace the current one.
        box->lineEdit()->selectAll();
        typeInto(box->lineEdit(), typed);
        messages.clear();
        // Return computes with the typed text.
        QTest::keyClick(box->lineEdit(), Qt::Key_Return);
        // Focus leaves the box, as when the user tabs on.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        EXPECT_EQ(box->currentText(), typed);
        // The typed text is priced without joining the list.
        EXPECT_EQ(box->count(), ChoiceListSize(c.id)) << "typed text is never added";

        // The engine alone, on the same texts.
        const varnock::testing::QuoteRun engine =
            varnock::testing::Quote({{ctl::BoardLength, u"100"},
                                     {ctl::BoardWidth, u"80"},
                                     {ctl::Quantity, u"10"},
                                     {c.id, c.typed}});
        EXPECT_EQ(dialog->record().m_quoteState, engine.record.m_quoteState);
        EXPECT_EQ(messages, engine.messages);
        // Results are compared only for a finished quotation, since an unfinished one keeps the
        // earlier texts.
        if (engine.outcome == QuoteOutcome::Finished) {
            for (int result : {ctl::PricePerCm2, ctl::UnitPrice, ctl::FilmFee, ctl::Total}) {
                EXPECT_EQ(edit(result)->text(), engine.box(result)) << result;
            }
        }
        // Each case starts again from the list's first entry.
        box->setCurrentIndex(0);
    }
}

TEST_F(WindowTest, OneEnterComputesInEveryChoiceBoxReachedByTab) {
    enterInitialBoard();
    // From start-up: the focus is on the first box with its text selected.
    choice(ctl::Material)->setFocus(Qt::ActiveWindowFocusReason);
    choice(ctl::Material)->lineEdit()->selectAll();
    QSet<int> reached;
    // At most 40 Tab presses are tried; the walk stops once all 12 boxes have been reached.
    for (int step = 0; step < 40 && reached.size() < 12; ++step) {
        QWidget* focus = QApplication::focusWidget();
        ASSERT_NE(focus, nullptr);
        auto* box = qobject_cast<QComboBox*>(focus);
        if (!box) {
            // Focus may sit in a choice box's line edit, whose parent is the box.
            box = qobject_cast<QComboBox*>(focus->parentWidget());
        }
        if (box && !reached.contains(box->objectName().toInt())) {
            SCOPED_TRACE(box->objectName().toStdString());
            reached.insert(box->objectName().toInt());
            EXPECT_TRUE(box->lineEdit()->hasSelectedText()) << "Tab selects the text";
            messages.clear();
            QTest::keyClick(focus, Qt::Key_Return);
            EXPECT_EQ(messages,
                      QStringList{u"订制总额小于最低消费，按最低消费计收 200￥      "_qs});
            EXPECT_EQ(dialog->record().m_quoteState, u"完成计算报价"_qs);
            // Stale again, so that the next Enter has something to do.
            type(ctl::Quantity, u"10"_qs);
            MarkStale();
        }
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    }
    // 12 is the number of choice lists checked at start-up, so every one of them computes on
    // Enter.
    EXPECT_EQ(reached.size(), 12);
}

// ---- A good desktop citizen ------------------------------------------------------------------

TEST_F(WindowTest, EveryVisibleControlHasAName) {
    const std::pair<int, const char16_t*> expected[] = {
        {ctl::NoticeList, u"报价与公告"},
        {ctl::Material, u"板材"},
        {ctl::Thickness, u"厚度/mm"},
        {ctl::Layers, u"板层"},
        {ctl::MaskInk, u"阻焊油墨"},
        {ctl::SilkInk, u"字符油墨"},
        {ctl::SilkLayers, u"字符图层"},
        {ctl::Finish, u"抗氧化"},
        {ctl::Via, u"孔工艺"},
        {ctl::Line, u"线宽/线距/mm"},
        {ctl::Hole, u"孔径/孔盘/mm"},
        {ctl::BoardLength, u"板面长/mm"},
        {ctl::BoardWidth, u"板面宽/mm"},
        {ctl::CncLength, u"CNC长/mm"},
        {ctl::SlotLength, u"槽孔长/mm"},
        {ctl::Outline, u"板外形"},
        {ctl::OrderType, u"订制批次"},
        {ctl::Quantity, u"数量/pcs"},
        {ctl::OrderArea, u"订制面积/m^2"},
        {ctl::SheetPath, u"报价单:"},
        {ctl::PricePerCm2, u"客户报价 ￥/cm2"},
        {ctl::UnitPrice, u"客户报价 ￥/PCS"},
        {ctl::Total, u"客户报价 总额"},
        {ctl::FilmFee, u"客户报价 菲林费"},
        {ctl::FileName, u"文件名"},
        {ctl::FileFormat, u"文件格式"},
        {ctl::Compute, u"计算报价"},
        {ctl::Generate, u"生成报价单"},
        {ctl::Help, u"帮助"},
        {ctl::Close, u"关闭"},
    };
    QSet<QWidget*> named;
    for (const auto& [id, name] : expected) {
        QWidget* widget = control(id);
        ASSERT_NE(widget, nullptr);
        const QString accessible =
            QAccessible::queryAccessibleInterface(widget)->text(QAccessible::Name);
        EXPECT_EQ(accessible, QString::fromUtf16(name)) << id;
        named.insert(widget);
        if (auto* box = qobject_cast<QComboBox*>(widget)) {
            EXPECT_EQ(box->lineEdit()->accessibleName(), QString::fromUtf16(name)) << id;
            // A choice box's line edit, where focus sits while typing, carries the same name.
            named.insert(box->lineEdit());
        }
    }
    // Nothing visible that takes input is left out of the table.
    for (QWidget* widget : dialog->findChildren<QWidget*>()) {
        // Every visible focusable control with an object name must appear in the table; labels and
        // Qt's own list viewport are left out.
        if (widget->isVisible() && widget->focusPolicy() != Qt::NoFocus &&
            !qobject_cast<QLabel*>(widget) && !widget->objectName().isEmpty() &&
            widget->objectName() != u"qt_scrollarea_viewport"_qs) {
            EXPECT_TRUE(named.contains(widget)) << widget->objectName().toStdString();
        }
    }
    // List entries read without their carriage returns.
    enterInitialBoard();
    click(ctl::Compute);
    const QListWidgetItem* item = list()->item(1);
    EXPECT_EQ(item->text(), u"1，文件：PCB   [ 100 mm * 80 mm   GERBER ]\r"_qs);
    // The accessible text drops the carriage return that the item's text keeps.
    EXPECT_EQ(item->data(Qt::AccessibleTextRole).toString(),
              u"1，文件：PCB   [ 100 mm * 80 mm   GERBER ]"_qs);
}

TEST_F(WindowTest, ANewQuotationIsShownFromItsFirstLines) {
    enterInitialBoard();
    click(ctl::Compute);
    list()->scrollToBottom();
    // The list must be long enough to scroll, or the check after recomputing would prove nothing.
    ASSERT_GT(list()->verticalScrollBar()->value(), 0);
    type(ctl::Quantity, u"20"_qs);
    click(ctl::Compute);
    // A new computation scrolls back to the top, and its first row is at the top edge.
    EXPECT_EQ(list()->verticalScrollBar()->value(), 0);
    EXPECT_EQ(list()->indexAt(QPoint(2, 2)).row(), 0);
}

TEST_F(WindowTest, HelpFitsASmallScreenAndScrolls) {
    realBoxExpected = true;
    // Logical sizes: 1280×800 at 150%, 1366×768 at 125%, and two smaller ones where the text
    // must scroll.
    const std::pair<QRect, bool> screens[] = {{QRect(0, 0, 853, 533), false},
                                              {QRect(0, 0, 1093, 614), false},
                                              {QRect(0, 0, 1024, 400), true},
                                              {QRect(0, 0, 800, 300), true}};
    for (const auto& [screen, scrolls] : screens) {
        SCOPED_TRACE(screen.height());
        // Each box is parented to the window, as the application's own boxes are.
        QMessageBox box(QMessageBox::Warning, u"Varnock"_qs, HelpText(), QMessageBox::Ok,
                        dialog.get());
        // The screen rectangle is passed in, so one offscreen run can try several screen sizes.
        FitMessageBox(box, screen);
        box.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&box));
        // The box's frame must fit the screen less the frame allowance, with 8 pixels of slack.
        EXPECT_LE(box.frameGeometry().height(), screen.height() - kWindowFrameAllowance + 8);
        const QAbstractButton* ok = box.button(QMessageBox::Ok);
        ASSERT_NE(ok, nullptr);
        // The OK button's rectangle is mapped into box coordinates before the containment test.
        const QRect okInBox(ok->mapTo(&box, QPoint(0, 0)), ok->size());
        EXPECT_TRUE(box.rect().contains(okInBox)) << "OK stays in view";
        auto* scroll = box.findChild<QScrollArea*>(u"messageScroll"_qs);
        // A scroll area appears only on the screens where the text cannot fit.
        EXPECT_EQ(scroll != nullptr, scrolls);
        if (scroll) {
            EXPECT_GT(scroll->verticalScrollBar()->maximum(), 0) << "the rest of the text scrolls";
        }
        box.close();
    }
    // A short message is left as Qt lays it out.
    QMessageBox small(QMessageBox::Warning, u"Varnock"_qs, u"请输入板面长度      "_qs,
                      QMessageBox::Ok, dialog.get());
    // The same small screen gives no scroll area for a one-line message.
    FitMessageBox(small, QRect(0, 0, 1024, 400));
    EXPECT_EQ(small.findChild<QScrollArea*>(), nullptr);
}

TEST_F(WindowTest, F1OpensHelp) {
    // F1 on the window opens the same help as the Help button.
    QTest::keyClick(dialog.get(), Qt::Key_F1);
    EXPECT_EQ(messages, QStringList{HelpText()});
}

TEST_F(WindowTest, QtsOwnTextsAreChinese) {
    // Standard buttons read 确定 and 取消 only when a Chinese Qt translation is loaded.
    QDialogButtonBox buttons(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    EXPECT_EQ(buttons.button(QDialogButtonBox::Ok)->text(), u"确定"_qs);
    EXPECT_EQ(buttons.button(QDialogButtonBox::Cancel)->text(), u"取消"_qs);
}

TEST_F(WindowTest, IsANormalTopLevelWindow) {
    EXPECT_EQ(dialog->windowType(), Qt::Window);
    EXPECT_FALSE(dialog->isModal());
    // The window offers no maximise button.
    EXPECT_FALSE(dialog->windowFlags() & Qt::WindowMaximizeButtonHint);
    EXPECT_EQ(dialog->minimumSize(), dialog->maximumSize());
}

TEST_F(WindowTest, OldPricesAreDimmedUntilTheNextFinishedQuotation) {
    const auto textColour = [this](int id) {
        // Each control's own palette is read, since dimming changes that palette and not the
        // window's.
        return control(id)->palette().color(QPalette::Active, QPalette::Text);
    };
    const QColor normal = dialog->palette().color(QPalette::Active, QPalette::Text);
    const QColor dimmed = dialog->palette().color(QPalette::Disabled, QPalette::Text);
    // If the style drew disabled text like normal text, the checks below would prove nothing.
    ASSERT_NE(normal, dimmed);
    const int results[] = {ctl::NoticeList, ctl::PricePerCm2, ctl::UnitPrice,
                           ctl::Total,      ctl::FilmFee,     ctl::OrderArea};

    enterInitialBoard();
    click(ctl::Compute);
    for (int id : results) {
        EXPECT_EQ(textColour(id), normal) << id;
    }
    type(ctl::Quantity, u"20"_qs);  // stale
    MarkStale();
    // All six result controls, the list included, are dimmed while the quotation is stale.
    for (int id : results) {
        EXPECT_EQ(textColour(id), dimmed) << id;
    }
    // Dimming keeps the old texts.
    EXPECT_EQ(edit(ctl::Total)->text(), u"200"_qs) << "the texts stay";
    click(ctl::Compute);
    EXPECT_EQ(textColour(ctl::Total), normal);
    // A refused direct batch stops the computation: the earlier prices are dimmed.
    choice(ctl::OrderType)->setCurrentText(u"直接批量"_qs);
    click(ctl::Compute);
    ASSERT_EQ(dialog->record().m_quoteState, u"未完成计算报价"_qs);
    EXPECT_EQ(textColour(ctl::Total), dimmed);
    EXPECT_EQ(textColour(ctl::NoticeList), dimmed);
}

// ---- "数量与批次" and the printable quotation ------------------------------------------------

TEST_F(WindowTest, QuantityWindowPutsACellIntoTheMainWindow) {
    enterInitialBoard();
    click(ctl::Compute);
    ASSERT_EQ(dialog->record().m_quoteState, u"完成计算报价"_qs);
    // Ctrl+Shift+Q opens the quantity window.
    QTest::keyClick(dialog.get(), Qt::Key_Q, Qt::ControlModifier | Qt::ShiftModifier);
    auto* window = dialog->findChild<QDialog*>(u"quantityWindow"_qs);
    ASSERT_NE(window, nullptr) << messages.join(u'\n').toStdString();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    EXPECT_EQ(window->windowTitle(), u"数量与批次"_qs);
    auto* table = window->findChild<QTableWidget*>(u"quantityTable"_qs);
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(table->accessibleName(), u"各数量与订制批次的总额"_qs);
    // Rows 1, 5, 10, 20, 50, 100, …; 100 boards as a direct batch: 100 × 4 + film 100.
    ASSERT_EQ(table->verticalHeaderItem(5)->text(), u"100 pcs"_qs);
    EXPECT_EQ(table->horizontalHeaderItem(1)->text(), u"直接批量"_qs);
    EXPECT_EQ(table->item(5, 1)->text(), u"500 ￥ (4 ￥/pcs)"_qs);
    // 10 boards: the direct batch is refused and says why.
    EXPECT_EQ(table->item(2, 1)->text(),
              u"总的订购板面积小于 0.5 平方米，请选择样板项进行订购！"_qs);
    auto* findings = window->findChild<QLabel*>(u"findings"_qs);
    ASSERT_NE(findings, nullptr);
    EXPECT_TRUE(findings->text().startsWith(u"样板：1–18 pcs 总额相同，均为 200 ￥"_qs));

    // Scrolling and processing events make visualItemRect point at where the cell is actually
    // drawn.
    table->scrollToItem(table->item(5, 1));
    QApplication::processEvents();
    const QRect cell = table->visualItemRect(table->item(5, 1));
    ASSERT_TRUE(table->viewport()->rect().contains(cell.center()))
        << cell.x() << "," << cell.y() << " in " << table->viewport()->width() << "x"
        << table->viewport()->height();
    // A press, then the double-click's press and release, as a mouse sends them.
    QTest::mousePress(table->viewport(), Qt::LeftButton, {}, cell.center());
    QTest::mouseRelease(table->viewport(), Qt::LeftButton, {}, cell.center());
    QTest::mouseDClick(table->viewport(), Qt::LeftButton, {}, cell.center());
    // The double-click copies the cell's quantity and order type into the main window.
    EXPECT_EQ(edit(ctl::Quantity)->text(), u"100"_qs);
    EXPECT_EQ(choice(ctl::OrderType)->currentText(), u"直接批量"_qs);
    EXPECT_EQ(dialog->record().m_quoteState, u"未完成计算报价"_qs) << "the quotation is stale";
    window->close();
}

TEST_F(WindowTest, PriceBreakdownFollowsQuotationsAndAppliesAnAlternative) {
    type(ctl::BoardLength, u"100"_qs);
    type(ctl::BoardWidth, u"80"_qs);
    type(ctl::Quantity, u"50"_qs);
    click(ctl::Compute);
    // Ctrl+Shift+E opens the price breakdown.
    QTest::keyClick(dialog.get(), Qt::Key_E, Qt::ControlModifier | Qt::ShiftModifier);
    auto* window = dialog->findChild<QDialog*>(u"explanationWindow"_qs);
    ASSERT_NE(window, nullptr) << messages.join(u'\n').toStdString();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    EXPECT_EQ(window->windowTitle(), u"价格明细"_qs);
    auto* breakdown = window->findChild<QTableWidget*>(u"breakdown"_qs);
    ASSERT_NE(breakdown, nullptr);
    const int last = breakdown->rowCount() - 1;
    ASSERT_GT(last, 0);
    EXPECT_EQ(breakdown->item(last, 0)->text(), u"总额"_qs);
    // 50 × 80 = 4000 cm² as samples: 200 + (50 − 18.75) × 4 = 325.
    EXPECT_EQ(breakdown->item(last, 1)->text(), u"325 ￥"_qs);

    auto* alternatives = window->findChild<QListWidget*>(u"alternatives"_qs);
    ASSERT_NE(alternatives, nullptr);
    const auto found =
        alternatives->findItems(u"抗氧化：电金手指/有铅喷锡 +30 ￥"_qs, Qt::MatchExactly);
    ASSERT_EQ(found.size(), 1);
    alternatives->scrollToItem(found[0]);
    QApplication::processEvents();
    // Clicking an alternative applies it to the main window and makes the quotation stale.
    QTest::mouseClick(alternatives->viewport(), Qt::LeftButton, {},
                      alternatives->visualItemRect(found[0]).center());
    EXPECT_EQ(choice(ctl::Finish)->currentText(), u"电金手指/有铅喷锡"_qs);
    EXPECT_EQ(dialog->record().m_quoteState, u"未完成计算报价"_qs);

    // The next finished quotation updates the page.
    click(ctl::Compute);
    // The same open window now shows 325 + 30 = 355.
    EXPECT_EQ(breakdown->item(breakdown->rowCount() - 1, 1)->text(), u"355 ￥"_qs);
    EXPECT_EQ(breakdown->item(1, 0)->text(), u"抗氧化（电金手指/有铅喷锡）"_qs);
    window->close();
}

TEST_F(WindowTest, QuotationIsSavedAsPdfWithItsLines) {
    const QString pdf = folder.filePath(u"报价.pdf"_qs);
    // The chooser returns a fixed path, so no file dialog opens.
    dialog->setPdfPathChooser([&](const QString&) -> std::optional<QString> { return pdf; });
    QAction* save = Action(dialog.get(), u"保存报价为 PDF…");
    ASSERT_NE(save, nullptr);
    // No finished quotation: refused, and the message names printing.
    save->trigger();
    // With nothing computed the PDF is refused, and no file appears.
    EXPECT_EQ(messages, QStringList{u"请先[计算报价]，再打印报价或保存为 PDF"_qs});
    EXPECT_FALSE(QFile::exists(pdf));

    enterInitialBoard();
    click(ctl::Compute);
    messages.clear();
    save->trigger();
    EXPECT_TRUE(messages.isEmpty()) << messages.join(u'\n').toStdString();
    // The PDF's text is the quotation's, character for character (pdftotext writes a run of
    // blanks as one).
    const QStringList pdfLines = PdfTextLines(pdf);
    for (const char16_t* line :
         {u"1，文件：PCB   [ 100 mm * 80 mm   GERBER ]",
          u"2，板材/工艺：FR-4/1.6 mm /双面/有铅喷锡/绿油/过孔盖油/白字/V-CUT",
          u"3，订购数量：10 pcs", u"4，单价：4 ￥/RMB",
          u"5，费用总额：200 ￥/RMB  [ 其中菲林费：100 ￥/RMB ]"}) {
        EXPECT_TRUE(pdfLines.contains(QString::fromUtf16(line).simplified()))
            << QString::fromUtf16(line).toStdString() << "\n"
            << pdfLines.join(u'\n').toStdString();
    }
    // Every quotation line, not only those written out above.
    for (const QString& line : QuoteLines(QuoteSnapshot::Read(*dialog))) {
        EXPECT_TRUE(pdfLines.contains(line.simplified())) << line.toStdString();
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        // Unless a platform is already set, tests run without a display.
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    // The module of extra windows, as built.
    if (qEnvironmentVariableIsEmpty("VARNOCK_MODULE_DIR")) {
        // The module directory defaults to the one set at build time.
        qputenv("VARNOCK_MODULE_DIR", VARNOCK_MODULE_BUILD_DIR);
    }
    // The application object must exist before any test builds widgets.
    CVarnockApp app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}

namespace {

// A 100 × 80 mm two-layer board, zipped as design tools export it.
QString WriteBoardArchive(const QTemporaryDir& folder, const QString& name) {
    // With %FSLAX46Y46*% and %MOMM*%, coordinates have six decimals in millimetres, so X100000000
    // is 100 mm and Y80000000 is 80 mm.
    const std::string head = "%FSLAX46Y46*%\n%MOMM*%\n%ADD10C,0.2*%\nD10*\n";
    // The archive holds four files: the outline, two copper layers and a drill file.
    const std::string zip = varnock::testing::MakeZip({
        {"gerber/board-Edge_Cuts.gbr",
         head + "X0Y0D02*\nX100000000D01*\nY80000000D01*\nX0D01*\nY0D01*\nM02*\n"},
        {"gerber/board-F_Cu.gbr", head + "X10000000Y10000000D03*\nM02*\n"},
        {"gerber/board-B_Cu.gbr", head + "X20000000Y10000000D03*\nM02*\n"},
        {"gerber/board.drl", "M48\nMETRIC\nT1C1.0\n%\nT1\nX1.0Y1.0G85X4.5Y1.0\nM30\n"},
    });
    const QString path = folder.filePath(name);
    QFile file(path);
    // EXPECT rather than ASSERT is used, since ASSERT cannot be used in a helper that returns a
    // value.
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    EXPECT_EQ(file.write(zip.data(), qint64(zip.size())), qint64(zip.size()));
    return path;
}

QStringList TableRows(const QTableWidget* table) {
    QStringList rows;
    for (int row = 0; row < table->rowCount(); ++row) {
        QStringList cells;
        for (int column = 0; column < table->columnCount(); ++column) {
            // Each row's cells are joined with " | ", and every cell must hold an item.
            cells << table->item(row, column)->text();
        }
        rows << cells.join(u" | ");
    }
    return rows;
}

}  // namespace

TEST_F(WindowTest, DroppedGerberArchiveFillsTheBoxesOnFill) {
    enterInitialBoard();
    click(ctl::Compute);
    ASSERT_EQ(dialog->record().m_quoteState, u"完成计算报价"_qs);
    messages.clear();
    const QString archive = WriteBoardArchive(folder, u"myboard.zip"_qs);

    QMimeData mime;
    mime.setUrls({QUrl::fromLocalFile(archive)});
    const QPoint centre = dialog->rect().center();
    QDragEnterEvent enter(centre, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(dialog.get(), &enter);
    // The drag must be accepted on entry for the window to take the drop.
    EXPECT_TRUE(enter.isAccepted());
    realBoxExpected = true;  // the window of findings is modal to the quotation window
    QDropEvent drop(centre, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(dialog.get(), &drop);

    auto* window = dialog->findChild<QDialog*>(u"fabricationWindow"_qs);
    ASSERT_NE(window, nullptr) << messages.join(u'\n').toStdString();
    EXPECT_EQ(window->windowTitle(), u"读取 Gerber 文件"_qs);
    auto* fill = window->findChild<QPushButton*>(u"fill"_qs);
    ASSERT_NE(fill, nullptr);
    // Reading runs while the window is open; Fill becomes enabled once it is done, within
    // kReadingTime.
    ASSERT_TRUE(QTest::qWaitFor([&] { return bool(fill->isEnabled()); }, kReadingTime));
    EXPECT_EQ(fill->text(), u"填入"_qs);
    EXPECT_EQ(window->findChild<QPushButton*>(u"cancel"_qs)->text(), u"取消"_qs);
    // The boxes are untouched until "填入".
    EXPECT_EQ(edit(ctl::BoardWidth)->text(), u"80"_qs);
    const QString edge = u"gerber/board-Edge_Cuts.gbr，文件名标明为板框"_qs;
    // Each row gives the box, the value read and where that value came from.
    EXPECT_EQ(TableRows(window->findChild<QTableWidget*>(u"findings"_qs)),
              (QStringList{
                  u"文件名 | myboard | 压缩包或文件夹的名称"_qs,
                  u"文件格式 | GERBER | Gerber 文件"_qs,
                  u"板面长/mm | 100 | "_qs + edge,
                  u"板面宽/mm | 80 | "_qs + edge,
                  u"板层 | 双面 | gerber/board-B_Cu.gbr, gerber/board-F_Cu.gbr，铜箔层的文件名"_qs,
                  u"板外形 | 直角直边 | "_qs + edge,
                  u"CNC长/mm | 0 | "_qs + edge,
                  u"槽孔长/mm | 3.5 | gerber/board.drl，钻孔文件中的槽孔，按起点到终点计"_qs,
              }));
    // One row is listed per file in the archive.
    EXPECT_EQ(window->findChild<QTableWidget*>(u"files"_qs)->rowCount(), 4);

    QTest::mouseClick(fill, Qt::LeftButton);
    (void)QTest::qWaitFor(
        [&] { return dialog->findChild<QDialog*>(u"fabricationWindow"_qs) == nullptr; });
    // The window disappears once Fill has been pressed.
    ASSERT_EQ(dialog->findChild<QDialog*>(u"fabricationWindow"_qs), nullptr);
    EXPECT_EQ(edit(ctl::FileName)->text(), u"myboard"_qs);
    EXPECT_EQ(edit(ctl::BoardLength)->text(), u"100"_qs);
    EXPECT_EQ(edit(ctl::BoardWidth)->text(), u"80"_qs);
    EXPECT_EQ(edit(ctl::SlotLength)->text(), u"3.5"_qs);
    EXPECT_EQ(choice(ctl::Layers)->currentText(), u"双面"_qs);
    // The filled values make the earlier quotation stale.
    EXPECT_EQ(dialog->record().m_quoteState, u"未完成计算报价"_qs) << "the quotation is stale";
    EXPECT_TRUE(messages.isEmpty()) << messages.join(u'\n').toStdString();
}

TEST_F(WindowTest, CtrlOReadsAnArchiveAndCancelOrARefusalChangesNothing) {
    enterInitialBoard();
    const QStringList before = allTexts();
    const QString archive = WriteBoardArchive(folder, u"board.zip"_qs);
    // The file has a PDF header under a .zip name; its content, not its name, decides the outcome.
    const QString pdf = folder.filePath(u"renamed.zip"_qs);
    {
        QFile file(pdf);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        ASSERT_EQ(file.write("%PDF-1.4\n"), 9);
    }
    QStringList chosen;
    // The chooser returns whatever chosen holds, so no file dialog opens.
    dialog->setOpenPathsChooser([&] { return chosen; });
    realBoxExpected = true;
    const struct {
        QString path;
        QString status;  // what the window says once read
        bool fillable;
    } cases[] = {
        {archive, u"从 board 读到以下数值。按“填入”把它们填入报价窗口："_qs, true},
        {pdf, u"无法读取："_qs + pdf + u" 不是 zip 压缩包"_qs, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        chosen = {c.path};
        // Ctrl+O is sent only after the window is active, since window shortcuts fire only in the
        // active window.
        dialog->activateWindow();
        ASSERT_TRUE(QTest::qWaitFor([&] { return bool(dialog->isActiveWindow()); }));
        QTest::keyClick(dialog.get(), Qt::Key_O, Qt::ControlModifier);
        auto* window = dialog->findChild<QDialog*>(u"fabricationWindow"_qs);
        ASSERT_NE(window, nullptr) << messages.join(u'\n').toStdString();
        auto* status = window->findChild<QLabel*>(u"fabricationStatus"_qs);
        (void)QTest::qWaitFor([&] { return status->text() == c.status; }, kReadingTime);
        ASSERT_EQ(status->text(), c.status);
        EXPECT_EQ(window->findChild<QPushButton*>(u"fill"_qs)->isEnabled(), c.fillable);
        QTest::mouseClick(window->findChild<QPushButton*>(u"cancel"_qs), Qt::LeftButton);
        (void)QTest::qWaitFor(
            [&] { return dialog->findChild<QDialog*>(u"fabricationWindow"_qs) == nullptr; });
        ASSERT_EQ(dialog->findChild<QDialog*>(u"fabricationWindow"_qs), nullptr);
        // Cancel after a read or after a refusal leaves every box as it was.
        EXPECT_EQ(allTexts(), before);
    }
    // Cancelling the file dialog opens nothing.
    chosen.clear();
    int asked = 0;
    dialog->setOpenPathsChooser([&] {
        ++asked;
        return chosen;
    });
    dialog->activateWindow();
    ASSERT_TRUE(QTest::qWaitFor([&] { return bool(dialog->isActiveWindow()); }));
    QTest::keyClick(dialog.get(), Qt::Key_O, Qt::ControlModifier);
    // An empty choice asks once and opens no window.
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(dialog->findChild<QDialog*>(u"fabricationWindow"_qs), nullptr);
    EXPECT_TRUE(messages.isEmpty()) << messages.join(u'\n').toStdString();
}
