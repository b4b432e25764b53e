#include "varnockdlg.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QKeyEvent>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMimeData>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QShortcut>
#include <QSignalBlocker>
#include <QStyledItemDelegate>
#include <algorithm>

#include "dialog/accessibility.h"
#include "dialog/dialogtemplate.h"
#include "dialog/extrawindows.h"
#include "dialog/messagebox.h"
#include "dialog/outdatednotice.h"
#include "dialog/savelocation.h"
#include "output/help.h"
#include "output/sheet.h"
#include "output/summary.h"
#include "pricing/boxes.h"
#include "pricing/controls.h"
#include "pricing/engine.h"
#include "pricing/numbers.h"
#include "pricing/quotestate.h"
#include "pricing/texts.h"

using namespace varnock;

// The icon lives in the dialog library's resources, which a static library must register.
static void InitResources() {
    Q_INIT_RESOURCE(varnock);
}

namespace {

// The summary's entries end in a carriage return, which is kept in the entry but not drawn.
class NoticeDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    QString displayText(const QVariant& value, const QLocale& locale) const override {
        return QStyledItemDelegate::displayText(value, locale).remove(u'\r');
    }
};

// The list's context menu.
constexpr QStringView kReadBoardFiles = u"读取 Gerber 文件…";
constexpr QStringView kShowQuantities = u"数量与批次…";
constexpr QStringView kShowExplanation = u"价格明细…";
constexpr QStringView kPrint = u"打印报价…";
constexpr QStringView kSavePdf = u"保存报价为 PDF…";
constexpr QStringView kShowPriceList = u"价目表…";
constexpr QStringView kKeepQuotation = u"存入报价记录";
constexpr QStringView kShowBook = u"报价记录…";
constexpr QStringView kShowCustomer = u"客户…";
constexpr QStringView kEndRevision = u"取消修订";
constexpr QStringView kCustomerCaption = u"  —  客户：";
constexpr QStringView kCaptionSeparator = u"  —  ";
constexpr QStringView kReplaceUnkept =
    u"主窗口的报价还没有存入报价记录，打开 %1 会替换它。要替换吗？";
constexpr QStringView kCannotKeep = u"请先[计算报价]，再存入报价记录";
constexpr QStringView kPriceListCaption = u"  —  价目表：";
constexpr QStringView kRememberedListRefused = u"上次启用的价目表没有启用，仍按内置价目表报价：\n";
constexpr QStringView kListNotRemembered = u"价目表已启用，但下次启动时不会记得它：";
constexpr QStringView kPdfFilter = u"PDF 文件 (*.pdf)";
constexpr QStringView kBoardFilesFilter = u"Gerber 压缩包 (*.zip);;所有文件 (*)";
constexpr QStringView kCannotWritePdf = u"无法写入 PDF 文件：";
constexpr QStringView kPdfFallbackName = u"报价";
constexpr QStringView kPdfTitle = u"PCB 报价：";
constexpr QStringView kContextMenuName = u"报价操作";
// Printing and PDF take the prices of a finished quotation whose boxes are unchanged.
constexpr QStringView kCannotPrint = u"请先[计算报价]，再打印报价或保存为 PDF";
// What assistive technology hears of a dimmed price.
constexpr QStringView kResultsOutdated = u"已过时：输入已改变，请重新计算报价";
constexpr QStringView kExtrasMissing = u"找不到程序的附加模块：\n";

// Boxes that show the prices of the last computation.
constexpr int kResultBoxes[]{ctl::NoticeList, ctl::PricePerCm2, ctl::UnitPrice,
                             ctl::Total,      ctl::FilmFee,     ctl::OrderArea};
// Reached by Tab after the template's own stops: the list, then the results in reading order.
constexpr int kResultTabOrder[]{ctl::NoticeList, ctl::PricePerCm2, ctl::UnitPrice, ctl::Total,
                                ctl::FilmFee,    ctl::OrderArea,   ctl::SheetPath};
