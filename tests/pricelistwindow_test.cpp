// The 价目表 window: editing a list in its tables, the checks as amounts are typed, opening,
// saving and making a list active; the main window pricing under the active list and finding it
// again at the next start.

#include <QSettings>
#include <QTabWidget>

#include "dialog/dialogtemplate.h"
#include "dialog/savelocation.h"
#include "extrawindows/pricelistwindow.h"
#include "pricing/pricelistfile.h"

#include "windowfixture.h"

namespace {

class PriceListWindowTest : public WindowTest {
protected:
    // Settings are switched before the base set-up runs, so everything it does already sees them;
    // the tests below remember a list path through these settings and read it back.
    void SetUp() override {
        UseOwnSettings();
        WindowTest::SetUp();
    }

    // The window lives in the module: it is reached through its widgets, and only its inline
    // members are called.
    PriceListWindow* open() {
        // Ctrl+Shift+L on the main dialog opens the window, which is then found by object name. If
        // it is missing, the expectation fails and null is returned, which every test checks with
        // ASSERT_NE before going on.
        QTest::keyClick(dialog.get(), Qt::Key_L, Qt::ControlModifier | Qt::ShiftModifier);
        auto* window = dialog->findChild<QDialog*>(u"priceListWindow"_qs);
        EXPECT_NE(window, nullptr);
        return static_cast<PriceListWindow*>(window);
    }

    void openFile(PriceListWindow* window, const QString& path) {
        // The chooser is replaced so that the 打开 button goes straight to `path` without showing a
        // file dialog.
        window->setOpenChooser([path] { return std::optional(path); });
        QTest::mouseClick(child<QPushButton>(window, u"openPriceList"), Qt::LeftButton);
    }

    template <class W>
    static W* child(QWidget* window, const char16_t* name) {
        // A missing widget is reported by its name and null is returned, so the failure names the
        // widget that was looked for.
        W* widget = window->findChild<W*>(QString::fromUtf16(name));
        EXPECT_NE(widget, nullptr) << QString::fromUtf16(name).toStdString();
        return widget;
    }

    // Types into a cell as the user does: opens its editor, replaces the text, presses Enter.
    static void typeIntoCell(QTableWidget* table, const QString& row, const QString& column,
                             const QString& text) {
        // Row and column are found by header text, not by index, so a reordered table still works;
        // -1 stays when a header is not found, and the last matching header wins.
        int r = -1, c = -1;
        for (int i = 0; i < table->rowCount(); ++i) {
            if (table->verticalHeaderItem(i)->text() == row) {
                r = i;
            }
        }
        for (int j = 0; j < table->columnCount(); ++j) {
            if (table->horizontalHeaderItem(j)->text() == column) {
                c = j;
            }
        }
        ASSERT_TRUE(r >= 0 && c >= 0) << row.toStdString() << " / " << column.toStdString();
        // Its tab first, as the user picks it.
        for (QWidget* up = table->parentWidget(); up; up = up->parentWidget()) {
            if (auto* tabs = qobject_cast<QTabWidget*>(up)) {
                tabs->setCurrentWidget(table);
            }
        }
        table->setCurrentCell(r, c);
        table->editItem(table->item(r, c));
        // Only a visible line edit under the viewport counts as the open editor; the last visible
        // one is taken.
        QLineEdit* editor = nullptr;
        for (auto* line : table->viewport()->findChildren<QLineEdit*>()) {
            if (line->isVisible()) {
                editor = line;
            }
        }
        ASSERT_NE(editor, nullptr);
        // The old text is selected first, so the typed text replaces it rather than being added to
        // it.
        editor->selectAll();
        typeInto(editor, text);
        QTest::keyClick(editor, Qt::Key_Return);
        // The view commits the editor's text once the key press is handled.
        (void)QTest::qWaitFor([&] { return table->item(r, c)->text() == text; });
        ASSERT_EQ(table->item(r, c)->text(), text);
    }

    static QTableWidget* other(QWidget* window) {
        return child<QTableWidget>(window, u"otherRates");
    }

    static QStringList entries(QListWidget* list) {
        QStringList texts;
        for (int i = 0; i < list->count(); ++i) {
            texts << list->item(i)->text();
        }
        return texts;
    }

    // The whole text must be written, so a short write fails the test here rather than later as a
    // confusing parse refusal.
    void writeFile(const QString& path, const std::string& text) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        ASSERT_EQ(file.write(text.data(), qint64(text.size())), qint64(text.size()));
    }
};

