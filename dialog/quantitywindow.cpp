/*
 * Shows what a board would cost at other quantities and order types: a table of fixed quantities
 * plus the board's own, a chart of totals up to kChartQuantities pieces with marked findings, and
 * those findings in words. ShowBoard must come first: it keeps the apply callback and fills
 * m_quantities and m_cells, which FillTable, OnCellActivated and OnSaveCsv read. m_cells holds one
 * cell per quantity and order type, row by row in OrderTypes' order, and the table and the chart
 * both index cells that way.
 */
#include "quantitywindow.h"

#include <QChart>
#include <QChartView>
#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QHeaderView>
#include <QLabel>
#include <QLineSeries>
#include <QMessageBox>
#include <QPushButton>
#include <QScatterSeries>
#include <QSplitter>
#include <QTableWidget>
#include <QVBoxLayout>
#include <QValueAxis>
#include <algorithm>

#include "dialog/dialogtemplate.h"
#include "dialog/messagebox.h"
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
constexpr QStringView kHint = u"双击表格中的一格，把该数量与订制批次填入报价窗口";
constexpr QStringView kSaveCsv = u"另存为 CSV…";
constexpr QStringView kCsvFilter = u"CSV 文件 (*.csv)";
constexpr QStringView kCsvName = u"数量与批次.csv";
constexpr QStringView kCannotWriteCsv = u"无法写入文件：";
// Passed to Explore; it is also the chart's last x value and the upper bound named in kNoFindings.
constexpr int kChartQuantities = 1000;
// Rows every table has; TableQuantities adds the board's own quantity among them.
constexpr double kTableQuantities[]{1, 5, 10, 20, 50, 100, 200, 500, 1000};

}  // namespace

QuantityWindow::QuantityWindow(QWidget* parent) : QDialog(parent, Qt::Window) {
    CreateWidgets();
    ConnectWidgets();
}

void QuantityWindow::CreateWidgets() {
    setObjectName(QStringLiteral("quantityWindow"));
    setWindowTitle(kTitle.toString());
    setFont(DialogFont());

    m_findings = new QLabel(this);
    m_findings->setObjectName(QStringLiteral("findings"));
    m_findings->setAccessibleName(kFindingsName.toString());
    m_findings->setWordWrap(true);
    m_findings->setTextInteractionFlags(Qt::TextSelectableByMouse);

    m_table = new QTableWidget(this);
    m_table->setObjectName(QStringLiteral("quantityTable"));
    m_table->setAccessibleName(kTableName.toString());
    m_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_table->setSelectionBehavior(QAbstractItemView::SelectItems);
    m_table->setSelectionMode(QAbstractItemView::SingleSelection);
    m_table->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);

    m_chart = new QChartView(this);
    m_chart->setObjectName(QStringLiteral("quantityChart"));
    m_chart->setAccessibleName(kChartName.toString());
    m_chart->setRenderHint(QPainter::Antialiasing);
    m_chart->setMinimumHeight(260);

    auto* hint = new QLabel(kHint.toString(), this);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
    auto* save = buttons->addButton(kSaveCsv.toString(), QDialogButtonBox::ActionRole);
    save->setObjectName(QStringLiteral("saveCsv"));
    connect(save, &QPushButton::clicked, this, &QuantityWindow::OnSaveCsv);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::close);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_findings);
    auto* splitter = new QSplitter(Qt::Vertical, this);
    splitter->addWidget(m_table);
    splitter->addWidget(m_chart);
    splitter->setStretchFactor(0, 1);
    splitter->setStretchFactor(1, 1);
    layout->addWidget(splitter, 1);
    layout->addWidget(hint);
    layout->addWidget(buttons);
    resize(820, 620);
}

void QuantityWindow::ConnectWidgets() {
    // cellActivated lets the keyboard choose a cell, not only a double-click.
    connect(m_table, &QTableWidget::cellDoubleClicked, this, &QuantityWindow::OnCellActivated);
    connect(m_table, &QTableWidget::cellActivated, this, &QuantityWindow::OnCellActivated);
}

// The board's quantity joins only when it reads as a number above zero; sort then unique keeps
// rows ascending without a repeat. Example: a board of 50 pcs gives the nine fixed rows, one of 30
// gives ten, with 30 between 20 and 50.
std::vector<double> QuantityWindow::TableQuantities(const HeadlessForm& board) {
    std::vector<double> quantities(std::begin(kTableQuantities), std::end(kTableQuantities));
    if (const auto own = ReadNumber(board.controlText(ctl::Quantity)); own && *own > 0) {
        quantities.push_back(*own);
    }
    std::sort(quantities.begin(), quantities.end());
    quantities.erase(std::unique(quantities.begin(), quantities.end()), quantities.end());
    return quantities;
}

