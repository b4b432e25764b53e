#include "bookwindow.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QSpinBox>
#include <QTableWidget>
#include <QTimer>
#include <QVBoxLayout>

#include "book/bookexchange.h"
#include "dialog/messagebox.h"
#include "output/pricelisttext.h"
#include "output/sheet.h"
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
constexpr QStringView kTableName = u"报价记录表";
// The quotations shown at once, newest first; a search finds the others.
constexpr int kShownRows = 500;

struct Period {
    QStringView text;
    int days;  // back from today; 0 for today only; -1 for all; -2 for this year
};
constexpr Period kPeriods[] = {
    {u"全部日期", -1}, {u"今天", 0}, {u"最近 7 天", 6}, {u"最近 30 天", 29}, {u"今年", -2}};

constexpr QStringView kColumns[] = {u"编号",     u"修订", u"日期",    u"客户",
                                    u"文件名",   u"板层", u"尺寸/mm", u"数量",
                                    u"订制批次", u"总价", u"状态",    u"业务员"};

QString KeyOf(int control) {
    return FindBox(control)->key.toString();
}

std::optional<QString> ChooseFile(QWidget* parent, const QString& title, const QString& suggested,
                                  const QString& filter) {
    const QString path = QFileDialog::getSaveFileName(parent, title, suggested, filter);
    if (path.isEmpty()) {
        return std::nullopt;
    }
    return path;
}

}  // namespace

BookWindow::BookWindow(QWidget* parent, BookDesk& desk, ExtraWindows::ApplyTexts open)
    : QDialog(parent), m_desk(desk), m_open(std::move(open)) {
    m_sheetChooser = [this](const QString& suggested) {
        return ChooseFile(this, QStringLiteral("重印报价单"), suggested,
                          QStringLiteral("报价单 (*.txt *.TXT);;所有文件 (*)"));
    };
    m_exportChooser = [this](const QString& suggested) {
        return ChooseFile(this, QStringLiteral("导出报价记录"), suggested,
                          QStringLiteral("CSV 表格 (*.csv);;JSON Lines (*.jsonl)"));
    };
    CreateWidgets();
    connect(&m_desk, &BookDesk::changed, this, [this] {
        if (isVisible()) {
            Reload();
        }
    });
}