TEST_F(PriceListWindowTest, EditedAmountsAreCheckedShownAsDifferencesAndTried) {
    PriceListWindow* window = open();
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(child<QLabel>(window, u"activePriceList")->text(),
              u"启用中的价目表：内置价目表；来源：内置"_qs);
    auto* differences = child<QListWidget>(window, u"priceListDifferences");
    EXPECT_EQ(entries(differences), QStringList{u"与内置价目表相同"_qs});

    auto* layers = child<QTableWidget>(window, u"layerRates");
    // One edited cell gives exactly one difference line, "old → new", and the list before it
    // ("与内置价目表相同") is replaced.
    typeIntoCell(layers, u"双面"_qs, u"客户单价 ￥/cm²"_qs, u"0.06"_qs);
    EXPECT_EQ(entries(differences), QStringList{u"双面 客户单价 ￥/cm²：0.05 → 0.06"_qs});

    // 60 boards of 100 cm², a direct batch: 60 × 100 × 0.06 + 100 film = 460; built in, 400.
    child<QLineEdit>(window, u"testQuantity")->setText(u"60"_qs);
    // Worked: 60 × 100 cm² × 0.06 = 360, plus the 100 ￥ film fee, gives 460. Under the built-in
    // 0.05 it is 300 + 100 = 400. Both totals are shown together.
    child<QComboBox>(window, u"testOrderType")->setCurrentText(u"直接批量"_qs);
    EXPECT_EQ(child<QLabel>(window, u"testResult")->text(),
              u"按此价目表：460 ￥\n按内置价目表：400 ￥"_qs);

    // A text that is no amount is marked where it stands, and nothing can be saved or used.
    auto* others = child<QTableWidget>(window, u"otherRates");
    // A negative rate is refused cell by cell: the count of bad cells is shown, and save and
    // activate are both dimmed.
    typeIntoCell(others, u"CNC ￥/mm"_qs, u"数值"_qs, u"-1"_qs);
    auto* problem = child<QLabel>(window, u"priceListProblem");
    EXPECT_EQ(problem->text(), u"有 1 个数不对：请改正标红的格子"_qs);
    EXPECT_FALSE(child<QPushButton>(window, u"activatePriceList")->isEnabled());
    EXPECT_FALSE(child<QPushButton>(window, u"savePriceList")->isEnabled());
    // Correcting the only bad cell clears the message and enables activate again.
    typeIntoCell(others, u"CNC ￥/mm"_qs, u"数值"_qs, u"0.002"_qs);
    EXPECT_EQ(problem->text(), QString());
    EXPECT_TRUE(child<QPushButton>(window, u"activatePriceList")->isEnabled());

    // Film bands that do not increase break a rule of the whole list.
    typeIntoCell(others, u"菲林分档 2：板边达到 mm"_qs, u"数值"_qs, u"200"_qs);
    // Every cell is a valid number here; the refusal comes from the rule over the whole list and
    // uses the same text as the file parser's BandsNotIncreasing refusal.
    EXPECT_EQ(problem->text(), u"film.bands 的 from 应逐项增大"_qs);
    EXPECT_FALSE(child<QPushButton>(window, u"activatePriceList")->isEnabled());
    // Nothing of this reached the main window.
    EXPECT_EQ(dialog->priceList(), BuiltInPriceList());
}

