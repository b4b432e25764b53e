/*
 * Shows a board's totals at several quantities under each order type, as a read-only table and a
 * chart with a logarithmic quantity axis, with the price findings as text above them. ShowBoard
 * keeps the callback for applying a choice and hands the board to the base window's Open. The
 * Present override reprices it: TableQuantities picks the rows, PriceQuantities fills m_cells,
 * FillTable lays them out, and Explore up to kChartQuantities gives the findings and the chart.
 * m_quantities and m_cells are read by the table, by cell activation and by the CSV export, so
 * they must stay in step. Arrow keys on the chart step through the points of the board's own order
 * type and update a readout label and the chart's accessible description.
 */
#include "quantitywindow.h"

#include <QAccessible>
#include <QChart>
#include <QChartView>
#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineSeries>
#include <QLogValueAxis>
#include <QMessageBox>
#include <QPushButton>
#include <QScatterSeries>
#include <QSplitter>
#include <QTableWidget>
#include <QToolTip>
#include <QVBoxLayout>
#include <QValueAxis>
#include <algorithm>
#include <cmath>

#include "dialog/dialogtemplate.h"
#include "dialog/filechooser.h"
#include "dialog/messagebox.h"
#include "dialog/savelocation.h"
#include "output/sheet.h"
#include "output/whatiftext.h"
#include "pricing/controls.h"
#include "pricing/numbers.h"
#include "pricing/texts.h"

namespace varnock {

namespace {

constexpr QStringView kTitle = u"数量与批次";
constexpr QStringView kTableName = u"各数量与订制批次的总额";
constexpr QStringView kChartName = u"总额随数量变化图";
constexpr QStringView kFindingsName = u"价格发现";
constexpr QStringView kQuantityAxis = u"数量/pcs";
constexpr QStringView kTotalAxis = u"总额/￥";
constexpr QStringView kCliffSeries = u"多订反而便宜";
constexpr QStringView kPlateauSeries = u"总额不变的最后数量";
constexpr QStringView kNoFindings =
    u"在 1–%1 pcs 之间，总额没有平台、没有下降，也没有更便宜的订制批次";
constexpr QStringView kHint =
    u"双击表格中的一格（或按 Enter），把该数量与订制批次填入报价窗口；在图上按左右方向键逐点读数";
constexpr QStringView kPointText = u"%1：%2 pcs，总额 %3 ￥";
constexpr QStringView kChartDescription = u"横轴为数量（对数刻度），纵轴为总额。";
constexpr QStringView kSaveCsv = u"另存为 CSV…";
constexpr QStringView kCsvFilter = u"CSV 文件 (*.csv)";
constexpr QStringView kCsvName = u"数量与批次";
constexpr QStringView kCannotWriteCsv = u"无法写入文件：";
// The top of the chart's quantity axis and of the exploration, and the number filled into the
// no-findings text.
constexpr int kChartQuantities = 1000;
// The fixed table rows; TableQuantities adds the board's own quantity to them.
constexpr double kTableQuantities[]{1, 5, 10, 20, 50, 100, 200, 500, 1000};

}  // namespace

QuantityWindow::QuantityWindow(QWidget* parent) : FollowingWindow(parent, kOwnedWindow) {
    CreateWidgets();
    ConnectWidgets();
}

void QuantityWindow::CreateWidgets() {
    setObjectName(QStringLiteral("quantityWindow"));
    setWindowTitle(kTitle.toString());
    setFont(DialogFont());

    QWidget* page = ScrollingPage(*this);
    m_findings = new QLabel(page);
    m_findings->setObjectName(QStringLiteral("findings"));
    m_findings->setAccessibleName(kFindingsName.toString());
    m_findings->setWordWrap(true);
    // Reached by Tab and read by a screen reader (its text is also its description).
    m_findings->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    m_findings->setFocusPolicy(Qt::StrongFocus);

    m_table = new QTableWidget(page);
    m_table->setObjectName(QStringLiteral("quantityTable"));
    m_table->setAccessibleName(kTableName.toString());
    // Cells are never edited; activating a cell, not typing in it, sends the choice back.
    m_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_table->setSelectionBehavior(QAbstractItemView::SelectItems);
    m_table->setSelectionMode(QAbstractItemView::SingleSelection);
    m_table->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
    // Tab leaves the table; the arrow keys move within it.
    m_table->setTabKeyNavigation(false);
    // Never fewer than a few rows, however small the screen: the page scrolls instead.
    m_table->setMinimumHeight(m_table->fontMetrics().height() * 8);

    m_chart = new QChartView(page);
    m_chart->setObjectName(QStringLiteral("quantityChart"));
    m_chart->setAccessibleName(kChartName.toString());
    m_chart->setRenderHint(QPainter::Antialiasing);
    m_chart->setMinimumHeight(300);
    // Strong focus lets the chart receive the arrow keys that the event filter installed next
    // turns into point readouts.
    m_chart->setFocusPolicy(Qt::StrongFocus);
    m_chart->installEventFilter(this);
    m_pointReadout = new QLabel(page);
    m_pointReadout->setObjectName(QStringLiteral("pointReadout"));

    m_outdated = new OutdatedNotice(page, {m_findings, m_table, m_chart});
    auto* hint = new QLabel(kHint.toString(), page);
    hint->setWordWrap(true);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, page);
    auto* save = buttons->addButton(kSaveCsv.toString(), QDialogButtonBox::ActionRole);
    save->setObjectName(QStringLiteral("saveCsv"));
    buttons->button(QDialogButtonBox::Close)->setObjectName(QStringLiteral("close"));
    // Enter in the table puts a cell into the main window and does nothing else.
    for (QAbstractButton* button : buttons->buttons()) {
        if (auto* push = qobject_cast<QPushButton*>(button)) {
            push->setAutoDefault(false);
        }
    }
    connect(save, &QPushButton::clicked, this, &QuantityWindow::OnSaveCsv);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::close);

    auto* layout = new QVBoxLayout(page);
    layout->addWidget(m_outdated);
    layout->addWidget(m_findings);
    auto* splitter = new QSplitter(Qt::Vertical, page);
    splitter->addWidget(m_table);
    splitter->addWidget(m_chart);
    // Equal stretch makes the table and chart share the splitter's height, and neither can be
    // collapsed to nothing.
    splitter->setStretchFactor(0, 1);
    splitter->setStretchFactor(1, 1);
    splitter->setChildrenCollapsible(false);
    layout->addWidget(splitter, 1);
    layout->addWidget(m_pointReadout);
    layout->addWidget(hint);
    layout->addWidget(buttons);
    resize(820, 720);
}

