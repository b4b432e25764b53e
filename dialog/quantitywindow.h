#pragma once
// "数量与批次": the board's totals at other quantities and under each order type, as a table
// and a chart of total price against quantity, with what the prices show in a line of text.

#include <QDialog>
#include <vector>

#include "dialog/extrawindows.h"
#include "dialog/outdatednotice.h"
#include "pricing/whatif.h"

class QLabel;
class QTableWidget;
class QChartView;
class QXYSeries;

namespace varnock {

class QuantityWindow : public QDialog {
public:
    explicit QuantityWindow(QWidget* parent);

    // Prices `board` anew and shows it; a double-click on a cell (or Enter) calls `apply`.
    // `current` says whether `board` is the main window's finished quotation.
    void ShowBoard(const HeadlessForm& board, bool current, const ExtraWindows::ApplyChoice& apply);
    // Shows `board`, the main window's new finished quotation, if the window is open.
    void Follow(const HeadlessForm& board);
    // The main window's quotation is no longer finished: the figures dim.
    void MarkOutdated();

    // The quantities of the table's rows.
    static std::vector<double> TableQuantities(const HeadlessForm& board);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void CreateWidgets();
    void Price(const HeadlessForm& board);
    // Reads out the chart's point `index` of the board's own order type (arrow keys).
    void ShowPoint(int index);
    void ConnectWidgets();
    void FillTable();
    void FillChart(const Exploration& exploration);
    void OnCellActivated(int row, int column);
    void OnSaveCsv();

    OutdatedNotice* m_outdated = nullptr;
    QLabel* m_findings = nullptr;
    QLabel* m_pointReadout = nullptr;
    QXYSeries* m_ownLine = nullptr;
    int m_point = -1;
    QString m_fileName;
    QTableWidget* m_table = nullptr;
    QChartView* m_chart = nullptr;
    std::vector<WhatIfCell> m_cells;
    std::vector<double> m_quantities;
    ExtraWindows::ApplyChoice m_apply;
};

}  // namespace varnock