// Moves the focus to the quotation list.
const QKeySequence kGoToResults(Qt::CTRL | Qt::Key_L);
// Opens 客户; a line edit would take it for deleting its line.
const QKeySequence kShowCustomerKeys(Qt::CTRL | Qt::Key_U);

}  // namespace

// Routes the engine's messages to the window's message boxes.
class CVarnockDlg::Messages : public MessageSink {
public:
    explicit Messages(const CVarnockDlg& dialog) : m_dialog(dialog) {}
    void showMessage(const QString& text) override {
        m_dialog.m_presenter(QMessageBox::Warning, text);
    }
    void showPlainMessage(const QString& text) override {
        m_dialog.m_presenter(QMessageBox::NoIcon, text);
    }

private:
    const CVarnockDlg& m_dialog;
};

CVarnockDlg::CVarnockDlg(QWidget* parent)
    // The application's main window: a normal top-level window that taskbars list, of fixed
    // size, with no maximise button.
    : QDialog(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowMinimizeButtonHint) {
    m_presenter = [this](QMessageBox::Icon icon, const QString& text) {
        QMessageBox box(icon, QApplication::applicationName(), text, QMessageBox::Ok, this);
        if (const QScreen* shown = screen()) {
            FitMessageBox(box, shown->availableGeometry());
        }
        box.exec();
    };
    m_chooser = [this](const QString& initialName) { return ChooseSavePath(initialName); };
    m_pdfChooser = [this](const QString& initialName) -> std::optional<QString> {
        const QString suggested = SuggestedSavePath(
            kPdfFolderKey, FileNameFromBoard(initialName, kPdfFallbackName) + u".pdf"_qs);
        const QString path = QFileDialog::getSaveFileName(this, kSavePdf.toString().remove(u'…'),
                                                          suggested, kPdfFilter.toString());
        if (path.isEmpty()) {
            return std::nullopt;
        }
        RememberSaveFolder(kPdfFolderKey, path);
        return path;
    };
    m_asker = [this](const QString& question) {
        QMessageBox box(QMessageBox::Question, QApplication::applicationName(), question,
                        QMessageBox::Yes | QMessageBox::No, this);
        box.button(QMessageBox::Yes)->setText(QStringLiteral("是"));
        box.button(QMessageBox::No)->setText(QStringLiteral("否"));
        box.setDefaultButton(QMessageBox::No);
        return box.exec() == QMessageBox::Yes;
    };
    m_openChooser = [this] {
        return QFileDialog::getOpenFileNames(this, kReadBoardFiles.toString().remove(u'…'),
                                             QString(), kBoardFilesFilter.toString());
    };
    InstallChoiceAccessibility();
    CreateControls();
    OnInitDialog();
    ConnectControls();
}

CVarnockDlg::~CVarnockDlg() {
    if (ExtraWindows* extras = LoadedExtraWindows()) {
        extras->MainWindowClosed();
    }
}

void CVarnockDlg::CreateControls() {
    InitResources();
    setObjectName(QStringLiteral("102"));
    setWindowTitle(kDialogCaption.toString());
    setWindowIcon(QIcon(QStringLiteral(":/varnock/icon128.png")));
    setFont(DialogFont());
    const DialogUnits units(font());
    // The controls live on a page of the template's size, which scrolls when the screen is
    // smaller than the window (see FitToScreen).
    m_content = new QWidget(this);
    m_content->setObjectName(QStringLiteral("page"));
    m_content->setFixedSize(units.x(kDialogWidth), units.y(kDialogHeight));
    m_controls = varnock::CreateControls(m_content, units);
    setFixedSize(m_content->size());

    m_noticeList = static_cast<QListWidget*>(m_controls.value(ctl::NoticeList));
    m_noticeList->setItemDelegate(new NoticeDelegate(m_noticeList));
    // A board's Gerber archive (or its files, or their folder) may be dropped anywhere.
    setAcceptDrops(true);
}

void CVarnockDlg::OnInitDialog() {
    UpdateData(false);
    FillChoiceLists();
    m_controls.value(ctl::Material)->setFocus();
}