void QuantityWindow::ConnectWidgets() {
    // A double-click and Enter both activate a cell, once.
    connect(m_table, &QTableWidget::cellActivated, this, &QuantityWindow::OnCellActivated);
}

// Adds the board's quantity only when it reads as a number above zero, then sorts and drops
// duplicates. An own quantity of 30 gives 1, 5, 10, 20, 30, 50 and so on; 100 is already there, so
// nine rows remain; blank or 0 adds nothing.
std::vector<double> QuantityWindow::TableQuantities(const HeadlessForm& board) {
    std::vector<double> quantities(std::begin(kTableQuantities), std::end(kTableQuantities));
    if (const auto own = ReadNumber(board.controlText(ctl::Quantity)); own && *own > 0) {
        quantities.push_back(*own);
    }
    // std::unique removes only adjacent repeats, so the sort must come first.
    std::sort(quantities.begin(), quantities.end());
    quantities.erase(std::unique(quantities.begin(), quantities.end()), quantities.end());
    return quantities;
}

void QuantityWindow::ShowBoard(const HeadlessForm& board, bool current,
                               const ExtraWindows::ApplyChoice& apply) {
    // Kept for OnCellActivated, which does nothing while it is empty.
    m_apply = apply;
    Open(board, current);
}

void QuantityWindow::Present(const HeadlessForm& board) {
    // Kept for the file name suggested when saving the CSV.
    m_fileName = board.controlText(ctl::FileName);
    m_quantities = TableQuantities(board);
    // FillTable reads m_cells quantity by quantity, with one cell per order type in each quantity.
    m_cells = PriceQuantities(board, m_quantities, priceList());
    FillTable();
    const Exploration exploration = Explore(board, kChartQuantities, priceList());
    QStringList findings;
    for (const Finding& f : exploration.findings) {
        findings << FindingText(f, exploration.ownType);
    }
    // With no findings the text names the explored range, for example 1–1000 pcs.
    m_findings->setText(findings.isEmpty() ? kNoFindings.toString().arg(kChartQuantities)
                                           : findings.join(u'\n'));
    FillChart(exploration);
    // The chart's text alternative: what it shows and what it found.
    SetDescription(*m_findings, m_findings->text());
    // The chart's description is the axis explanation followed by the same findings text.
    SetDescription(*m_chart, Concat(kChartDescription, m_findings->text()));
}

