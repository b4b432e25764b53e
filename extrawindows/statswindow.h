#pragma once
// 统计, opened from 报价记录: how many quotations, for how much and how many won, by customer,
// clerk or layer count over a range of days, as a table and as a chart.

#include <QDialog>

#include "book/bookstats.h"
#include "extrawindows/bookdesk.h"

class QChartView;
class QComboBox;
class QDateEdit;
class QLabel;
class QTableWidget;

namespace varnock {

class StatsWindow : public QDialog {
public:
    StatsWindow(QWidget* parent, BookDesk& desk);

    // Tallies the book again over the days and by the grouping chosen.
    void Reload();
    const book::Stats& stats() const { return m_stats; }

private:
    void CreateWidgets();
    void FillTable();
    void FillChart();
    void Say(const QString& text);

    BookDesk& m_desk;
    book::Stats m_stats;
    QComboBox* m_by = nullptr;
    QDateEdit* m_from = nullptr;
    QDateEdit* m_to = nullptr;
    QTableWidget* m_table = nullptr;
    QChartView* m_chart = nullptr;
    QLabel* m_message = nullptr;
};

}  // namespace varnock
