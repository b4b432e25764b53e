/*
 * Shows how a board's price is made up: when pricing finished, a two-column table of breakdown
 * lines with their amounts and a list of alternatives, each a choice changed with its resulting
 * total; when it stopped, only the messages saying why. Present rebuilds both views from empty
 * each time. Each alternative keeps its control and entry in item data, and a click or activation
 * hands those to the apply callback that ShowBoard stores before calling Open. An unpriced choice
 * adds a red row with no data, which the click handler ignores.
 */
#include "explanationwindow.h"

#include <QDialogButtonBox>
#include <QHeaderView>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QSplitter>
#include <QTableWidget>
#include <QVBoxLayout>

#include "dialog/dialogtemplate.h"
#include "dialog/messagebox.h"
#include "output/explaintext.h"
#include "pricing/controls.h"
#include "pricing/explain.h"
#include "pricing/numbers.h"
#include "pricing/texts.h"

namespace varnock {

namespace {

constexpr QStringView kTitle = u"价格明细";
constexpr QStringView kBreakdownName = u"报价明细";
constexpr QStringView kAlternativesName = u"改选其它项时的总额";
constexpr QStringView kStateName = u"报价停止的原因";
constexpr QStringView kItemHeading = u"项目";
constexpr QStringView kAmountHeading = u"金额";
constexpr QStringView kHint = u"单击一项改选，把它填入报价窗口";
// Roles on alternative rows: the control id and the entry as text; OnAlternativeClicked tests the
// first to tell an alternative from a flag row.
constexpr int kControlRole = Qt::UserRole;
constexpr int kEntryRole = Qt::UserRole + 1;

}  // namespace

ExplanationWindow::ExplanationWindow(QWidget* parent) : FollowingWindow(parent, kOwnedWindow) {
    CreateWidgets();
    // A click and an activation (such as Enter) apply the same entry, so the list needs no
    // separate keyboard handling.
    connect(m_alternatives, &QListWidget::itemClicked, this,
            &ExplanationWindow::OnAlternativeClicked);
    connect(m_alternatives, &QListWidget::itemActivated, this,
            &ExplanationWindow::OnAlternativeClicked);
}

void ExplanationWindow::CreateWidgets() {
    setObjectName(QStringLiteral("explanationWindow"));
    setWindowTitle(kTitle.toString());
    setFont(DialogFont());
    QWidget* page = ScrollingPage(*this);
    m_state = new QLabel(page);
    m_state->setObjectName(QStringLiteral("explanationState"));
    m_state->setWordWrap(true);
    m_state->setAccessibleName(kStateName.toString());
    m_repeat = new QLabel(page);
    m_repeat->setObjectName(QStringLiteral("repeatOrder"));
    m_repeat->setWordWrap(true);
    m_repeat->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_repeat->hide();
    m_breakdown = new QTableWidget(0, 2, page);
    m_breakdown->setObjectName(QStringLiteral("breakdown"));
    m_breakdown->setAccessibleName(kBreakdownName.toString());
    m_breakdown->setHorizontalHeaderLabels({kItemHeading.toString(), kAmountHeading.toString()});
    m_breakdown->horizontalHeader()->setSectionResizeMode(0, QHeaderView::Stretch);
    m_breakdown->horizontalHeader()->setSectionResizeMode(1, QHeaderView::ResizeToContents);
    m_breakdown->verticalHeader()->hide();
    m_breakdown->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // Tab leaves the table; the arrow keys move within it.
    m_breakdown->setTabKeyNavigation(false);
    m_breakdown->setMinimumHeight(m_breakdown->fontMetrics().height() * 6);
    m_alternatives = new QListWidget(page);
    m_alternatives->setObjectName(QStringLiteral("alternatives"));
    m_alternatives->setAccessibleName(kAlternativesName.toString());
    m_alternatives->setMinimumHeight(m_alternatives->fontMetrics().height() * 6);
    m_outdated = new OutdatedNotice(page, {m_breakdown, m_alternatives});
    auto* hint = new QLabel(kHint.toString(), page);
    hint->setWordWrap(true);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, page);
    buttons->button(QDialogButtonBox::Close)->setObjectName(QStringLiteral("close"));
    // Enter in the list applies an alternative and does nothing else.
    buttons->button(QDialogButtonBox::Close)->setAutoDefault(false);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::close);

    auto* splitter = new QSplitter(Qt::Vertical, page);
    splitter->addWidget(m_breakdown);
    splitter->addWidget(m_alternatives);
    splitter->setChildrenCollapsible(false);
    auto* layout = new QVBoxLayout(page);
    layout->addWidget(m_outdated);
    layout->addWidget(m_state);
    layout->addWidget(m_repeat);
    layout->addWidget(splitter, 1);
    layout->addWidget(hint);
    layout->addWidget(buttons);
    resize(720, 600);
}

