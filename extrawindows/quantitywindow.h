#pragma once
// "数量与批次": the board's totals at other quantities and under each order type, as a table
// and a chart of total price against quantity, with what the prices show in a line of text.

#include <vector>

#include "dialog/extrawindows.h"
#include "extrawindows/followingwindow.h"
#include "pricing/whatif.h"

class QLabel;
class QTableWidget;
class QChartView;
class QXYSeries;

namespace varnock {

class QuantityWindow : public FollowingWindow {
public:
    explicit QuantityWindow(QWidget* parent);

    // Prices `board` anew and shows it; a double-click on a cell (or Enter) calls `apply`.
    // `current` says whether `board` is the main window's finished quotation.
    void ShowBoard(const HeadlessForm& board, bool current, const ExtraWindows::ApplyChoice& apply);

    // The quantities of the table's rows.
    static std::vector<double> TableQuantities(const HeadlessForm& board);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void CreateWidgets();
    // Prices `board` anew: the table, the findings and the chart.
    void Present(const HeadlessForm& board) override;
    // Reads out the chart's point `index` of the board's own order type (arrow keys).
    void ShowPoint(int index);
    void ConnectWidgets();
    void FillTable();
    void FillChart(const Exploration& exploration);
    void OnCellActivated(int row, int column);
    void OnSaveCsv();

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
