#pragma once
// The quotation window, driven as a user would: offscreen, with message boxes and the save
// dialog replaced by recorders unless a test asks for the real ones. Shared by the window's
// test files.

#include <gtest/gtest.h>

#include <QAccessible>
#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMimeData>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollArea>
#include <QScrollBar>
#include <QSet>
#include <QSettings>
#include <QStyledItemDelegate>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <memory>

#include "app/varnockapp.h"
#include "dialog/messagebox.h"
#include "dialog/varnockdlg.h"
#include "output/help.h"
#include "output/summary.h"
#include "pricing/boxes.h"
#include "pricing/controls.h"
#include "testsupport.h"

using namespace varnock;

namespace {

// How long a wait for a board's files, read on a worker, may take on a loaded machine (ms).
constexpr int kReadingTime = 20000;

class WindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(folder.isValid());
        // Each test keeps its quotations in a book of its own.
        qputenv("VARNOCK_BOOK", folder.filePath(u"book.sqlite"_qs).toUtf8());
        dialog = std::make_unique<CVarnockDlg>();
        dialog->setMessagePresenter([this](QMessageBox::Icon icon, const QString& text) {
            messages << text;
            icons << icon;
        });
        dialog->setSavePathChooser([this](const QString& initialName) -> std::optional<QString> {
            initialNames << initialName;
            if (savePath.isEmpty()) {
                return std::nullopt;
            }
            return savePath;
        });
        dialog->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog.get()));
        // Any other modal window (a message box that was not expected) fails the test.
        QObject::connect(&watchdog, &QTimer::timeout, [this] {
            QWidget* modal = QApplication::activeModalWidget();
            if (modal && modal != dialog.get() && !realBoxExpected) {
                ADD_FAILURE() << "unexpected modal window: " << modal->windowTitle().toStdString();
                modal->close();
            }
        });
        watchdog.start(20);
    }

    // Settings of this test's own, in its temporary folder: tests run side by side.
    void UseOwnSettings() {
        ASSERT_TRUE(folder.isValid());
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope,
                           folder.filePath(u"config"_qs));
    }

    void TearDown() override {
        watchdog.stop();
        dialog.reset();
    }

    template <class W = QWidget>
    W* control(int id) {
        W* widget = dialog->findChild<W*>(QString::number(id));
        EXPECT_NE(widget, nullptr) << "control " << id;
        return widget;
    }
    QLineEdit* edit(int id) { return control<QLineEdit>(id); }
    QComboBox* choice(int id) { return control<QComboBox>(id); }
    QListWidget* list() { return control<QListWidget>(ctl::NoticeList); }
    void click(int id) { QTest::mouseClick(control<QPushButton>(id), Qt::LeftButton); }

    // Types into a box as the user does: select all, then key presses carrying the text
    // (Chinese text included, which QTest::keyClicks cannot send).
    static void typeInto(QWidget* target, const QString& text) {
        for (QChar c : text) {
            QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString(c));
            QApplication::sendEvent(target, &press);
        }
    }
    void type(int id, const QString& text) {
        QLineEdit* box = edit(id);
        box->selectAll();
        if (text.isEmpty()) {
            QTest::keyClick(box, Qt::Key_Delete);
        }
        typeInto(box, text);
    }

    // The user's edit of a quoted box makes the quotation stale; `type` sends key events to
    // the box, which do that on their own.
    void MarkStale() { EXPECT_NE(dialog->record().m_quoteState, u"完成计算报价"_qs); }

    static int ChoiceListSize(int id) {
        const Box* box = FindBox(id);
        return box ? int(box->entries.size()) : -1;
    }

    void enterInitialBoard() {
        type(ctl::BoardLength, u"100"_qs);
        type(ctl::BoardWidth, u"80"_qs);
        type(ctl::Quantity, u"10"_qs);
    }

    QStringList listEntries() {
        QStringList entries;
        for (int i = 0; i < list()->count(); ++i) {
            entries << list()->item(i)->text();
        }
        return entries;
    }

    // Every box's text, to show that nothing changed.
    QStringList allTexts() {
        QStringList texts;
        for (int id = ctl::First; id <= ctl::Last; ++id) {
            texts << dialog->controlText(id);
        }
        return texts;
    }

    std::unique_ptr<CVarnockDlg> dialog;
    QStringList messages;
    QList<QMessageBox::Icon> icons;
    QStringList initialNames;
    QString savePath;
    QTemporaryDir folder;
    QTimer watchdog;
    bool realBoxExpected = false;
};

// The lines of a PDF's text, as pdftotext reads them (with the page's layout kept).
[[maybe_unused]] QStringList PdfTextLines(const QString& pdf) {
    QProcess text;
    text.start(u"pdftotext"_qs, {u"-layout"_qs, u"-enc"_qs, u"UTF-8"_qs, pdf, u"-"_qs});
    EXPECT_TRUE(text.waitForFinished(30000));
    QStringList lines;
    for (const QString& line : QString::fromUtf8(text.readAllStandardOutput()).split(u'\n')) {
        lines << line.simplified();
    }
    return lines;
}

[[maybe_unused]] QAction* Action(QWidget* window, const char16_t* text) {
    for (QAction* action : window->actions()) {
        if (action->text() == QString::fromUtf16(text)) {
            return action;
        }
    }
    ADD_FAILURE() << "no action " << QString::fromUtf16(text).toStdString();
    return nullptr;
}

}  // namespace
