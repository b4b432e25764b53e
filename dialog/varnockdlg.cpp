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
#include <QImageReader>
#include <QKeyEvent>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMimeData>
#include <QPixmap>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QShortcut>
#include <QSignalBlocker>
#include <QStyledItemDelegate>
#include <algorithm>
#include <span>

#include "dialog/accessibility.h"
#include "dialog/dialogparts.h"
#include "dialog/dialogtemplate.h"
#include "dialog/extrawindows.h"
#include "dialog/filechooser.h"
#include "dialog/messagebox.h"
#include "dialog/outdatednotice.h"
#include "dialog/savelocation.h"
#include "output/help.h"
#include "output/sheet.h"
#include "output/showntext.h"
#include "output/summary.h"
#include "pricing/boxes.h"
#include "pricing/controls.h"
#include "pricing/engine.h"
#include "pricing/numbers.h"
#include "pricing/quotestate.h"
#include "pricing/texts.h"

using namespace varnock;
using namespace varnock::dialogtext;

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

// A choice control's entries, handed to the box at once: one insertion, not one per entry.
QStringList ChoiceEntries(const PriceList& list, int control) {
    const std::span<const QString> entries = list.Choices(control);
    return QStringList(entries.begin(), entries.end());
}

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
        const QString path = ChooseFileToSave(this, kSavePdf.toString().remove(u'…'), suggested,
                                              kPdfFilter.toString());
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
        return ChooseFilesToOpen(this, kReadBoardFiles.toString().remove(u'…'), QString(),
                                 kBoardFilesFilter.toString());
    };
    InstallChoiceAccessibility();
    CreateControls();
    OnInitDialog();
    ConnectControls();
}

void CVarnockDlg::ShowIcon() {
    InitResources();
    // Read as the PNG it is: asked what the file is, a reader (and a QIcon given the file)
    // would load every image plug-in and icon engine.
    QImageReader icon(QStringLiteral(":/varnock/icon128.png"), "PNG");
    icon.setAutoDetectImageFormat(false);
    setWindowIcon(QPixmap::fromImage(icon.read()));
}

CVarnockDlg::~CVarnockDlg() {
    if (ExtraWindows* extras = LoadedExtraWindows()) {
        extras->MainWindowClosed();
    }
}

void CVarnockDlg::CreateControls() {
    setObjectName(QStringLiteral("102"));
    setWindowTitle(kDialogCaption.toString());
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
        box->addItems(ChoiceEntries(*m_priceList, choice->control));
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
        box->addItems(ChoiceEntries(*m_priceList, choice->control));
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
        // Made whole before it joins the list, which then hears of it once.
        auto* item = new QListWidgetItem(entry);
        // The carriage return stays in the entry, but a screen reader should not read it; an
        // empty spacer entry is read as a blank.
        const QString spoken = QString(entry).remove(u'\r');
        item->setData(Qt::AccessibleTextRole, spoken.isEmpty() ? u" "_qs : spoken);
        m_noticeList->addItem(item);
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

void CVarnockDlg::UpdateCaption() {
    QString caption = kDialogCaption.toString();
    if (!m_priceListSource.isEmpty()) {
        caption += Concat(kPriceListCaption, m_priceList->name);
    }
    if (!m_customerName.isEmpty()) {
        caption += Concat(kCustomerCaption, Shown(m_customerName));
    }
    if (!m_revisionText.isEmpty()) {
        caption += Concat(kCaptionSeparator, m_revisionText);
    }
    setWindowTitle(caption);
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

void CVarnockDlg::OnCloseButton() {
    reject();
}

std::optional<QString> CVarnockDlg::ChooseSavePath(const QString& initialName) {
    QFileDialog dialog(this);
    KeepListedFilesClosed(dialog);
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