TEST_F(PriceListWindowTest, AnActivatedListPricesTheMainWindowAndIsFoundAgainAtTheNextStart) {
    PriceListWindow* window = open();
    ASSERT_NE(window, nullptr);
    const QString path = folder.filePath(u"春季.toml"_qs);
    // The save chooser returns a fixed path, so activation can save without a dialog.
    window->setSaveChooser([&] { return std::optional(path); });
    auto* name = child<QLineEdit>(window, u"priceListName");
    name->selectAll();
    typeInto(name, u"2027 春季价目表"_qs);
    typeIntoCell(child<QTableWidget>(window, u"layerRates"), u"双面"_qs, u"客户单价 ￥/cm²"_qs,
                 u"0.06"_qs);
    // Activating writes the file first and only then makes it active, since an active list is
    // remembered by its file.
    QTest::mouseClick(child<QPushButton>(window, u"activatePriceList"), Qt::LeftButton);

    // Saved first (a list is remembered by its file), then active.
    auto saved = LoadPriceListFile(path);
    ASSERT_TRUE(std::holds_alternative<PriceList>(saved));
    EXPECT_EQ(std::get<PriceList>(saved).name, u"2027 春季价目表"_qs);
    EXPECT_EQ(dialog->priceList(), std::get<PriceList>(saved));
    EXPECT_EQ(dialog->windowTitle(), Concat(kDialogCaption, u"  —  价目表：2027 春季价目表"));
    EXPECT_EQ(child<QLabel>(window, u"activePriceList")->text(),
              Concat(u"启用中的价目表：2027 春季价目表；来源：", path));

    // The same 460 as in the window's trial, now worked by the main window under the active list.
    type(ctl::BoardLength, u"100"_qs);
    type(ctl::BoardWidth, u"100"_qs);
    type(ctl::Quantity, u"60"_qs);
    choice(ctl::OrderType)->setCurrentText(u"直接批量"_qs);
    click(ctl::Compute);
    EXPECT_EQ(dialog->controlText(ctl::Total), u"460"_qs);

    // The next start finds it again.
    EXPECT_EQ(RememberedPriceList(), QFileInfo(path).absoluteFilePath());
    // A fresh dialog loading the remembered path gets the same list and the same title, so the
    // name on the title bar also comes from the file.
    CVarnockDlg next;
    next.LoadRememberedPriceList();
    EXPECT_EQ(next.priceList(), std::get<PriceList>(saved));
    EXPECT_EQ(next.windowTitle(), dialog->windowTitle());

    // Back to the built-in list: the plain caption, and nothing remembered.
    QTest::mouseClick(child<QPushButton>(window, u"builtInPriceList"), Qt::LeftButton);
    // Choosing the built-in list and activating it clears the remembered path and restores the
    // plain caption; no message box is raised on the way.
    QTest::mouseClick(child<QPushButton>(window, u"activatePriceList"), Qt::LeftButton);
    EXPECT_EQ(dialog->priceList(), BuiltInPriceList());
    EXPECT_EQ(dialog->windowTitle(), kDialogCaption.toString());
    EXPECT_EQ(RememberedPriceList(), QString());
    EXPECT_TRUE(messages.isEmpty()) << messages.join(u'|').toStdString();
}

TEST_F(PriceListWindowTest, ANewFinishJoinsTheChoiceListOnceItsListIsActive) {
    const QString path = folder.filePath(u"沉金.toml"_qs);
    std::string text = PriceListText(BuiltInPriceList());
    // The new finish is written into the built-in list's text, so the only difference from the
    // built-in list is this one entry.
    text.replace(text.find("[finish]\n"), 9, "[finish]\n\"沉金\" = 0.03\n");
    writeFile(path, text);
    PriceListWindow* window = open();
    ASSERT_NE(window, nullptr);
    openFile(window, path);
    EXPECT_TRUE(entries(child<QListWidget>(window, u"priceListDifferences"))
                    .contains(u"新增 抗氧化：沉金 加价 ￥/cm²：0.03"_qs));
    QTest::mouseClick(child<QPushButton>(window, u"activatePriceList"), Qt::LeftButton);
    QComboBox* finish = choice(ctl::Finish);
    // The new finish is appended after the built-in choices, so the count grows by exactly one and
    // the last item is the new one.
    ASSERT_EQ(finish->count(), ChoiceListSize(ctl::Finish) + 1);
    EXPECT_EQ(finish->itemText(finish->count() - 1), u"沉金"_qs);
    // What the box showed stays.
    EXPECT_EQ(finish->currentText(), u"有铅喷锡"_qs);
}

TEST_F(PriceListWindowTest, ARefusedFileChangesNothingAndSaysWhereAndWhy) {
    const QString path = folder.filePath(u"坏.toml"_qs);
    std::string text = PriceListText(BuiltInPriceList());
    // Only the first "rate = 0.05", the 双面 rate, is made negative.
    text.replace(text.find("rate = 0.05"), 11, "rate = -0.05");
    writeFile(path, text);
    PriceListWindow* window = open();
    ASSERT_NE(window, nullptr);
    openFile(window, path);
    const QString shown = child<QLabel>(window, u"priceListProblem")->text();
    EXPECT_TRUE(shown.startsWith(Concat(u"价目表 ", path, u" 第 ")) &&
                shown.endsWith(u"列：layers.\"双面\".rate 不能是负数"_qs))
        << shown.toStdString();
    // A refused file leaves the window's tables as they were, so the differences still say the
    // list is the built-in one.
    EXPECT_EQ(entries(child<QListWidget>(window, u"priceListDifferences")),
              QStringList{u"与内置价目表相同"_qs});
    EXPECT_EQ(dialog->priceList(), BuiltInPriceList());

    // Remembered from an earlier session and spoilt since: the built-in list stays, and the
    // user is told.
    ASSERT_EQ(RememberPriceList(path), std::nullopt);
    dialog->LoadRememberedPriceList();
    EXPECT_EQ(dialog->priceList(), BuiltInPriceList());
    ASSERT_EQ(messages.size(), 1);
    EXPECT_TRUE(
        messages.front().startsWith(u"上次启用的价目表没有启用，仍按内置价目表报价：\n价目表 "_qs))
        << messages.front().toStdString();
}

