/*
 * A dialog that tallies the quotations in the book opened through BookDesk over a chosen range of
 * days, grouped by customer, clerk or layer count, and shows the result three ways: a summary
 * line, a table and a bar chart. The constructor only builds the widgets. Reload does the work,
 * and it runs again whenever the grouping or either date changes. Reload fills m_stats, FillTable
 * and FillChart both read it together with the current grouping, and Say writes the summary. Every
 * failing path empties m_stats first, so the table and chart show nothing rather than older
 * figures.
 */
#include "statswindow.h"

#include <QBarCategoryAxis>
#include <QBarSeries>
#include <QBarSet>
#include <QChart>
#include <QChartView>
#include <QComboBox>
#include <QDateEdit>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QSplitter>
#include <QTableWidget>
#include <QVBoxLayout>
#include <QValueAxis>
#include <array>
#include <charconv>

#include "dialog/dialogtemplate.h"
#include "dialog/messagebox.h"
#include "dialog/outdatednotice.h"
#include "output/showntext.h"

namespace varnock {

namespace {

constexpr QStringView kTitle = u"报价统计";
// One entry per choice in the grouping list, in list order. The combo box's current index selects
// the entry, and with it the tally and the first column's heading.
struct Grouping {
    QStringView text;    // in the list
    QStringView column;  // the first column's heading
    book::StatsBy by;
};
constexpr Grouping kGroupings[] = {{u"按客户", u"客户", book::StatsBy::Customer},
                                   {u"按业务员", u"业务员", book::StatsBy::Clerk},
                                   {u"按板层", u"板层", book::StatsBy::Layers}};
// The table's columns after the group column, in the same order as the cells FillTable builds for
// each row.
constexpr QStringView kColumns[] = {u"报价数",      u"报价总额/元", u"成交数",
                                    u"成交金额/元", u"成交率",      u"已作废"};
constexpr QStringView kAll = u"合计";
// The groups the chart shows, the largest first; the table shows every one.
constexpr int kChartGroups = 10;

// An amount of money with two decimals, without the locale.
QString Money(double value) {
    // to_chars in fixed format with precision 2 turns 1234.5 into "1234.50", always with '.',
    // whatever the locale. A buffer that is too small gives an empty string rather than a partial
    // number.
    std::array<char, 64> text{};
    const auto [end, error] =
        std::to_chars(text.data(), text.data() + text.size(), value, std::chars_format::fixed, 2);
    return error == std::errc() ? QString::fromLatin1(text.data(), end - text.data()) : QString();
}

// A row with no win rate shows a dash. A rate of 0.4567 is scaled to 45.67, printed with one
// decimal as "45.7", and gets '%' appended.
QString Rate(const book::StatsRow& row) {
    const auto rate = row.winRate();
    if (!rate) {
        return QStringLiteral("—");
    }
    std::array<char, 32> text{};
    const auto [end, error] = std::to_chars(text.data(), text.data() + text.size(), *rate * 100,
                                            std::chars_format::fixed, 1);
    return error == std::errc() ? QString::fromLatin1(text.data(), end - text.data()) + u'%'
                                : QString();
}

}  // namespace

StatsWindow::StatsWindow(QWidget* parent, BookDesk& desk)
    : QDialog(parent, kOwnedWindow), m_desk(desk) {
    CreateWidgets();
}

void StatsWindow::CreateWidgets() {
    setObjectName(QStringLiteral("statsWindow"));
    setWindowTitle(kTitle.toString());
    setFont(DialogFont());
    QWidget* page = ScrollingPage(*this);
    auto* layout = new QVBoxLayout(page);

    // Each choice is read by its label, its value apart.
    auto* filters = new QGridLayout;
    // Each labelled pair takes two grid columns. After the three fields this is 6, and that empty
    // column takes the stretch.
    int column = 0;
    const auto labelled = [&](QStringView text, QWidget* field, QStringView name) {
        auto* label = new QLabel(text.toString(), page);
        label->setBuddy(field);
        field->setAccessibleName(name.toString());
        filters->addWidget(label, 0, column);
        filters->addWidget(field, 0, column + 1);
        column += 2;
    };
    m_by = new QComboBox(page);
    m_by->setObjectName(QStringLiteral("statsGrouping"));
    // Named before its entries come: the accessible interface is made with the first of them.
    m_by->setAccessibleName(QStringLiteral("分组"));
    for (const Grouping& grouping : kGroupings) {
        m_by->addItem(grouping.text.toString());
    }
    labelled(u"分组(&Y)：", m_by, u"分组");
    // By default the range runs from 1 January of the current year to today.
    const QDate today = QDate::currentDate();
    m_from = new QDateEdit(QDate(today.year(), 1, 1), page);
    m_from->setObjectName(QStringLiteral("statsFrom"));
    labelled(u"从(&F)：", m_from, u"起始日期");
    m_to = new QDateEdit(today, page);
    m_to->setObjectName(QStringLiteral("statsTo"));
    labelled(u"到(&G)：", m_to, u"截止日期");
    for (QDateEdit* date : {m_from, m_to}) {
        date->setDisplayFormat(QStringLiteral("yyyy-MM-dd"));
        date->setCalendarPopup(true);
        // Every date change reloads at once, so the figures always match the fields.
        connect(date, &QDateEdit::dateChanged, this, &StatsWindow::Reload);
    }
    // The fields keep their size; what is left stays empty at the end.
    filters->setColumnStretch(column, 1);
    layout->addLayout(filters);
    // Connected only after the entries were added, so filling the list during construction does
    // not start a Reload.
    connect(m_by, &QComboBox::currentIndexChanged, this, &StatsWindow::Reload);

    m_message = new QLabel(page);
    m_message->setObjectName(QStringLiteral("statsMessage"));
    m_message->setWordWrap(true);
    // Selectable and focusable, so a keyboard user can reach the summary and copy it.
    m_message->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    m_message->setFocusPolicy(Qt::StrongFocus);
    layout->addWidget(m_message);

    // One group column plus the six of kColumns, which gives seven.
    m_table = new QTableWidget(0, 1 + int(std::size(kColumns)), page);
    m_table->setObjectName(QStringLiteral("statsTable"));
    m_table->setAccessibleName(QStringLiteral("统计表"));
    m_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_table->setSelectionMode(QAbstractItemView::SingleSelection);
    // Tab leaves the table instead of stepping through its cells.
    m_table->setTabKeyNavigation(false);
    m_table->verticalHeader()->hide();
    // Minimum heights are counted in text lines, so they follow the font: six lines for the table,
    // fourteen for the chart.
    m_table->setMinimumHeight(m_table->fontMetrics().height() * 6);
    m_table->setStyleSheet(
        QStringLiteral("QTableWidget:focus { border: 2px solid palette(highlight); }"));

    m_chart = new QChartView(page);
    m_chart->setObjectName(QStringLiteral("statsChart"));
    m_chart->setAccessibleName(QStringLiteral("统计图"));
    m_chart->setRenderHint(QPainter::Antialiasing);
    m_chart->setMinimumHeight(m_chart->fontMetrics().height() * 14);
    // Reached by Tab: its description reads what it draws.
    m_chart->setFocusPolicy(Qt::StrongFocus);
    m_chart->setStyleSheet(
        QStringLiteral("QChartView:focus { border: 2px solid palette(highlight); }"));
    // Its drawing area, which holds the focus for it, is heard by the chart's name too.
    m_chart->viewport()->setAccessibleName(m_chart->accessibleName());

    auto* splitter = new QSplitter(Qt::Vertical, page);
    splitter->setObjectName(QStringLiteral("statsSplitter"));
    splitter->addWidget(m_table);
    splitter->addWidget(m_chart);
    // Neither the table nor the chart can be dragged shut.
    splitter->setChildrenCollapsible(false);
    layout->addWidget(splitter, 1);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, page);
    QPushButton* close = buttons->button(QDialogButtonBox::Close);
    close->setObjectName(QStringLiteral("close"));
    close->setText(QStringLiteral("关闭"));
    // Without this, Enter in a date field could press Close.
    close->setAutoDefault(false);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::close);
    layout->addWidget(buttons);
    // The starting size is given in characters and lines: 100 average characters wide and 34 lines
    // high.
    resize(fontMetrics().averageCharWidth() * 100, fontMetrics().height() * 34);
}