void QuantityWindow::ShowBoard(const HeadlessForm& board, const ExtraWindows::ApplyChoice& apply) {
    m_apply = apply;
    m_quantities = TableQuantities(board);
    // FillTable and OnSaveCsv use these cells; the chart uses the exploration's own cells,
    // obtained separately below.
    m_cells = PriceQuantities(board, m_quantities);
    FillTable();
    const Exploration exploration = Explore(board, kChartQuantities);
    QStringList findings;
    for (const Finding& f : exploration.findings) {
        findings << FindingText(f, exploration.ownType);
    }
    // With no findings the line reads, for example, 1–1000 pcs.
    m_findings->setText(findings.isEmpty() ? kNoFindings.toString().arg(kChartQuantities)
                                           : findings.join(u'\n'));
    FillChart(exploration);
    show();
    // KeepOnScreen comes after show(), once the window has a screen and a size; raise and activate
    // bring an already open window forward.
    KeepOnScreen(*this);
    raise();
    activateWindow();
}

void QuantityWindow::FillTable() {
    const auto types = OrderTypes();
    // clear() drops the previous board's items and headers before the new sizes are set.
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
    // Cell i goes to row i / types and column i % types: with three order types, cell 7 is row 2,
    // column 1.
    for (size_t i = 0; i < m_cells.size(); ++i) {
        const WhatIfCell& cell = m_cells[i];
        auto* item = new QTableWidgetItem(CellText(cell));
        // A cell that could not be priced is drawn in the disabled colour, with its text repeated
        // as a tooltip.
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

void QuantityWindow::FillChart(const Exploration& exploration) {
    auto* chart = new QChart;
    chart->setFont(font());
    chart->legend()->setFont(font());
    const auto types = OrderTypes();
    auto* xAxis = new QValueAxis;
    xAxis->setTitleText(kQuantityAxis.toString());
    xAxis->setLabelFormat(QStringLiteral("%d"));
    xAxis->setRange(1, kChartQuantities);
    auto* yAxis = new QValueAxis;
    yAxis->setTitleText(kTotalAxis.toString());
    yAxis->setLabelFormat(QStringLiteral("%d"));
    for (QValueAxis* axis : {xAxis, yAxis}) {
        axis->setTitleFont(font());
        axis->setLabelsFont(font());
    }
    chart->addAxis(xAxis, Qt::AlignBottom);
    chart->addAxis(yAxis, Qt::AlignLeft);
    double top = 0;
    // One line per order type: with three types, type 1 takes cells 1, 4, 7 and so on; unfinished
    // cells are left out, so the line bridges them.
    for (size_t t = 0; t < types.size(); ++t) {
        auto* line = new QLineSeries;
        line->setName(types[t].toString());
        for (size_t i = t; i < exploration.cells.size(); i += types.size()) {
            const WhatIfCell& cell = exploration.cells[i];
            if (cell.finished) {
                line->append(cell.quantity, cell.total);
                // top is the highest plotted total, for the y range below.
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
    // Only cliffs and plateaus are marked, at the finding's `to` quantity and its total; other
    // kinds appear in the text alone.
    for (const Finding& f : exploration.findings) {
        if (f.kind == Finding::Kind::Cliff) {
            cliffs->append(f.to, f.total);
        } else if (f.kind == Finding::Kind::Plateau) {
            plateaus->append(f.to, f.total);
        }
    }
    for (QScatterSeries* marks : {cliffs, plateaus}) {
        chart->addSeries(marks);
        marks->attachAxis(xAxis);
        marks->attachAxis(yAxis);
    }
    // Five per cent headroom above the highest total, e.g. 2000 gives 2100 before applyNiceNumbers
    // rounds the axis; with nothing plotted the range is 0–1 so the axis is not empty.
    yAxis->setRange(0, top > 0 ? top * 1.05 : 1);
    yAxis->applyNiceNumbers();
    // setChart releases the view's previous chart without deleting it, so it is deleted here, only
    // once the view shows the new one.
    QChart* old = m_chart->chart();
    m_chart->setChart(chart);
    delete old;
}

void QuantityWindow::OnCellActivated(int row, int column) {
    const auto types = OrderTypes();
    // The row and column are checked against the stored quantities and order types; without an
    // apply callback nothing happens.
    if (m_apply && row >= 0 && size_t(row) < m_quantities.size() && column >= 0 &&
        size_t(column) < types.size()) {
        m_apply(m_quantities[size_t(row)], types[size_t(column)]);
    }
}

void QuantityWindow::OnSaveCsv() {
    // The dialog's title is the button's text without its ellipsis, and the suggested name is
    // kCsvName.
    const QString path = QFileDialog::getSaveFileName(this, kSaveCsv.toString().remove(u'…'),
                                                      kCsvName.toString(), kCsvFilter.toString());
    if (path.isEmpty()) {
        return;
    }
    // The CSV holds the table's cells; WriteSheetFile gives a reason only on failure, shown with
    // the path in native separators.
    if (const auto reason = WriteSheetFile(path, QuantityCsv(m_cells))) {
        QMessageBox::warning(
            this, QCoreApplication::applicationName(),
            Concat(kCannotWriteCsv, QDir::toNativeSeparators(path), u'\n', *reason));
    }
}

}  // namespace varnock