void QuantityWindow::FillTable() {
    const auto types = OrderTypes();
    // clear() removes the old items and headers; the row and column counts are then set from the
    // current quantities and order types.
    m_table->clear();
    m_table->setRowCount(int(m_quantities.size()));
    m_table->setColumnCount(int(types.size()));
    QStringList headers;
    for (QStringView type : types) {
        headers << type.toString();
    }
    m_table->setHorizontalHeaderLabels(headers);
    QStringList rows;
    for (double q : m_quantities) {
        rows << Concat(FormatNumber(q), u" pcs");
    }
    m_table->setVerticalHeaderLabels(rows);
    // Cell i goes to row i / types.size() and column i % types.size(); with three types, cell 4
    // lands in row 1, column 1.
    for (size_t i = 0; i < m_cells.size(); ++i) {
        const WhatIfCell& cell = m_cells[i];
        auto* item = new QTableWidgetItem(CellText(cell));
        // An unfinished cell is drawn in the disabled text colour, and its text is repeated as a
        // tooltip.
        if (!cell.finished) {
            item->setForeground(palette().color(QPalette::Disabled, QPalette::Text));
            item->setToolTip(item->text());
        }
        if (cell.cheapest) {
            QFont bold = item->font();
            bold.setBold(true);
            item->setFont(bold);
        }
        m_table->setItem(int(i / types.size()), int(i % types.size()), item);
    }
}

// Builds a new chart on every call: one line per order type, scatter marks for cliffs and
// plateaus, then swaps it into the view.
void QuantityWindow::FillChart(const Exploration& exploration) {
    auto* chart = new QChart;
    chart->setFont(font());
    chart->legend()->setFont(font());
    const auto types = OrderTypes();
    // Plateaus and cliffs sit at small quantities: a logarithmic quantity axis shows them.
    auto* xAxis = new QLogValueAxis;
    xAxis->setTitleText(kQuantityAxis.toString());
    xAxis->setLabelFormat(QStringLiteral("%g"));
    xAxis->setBase(10);
    xAxis->setMinorTickCount(-1);
    xAxis->setRange(1, kChartQuantities);
    auto* yAxis = new QValueAxis;
    yAxis->setTitleText(kTotalAxis.toString());
    yAxis->setLabelFormat(QStringLiteral("%d"));
    for (QAbstractAxis* axis : std::initializer_list<QAbstractAxis*>{xAxis, yAxis}) {
        axis->setTitleFont(font());
        axis->setLabelsFont(font());
    }
    chart->addAxis(xAxis, Qt::AlignBottom);
    chart->addAxis(yAxis, Qt::AlignLeft);
    // Tracks the highest finished total, which sets the top of the total axis.
    double top = 0;
    m_ownLine = nullptr;
    // The readout is reset because the point index referred to the chart that is being replaced.
    m_point = -1;
    m_pointReadout->clear();
    for (size_t t = 0; t < types.size(); ++t) {
        auto* line = new QLineSeries;
        line->setName(types[t].toString());
        // The line of the board's own order type is the one the arrow keys step through.
        if (types[t] == exploration.ownType) {
            m_ownLine = line;
        }
        // Each point can be read by pointing at it.
        connect(line, &QXYSeries::hovered, this, [line](const QPointF& point, bool entered) {
            if (entered) {
                QToolTip::showText(
                    QCursor::pos(),
                    kPointText.toString().arg(line->name(), FormatNumber(std::round(point.x())),
                                              FormatNumber(point.y())));
            }
        });
        // Striding by the type count picks this type's cells: with t = 1 and three types, cells 1,
        // 4, 7 and so on. Unfinished cells give no point.
        for (size_t i = t; i < exploration.cells.size(); i += types.size()) {
            const WhatIfCell& cell = exploration.cells[i];
            if (cell.finished) {
                line->append(cell.quantity, cell.total);
                top = std::max(top, cell.total);
            }
        }
        chart->addSeries(line);
        line->attachAxis(xAxis);
        line->attachAxis(yAxis);
    }
    auto* cliffs = new QScatterSeries;
    cliffs->setName(kCliffSeries.toString());
    cliffs->setMarkerSize(9);
    auto* plateaus = new QScatterSeries;
    plateaus->setName(kPlateauSeries.toString());
    plateaus->setMarkerShape(QScatterSeries::MarkerShapeRectangle);
    plateaus->setMarkerSize(9);
    for (const Finding& f : exploration.findings) {
        // Cliffs and plateaus are marked at their `to` quantity and total; other kinds of finding
        // are not drawn.
        if (f.kind == Finding::Kind::Cliff) {
            cliffs->append(f.to, f.total);
        } else if (f.kind == Finding::Kind::Plateau) {
            plateaus->append(f.to, f.total);
        }
    }
    // Only the marks that occur are drawn and listed in the legend.
    for (QScatterSeries* marks : {cliffs, plateaus}) {
        if (marks->count() == 0) {
            // A series that was never added to the chart is still owned here, so it must be
            // deleted.
            delete marks;
            continue;
        }
        chart->addSeries(marks);
        marks->attachAxis(xAxis);
        marks->attachAxis(yAxis);
    }
    // Leaves 5% headroom above the highest total, or uses 1 when no point was drawn so the range
    // is never empty; nice numbers then round the ends.
    yAxis->setRange(0, top > 0 ? top * 1.05 : 1);
    yAxis->applyNiceNumbers();
    // QChartView::setChart gives up the previous chart without deleting it, so the old chart is
    // deleted here once the new one is in place.
    QChart* old = m_chart->chart();
    m_chart->setChart(chart);
    delete old;
}