void ExplanationWindow::ShowBoard(const HeadlessForm& board, bool current,
                                  const ExtraWindows::ApplyEntry& apply) {
    // Stored before Open, so an alternative clicked in what Open shows goes through this board's
    // callback.
    m_apply = apply;
    Open(board, current);
}

void ExplanationWindow::Present(const HeadlessForm& board) {
    const Explanation explanation = Explain(board, priceList());
    // Both views are emptied first, so a stopped board shows no stale lines or alternatives from
    // the one before.
    m_breakdown->setRowCount(0);
    m_alternatives->clear();
    if (!explanation.finished) {
        m_state->setText(explanation.messages.join(u'\n'));
        // Its name says what it is; the reason itself is read from the description.
        m_state->setAccessibleDescription(m_state->text());
        m_state->show();
        return;
    }
    // A finished board hides the reason label; it shows again only when a later board stops.
    m_state->clear();
    m_state->hide();
    // A repeat order reuses the films of an order placed before: which one, the book says.
    const bool repeat = board.text(ctl::OrderType) == text::kFollowUp && m_repeatFinder;
    m_repeat->setVisible(repeat);
    if (repeat) {
        m_repeat->setText(m_repeatFinder(board));
        m_repeat->setAccessibleName(m_repeat->text());
    }
    const std::vector<BreakdownLine> lines = Breakdown(explanation, board);
    // Rows are sized once and then filled by index: three lines give rows 0 to 2, each with its
    // label on the left and its amount and unit right-aligned.
    m_breakdown->setRowCount(int(lines.size()));
    for (size_t i = 0; i < lines.size(); ++i) {
        m_breakdown->setItem(int(i), 0, new QTableWidgetItem(lines[i].label));
        auto* amount =
            new QTableWidgetItem(Concat(FormatNumber(lines[i].amount), u' ', lines[i].unit));
        amount->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
        m_breakdown->setItem(int(i), 1, amount);
    }
    for (const ChoiceCost& choice : explanation.choices) {
        if (choice.unpriced) {
            auto* flag = new QListWidgetItem(UnpricedText(choice), m_alternatives);
            flag->setForeground(Qt::darkRed);
            // Enabled but not selectable, and carrying no data roles, so clicking it applies
            // nothing.
            flag->setFlags(Qt::ItemIsEnabled);
        }
        for (const Alternative& a : choice.alternatives) {
            auto* item = new QListWidgetItem(AlternativeText(choice, a), m_alternatives);
            item->setData(kControlRole, choice.box->control);
            item->setData(kEntryRole, a.entry.toString());
            // Greyed when the change would not finish pricing or would leave the total unchanged,
            // yet it stays clickable.
            if (!a.finished || a.difference == 0) {
                item->setForeground(palette().color(QPalette::Disabled, QPalette::Text));
            }
        }
    }
}

void ExplanationWindow::OnAlternativeClicked(QListWidgetItem* item) {
    // Does nothing without a callback, for a null item, or for a flag row that has no control
    // role.
    if (!m_apply || !item || !item->data(kControlRole).isValid()) {
        return;
    }
    m_apply(item->data(kControlRole).toInt(), item->data(kEntryRole).toString());
}

}  // namespace varnock
