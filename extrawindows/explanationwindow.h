#pragma once
// "价格明细": what the price is made of, and what each other entry of a choice box would cost.

#include <functional>

#include "dialog/extrawindows.h"
#include "extrawindows/followingwindow.h"

class QLabel;
class QListWidget;
class QListWidgetItem;
class QTableWidget;

namespace varnock {

class ExplanationWindow : public FollowingWindow {
public:
    explicit ExplanationWindow(QWidget* parent);

    // Explains `board` anew; a click on an alternative calls `apply`. `current` says whether
    // `board` is the main window's finished quotation.
    void ShowBoard(const HeadlessForm& board, bool current, const ExtraWindows::ApplyEntry& apply);

    // Says, for a repeat order, which won quotation of the book it repeats: given the board
    // (its file name and every priced box), the text to show.
    using RepeatFinder = std::function<QString(const HeadlessForm& board)>;
    void setRepeatFinder(RepeatFinder finder) { m_repeatFinder = std::move(finder); }

private:
    void CreateWidgets();
    void OnAlternativeClicked(QListWidgetItem* item);
    // Explains `board` anew: the breakdown and the alternatives.
    void Present(const HeadlessForm& board) override;

    QLabel* m_state = nullptr;
    QLabel* m_repeat = nullptr;
    RepeatFinder m_repeatFinder;
    QTableWidget* m_breakdown = nullptr;
    QListWidget* m_alternatives = nullptr;
    ExtraWindows::ApplyEntry m_apply;
};

}  // namespace varnock