void BookWindow::CreateWidgets() {
    setObjectName(QStringLiteral("bookWindow"));
    setWindowTitle(kTitle.toString());
    auto* layout = new QVBoxLayout(this);

    auto* filters = new QHBoxLayout;
    const auto labelled = [&](QStringView text, QWidget* field) {
        auto* label = new QLabel(text.toString(), this);
        label->setBuddy(field);
        filters->addWidget(label);
        filters->addWidget(field);
    };
    m_search = new QLineEdit(this);
    m_search->setObjectName(QStringLiteral("bookSearch"));
    m_search->setAccessibleName(QStringLiteral("搜索"));
    m_search->setAccessibleDescription(kSearchHint.toString());
    m_search->setPlaceholderText(kSearchHint.toString());
    m_search->setClearButtonEnabled(true);
    m_search->setMinimumWidth(220);
    labelled(kSearchLabel, m_search);
    m_status = new QComboBox(this);
    m_status->setObjectName(QStringLiteral("bookStatusFilter"));
    m_status->setAccessibleName(QStringLiteral("状态"));
    m_status->addItem(kAllStatuses.toString(), QString());
    for (QStringView status :
         {book::kDraft, book::kSent, book::kWon, book::kLost, book::kExpired}) {
        m_status->addItem(status.toString(), status.toString());
    }
    labelled(kStatusLabel, m_status);
    m_period = new QComboBox(this);
    m_period->setObjectName(QStringLiteral("bookPeriod"));
    m_period->setAccessibleName(QStringLiteral("日期"));
    for (const Period& period : kPeriods) {
        m_period->addItem(period.text.toString(), period.days);
    }
    labelled(kPeriodLabel, m_period);
    filters->addStretch(1);
    layout->addLayout(filters);

    m_table = new QTableWidget(0, int(std::size(kColumns)), this);
    m_table->setObjectName(QStringLiteral("bookTable"));
    m_table->setAccessibleName(kTableName.toString());
    m_table->setAccessibleDescription(QStringLiteral("回车打开所选报价；上下方向键选择"));
    QStringList headers;
    for (QStringView column : kColumns) {
        headers << column.toString();
    }
    m_table->setHorizontalHeaderLabels(headers);
    m_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_table->setSelectionMode(QAbstractItemView::SingleSelection);
    m_table->setTabKeyNavigation(false);
    m_table->verticalHeader()->hide();
    m_table->horizontalHeader()->setStretchLastSection(true);
    m_table->setMinimumSize(900, 320);
    layout->addWidget(m_table, 1);
    connect(m_table, &QTableWidget::itemActivated, this, [this] { OnOpen(false); });

    m_message = new QLabel(this);
    m_message->setObjectName(QStringLiteral("bookMessage"));
    m_message->setWordWrap(true);
    m_message->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(m_message);
    m_location = new QLabel(this);
    m_location->setObjectName(QStringLiteral("bookLocation"));
    m_location->setWordWrap(true);
    layout->addWidget(m_location);

    auto* buttons = new QDialogButtonBox(this);
    const auto add = [&](QStringView text, const char* name) {
        QPushButton* b = buttons->addButton(text.toString(), QDialogButtonBox::ActionRole);
        b->setObjectName(QString::fromLatin1(name));
        b->setAutoDefault(false);
        return b;
    };
    m_openButton = add(u"打开(&O)", "openQuotation");
    m_openButton->setAccessibleDescription(
        QStringLiteral("把所选报价的内容填入主窗口，按今天的价目表重新计算"));
    QPushButton* revise = add(u"修订(&R)", "reviseQuotation");
    revise->setAccessibleDescription(QStringLiteral("填入主窗口；下次保存时存为该报价的新修订"));
    QPushButton* mark = add(u"标记(&M)", "markQuotation");
    auto* marks = new QMenu(mark);
    marks->setObjectName(QStringLiteral("markMenu"));
    for (QStringView status : {book::kSent, book::kWon, book::kLost, book::kDraft}) {
        QAction* action = marks->addAction(status.toString());
        connect(action, &QAction::triggered, this, [this, status] { OnMark(status.toString()); });
    }
    mark->setMenu(marks);
    QPushButton* reprint = add(u"重印报价单(&P)…", "reprintSheet");
    QPushButton* exportButton = add(u"导出(&E)…", "exportBook");
    QPushButton* settings = add(u"报价簿(&B)…", "bookSettings");
    QPushButton* close = buttons->addButton(QDialogButtonBox::Close);
    close->setObjectName(QStringLiteral("close"));
    close->setText(QStringLiteral("关闭"));
    close->setAutoDefault(false);
    layout->addWidget(buttons);
    connect(m_openButton, &QPushButton::clicked, this, [this] { OnOpen(false); });
    connect(revise, &QPushButton::clicked, this, [this] { OnOpen(true); });
    connect(reprint, &QPushButton::clicked, this, &BookWindow::OnReprint);
    connect(exportButton, &QPushButton::clicked, this, &BookWindow::OnExport);
    connect(settings, &QPushButton::clicked, this, &BookWindow::OnSettings);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::close);

    // Typing filters after a short pause, so that each keystroke does not read the book.
    m_typing = new QTimer(this);
    m_typing->setSingleShot(true);
    m_typing->setInterval(150);
    connect(m_typing, &QTimer::timeout, this, &BookWindow::Reload);
    connect(m_search, &QLineEdit::textChanged, m_typing, qOverload<>(&QTimer::start));
    connect(m_status, &QComboBox::currentIndexChanged, this, &BookWindow::Reload);
    connect(m_period, &QComboBox::currentIndexChanged, this, &BookWindow::Reload);
    // Enter in the search box opens the first quotation found.
    connect(m_search, &QLineEdit::returnPressed, this, [this] {
        m_typing->stop();
        Reload();
        if (!m_rows.empty()) {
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

void BookWindow::Say(const QString& text) {
    m_message->setText(text);
    m_message->setAccessibleName(text);
}

void BookWindow::Reload() {
    const QString where = BookDesk::LocationText();
    m_location->setText(
        QStringLiteral("报价簿：%1    报价有效 %2 天").arg(where).arg(BookDesk::ValidDays()));
    QString error;
    book::Book* book = m_desk.Open(&error);
    m_rows.clear();
    m_table->setRowCount(0);
    if (!book) {
        Say(error);
        return;
    }
    book::ListQuery query;
    query.search = m_search->text().trimmed();
    query.status = m_status->currentData().toString();
    const int days = m_period->currentData().toInt();
    const QDate today = QDate::currentDate();
    if (days >= 0) {
        query.from = today.addDays(-days);
    } else if (days == -2) {
        query.from = QDate(today.year(), 1, 1);
    }
    query.limit = kShownRows + 1;
    const QDateTime now = QDateTime::currentDateTime();
    auto rows = book->List(query, now);
    if (const auto* problem = std::get_if<book::BookError>(&rows)) {
        Say(problem->message);
        return;
    }
    m_rows = std::move(std::get<std::vector<book::KeptQuotation>>(rows));
    const bool more = m_rows.size() > size_t(kShownRows);
    if (more) {
        m_rows.resize(kShownRows);
    }
    m_table->setRowCount(int(m_rows.size()));
    for (size_t r = 0; r < m_rows.size(); ++r) {
        const book::KeptQuotation& kept = m_rows[r];
        const QString cells[] = {
            kept.number,
            QString::number(kept.revision),
            QDateTime::fromString(kept.savedAt, Qt::ISODateWithMs)
                .toLocalTime()
                .toString(QStringLiteral("yyyy-MM-dd HH:mm")),
            kept.customer.company,
            kept.field(KeyOf(ctl::FileName)),
            kept.field(KeyOf(ctl::Layers)),
            Concat(kept.field(KeyOf(ctl::BoardLength)), u" × ", kept.field(KeyOf(ctl::BoardWidth))),
            kept.field(KeyOf(ctl::Quantity)),
            kept.field(KeyOf(ctl::OrderType)),
            kept.field(KeyOf(ctl::Total)),
            kept.shownStatus(now),
            kept.clerk,
        };
        for (int c = 0; c < int(std::size(cells)); ++c) {
            auto* item = new QTableWidgetItem(cells[c]);
            if (c == 1 || c == 7 || c == 9) {
                item->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
            }
            m_table->setItem(int(r), c, item);
        }
    }
    m_table->resizeColumnsToContents();
    if (!m_rows.empty()) {
        m_table->selectRow(0);
    }
    QString summary = m_rows.empty() ? QStringLiteral("没有找到报价")
                                     : QStringLiteral("共 %1 份报价").arg(m_rows.size());
    if (more) {
        summary = QStringLiteral("显示最新的 %1 份；请用搜索或筛选找其余的").arg(kShownRows);
    }
    if (m_message->text().isEmpty() || !m_opened) {
        Say(summary);
    }
    m_table->setAccessibleDescription(summary);
}

const book::KeptQuotation* BookWindow::Selected() const {
    const int row = m_table->currentRow();
    return row >= 0 && size_t(row) < m_rows.size() ? &m_rows[size_t(row)] : nullptr;
}

void BookWindow::OnOpen(bool revise) {
    const book::KeptQuotation* kept = Selected();
    if (!kept) {
        Say(QStringLiteral("请先选一份报价"));
        return;
    }
    m_opened = *kept;
    m_desk.SetRevising(revise ? kept->number : QString());
    m_open(book::InputTexts(*kept));
    Say(revise ? QStringLiteral("%1 已填入主窗口：改好后[计算报价]，保存时存为它的新修订")
                     .arg(kept->number)
               : QStringLiteral("%1 已填入主窗口：按[计算报价]以今天的价目表重新计算")
                     .arg(kept->fullNumber()));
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
                       .arg(m_opened->fullNumber(), newTotal, keptTotal);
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
    const QString number = kept->fullNumber();
    auto marked = book->Mark(number, status);
    if (const auto* problem = std::get_if<book::BookError>(&marked)) {
        Say(problem->message);
        return;
    }
    Reload();
    Say(QStringLiteral("%1 已标记为 %2").arg(number, status));
}

void BookWindow::OnReprint() {
    const auto [selected, book] = SelectedInBook();
    if (!book) {
        return;
    }
    // The list holds no sheets; the quotation is read whole.
    auto found = book->Find(selected->fullNumber());
    if (const auto* problem = std::get_if<book::BookError>(&found)) {
        Say(problem->message);
        return;
    }
    const book::KeptQuotation& kept = std::get<book::KeptQuotation>(found);
    if (kept.sheet.isEmpty()) {
        Say(QStringLiteral("%1 没有保存报价单").arg(kept.fullNumber()));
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
    Say(QStringLiteral("%1 的报价单已写入 %2").arg(kept.fullNumber(), *path));
}

void BookWindow::OnExport() {
    QString error;
    book::Book* book = m_desk.Open(&error);
    if (!book) {
        Say(error);
        return;
    }
    const auto path = m_exportChooser(QStringLiteral("报价记录.csv"));
    if (!path) {
        return;
    }
    // Made in memory, then written whole: a failure leaves an earlier file as it was.
    QByteArray bytes;
    const auto sink = [&](QByteArrayView chunk) {
        bytes.append(chunk);
        return true;
    };
    qint64 count = 0;
    const auto problem = path->endsWith(u".jsonl", Qt::CaseInsensitive)
                             ? book::ExportJsonLines(*book, sink, &count)
                             : book::ExportCsv(*book, sink, &count);
    if (problem) {
        Say(problem->message);
        return;
    }
    if (const auto failed = WriteSheetFile(*path, bytes)) {
        Say(QStringLiteral("没有导出到 %1：%2").arg(*path, *failed));
        return;
    }
    Say(QStringLiteral("已导出 %1 份报价到 %2").arg(count).arg(*path));
}

void BookWindow::OnSettings() {
    QDialog dialog(this);
    dialog.setObjectName(QStringLiteral("bookSettingsDialog"));
    dialog.setWindowTitle(QStringLiteral("报价簿"));
    auto* form = new QFormLayout(&dialog);
    auto* location = new QLineEdit(BookDesk::LocationSetting(), &dialog);
    location->setObjectName(QStringLiteral("bookLocationSetting"));
    location->setPlaceholderText(book::DefaultBookPath());
    location->setAccessibleDescription(
        QStringLiteral("SQLite 文件，或 postgresql://用户@主机:端口/数据库；空着用默认文件"));
    location->setMinimumWidth(420);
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
    form->addRow(QStringLiteral("报价有效(&V)："), days);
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
    Reload();
    if (stored || storedDays) {
        Say(stored ? *stored : *storedDays);
    }
}

}  // namespace varnock
