#include "bookwindow.h"

#include <QScopeGuard>

#include <QAction>
#include <QComboBox>
#include <QDateEdit>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFormLayout>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QInputDialog>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollArea>
#include <QSpinBox>
#include <QTableWidget>
#include <QTimer>
#include <QVBoxLayout>
#include <QWindow>
#include <algorithm>
#include <limits>

#include "book/bookbackup.h"
#include "book/bookexchange.h"
#include "book/repeatorder.h"
#include "dialog/dialogtemplate.h"
#include "dialog/filechooser.h"
#include "dialog/messagebox.h"
#include "extrawindows/statswindow.h"
#include "output/pricelisttext.h"
#include "output/sheet.h"
#include "output/showntext.h"
#include "pricing/boxes.h"
#include "pricing/controls.h"
#include "pricing/numbers.h"
#include "pricing/texts.h"

namespace varnock {

namespace {

constexpr QStringView kTitle = u"报价记录";
constexpr QStringView kSearchLabel = u"搜索(&S)：";
constexpr QStringView kSearchHint = u"编号、客户、文件名或备注";
constexpr QStringView kStatusLabel = u"状态(&T)：";
constexpr QStringView kAllStatuses = u"全部状态";
constexpr QStringView kPeriodLabel = u"日期(&D)：";
constexpr QStringView kFromLabel = u"从(&F)：";
constexpr QStringView kToLabel = u"到(&G)：";
constexpr QStringView kSortLabel = u"排序(&X)：";
constexpr QStringView kSortName = u"排序依据";
// The book's own order, until a column is chosen.
constexpr QStringView kBookOrder = u"最新在前";
constexpr QStringView kTableName = u"报价记录表";
// Drafts and sent quotations whose last valid day is at most this many days away.
constexpr QStringView kExpiring = u"即将过期";
constexpr int kExpiringDays = 7;
// The quotations shown at once, newest first; a search finds the others.
constexpr int kShownRows = 500;
constexpr int kIndexRole = Qt::UserRole;
constexpr int kSortRole = Qt::UserRole + 1;

struct Period {
    QStringView text;
    int days;  // back from today; 0 for today only; -1 for all; -2 for this year; -3 chosen
};
constexpr int kChosenDates = -3;
constexpr Period kPeriods[] = {{u"全部日期", -1},   {u"今天", 0},  {u"最近 7 天", 6},
                               {u"最近 30 天", 29}, {u"今年", -2}, {u"自定日期", kChosenDates}};

constexpr QStringView kColumns[] = {u"编号", u"修订",    u"日期",  u"客户",     u"文件名",
                                    u"板层", u"尺寸/mm", u"数量",  u"订制批次", u"总价",
                                    u"状态", u"业务员",  u"有效至"};
constexpr int kNumberColumns[] = {1, 7, 9};
constexpr int kStatusColumn = 10;
// The widest a column is made for its texts (a long customer name is elided, and shown whole
// in its tooltip), in average characters.
constexpr int kWidestColumn = 40;

// The entries of the sort box: the book's order, then each column up and down. An entry's
// data: -1 for the book's order, else the column twice and one more when descending.
QString SortText(int column, Qt::SortOrder order) {
    return Concat(kColumns[column], order == Qt::AscendingOrder ? u" 升序" : u" 降序");
}
int SortData(int column, Qt::SortOrder order) {
    return column < 0 ? -1 : column * 2 + (order == Qt::DescendingOrder ? 1 : 0);
}

QString KeyOf(int control) {
    return FindBox(control)->key.toString();
}

std::optional<QString> ChooseFile(QWidget* parent, const QString& title, const QString& suggested,
                                  const QString& filter) {
    const QString path = ChooseFileToSave(parent, title, suggested, filter);
    if (path.isEmpty()) {
        return std::nullopt;
    }
    return path;
}

// A cell sorted by its number where it has one, else by its text.
class Cell : public QTableWidgetItem {
public:
    using QTableWidgetItem::QTableWidgetItem;
    bool operator<(const QTableWidgetItem& other) const override {
        const QVariant mine = data(kSortRole), theirs = other.data(kSortRole);
        if (mine.isValid() && theirs.isValid()) {
            return mine.toDouble() < theirs.toDouble();
        }
        return QTableWidgetItem::operator<(other);
    }
};

// A CSV field: quoted when it holds a comma, a quote or a line break.
QString CsvField(const QString& text) {
    if (!text.contains(u',') && !text.contains(u'"') && !text.contains(u'\n') &&
        !text.contains(u'\r')) {
        return text;
    }
    return u'"' + QString(text).replace(u'"', QStringLiteral("\"\"")) + u'"';
}

// Why and when a voided quotation was voided, from its history (the list holds only its status).
QString VoidedText(book::Book& book, const book::KeptQuotation& listed) {
    auto found = book.Find(book::ExactNumber(listed));
    if (const auto* problem = std::get_if<book::BookError>(&found)) {
        return problem->message;
    }
    const auto& statuses = std::get<book::KeptQuotation>(found).statuses;
    for (auto change = statuses.rbegin(); change != statuses.rend(); ++change) {
        if (change->status == book::kVoided) {
            return QStringLiteral("%1 已作废，原因：%2（%3 %4）")
                .arg(book::ExactNumber(listed), change->reason, change->clerk,
                     QDateTime::fromString(change->at, Qt::ISODateWithMs)
                         .toLocalTime()
                         .toString(QStringLiteral("yyyy-MM-dd HH:mm")));
        }
    }
    return {};
}

}  // namespace

BookWindow::BookWindow(QWidget* parent, BookDesk& desk, ExtraWindows::OpenQuotation open)
    // A window of its own beside the main window, never held above it: what is opened from
    // here is seen there.
    : QDialog(parent, Qt::Window | Qt::WindowMinMaxButtonsHint | Qt::WindowCloseButtonHint),
      m_desk(desk),
      m_open(std::move(open)) {
    m_sheetChooser = [this](const QString& suggested) {
        return ChooseFile(this, QStringLiteral("重印报价单"), suggested,
                          QStringLiteral("报价单 (*.txt *.TXT);;所有文件 (*)"));
    };
    m_exportChooser = [this](const QString& suggested) {
        return ChooseFile(this, QStringLiteral("导出报价记录"), suggested,
                          QStringLiteral("CSV 表格 (*.csv);;JSON Lines (*.jsonl)"));
    };
    m_confirm = [this](const QString& question) {
        QMessageBox box(QMessageBox::Question, kTitle.toString(), question,
                        QMessageBox::Yes | QMessageBox::No, this);
        box.setFont(font());
        box.button(QMessageBox::Yes)->setText(QStringLiteral("是"));
        box.button(QMessageBox::No)->setText(QStringLiteral("否"));
        box.setDefaultButton(QMessageBox::No);
        return box.exec() == QMessageBox::Yes;
    };
    m_askReason = [this](const QString& number) -> std::optional<QString> {
        QInputDialog ask(this);
        // A window of its own takes the application's font, not this window's, unless told.
        ask.setFont(font());
        ask.setObjectName(QStringLiteral("voidReasonDialog"));
        ask.setWindowTitle(QStringLiteral("作废报价"));
        ask.setLabelText(QStringLiteral("作废 %1 的原因(&Y)：").arg(number));
        ask.setOkButtonText(QStringLiteral("下一步"));
        ask.setCancelButtonText(QStringLiteral("取消"));
        if (auto* edit = ask.findChild<QLineEdit*>()) {
            edit->setObjectName(QStringLiteral("voidReason"));
            edit->setAccessibleName(QStringLiteral("作废原因"));
        }
        if (ask.exec() != QDialog::Accepted) {
            return std::nullopt;
        }
        return ask.textValue();
    };
    CreateWidgets();
    // Not transient for the main window: the window manager would keep it above.
    winId();
    if (QWindow* handle = windowHandle()) {
        handle->setTransientParent(nullptr);
    }
    connect(&m_desk, &BookDesk::changed, this, [this] {
        if (isVisible()) {
            Reload();
        }
    });
}

void BookWindow::CreateWidgets() {
    setObjectName(QStringLiteral("bookWindow"));
    setWindowTitle(kTitle.toString());
    setFont(DialogFont());
    // The list and its filters scroll when the window is small (a small screen or a large
    // scale); the buttons below stay in view.
    auto* outer = new QVBoxLayout(this);
    auto* scroll = new QScrollArea(this);
    scroll->setObjectName(QStringLiteral("pageScroller"));
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setFocusPolicy(Qt::NoFocus);
    auto* page = new QWidget(scroll);
    page->setObjectName(QStringLiteral("page"));
    scroll->setWidget(page);
    KeepFocusInView(*scroll);
    outer->addWidget(scroll, 1);
    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(0, 0, 0, 0);

    // Each filter is read by its label (its name), its value apart.
    auto* filters = new QGridLayout;
    int column = 0;
    const auto labelled = [&](int row, QStringView text, QWidget* field, QStringView name) {
        auto* label = new QLabel(text.toString(), page);
        label->setBuddy(field);
        field->setAccessibleName(name.toString());
        filters->addWidget(label, row, column);
        filters->addWidget(field, row, column + 1);
        column += 2;
    };
    m_search = new QLineEdit(page);
    m_search->setObjectName(QStringLiteral("bookSearch"));
    m_search->setAccessibleDescription(kSearchHint.toString());
    m_search->setPlaceholderText(kSearchHint.toString());
    m_search->setClearButtonEnabled(true);
    m_search->setMinimumWidth(fontMetrics().averageCharWidth() * 24);
    labelled(0, kSearchLabel, m_search, u"搜索");
    m_status = new QComboBox(page);
    m_status->setObjectName(QStringLiteral("bookStatusFilter"));
    // Named before its entries come: the accessible interface is made with the first of them.
    m_status->setAccessibleName(QStringLiteral("状态"));
    m_status->addItem(kAllStatuses.toString(), QString());
    for (QStringView status : {book::kDraft, book::kSent, book::kWon, book::kLost, book::kExpired,
                               kExpiring, book::kVoided}) {
        m_status->addItem(status.toString(), status.toString());
    }
    labelled(0, kStatusLabel, m_status, u"状态");
    m_period = new QComboBox(page);
    m_period->setObjectName(QStringLiteral("bookPeriod"));
    m_period->setAccessibleName(QStringLiteral("日期"));
    for (const Period& period : kPeriods) {
        m_period->addItem(period.text.toString(), period.days);
    }
    labelled(0, kPeriodLabel, m_period, u"日期");
    column = 0;
    const QDate today = QDate::currentDate();
    m_from = new QDateEdit(today.addDays(-29), page);
    m_from->setObjectName(QStringLiteral("bookFrom"));
    m_from->setDisplayFormat(QStringLiteral("yyyy-MM-dd"));
    m_from->setCalendarPopup(true);
    labelled(1, kFromLabel, m_from, u"起始日期");
    m_to = new QDateEdit(today, page);
    m_to->setObjectName(QStringLiteral("bookTo"));
    m_to->setDisplayFormat(QStringLiteral("yyyy-MM-dd"));
    m_to->setCalendarPopup(true);
    labelled(1, kToLabel, m_to, u"截止日期");
    for (QDateEdit* date : {m_from, m_to}) {
        date->setAccessibleDescription(QStringLiteral("日期选“自定日期”时用"));
        date->setEnabled(false);
    }
    // Sorting by keyboard: any column, either way, or back to the book's order; a click on a
    // column's title sets it too.
    m_sort = new QComboBox(page);
    m_sort->setObjectName(QStringLiteral("bookSort"));
    m_sort->setAccessibleName(kSortName.toString());
    m_sort->setAccessibleDescription(
        QStringLiteral("按哪一列、升序或降序排列报价；选中的报价保持选中"));
    m_sort->addItem(kBookOrder.toString(), -1);
    for (int c = 0; c < int(std::size(kColumns)); ++c) {
        for (Qt::SortOrder order : {Qt::AscendingOrder, Qt::DescendingOrder}) {
            m_sort->addItem(SortText(c, order), SortData(c, order));
        }
    }
    labelled(1, kSortLabel, m_sort, kSortName);
    filters->setColumnStretch(1, 1);
    layout->addLayout(filters);

    m_table = new QTableWidget(0, int(std::size(kColumns)), page);
    m_table->setObjectName(QStringLiteral("bookTable"));
    m_table->setAccessibleName(kTableName.toString());
    QStringList headers;
    for (QStringView c : kColumns) {
        headers << c.toString();
    }
    m_table->setHorizontalHeaderLabels(headers);
    m_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_table->setSelectionMode(QAbstractItemView::SingleSelection);
    m_table->setTabKeyNavigation(false);
    m_table->verticalHeader()->hide();
    m_table->horizontalHeader()->setStretchLastSection(true);
    m_table->horizontalHeader()->setSortIndicatorShown(true);
    // Newest first, as the book lists them, until the user sorts by a column.
    m_table->horizontalHeader()->setSortIndicator(-1, Qt::AscendingOrder);
    m_table->setSortingEnabled(true);
    m_table->setMinimumSize(fontMetrics().averageCharWidth() * 40, fontMetrics().height() * 6);
    // The focus is seen: a frame in the selection colour, and the selected row as bright
    // when the table has no focus as when it has.
    m_table->setStyleSheet(
        QStringLiteral("QTableWidget:focus { border: 2px solid palette(highlight); }"));
    QPalette palette = m_table->palette();
    palette.setColor(QPalette::Inactive, QPalette::Highlight,
                     palette.color(QPalette::Active, QPalette::Highlight));
    palette.setColor(QPalette::Inactive, QPalette::HighlightedText,
                     palette.color(QPalette::Active, QPalette::HighlightedText));
    m_table->setPalette(palette);
    layout->addWidget(m_table, 1);
    connect(m_table, &QTableWidget::itemActivated, this, [this] { OnOpen(false); });
    connect(m_sort, &QComboBox::activated, this, &BookWindow::OnSortChosen);
    connect(m_table->horizontalHeader(), &QHeaderView::sortIndicatorChanged, this,
            &BookWindow::OnSorted);
    // A voided quotation, when selected, says why it was voided.
    connect(m_table, &QTableWidget::currentCellChanged, this, [this](int row) {
        const QTableWidgetItem* status = row >= 0 ? m_table->item(row, kStatusColumn) : nullptr;
        if (status && status->text() == book::kVoided && !status->toolTip().isEmpty()) {
            Say(status->toolTip());
        }
    });

    // What an action did stays in view with the buttons, however the list scrolls.
    m_message = new QLabel(this);
    m_message->setObjectName(QStringLiteral("bookMessage"));
    m_message->setWordWrap(true);
    m_message->setTextInteractionFlags(Qt::TextSelectableByMouse);
    outer->addWidget(m_message);
    m_location = new QLabel(page);
    m_location->setObjectName(QStringLiteral("bookLocation"));
    m_location->setWordWrap(true);
    layout->addWidget(m_location);
    CreateButtons(this);
    resize(fontMetrics().averageCharWidth() * 140, fontMetrics().height() * 30);

    // Typing filters after a short pause, so that each keystroke does not read the book.
    m_typing = new QTimer(this);
    m_typing->setSingleShot(true);
    m_typing->setInterval(150);
    connect(m_typing, &QTimer::timeout, this, &BookWindow::Reload);
    connect(m_search, &QLineEdit::textChanged, m_typing, qOverload<>(&QTimer::start));
    connect(m_status, &QComboBox::currentIndexChanged, this, &BookWindow::Reload);
    connect(m_period, &QComboBox::currentIndexChanged, this, [this] {
        const bool chosen = m_period->currentData().toInt() == kChosenDates;
        m_from->setEnabled(chosen);
        m_to->setEnabled(chosen);
        Reload();
    });
    for (QDateEdit* date : {m_from, m_to}) {
        connect(date, &QDateEdit::dateChanged, this, &BookWindow::Reload);
    }
    // Enter in the search box opens the first quotation found.
    connect(m_search, &QLineEdit::returnPressed, this, [this] {
        m_typing->stop();
        Reload();
        if (m_table->rowCount() > 0) {
            m_table->selectRow(0);
            OnOpen(false);
        }
    });
    // Another seat's quotations: an SQLite book says whether another process wrote to it.
    m_watch = new QTimer(this);
    m_watch->setInterval(1000);
    connect(m_watch, &QTimer::timeout, this, [this] {
        QString error;
        if (isActiveWindow()) {
            if (book::Book* book = m_desk.Open(&error); book && book->ChangedElsewhere()) {
                Reload();
            }
        }
    });
    m_watch->start();
}

void BookWindow::CreateButtons(QWidget* page) {
    // Two rows, so that they fit a narrow window at a large scale.
    auto* grid = new QGridLayout;
    int at = 0;
    const auto add = [&](QStringView text, const char* name, QStringView description = {}) {
        auto* b = new QPushButton(text.toString(), page);
        b->setObjectName(QString::fromLatin1(name));
        b->setAutoDefault(false);
        if (!description.isEmpty()) {
            b->setAccessibleDescription(description.toString());
        }
        grid->addWidget(b, at / 5, at % 5);
        ++at;
        return b;
    };
    m_openButton =
        add(u"打开(&O)", "openQuotation", u"把所选报价的内容填入主窗口，按今天的价目表重新计算");
    QPushButton* revise =
        add(u"修订(&R)", "reviseQuotation", u"填入主窗口；下次保存时存为该报价的新修订");
    QPushButton* copy = add(u"复制为新报价(&N)", "copyQuotation", u"填入主窗口；保存时取新的编号");
    QPushButton* mark = add(u"标记(&M)", "markQuotation");
    auto* marks = new QMenu(mark);
    marks->setObjectName(QStringLiteral("markMenu"));
    for (QStringView status : {book::kSent, book::kWon, book::kLost, book::kDraft}) {
        QAction* action = marks->addAction(status.toString());
        connect(action, &QAction::triggered, this, [this, status] { OnMark(status.toString()); });
    }
    mark->setMenu(marks);
    QPushButton* voidButton =
        add(u"作废(&Z)…", "voidQuotation",
            u"作废所选的报价：须说明原因，原因记入它的历史；作废后不再改状态");
    QPushButton* reprint = add(u"重印报价单(&P)…", "reprintSheet");
    QPushButton* exportButton = add(u"导出(&E)", "exportBook");
    auto* exports = new QMenu(exportButton);
    exports->setObjectName(QStringLiteral("exportMenu"));
    QAction* shownRows = exports->addAction(QStringLiteral("所显示的报价（CSV 表格）…"));
    shownRows->setObjectName(QStringLiteral("exportShown"));
    QAction* wholeBook = exports->addAction(QStringLiteral("整个报价簿（CSV 或 JSON Lines）…"));
    wholeBook->setObjectName(QStringLiteral("exportWhole"));
    connect(shownRows, &QAction::triggered, this, [this] { OnExport(false); });
    connect(wholeBook, &QAction::triggered, this, [this] { OnExport(true); });
    exportButton->setMenu(exports);
    QPushButton* stats = add(u"统计(&J)…", "bookStats",
                             u"按客户、业务员或板层统计一段日期的报价数、总额和成交率，附图");
    QPushButton* settings = add(u"报价簿(&B)…", "bookSettings");
    QPushButton* close = add(u"关闭", "close");
    layout()->addItem(grid);
    connect(m_openButton, &QPushButton::clicked, this, [this] { OnOpen(false); });
    connect(revise, &QPushButton::clicked, this, [this] { OnOpen(true); });
    connect(copy, &QPushButton::clicked, this, &BookWindow::OnCopy);
    connect(voidButton, &QPushButton::clicked, this, &BookWindow::OnVoid);
    connect(reprint, &QPushButton::clicked, this, &BookWindow::OnReprint);
    connect(stats, &QPushButton::clicked, this, &BookWindow::OnStats);
    connect(settings, &QPushButton::clicked, this, &BookWindow::OnSettings);
    connect(close, &QPushButton::clicked, this, &QDialog::close);
}

void BookWindow::Say(const QString& text) {
    m_message->setText(text);
    // The label's name changes with it: a screen reader announces the change.
    m_message->setAccessibleName(text);
}

void BookWindow::Reload() {
    const QString where = BookDesk::LocationText();
    m_location->setText(QStringLiteral("报价簿：%1    报价有效 %2 天")
                            .arg(where, QString::number(BookDesk::ValidDays())));
    // The quotation selected stays selected, revision included.
    const book::KeptQuotation* before = Selected();
    const QString selected = before ? book::ExactNumber(*before) : QString();
    QString error;
    book::Book* book = m_desk.Open(&error);
    m_rows.clear();
    m_table->setSortingEnabled(false);
    m_table->setRowCount(0);
    if (!book) {
        Say(error);
        m_table->setSortingEnabled(true);
        return;
    }
    book::ListQuery query;
    query.search = m_search->text().trimmed();
    const QString status = m_status->currentData().toString();
    // Expiring quotations are sorted out below, from all.
    const bool ownFilter = status == kExpiring;
    query.status = ownFilter ? QString() : status;
    const int days = m_period->currentData().toInt();
    const QDate today = QDate::currentDate();
    if (days >= 0) {
        query.from = today.addDays(-days);
    } else if (days == -2) {
        query.from = QDate(today.year(), 1, 1);
    } else if (days == kChosenDates) {
        // Days chosen the wrong way round list nothing, and are said to: swapped quietly, they
        // would show what was not asked for.
        if (m_from->date() > m_to->date()) {
            const QString inverted = book::InvertedDaysText(m_from->date(), m_to->date());
            Say(inverted);
            m_table->setSortingEnabled(true);
            m_table->setAccessibleDescription(inverted);
            return;
        }
        query.from = m_from->date();
        query.to = m_to->date();
    }
    query.limit = ownFilter ? std::numeric_limits<int>::max() : kShownRows + 1;
    const QDateTime now = QDateTime::currentDateTime();
    auto rows = book->List(query, now);
    if (const auto* problem = std::get_if<book::BookError>(&rows)) {
        Say(problem->message);
        m_table->setSortingEnabled(true);
        return;
    }
    for (book::KeptQuotation& kept : std::get<std::vector<book::KeptQuotation>>(rows)) {
        const QString shown = kept.shownStatus(now);
        if (status == kExpiring && ((shown != book::kDraft && shown != book::kSent) ||
                                    kept.lastValidDay() > today.addDays(kExpiringDays))) {
            continue;
        }
        m_rows.push_back(std::move(kept));
    }
    const bool more = m_rows.size() > size_t(kShownRows);
    if (more) {
        m_rows.resize(kShownRows);
    }
    m_table->setRowCount(int(m_rows.size()));
    int selectedRow = -1;
    for (size_t r = 0; r < m_rows.size(); ++r) {
        const book::KeptQuotation& kept = m_rows[r];
        const QDateTime savedAt = QDateTime::fromString(kept.savedAt, Qt::ISODateWithMs);
        // A text typed elsewhere (a customer's name from the command line) may hold control
        // characters; the table shows them as \xNN, never raw.
        const QString cells[] = {
            kept.number,
            QString::number(kept.revision),
            savedAt.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm")),
            Shown(kept.customer.company),
            Shown(kept.field(KeyOf(ctl::FileName))),
            kept.field(KeyOf(ctl::Layers)),
            Concat(kept.field(KeyOf(ctl::BoardLength)), u" × ", kept.field(KeyOf(ctl::BoardWidth))),
            kept.field(KeyOf(ctl::Quantity)),
            kept.field(KeyOf(ctl::OrderType)),
            kept.field(KeyOf(ctl::Total)),
            kept.shownStatus(now),
            Shown(kept.clerk),
            kept.lastValidDay().toString(Qt::ISODate),
        };
        for (int c = 0; c < int(std::size(cells)); ++c) {
            auto* item = new Cell(cells[c]);
            if (cells[c].size() > kWidestColumn) {
                item->setToolTip(cells[c]);  // elided in its column
            }
            if (std::find(std::begin(kNumberColumns), std::end(kNumberColumns), c) !=
                std::end(kNumberColumns)) {
                item->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
                if (const auto value = ReadAmount(cells[c])) {
                    item->setData(kSortRole, *value);
                }
            }
            if (c == 0) {
                item->setData(kIndexRole, qulonglong(r));
            }
            if (c == 2) {
                // Sorted by the moment kept, not by the minute shown.
                item->setData(kSortRole, double(savedAt.toMSecsSinceEpoch()));
            }
            if (c == kStatusColumn && cells[c] == book::kVoided) {
                const QString why = VoidedText(*book, kept);
                item->setToolTip(why);
                item->setData(Qt::AccessibleDescriptionRole, why);
            }
            m_table->setItem(int(r), c, item);
        }
        if (book::ExactNumber(kept) == selected) {
            selectedRow = int(r);
        }
    }
    // Sorted again by the column the user chose (newest first until then); the row of the
    // quotation selected before is found after sorting.
    m_table->setSortingEnabled(true);
    m_table->resizeColumnsToContents();
    const int widest = fontMetrics().averageCharWidth() * kWidestColumn;
    for (int c = 0; c < m_table->columnCount(); ++c) {
        if (m_table->columnWidth(c) > widest) {
            m_table->setColumnWidth(c, widest);
        }
    }
    if (selectedRow >= 0) {
        for (int row = 0; row < m_table->rowCount(); ++row) {
            if (m_table->item(row, 0)->data(kIndexRole).toULongLong() == qulonglong(selectedRow)) {
                selectedRow = row;
                break;
            }
        }
    }
    if (m_table->rowCount() > 0) {
        m_table->selectRow(selectedRow >= 0 ? selectedRow : 0);
    }
    QString summary = m_rows.empty() ? QStringLiteral("没有找到报价")
                                     : QStringLiteral("共 %1 份报价").arg(m_rows.size());
    if (more) {
        summary = QStringLiteral("显示最新的 %1 份；请用搜索或筛选找其余的").arg(kShownRows);
    }
    if (m_message->text().isEmpty() || !m_opened) {
        Say(summary);
    }
    m_table->setAccessibleDescription(
        summary + QStringLiteral("；回车打开所选报价，上下方向键选择；排序用 Alt+X 或点列标题"));
}

void BookWindow::OnSortChosen() {
    const int chosen = m_sort->currentData().toInt();
    if (chosen >= 0) {
        m_table->sortByColumn(chosen / 2, chosen % 2 ? Qt::DescendingOrder : Qt::AscendingOrder);
        return;
    }
    // The book's order: no column's indicator, and the rows read again as the book lists them.
    m_table->horizontalHeader()->setSortIndicator(-1, Qt::AscendingOrder);
    Reload();
    Say(Concat(u"按", kBookOrder, u"排列；", m_message->text()));
}

void BookWindow::OnSorted(int column, Qt::SortOrder order) {
    // The sort box shows the order the rows are in, however it was chosen.
    const int index = m_sort->findData(SortData(column, order));
    if (index >= 0 && index != m_sort->currentIndex()) {
        const QSignalBlocker quiet(m_sort);
        m_sort->setCurrentIndex(index);
    }
    if (column < 0) {
        return;
    }
    // The quotation selected stays selected (its row moves with it), and in view once the
    // table has sorted (it may hear of the new order after this window).
    QMetaObject::invokeMethod(
        this,
        [this] {
            if (QTableWidgetItem* current = m_table->currentItem()) {
                m_table->scrollToItem(current);
            }
        },
        Qt::QueuedConnection);
    Say(Concat(u"按", SortText(column, order).replace(u' ', QString()), u"排列"));
}

const book::KeptQuotation* BookWindow::Selected() const {
    const int row = m_table->currentRow();
    const QTableWidgetItem* first = row >= 0 ? m_table->item(row, 0) : nullptr;
    if (!first) {
        return nullptr;
    }
    const size_t index = size_t(first->data(kIndexRole).toULongLong());
    return index < m_rows.size() ? &m_rows[index] : nullptr;
}

void BookWindow::OnOpen(bool revise) {
    const book::KeptQuotation* selected = Selected();
    if (!selected) {
        Say(QStringLiteral("请先选一份报价"));
        return;
    }
    const book::KeptQuotation kept = *selected;
    const QString exact = book::ExactNumber(kept);
    if (!m_open(book::InputTexts(kept), exact)) {
        Say(QStringLiteral("没有打开 %1：主窗口的报价保持原样").arg(exact));
        return;
    }
    m_opened = kept;
    // The board is the kept quotation's again, and so is its customer, until the clerk
    // chooses another.
    m_desk.SetCustomer(kept.customer);
    if (!revise) {
        m_desk.EndRevision();
        Say(QStringLiteral("%1 已填入主窗口：按[计算报价]以今天的价目表重新计算").arg(exact));
        return;
    }
    if (const auto problem = m_desk.StartRevision(kept)) {
        Say(*problem);
        return;
    }
    Say(QStringLiteral("%1 已填入主窗口：改好后[计算报价]，下次保存时存为它的新修订（%2）")
            .arg(exact, m_desk.RevisionText()));
}

void BookWindow::OnCopy() {
    const book::KeptQuotation* selected = Selected();
    if (!selected) {
        Say(QStringLiteral("请先选一份报价"));
        return;
    }
    const book::KeptQuotation kept = *selected;
    const QString exact = book::ExactNumber(kept);
    if (!m_open(book::InputTexts(kept), exact)) {
        Say(QStringLiteral("没有复制 %1：主窗口的报价保持原样").arg(exact));
        return;
    }
    // A copy is for the same customer unless the clerk chooses another.
    m_desk.SetCustomer(kept.customer);
    m_desk.EndRevision();
    Say(QStringLiteral("%1 已复制到主窗口，作为新报价：保存时取新的编号").arg(exact));
}

void BookWindow::Follow(const HeadlessForm& board, const PriceList& list) {
    if (!m_opened) {
        return;
    }
    // The board holds the priced boxes; its total is what they cost under today's list.
    quoting::BoxTexts texts;
    for (const Box& box : Boxes()) {
        if (box.quoted) {
            texts.append({box.control, board.text(box.control)});
        }
    }
    const quoting::Quotation today = quoting::QuoteBoard(texts, list, std::nullopt, false);
    if (!today.finished) {
        return;
    }
    const QString keptTotal = m_opened->field(KeyOf(ctl::Total));
    const QString newTotal = today.form.text(ctl::Total);
    const auto kept = ReadAmount(keptTotal);
    const auto now = ReadAmount(newTotal);
    QString text = QStringLiteral("%1 按今天的价目表：总价 %2 元；保存时 %3 元")
                       .arg(book::ExactNumber(*m_opened), newTotal, keptTotal);
    if (kept && now) {
        const double difference = *now - *kept;
        text += difference == 0
                    ? QStringLiteral("，没有变化")
                    : QStringLiteral("，%1 %2 元")
                          .arg(difference > 0 ? QStringLiteral("多") : QStringLiteral("少"))
                          .arg(FormatNumber(difference > 0 ? difference : -difference));
    }
    m_opened.reset();
    Say(text);
}

std::pair<const book::KeptQuotation*, book::Book*> BookWindow::SelectedInBook() {
    const book::KeptQuotation* kept = Selected();
    if (!kept) {
        Say(QStringLiteral("请先选一份报价"));
        return {};
    }
    QString error;
    book::Book* book = m_desk.Open(&error);
    if (!book) {
        Say(error);
        return {};
    }
    return {kept, book};
}

void BookWindow::OnMark(const QString& status) {
    const auto [kept, book] = SelectedInBook();
    if (!book) {
        return;
    }
    // The revision selected, named even when it is the first.
    const QString number = book::ExactNumber(*kept);
    if (status == book::kWon &&
        !m_confirm(QStringLiteral("把 %1 标记为 %2？").arg(number, status))) {
        Say(QStringLiteral("%1 没有改状态").arg(number));
        return;
    }
    auto marked = book->Mark(number, status);
    if (const auto* problem = std::get_if<book::BookError>(&marked)) {
        Say(problem->message);
        return;
    }
    Reload();
    Say(QStringLiteral("%1 已标记为 %2").arg(number, status));
}

void BookWindow::OnVoid() {
    const auto [kept, book] = SelectedInBook();
    if (!book) {
        return;
    }
    // The revision selected, named even when it is the first.
    const QString number = book::ExactNumber(*kept);
    const std::optional<QString> given = m_askReason(number);
    if (!given) {
        Say(QStringLiteral("%1 没有作废").arg(number));
        return;
    }
    const QString reason = given->simplified();
    if (reason.isEmpty()) {
        Say(QStringLiteral("作废须说明原因：%1 没有作废").arg(number));
        return;
    }
    if (!m_confirm(QStringLiteral("作废 %1？原因：%2。作废后它不再改状态。").arg(number, reason))) {
        Say(QStringLiteral("%1 没有作废").arg(number));
        return;
    }
    auto voided = book->Void(number, reason);
    if (const auto* problem = std::get_if<book::BookError>(&voided)) {
        Say(problem->message);
        return;
    }
    Reload();
    Say(QStringLiteral("%1 已作废，原因：%2").arg(number, reason));
}

void BookWindow::OnReprint() {
    const auto [selected, book] = SelectedInBook();
    if (!book) {
        return;
    }
    // The list holds no sheets; the quotation is read whole.
    auto found = book->Find(book::ExactNumber(*selected));
    if (const auto* problem = std::get_if<book::BookError>(&found)) {
        Say(problem->message);
        return;
    }
    const book::KeptQuotation& kept = std::get<book::KeptQuotation>(found);
    if (kept.sheet.isEmpty()) {
        Say(QStringLiteral("%1 没有保存报价单").arg(book::ExactNumber(kept)));
        return;
    }
    const auto path = m_sheetChooser(kept.sheetName);
    if (!path) {
        return;
    }
    if (const auto problem = WriteSheetFile(*path, kept.sheet)) {
        Say(QStringLiteral("报价单没有写入 %1：%2").arg(*path, *problem));
        return;
    }
    Say(QStringLiteral("%1 的报价单已写入 %2").arg(book::ExactNumber(kept), *path));
}

void BookWindow::OnExport(bool wholeBook) {
    // A question asked on the way (the file dialog's "replace?" or one of ours) may leave the
    // main window in front under some window managers, where the keys meant for this table
    // would change the board: this window is brought back, its table taking the keys.
    const auto refocus = qScopeGuard([this] {
        raise();
        activateWindow();
        m_table->setFocus(Qt::OtherFocusReason);
    });
    QString error;
    book::Book* book = m_desk.Open(&error);
    if (!book) {
        Say(error);
        return;
    }
    const auto path = m_exportChooser(wholeBook ? QStringLiteral("报价记录.csv")
                                                : QStringLiteral("报价记录-所显示.csv"));
    if (!path) {
        return;
    }
    // Made in memory, then written whole: a failure leaves an earlier file as it was.
    QByteArray bytes;
    qint64 count = 0;
    if (wholeBook) {
        const auto sink = [&](QByteArrayView chunk) {
            bytes.append(chunk);
            return true;
        };
        const auto problem = path->endsWith(u".jsonl", Qt::CaseInsensitive)
                                 ? book::ExportJsonLines(*book, sink, &count)
                                 : book::ExportCsv(*book, sink, &count);
        if (problem) {
            Say(problem->message);
            return;
        }
    } else {
        // The table as shown: its columns, its rows in its order (UTF-8 with a byte-order
        // mark, CR LF lines, as spreadsheets read them).
        QStringList lines;
        QStringList header;
        for (int c = 0; c < m_table->columnCount(); ++c) {
            header << CsvField(m_table->horizontalHeaderItem(c)->text());
        }
        lines << header.join(u',');
        for (int r = 0; r < m_table->rowCount(); ++r) {
            QStringList cells;
            for (int c = 0; c < m_table->columnCount(); ++c) {
                cells << CsvField(m_table->item(r, c)->text());
            }
            lines << cells.join(u',');
            ++count;
        }
        bytes = QByteArray("\xEF\xBB\xBF") +
                (lines.join(QStringLiteral("\r\n")) + QStringLiteral("\r\n")).toUtf8();
    }
    if (const auto failed = WriteSheetFile(*path, bytes)) {
        Say(QStringLiteral("没有导出到 %1：%2").arg(*path, *failed));
        return;
    }
    Say(QStringLiteral("已导出 %1 份报价到 %2").arg(count).arg(*path));
}

void BookWindow::OnBackup() {
    QString error;
    book::Book* book = m_desk.Open(&error);
    if (!book) {
        Say(error);
        return;
    }
    const bool sqlite = book->location().engine == book::BookLocation::Engine::SQLite;
    const auto path =
        m_exportChooser(QStringLiteral("报价簿备份-%1.%2")
                            .arg(QDate::currentDate().toString(Qt::ISODate),
                                 sqlite ? QStringLiteral("sqlite") : QStringLiteral("jsonl")));
    if (!path) {
        return;
    }
    qint64 quotations = 0;
    if (const auto problem = book::Backup(*book, *path, &quotations)) {
        Say(problem->message);
        return;
    }
    Say(QStringLiteral("报价簿已备份到 %1：%2 份报价，副本已检查")
            .arg(*path, QString::number(quotations)));
}

void BookWindow::OnSettings() {
    QDialog dialog(this);
    dialog.setFont(font());
    dialog.setObjectName(QStringLiteral("bookSettingsDialog"));
    dialog.setWindowTitle(QStringLiteral("报价簿"));
    auto* form = new QFormLayout(&dialog);
    auto* location = new QLineEdit(BookDesk::LocationSetting(), &dialog);
    location->setObjectName(QStringLiteral("bookLocationSetting"));
    location->setPlaceholderText(book::DefaultBookPath());
    location->setAccessibleDescription(
        QStringLiteral("SQLite 文件，或 postgresql://用户@主机:端口/数据库；空着用默认文件"));
    location->setMinimumWidth(420);
    location->setAccessibleName(QStringLiteral("位置"));
    form->addRow(QStringLiteral("位置(&L)："), location);
    if (!qEnvironmentVariableIsEmpty("VARNOCK_BOOK")) {
        form->addRow(new QLabel(QStringLiteral("环境变量 VARNOCK_BOOK 已设定，本次运行用它：%1")
                                    .arg(qEnvironmentVariable("VARNOCK_BOOK")),
                                &dialog));
    }
    auto* days = new QSpinBox(&dialog);
    days->setObjectName(QStringLiteral("bookValidDays"));
    days->setRange(1, 3650);
    days->setValue(BookDesk::ValidDays());
    days->setSuffix(QStringLiteral(" 天"));
    days->setAccessibleName(QStringLiteral("报价有效"));
    form->addRow(QStringLiteral("报价有效(&V)："), days);
    auto* backup = new QPushButton(QStringLiteral("备份(&U)…"), &dialog);
    backup->setObjectName(QStringLiteral("bookBackup"));
    backup->setAccessibleName(QStringLiteral("备份报价簿"));
    backup->setAccessibleDescription(
        QStringLiteral("把整个报价簿复制到一个新文件；其他座位可照常保存，副本检查无误才留下"));
    form->addRow(QStringLiteral("备份："), backup);
    connect(backup, &QPushButton::clicked, this, &BookWindow::OnBackup);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dialog);
    buttons->button(QDialogButtonBox::Ok)->setText(QStringLiteral("确定"));
    buttons->button(QDialogButtonBox::Cancel)->setText(QStringLiteral("取消"));
    form->addRow(buttons);
    connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    if (dialog.exec() != QDialog::Accepted) {
        return;
    }
    if (!location->text().trimmed().isEmpty()) {
        if (auto read = book::ReadBookLocation(location->text().trimmed());
            std::holds_alternative<QString>(read)) {
            Say(std::get<QString>(read));
            return;
        }
    }
    const auto stored = BookDesk::SetLocationSetting(location->text());
    const auto storedDays = BookDesk::SetValidDays(days->value());
    // The location is confirmed: a book that is not there is started there.
    m_desk.AcceptLocation();
    Reload();
    if (stored || storedDays) {
        Say(stored ? *stored : *storedDays);
    }
}

void BookWindow::OnStats() {
    if (!m_stats) {
        m_stats = new StatsWindow(this, m_desk);
        connect(&m_desk, &BookDesk::changed, m_stats, [this] {
            if (m_stats->isVisible()) {
                m_stats->Reload();
            }
        });
    }
    m_stats->Reload();
    m_stats->show();
    KeepOnScreen(*m_stats);
    m_stats->raise();
    m_stats->activateWindow();
}

}  // namespace varnock