void CVarnockDlg::FillChoiceLists() {
    for (const Box* choice : ChoiceBoxes()) {
        auto* box = static_cast<QComboBox*>(m_controls.value(choice->control));
        for (const QString& entry : m_priceList->Choices(choice->control)) {
            box->addItem(entry);
        }
        box->setCurrentIndex(0);
    }
    AddListEntries(NoticeBoard());
}

bool CVarnockDlg::UsePriceList(std::shared_ptr<const PriceList> list, const QString& source,
                               bool remember) {
    m_priceList = std::move(list);
    m_priceListSource = source;
    // Each box keeps what it shows; only the entries offered change.
    for (const Box* choice : ChoiceBoxes()) {
        auto* box = static_cast<QComboBox*>(m_controls.value(choice->control));
        const QSignalBlocker blocker(box);
        const QString shown = box->currentText();
        box->clear();
        for (const QString& entry : m_priceList->Choices(choice->control)) {
            box->addItem(entry);
        }
        box->setCurrentText(shown);
    }
    UpdateCaption();
    if (ExtraWindows* extras = LoadedExtraWindows()) {
        extras->UsePriceList(m_priceList);
    }
    // Prices formed under another list are not this list's.
    if (m_pricesCurrent) {
        MarkQuotationStale();
    }
    if (!remember) {
        return true;
    }
    if (const auto problem = RememberPriceList(source)) {
        Messages sink(*this);
        sink.showMessage(Concat(kListNotRemembered, *problem));
        return false;
    }
    return true;
}

void CVarnockDlg::LoadRememberedPriceList() {
    const QString path = RememberedPriceList();
    if (path.isEmpty()) {
        return;
    }
    // The reader lives in the module: a remembered list loads it at start-up, the built-in list
    // does not.
    QString error;
    ExtraWindows* extras = LoadExtraWindows(&error);
    if (!extras) {
        Messages sink(*this);
        sink.showMessage(Concat(kRememberedListRefused, kExtrasMissing, error));
        return;
    }
    auto read = extras->ReadPriceListFile(path);
    if (const auto* problem = std::get_if<QString>(&read)) {
        Messages sink(*this);
        sink.showMessage(Concat(kRememberedListRefused, *problem));
        return;
    }
    UsePriceList(std::get<std::shared_ptr<const PriceList>>(std::move(read)), path, false);
}

void CVarnockDlg::OnShowPriceList() {
    if (ExtraWindows* extras = Extras()) {
        extras->ShowPriceListWindow(
            this, m_priceList, m_priceListSource,
            [this](std::shared_ptr<const PriceList> list, const QString& source) {
                return UsePriceList(std::move(list), source);
            });
    }
}

void CVarnockDlg::ConnectControls() {
    const auto button = [this](int id) { return static_cast<QPushButton*>(m_controls.value(id)); };
    connect(button(ctl::Compute), &QPushButton::clicked, this, &CVarnockDlg::OnComputeQuote);
    connect(button(ctl::Generate), &QPushButton::clicked, this, &CVarnockDlg::OnGenerateSheet);
    connect(button(ctl::Help), &QPushButton::clicked, this, &CVarnockDlg::OnShowHelp);
    connect(button(ctl::Close), &QPushButton::clicked, this, &CVarnockDlg::OnCloseButton);
    auto* help = new QShortcut(QKeySequence::HelpContents, this);
    connect(help, &QShortcut::activated, this, &CVarnockDlg::OnShowHelp);
    CreateActions();
    MakeResultsReachable();

    // Only the user's own changes count: the write-back sets texts without these signals.
    for (const Box& quoted : Boxes()) {
        if (!quoted.quoted) {
            continue;
        }
        QWidget* widget = m_controls.value(quoted.control);
        if (auto* box = qobject_cast<QComboBox*>(widget)) {
            connect(box, &QComboBox::currentTextChanged, this, &CVarnockDlg::MarkQuotationStale);
        } else if (auto* edit = qobject_cast<QLineEdit*>(widget)) {
            connect(edit, &QLineEdit::textEdited, this, &CVarnockDlg::MarkQuotationStale);
        }
    }
}