TEST_F(PriceListWindowTest, CountsAreWholeNumbersInRangeElseSaveAndActivateStayDimmed) {
    PriceListWindow* window = open();
    ASSERT_NE(window, nullptr);
    auto* layers = child<QTableWidget>(window, u"layerRates");
    auto* save = child<QPushButton>(window, u"savePriceList");
    auto* activate = child<QPushButton>(window, u"activatePriceList");
    auto* problem = child<QLabel>(window, u"priceListProblem");
    struct Case {
        const char16_t* typed;
        const char16_t* problem;  // empty: taken
    };
    // Film counts must be whole numbers from 0 to 100. 1e300 is echoed as 1e+300, and 0 is taken,
    // while 2.5 and 101 are not.
    const Case cases[] = {
        {u"1e300", u"板层“双面”的菲林张数应是 0 到 100 的整数（现为 1e+300）"},
        {u"2.5", u"板层“双面”的菲林张数应是 0 到 100 的整数（现为 2.5）"},
        {u"101", u"板层“双面”的菲林张数应是 0 到 100 的整数（现为 101）"},
        {u"4", u""},
        {u"0", u""},
    };
    for (const Case& c : cases) {
        typeIntoCell(layers, u"双面"_qs, u"菲林张数"_qs, QString::fromUtf16(c.typed));
        const QString expected = QString::fromUtf16(c.problem);
        EXPECT_EQ(problem->text(), expected) << QString::fromUtf16(c.typed).toStdString();
        EXPECT_EQ(save->isEnabled(), expected.isEmpty())
            << QString::fromUtf16(c.typed).toStdString();
        EXPECT_EQ(activate->isEnabled(), expected.isEmpty())
            << QString::fromUtf16(c.typed).toStdString();
    }
    // The sample minimum's board count has its own range, 1 to 100000, so 0.5 is refused with that
    // range named.
    typeIntoCell(other(window), u"样板最低收费所含块数"_qs, u"数值"_qs, u"0.5"_qs);
    EXPECT_EQ(problem->text(), u"样板最低收费所含块数应是 1 到 100000 的整数（现为 0.5）"_qs);
    EXPECT_FALSE(activate->isEnabled());
    // A file with such a count is not taken at the next start either.
    const QString path = folder.filePath(u"films.toml"_qs);
    PriceList list = BuiltInPriceList();
    // Index 1 is the 双面 row, as the rate checks in the next test also show.
    list.layers[1].films = 1e300;
    writeFile(path, PriceListText(list));
    ASSERT_EQ(RememberPriceList(path), std::nullopt);
    dialog->LoadRememberedPriceList();
    EXPECT_EQ(dialog->priceList(), BuiltInPriceList());
    ASSERT_EQ(messages.size(), 1);
    EXPECT_TRUE(
        messages.front().endsWith(u"板层“双面”的菲林张数应是 0 到 100 的整数（现为 1e+300）"))
        << messages.front().toStdString();
}

TEST_F(PriceListWindowTest, SavingOverTheActiveFileMakesItActive) {
    PriceListWindow* window = open();
    ASSERT_NE(window, nullptr);
    const QString path = folder.filePath(u"店.toml"_qs);
    window->setSaveChooser([&] { return std::optional(path); });
    typeIntoCell(child<QTableWidget>(window, u"layerRates"), u"双面"_qs, u"客户单价 ￥/cm²"_qs,
                 u"0.06"_qs);
    QTest::mouseClick(child<QPushButton>(window, u"activatePriceList"), Qt::LeftButton);
    // Activation puts the edited rate into the main window's list at once.
    ASSERT_EQ(dialog->priceList().layers[1].rate, 0.06);
    // Changed again and saved over the same file, without 启用: the prices follow the file.
    typeIntoCell(child<QTableWidget>(window, u"layerRates"), u"双面"_qs, u"客户单价 ￥/cm²"_qs,
                 u"0.07"_qs);
    // Saving over the file that is active reloads the main window's prices from it, without 启用.
    QTest::mouseClick(child<QPushButton>(window, u"savePriceList"), Qt::LeftButton);
    EXPECT_EQ(dialog->priceList().layers[1].rate, 0.07);
    auto saved = LoadPriceListFile(path);
    ASSERT_TRUE(std::holds_alternative<PriceList>(saved));
    EXPECT_EQ(dialog->priceList(), std::get<PriceList>(saved));
    // Saved elsewhere, it is not the active list.
    const QString elsewhere = folder.filePath(u"草稿.toml"_qs);
    window->setSaveChooser([&] { return std::optional(elsewhere); });
    typeIntoCell(child<QTableWidget>(window, u"layerRates"), u"双面"_qs, u"客户单价 ￥/cm²"_qs,
                 u"0.08"_qs);
    QTest::mouseClick(child<QPushButton>(window, u"savePriceList"), Qt::LeftButton);
    // A save to another path leaves the active list as it was, at 0.07.
    EXPECT_EQ(dialog->priceList().layers[1].rate, 0.07);
}

