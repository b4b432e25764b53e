#pragma once
// "价格明细": what the price is made of, and what each other entry of a choice box would cost.

#include <QDialog>

#include "dialog/extrawindows.h"

class QLabel;
class QListWidget;
class QListWidgetItem;
class QTableWidget;

namespace varnock {

class ExplanationWindow : public QDialog {
public:
    explicit ExplanationWindow(QWidget* parent);

    // Explains `board` anew; a click on an alternative calls `apply`.
    void ShowBoard(const HeadlessForm& board, const ExtraWindows::ApplyEntry& apply);
    void Refresh(const HeadlessForm& board);

private:
    void CreateWidgets();
    void OnAlternativeClicked(QListWidgetItem* item);

    QLabel* m_state = nullptr;
    QTableWidget* m_breakdown = nullptr;
    QListWidget* m_alternatives = nullptr;
    ExtraWindows::ApplyEntry m_apply;
};

}  // namespace varnock