void CVarnockDlg::MarkQuotationStale() {
    varnock::MarkQuotationStale(m_record);
    // Also after its sheet was written: what is printed or shown elsewhere must still be the
    // quotation of the boxes.
    m_pricesCurrent = false;
    ShowWhetherResultsAreCurrent();
    TellFollowers();
}

void CVarnockDlg::TellFollowers() {
    if (ExtraWindows* extras = LoadedExtraWindows()) {
        if (m_pricesCurrent) {
            extras->FollowQuotation(m_finished->board);
        } else {
            extras->QuotationOutdated();
        }
    }
}

void CVarnockDlg::ShowWhetherResultsAreCurrent() {
    // Prices that no longer belong to the boxes beside them (the quotation went stale or
    // stopped) keep their texts but are drawn dimmed until the next finished computation.
    const bool dimmed = IsQuotationPending(m_record) || (m_finished && !m_pricesCurrent);
    for (int id : kResultBoxes) {
        ShowDimmed(*m_controls.value(id), dimmed, kResultsOutdated.toString());
    }
}

bool CVarnockDlg::UpdateData(bool saveAndValidate) {
    Messages sink(*this);
    return varnock::UpdateData(m_record, *this, sink, saveAndValidate);
}

void CVarnockDlg::OnComputeQuote() {
    Messages sink(*this);
    if (ComputeQuote(m_record, *this, sink, *m_priceList) == QuoteOutcome::Finished) {
        ShowQuoteSummary();
        const QuoteSnapshot snapshot = QuoteSnapshot::Read(*this);
        m_finished = Finished{Board(), QuoteLines(snapshot), snapshot.fileName, {}};
        m_pricesCurrent = true;
    } else {
        m_pricesCurrent = false;
    }
    ShowWhetherResultsAreCurrent();
    // Open "数量与批次" and "价格明细" windows follow each finished quotation.
    TellFollowers();
}

void CVarnockDlg::AddListEntries(const QStringList& entries) {
    for (const QString& entry : entries) {
        auto* item = new QListWidgetItem(entry, m_noticeList);
        // The carriage return stays in the entry, but a screen reader should not read it; an
        // empty spacer entry is read as a blank.
        const QString spoken = QString(entry).remove(u'\r');
        item->setData(Qt::AccessibleTextRole, spoken.isEmpty() ? u" "_qs : spoken);
    }
}

void CVarnockDlg::ShowQuoteSummary() {
    const QStringList entries = SummaryEntries(QuoteLines(QuoteSnapshot::Read(*this)));
    // Up to 50 entries after the first go (the notice board, or the previous quotation); the
    // first, empty entry stays from start-up.
    for (int i = 50; i >= 1; --i) {
        delete m_noticeList->takeItem(1);
    }
    AddListEntries(entries);
    m_noticeList->scrollToTop();
}

void CVarnockDlg::OnGenerateSheet() {
    Messages sink(*this);
    QByteArray written;
    QString writtenTo;
    const SheetServices services{[] { return QDateTime::currentDateTime(); }, m_chooser,
                                 [&](const QString& path, const QByteArray& bytes) {
                                     auto problem = WriteSheetFile(path, bytes);
                                     if (!problem) {
                                         written = bytes;
                                         writtenTo = path;
                                     }
                                     return problem;
                                 }};
    const bool kept = GenerateSheet(m_record, *this, sink, services) == SheetOutcome::Written;
    ShowWhetherResultsAreCurrent();
    // Every sheet sent is in the book, with its bytes.
    if (kept && m_pricesCurrent) {
        KeepInBook(written, QFileInfo(writtenTo).fileName());
    }
}