void StatsWindow::Say(const QString& text) {
    m_message->setText(text);
    // Its name changes with it: a screen reader announces the change.
    m_message->setAccessibleName(text);
}

void StatsWindow::Reload() {
    // The clamp keeps the index inside kGroupings even when the list has no current item (-1).
    const Grouping& grouping = kGroupings[std::clamp(m_by->currentIndex(), 0, 2)];
    const QDate from = m_from->date();
    const QDate to = m_to->date();
    // Emptied before anything is tried, so each early return below fills an empty table and chart.
    m_stats = {};
    // Days chosen the wrong way round count nothing, and are said to.
    if (from > to) {
        FillTable();
        FillChart();
        Say(book::InvertedDaysText(from, to));
        return;
    }
    QString error;
    // When the book cannot be opened, Open leaves its reason in `error`, and that reason becomes
    // the message.
    book::Book* book = m_desk.Open(&error);
    if (!book) {
        FillTable();
        FillChart();
        Say(error);
        return;
    }
    // The result is either Stats or a BookError whose message is shown in place of figures.
    auto collected = book::CollectStats(*book, {grouping.by, from, to});
    if (const auto* problem = std::get_if<book::BookError>(&collected)) {
        FillTable();
        FillChart();
        Say(problem->message);
        return;
    }
    m_stats = std::move(std::get<book::Stats>(collected));
    FillTable();
    FillChart();
    const book::StatsRow& all = m_stats.all;
    // The money and rate figures go through Money and Rate, so the summary reads the same in any
    // locale.
    QString text = QStringLiteral("%1 至 %2：%3 份报价，总额 %4 元；成交 %5 份，%6 元，成交率 %7")
                       .arg(from.toString(Qt::ISODate), to.toString(Qt::ISODate))
                       .arg(all.count)
                       .arg(Money(all.total))
                       .arg(all.won)
                       .arg(Money(all.wonTotal), Rate(all));
    // Quotations whose total could not be read still count toward the number of quotations, and
    // the summary says how many were left out of the amount.
    if (all.unreadTotals > 0) {
        text += QStringLiteral("（%1 份报价的总价读不出，未计入总额）").arg(all.unreadTotals);
    }
    if (all.voided > 0) {
        text += QStringLiteral("；另有 %1 份已作废，未计入").arg(all.voided);
    }
    text += QStringLiteral("。每份报价按其最新修订计。");
    Say(text);
}