TEST_F(PriceListWindowTest, UnsavedEditsAreAskedAboutBeforeTheyAreDropped) {
    PriceListWindow* window = open();
    ASSERT_NE(window, nullptr);
    QStringList asked;
    bool answer = false;
    // The confirmer stands in for the question box: each question is recorded, and the shared
    // `answer` decides whether the edits are dropped.
    window->setConfirmer([&](const QString& question) {
        asked << question;
        return answer;
    });
    const QString path = folder.filePath(u"other.toml"_qs);
    writeFile(path, PriceListText(BuiltInPriceList()));
    int opened = 0;
    // The counter shows whether the open chooser was reached; a declined question must stop 打开
    // before any file is chosen.
    window->setOpenChooser([&] {
        ++opened;
        return std::optional(path);
    });
    auto* layers = child<QTableWidget>(window, u"layerRates");
    typeIntoCell(layers, u"双面"_qs, u"客户单价 ￥/cm²"_qs, u"0.06"_qs);
    const auto shownRate = [&] {
        for (int r = 0; r < layers->rowCount(); ++r) {
            if (layers->verticalHeaderItem(r)->text() == u"双面") {
                // Column 0 is taken to be the customer rate, the column edited above.
                return layers->item(r, 0)->text();
            }
        }
        return QString();
    };
    // Kept when the answer is no: 内置价目表, 打开…, closing the program.
    QTest::mouseClick(child<QPushButton>(window, u"builtInPriceList"), Qt::LeftButton);
    QTest::mouseClick(child<QPushButton>(window, u"openPriceList"), Qt::LeftButton);
    // Closing the program asks too; with the answer no, the dialog stays visible.
    dialog->reject();
    EXPECT_EQ(asked,
              (QStringList{
                  u"价目表“内置价目表”有未保存的修改，换成内置价目表会丢弃这些修改。丢弃吗？"_qs,
                  u"价目表“内置价目表”有未保存的修改，打开另一个价目表会丢弃这些修改。丢弃吗？"_qs,
                  u"价目表“内置价目表”有未保存的修改，关闭程序会丢弃这些修改。丢弃吗？"_qs}));
    EXPECT_EQ(opened, 0);
    EXPECT_EQ(shownRate(), u"0.06"_qs);
    EXPECT_TRUE(dialog->isVisible());
    // Dropped when the answer is yes.
    answer = true;
    QTest::mouseClick(child<QPushButton>(window, u"builtInPriceList"), Qt::LeftButton);
    EXPECT_EQ(shownRate(), u"0.05"_qs);
    EXPECT_EQ(asked.size(), 4);
}

TEST_F(PriceListWindowTest, ATomlSyntaxErrorIsSaidInChinese) {
    struct Case {
        const char* text;
        const char16_t* said;
    };
    // Each broken text maps a parser error to a Chinese explanation, shown before the parser's own
    // words in parentheses.
    const Case cases[] = {
        {"name = \"x\"\nname = \"y\"\n", u"同一个表或项定义了两次"},
        {"name = \"x\n", u"字符串没有在本行结束，或含有不允许的控制字符"},
        {"name = [1, 2\n", u"文件在这里意外结束（引号、括号或表没有结束）"},
        {"name \"x\"\n", u"项名后应有“=”"},
    };
    PriceListWindow* window = open();
    ASSERT_NE(window, nullptr);
    for (const Case& c : cases) {
        // The same path is rewritten for each case, and opening it again replaces the problem
        // shown before.
        const QString path = folder.filePath(u"坏.toml"_qs);
        writeFile(path, c.text);
        openFile(window, path);
        const QString shown = child<QLabel>(window, u"priceListProblem")->text();
        EXPECT_TRUE(shown.contains(Concat(u"不是有效的 TOML：", QString::fromUtf16(c.said), u"（")))
            << c.text << " → " << shown.toStdString();
    }
}

}  // namespace