// Ignores activation when there is no callback or the cell lies outside the current rows and
// columns; otherwise it sends the row's quantity and the column's order type.
void QuantityWindow::OnCellActivated(int row, int column) {
    const auto types = OrderTypes();
    if (m_apply && row >= 0 && size_t(row) < m_quantities.size() && column >= 0 &&
        size_t(column) < types.size()) {
        m_apply(m_quantities[size_t(row)], types[size_t(column)]);
    }
}

// Handles key presses on the chart only while the own line has points. Right and Left move one
// point and stop at the ends, Home and End jump to the first and last, and other keys pass on.
// From m_point = -1, before any reading, Right gives 0 and Left gives max(0, -2) = 0.
bool QuantityWindow::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_chart && event->type() == QEvent::KeyPress && m_ownLine &&
        m_ownLine->count() > 0) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        const int last = m_ownLine->count() - 1;
        int next = m_point;
        if (key == Qt::Key_Right) {
            next = std::min(last, m_point + 1);
        } else if (key == Qt::Key_Left) {
            next = std::max(0, m_point - 1);
        } else if (key == Qt::Key_Home) {
            next = 0;
        } else if (key == Qt::Key_End) {
            next = last;
        } else {
            return QDialog::eventFilter(watched, event);
        }
        ShowPoint(next);
        // Consumes the key so the chart view does not also act on it.
        return true;
    }
    return QDialog::eventFilter(watched, event);
}

// The index must lie within m_ownLine's points, which the event filter ensures.
void QuantityWindow::ShowPoint(int index) {
    m_point = index;
    const QPointF point = m_ownLine->at(index);
    const QString text = kPointText.toString().arg(
        m_ownLine->name(), FormatNumber(std::round(point.x())), FormatNumber(point.y()));
    m_pointReadout->setText(text);
    SetDescription(*m_chart, text);
    // The DescriptionChanged event tells assistive tools to read the description just set.
    QAccessibleEvent changed(m_chart, QAccessible::DescriptionChanged);
    QAccessible::updateAccessibility(&changed);
}

// Suggests the board's file name followed by '-数量与批次' in the remembered CSV folder, and leaves out
// the suffix when the file name is blank.
void QuantityWindow::OnSaveCsv() {
    const QString suggested = SuggestedSavePath(
        kCsvFolderKey,
        Concat(FileNameFromBoard(m_fileName, kCsvName),
               m_fileName.trimmed().isEmpty() ? QString() : Concat(u'-', kCsvName), u".csv"));
    const QString path =
        ChooseFileToSave(this, kSaveCsv.toString().remove(u'…'), suggested, kCsvFilter.toString());
    if (path.isEmpty()) {
        return;
    }
    // The folder is remembered even if the write then fails.
    RememberSaveFolder(kCsvFolderKey, path);
    // WriteSheetFile yields a reason only on failure; the warning shows the reason along with the
    // path in native separators.
    if (const auto reason = WriteSheetFile(path, QuantityCsv(m_cells))) {
        QMessageBox::warning(
            this, QCoreApplication::applicationName(),
            Concat(kCannotWriteCsv, QDir::toNativeSeparators(path), u'\n', *reason));
    }
}

}  // namespace varnock