void StatsWindow::FillTable() {
    const Grouping& grouping = kGroupings[std::clamp(m_by->currentIndex(), 0, 2)];
    QStringList headers{grouping.column.toString()};
    for (QStringView c : kColumns) {
        headers << c.toString();
    }
    m_table->setHorizontalHeaderLabels(headers);
    // The total row appears only when something was counted. A range holding only voided
    // quotations still gets the row, so its void count shows.
    const bool any = m_stats.all.count > 0 || m_stats.all.voided > 0;
    // Setting the row count drops rows left over from the previous tally before the new items
    // replace the rest.
    m_table->setRowCount(int(m_stats.rows.size()) + (any ? 1 : 0));
    const auto fill = [&](int r, const book::StatsRow& row, const QString& key) {
        // Cells follow the header order: key, count, total, won, won total, rate, voided. Every
        // cell but the key is right-aligned.
        const QString cells[] = {Shown(key),
                                 QString::number(row.count),
                                 Money(row.total),
                                 QString::number(row.won),
                                 Money(row.wonTotal),
                                 Rate(row),
                                 QString::number(row.voided)};
        for (int c = 0; c < int(std::size(cells)); ++c) {
            auto* item = new QTableWidgetItem(cells[c]);
            if (c > 0) {
                item->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
            }
            m_table->setItem(r, c, item);
        }
    };
    for (size_t r = 0; r < m_stats.rows.size(); ++r) {
        fill(int(r), m_stats.rows[r], m_stats.rows[r].key);
    }
    if (any) {
        fill(int(m_stats.rows.size()), m_stats.all, kAll.toString());
    }
    m_table->resizeColumnsToContents();
}