void CVarnockDlg::KeepInBook(const QByteArray& sheet, const QString& sheetName) {
    // The boxes as the sheet shows them: the priced ones are the finished quotation's, and the
    // file name, format and results may have been adjusted by hand since.
    HeadlessForm boxes;
    for (const Box& box : Boxes()) {
        if (!box.key.isEmpty()) {
            boxes.setControlText(box.control, controlText(box.control));
        }
    }
    QString error;
    QString line;
    if (ExtraWindows* extras = LoadExtraWindows(&error)) {
        extras->UsePriceList(m_priceList);
        QStringList printed;
        line = extras->KeepQuotation(boxes, sheet, sheetName, &printed);
        if (m_finished && !printed.isEmpty()) {
            m_finished->keptAs = printed;
        }
        WatchDesk(*extras);
    } else {
        line = Concat(kExtrasMissing, error).remove(u'\n');
    }
    auto* item = new QListWidgetItem(line);
    item->setData(Qt::AccessibleTextRole, line);
    m_noticeList->insertItem(1, item);
    m_noticeList->scrollToTop();
}

void CVarnockDlg::UpdateCaption() {
    QString caption = kDialogCaption.toString();
    if (!m_priceListSource.isEmpty()) {
        caption += Concat(kPriceListCaption, m_priceList->name);
    }
    if (!m_customerName.isEmpty()) {
        caption += Concat(kCustomerCaption, m_customerName);
    }
    if (!m_revisionText.isEmpty()) {
        caption += Concat(kCaptionSeparator, m_revisionText);
    }
    setWindowTitle(caption);
}

void CVarnockDlg::WatchDesk(ExtraWindows& extras) {
    const auto follow = [this, &extras] {
        const QString revision = extras.RevisionText();
        if (!revision.isEmpty() && revision != m_revisionText) {
            // Said in the list too, where a screen reader hears it, with the way out.
            const QString line =
                Concat(revision, u"（", kEndRevision, u"：",
                       m_endRevision->shortcut().toString(QKeySequence::NativeText), u"）");
            auto* item = new QListWidgetItem(line);
            item->setData(Qt::AccessibleTextRole, line);
            m_noticeList->insertItem(1, item);
        }
        m_customerName = extras.CustomerName();
        m_revisionText = revision;
        m_endRevision->setEnabled(!revision.isEmpty());
        UpdateCaption();
    };
    if (!m_watchingDesk) {
        m_watchingDesk = true;
        extras.WatchDesk(this, follow);
    }
    follow();
}

void CVarnockDlg::OnShowCustomer() {
    if (ExtraWindows* extras = Extras()) {
        extras->ShowCustomerWindow(this);
    }
}

void CVarnockDlg::OnEndRevision() {
    if (ExtraWindows* extras = LoadedExtraWindows()) {
        extras->EndRevision();
    }
}

bool CVarnockDlg::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::ShortcutOverride &&
        QKeySequence(static_cast<QKeyEvent*>(event)->keyCombination()) == kShowCustomerKeys) {
        // Not taken by the box: the window's shortcut runs.
        event->ignore();
        return true;
    }
    return QDialog::eventFilter(watched, event);
}

void CVarnockDlg::done(int result) {
    // A revision or a customer belongs to this window's session; unsaved edits are asked about.
    if (ExtraWindows* extras = LoadedExtraWindows()) {
        if (!extras->MayClose()) {
            return;
        }
        extras->MainWindowClosed();
    }
    QDialog::done(result);
}

void CVarnockDlg::OnKeepQuotation() {
    if (!m_pricesCurrent) {
        Messages sink(*this);
        sink.showMessage(kCannotKeep.toString());
        return;
    }
    KeepInBook({}, {});
}

void CVarnockDlg::OnShowQuotationBook() {
    if (ExtraWindows* extras = Extras()) {
        extras->ShowQuotationBook(
            this, [this](const QList<std::pair<int, QString>>& texts, const QString& number) {
                // A finished quotation not kept is not replaced without asking.
                if (m_finished && m_finished->keptAs.isEmpty() &&
                    !m_asker(kReplaceUnkept.toString().arg(number))) {
                    return false;
                }
                // As if typed: the quotation goes stale until it is computed again.
                for (const auto& [control, text] : texts) {
                    setControlText(control, text);
                }
                m_finished.reset();
                MarkQuotationStale();
                // The new prices are seen here, in front of 报价记录.
                raise();
                activateWindow();
                return true;
            });
    }
}

