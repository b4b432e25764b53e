#pragma once
// "数量与批次": the board's totals at other quantities and under each order type, as a table
// and a chart of total price against quantity, with what the prices show in a line of text.

#include <QDialog>
#include <vector>

#include "dialog/extrawindows.h"
#include "pricing/whatif.h"

class QLabel;
class QTableWidget;
class QChartView;

namespace varnock {

class QuantityWindow : public QDialog {
public:
    explicit QuantityWindow(QWidget* parent);

    // Prices `board` anew and shows it; a double-click on a cell calls `apply`.
    void ShowBoard(const HeadlessForm& board, const ExtraWindows::ApplyChoice& apply);

    // The quantities of the table's rows.
    static std::vector<double> TableQuantities(const HeadlessForm& board);

private:
    void CreateWidgets();
    void ConnectWidgets();
    void FillTable();
    void FillChart(const Exploration& exploration);
    void OnCellActivated(int row, int column);
    void OnSaveCsv();

    QLabel* m_findings = nullptr;
    QTableWidget* m_table = nullptr;
    QChartView* m_chart = nullptr;
    std::vector<WhatIfCell> m_cells;
    std::vector<double> m_quantities;
    ExtraWindows::ApplyChoice m_apply;
};

}  // namespace varnock