void StatsWindow::FillChart() {
    const Grouping& grouping = kGroupings[std::clamp(m_by->currentIndex(), 0, 2)];
    auto* chart = new QChart;
    chart->setFont(font());
    chart->legend()->setFont(font());
    chart->setTitleFont(font());
    auto* quoted = new QBarSet(QStringLiteral("报价总额"));
    auto* won = new QBarSet(QStringLiteral("成交金额"));
    QStringList categories;
    QStringList described;
    double top = 0;
    // The chart takes only the first kChartGroups rows in the order CollectStats gives them. The
    // table keeps all of them.
    const int shown = std::min<int>(kChartGroups, int(m_stats.rows.size()));
    for (int i = 0; i < shown; ++i) {
        const book::StatsRow& row = m_stats.rows[size_t(i)];
        categories << Shown(row.key);
        *quoted << row.total;
        *won << row.wonTotal;
        top = std::max(top, row.total);
        described << QStringLiteral("%1 报价 %2 元、成交 %3 元")
                         .arg(row.key, Money(row.total), Money(row.wonTotal));
    }
    auto* series = new QBarSeries;
    series->append(quoted);
    series->append(won);
    chart->addSeries(series);
    auto* groups = new QBarCategoryAxis;
    groups->append(categories);
    auto* amounts = new QValueAxis;
    amounts->setTitleText(QStringLiteral("元"));
    amounts->setLabelFormat(QStringLiteral("%.0f"));
    // When every total is 0, the axis runs 0–1 instead of a range with no width.
    amounts->setRange(0, top > 0 ? top : 1);
    // Round steps (0, 500, 1000 …) rather than fractions of the largest bar.
    amounts->applyNiceNumbers();
    for (QAbstractAxis* axis : std::initializer_list<QAbstractAxis*>{groups, amounts}) {
        axis->setTitleFont(font());
        axis->setLabelsFont(font());
    }
    chart->addAxis(groups, Qt::AlignBottom);
    chart->addAxis(amounts, Qt::AlignLeft);
    series->attachAxis(groups);
    series->attachAxis(amounts);
    // The title names the cap only when rows were actually left out of the chart.
    const QString title = m_stats.rows.size() > size_t(kChartGroups)
                              ? QStringLiteral("%1：报价总额与成交金额（报价最多的 %2 个）")
                                    .arg(grouping.text)
                                    .arg(kChartGroups)
                              : QStringLiteral("%1：报价总额与成交金额").arg(grouping.text);
    chart->setTitle(title);
    // setChart releases the view's hold on the previous chart without freeing it. The old chart is
    // deleted only after the new one is in place.
    QChart* old = m_chart->chart();
    m_chart->setChart(chart);
    delete old;
    // The chart's text alternative: what each bar stands for.
    const QString description = described.isEmpty()
                                    ? QStringLiteral("没有报价可画")
                                    : title + QStringLiteral("。") + described.join(u"；");
    // The description is set on the view and on its viewport, because the viewport is what holds
    // the focus.
    SetDescription(*m_chart, description);
    SetDescription(*m_chart->viewport(), description);
}

}  // namespace varnock