void CVarnockDlg::OnShowHelp() {
    Messages sink(*this);
    sink.showMessage(HelpText());
}

void CVarnockDlg::CreateActions() {
    const struct {
        QStringView text;
        QKeySequence keys;
        void (CVarnockDlg::*handler)();
    } actions[] = {
        {kReadBoardFiles, QKeySequence::Open, &CVarnockDlg::OnOpenBoardFiles},
        {kShowQuantities, QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Q),
         &CVarnockDlg::OnShowQuantities},
        {kShowExplanation, QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_E),
         &CVarnockDlg::OnShowExplanation},
        {kPrint, QKeySequence::Print, &CVarnockDlg::OnPrintQuotation},
        {kSavePdf, QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_S),
         &CVarnockDlg::OnSaveQuotationPdf},
        {kShowPriceList, QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_L),
         &CVarnockDlg::OnShowPriceList},
        {kKeepQuotation, QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_K),
         &CVarnockDlg::OnKeepQuotation},
        {kShowBook, QKeySequence(Qt::CTRL | Qt::Key_H), &CVarnockDlg::OnShowQuotationBook},
        {kShowCustomer, kShowCustomerKeys, &CVarnockDlg::OnShowCustomer},
        {kEndRevision, QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_R), &CVarnockDlg::OnEndRevision},
    };
    // One menu, owned by the window, so that assistive technology reads it like any menu; the
    // menu key or Shift+F10 opens it from the list.
    m_contextMenu = new QMenu(this);
    m_contextMenu->setObjectName(QStringLiteral("quotationMenu"));
    m_contextMenu->setAccessibleName(kContextMenuName.toString());
    m_noticeList->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(m_noticeList, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
        m_contextMenu->popup(m_noticeList->viewport()->mapToGlobal(at));
    });
    for (const auto& a : actions) {
        auto* action = m_contextMenu->addAction(a.text.toString());
        action->setShortcut(a.keys);
        action->setShortcutContext(Qt::WindowShortcut);
        connect(action, &QAction::triggered, this, a.handler);
        addAction(action);  // the shortcut works anywhere in the window
        if (a.handler == &CVarnockDlg::OnEndRevision) {
            m_endRevision = action;
            action->setEnabled(false);
        }
    }
    // The boxes leave the window's shortcuts to the window.
    for (QLineEdit* edit : findChildren<QLineEdit*>()) {
        edit->installEventFilter(this);
    }
    for (QComboBox* box : findChildren<QComboBox*>()) {
        box->installEventFilter(this);
    }
}

void CVarnockDlg::MakeResultsReachable() {
    // After the template's Tab stops come the list and the prices, so that a keyboard or
    // screen-reader user can read the quotation; Ctrl+L goes straight to the list.
    QWidget* previous = m_controls.value(ctl::Close);
    for (int id : kResultTabOrder) {
        QWidget* next = m_controls.value(id);
        next->setFocusPolicy(Qt::StrongFocus);
        setTabOrder(previous, next);
        previous = next;
    }
    auto* goToResults = new QShortcut(kGoToResults, this);
    connect(goToResults, &QShortcut::activated, this, [this] {
        m_noticeList->setFocus(Qt::ShortcutFocusReason);
        if (!m_noticeList->currentItem() && m_noticeList->count() > 1) {
            m_noticeList->setCurrentRow(1);
        }
    });
}

void CVarnockDlg::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    FitToScreen();
    KeepFrameOnScreen(*this);
}

