#pragma once
// "价格明细": what the price is made of, and what each other entry of a choice box would cost.

#include <QDialog>

#include "dialog/extrawindows.h"
#include "dialog/outdatednotice.h"

class QLabel;
class QListWidget;
class QListWidgetItem;
class QTableWidget;

namespace varnock {

class ExplanationWindow : public QDialog {
public:
    explicit ExplanationWindow(QWidget* parent);

    // Explains `board` anew; a click on an alternative calls `apply`. `current` says whether
    // `board` is the main window's finished quotation.
    void ShowBoard(const HeadlessForm& board, bool current, const ExtraWindows::ApplyEntry& apply);
    // Shows `board`, the main window's new finished quotation, if the window is open.
    void Follow(const HeadlessForm& board);
    // The main window's quotation is no longer finished: the figures dim.
    void MarkOutdated();

private:
    void CreateWidgets();
    void OnAlternativeClicked(QListWidgetItem* item);
    void Refresh(const HeadlessForm& board);

    OutdatedNotice* m_outdated = nullptr;
    QLabel* m_state = nullptr;
    QTableWidget* m_breakdown = nullptr;
    QListWidget* m_alternatives = nullptr;
    ExtraWindows::ApplyEntry m_apply;
};

}  // namespace varnock