void CVarnockDlg::FitToScreen() {
    const QScreen* shown = screen();
    if (!shown) {
        return;
    }
    const QRect available = shown->availableGeometry();
    const QSize room(available.width(), available.height() - kTitleBarAllowance);
    const QSize page = m_content->size();
    if (page.width() <= room.width() && page.height() <= room.height()) {
        return;
    }
    if (!m_scroller) {
        m_scroller = new QScrollArea(this);
        m_scroller->setObjectName(QStringLiteral("pageScroller"));
        m_scroller->setFrameShape(QFrame::NoFrame);
        m_scroller->setFocusPolicy(Qt::NoFocus);
        // Reparenting the page takes the focus from it: it goes back where it was.
        QWidget* focused = focusWidget();
        m_scroller->setWidget(m_content);
        (focused ? focused : m_controls.value(ctl::Material))->setFocus(Qt::OtherFocusReason);
        KeepFocusInView(*m_scroller);
    }
    const int bar = style()->pixelMetric(QStyle::PM_ScrollBarExtent);
    const QSize fitted = QSize(page.width() + bar, page.height() + bar).boundedTo(room);
    setFixedSize(fitted);
    m_scroller->setGeometry(rect());
    m_scroller->show();
}

ExtraWindows* CVarnockDlg::Extras() {
    QString error;
    ExtraWindows* extras = LoadExtraWindows(&error);
    if (!extras) {
        Messages sink(*this);
        sink.showMessage(Concat(kExtrasMissing, error));
        return nullptr;
    }
    extras->UsePriceList(m_priceList);
    WatchDesk(*extras);
    return extras;
}

HeadlessForm CVarnockDlg::FollowedBoard() const {
    return m_pricesCurrent ? m_finished->board : Board();
}

HeadlessForm CVarnockDlg::Board() const {
    HeadlessForm board;
    for (const Box& box : Boxes()) {
        // The file name prices nothing, but names what the other windows save.
        if (box.quoted || box.control == ctl::FileName) {
            board.setControlText(box.control, controlText(box.control));
        }
    }
    return board;
}

void CVarnockDlg::OnShowExplanation() {
    if (ExtraWindows* extras = Extras()) {
        extras->ShowExplanation(this, FollowedBoard(), m_pricesCurrent,
                                [this](int control, QStringView entry) {
                                    // As if chosen: the quotation goes stale.
                                    setControlText(control, entry.toString());
                                    MarkQuotationStale();
                                });
    }
}

void CVarnockDlg::OnOpenBoardFiles() {
    const QStringList paths = m_openChooser();
    if (!paths.isEmpty()) {
        ReadBoardFiles(paths);
    }
}

void CVarnockDlg::ReadBoardFiles(const QStringList& paths) {
    if (ExtraWindows* extras = Extras()) {
        extras->ReadBoardFiles(this, paths, [this](const QList<std::pair<int, QString>>& texts) {
            // As if typed: the quotation goes stale.
            for (const auto& [control, text] : texts) {
                setControlText(control, text);
            }
            MarkQuotationStale();
        });
    }
}

// The local files of a drag, or nothing when anything else is dragged.
static QStringList DroppedPaths(const QMimeData* data) {
    QStringList paths;
    for (const QUrl& url : data->urls()) {
        if (!url.isLocalFile()) {
            return {};
        }
        paths.append(url.toLocalFile());
    }
    return paths;
}

void CVarnockDlg::dragEnterEvent(QDragEnterEvent* event) {
    if (!DroppedPaths(event->mimeData()).isEmpty()) {
        event->acceptProposedAction();
    }
}

void CVarnockDlg::dropEvent(QDropEvent* event) {
    const QStringList paths = DroppedPaths(event->mimeData());
    if (paths.isEmpty()) {
        return;
    }
    event->acceptProposedAction();
    ReadBoardFiles(paths);
}

void CVarnockDlg::OnShowQuantities() {
    ExtraWindows* extras = Extras();
    if (!extras) {
        return;
    }
    extras->ShowQuantityWindow(this, FollowedBoard(), m_pricesCurrent,
                               [this](double quantity, QStringView orderType) {
                                   // As if typed: the quotation goes stale.
                                   setControlText(ctl::Quantity, FormatNumber(quantity));
                                   setControlText(ctl::OrderType, orderType.toString());
                                   MarkQuotationStale();
                               });
}

std::optional<QStringList> CVarnockDlg::PrintableLines() {
    // The lines of the finished quotation itself, never of the boxes as they are now.
    if (!m_pricesCurrent) {
        Messages sink(*this);
        sink.showMessage(kCannotPrint.toString());
        return std::nullopt;
    }
    return m_finished->lines;
}

void CVarnockDlg::OnPrintQuotation() {
    const auto lines = PrintableLines();
    if (!lines) {
        return;
    }
    if (ExtraWindows* extras = Extras()) {
        extras->PrintQuotation(this, *lines, QDateTime::currentDateTime(), m_finished->keptAs);
    }
}

void CVarnockDlg::OnSaveQuotationPdf() {
    const auto lines = PrintableLines();
    if (!lines) {
        return;
    }
    ExtraWindows* extras = Extras();
    if (!extras) {
        return;
    }
    const auto path = m_pdfChooser(m_finished->fileName);
    if (!path) {
        return;
    }
    if (const auto reason =
            extras->SaveQuotationPdf(*path, *lines, QDateTime::currentDateTime(),
                                     Concat(kPdfTitle, m_finished->fileName), m_finished->keptAs)) {
        Messages sink(*this);
        sink.showMessage(Concat(kCannotWritePdf, QDir::toNativeSeparators(*path), u'\n', *reason));
    }
}

void CVarnockDlg::OnCloseButton() {
    reject();
}

std::optional<QString> CVarnockDlg::ChooseSavePath(const QString& initialName) {
    QFileDialog dialog(this);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setDefaultSuffix(QStringLiteral("TXT"));
    // Sheets are saved as ".TXT"; on a case-sensitive file system the second entry shows them.
    dialog.setNameFilters({QStringLiteral("TXT file(*.txt)"), QStringLiteral("All files(*)")});
    dialog.selectFile(SuggestedSavePath(kSheetFolderKey, initialName));
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) {
        return std::nullopt;
    }
    RememberSaveFolder(kSheetFolderKey, dialog.selectedFiles().front());
    return dialog.selectedFiles().front();
}

void CVarnockDlg::setMessagePresenter(MessagePresenter presenter) {
    m_presenter = std::move(presenter);
}

void CVarnockDlg::setSavePathChooser(SavePathChooser chooser) {
    m_chooser = std::move(chooser);
}

void CVarnockDlg::setPdfPathChooser(SavePathChooser chooser) {
    m_pdfChooser = std::move(chooser);
}

void CVarnockDlg::setOpenPathsChooser(OpenPathsChooser chooser) {
    m_openChooser = std::move(chooser);
}

QString CVarnockDlg::controlText(int control) const {
    QWidget* widget = m_controls.value(control);
    if (auto* edit = qobject_cast<QLineEdit*>(widget)) {
        return edit->text();
    }
    if (auto* box = qobject_cast<QComboBox*>(widget)) {
        return box->currentText();
    }
    return {};
}

void CVarnockDlg::setControlText(int control, const QString& text) {
    QWidget* widget = m_controls.value(control);
    if (auto* edit = qobject_cast<QLineEdit*>(widget)) {
        edit->setText(text);
        edit->setCursorPosition(0);
    } else if (auto* box = qobject_cast<QComboBox*>(widget)) {
        box->setEditText(text);
    }
}

bool CVarnockDlg::isChecked(int control) const {
    auto* box = qobject_cast<QCheckBox*>(m_controls.value(control));
    return box && box->isChecked();
}

void CVarnockDlg::setChecked(int control, bool checked) {
    if (auto* box = qobject_cast<QCheckBox*>(m_controls.value(control))) {
        box->setChecked(checked);
    }
}

void CVarnockDlg::numberRejected(int control) {
    if (auto* edit = qobject_cast<QLineEdit*>(m_controls.value(control))) {
        edit->setFocus(Qt::OtherFocusReason);
        edit->selectAll();
    }
}

void CVarnockDlg::keyPressEvent(QKeyEvent* event) {
    // Escape never closes the window.
    if (event->key() == Qt::Key_Escape) {
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}
