#pragma once
// "报价记录": the kept quotations, newest first or sorted by any column, found as one types and
// filtered by status and dates; the selected quotation (its revision exactly) opened into the
// main window, revised, copied as a new one, marked, voided with a reason, its sheet reprinted;
// the rows shown or the whole book exported; where the book lives and how long a quotation
// stays valid.

#include <QDialog>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

#include "book/book.h"
#include "dialog/extrawindows.h"
#include "extrawindows/bookdesk.h"

class QComboBox;
class QDateEdit;
class QLabel;
class QLineEdit;
class QPushButton;
class QTableWidget;
class QTimer;

namespace varnock {
class StatsWindow;
}

namespace varnock {

class BookWindow : public QDialog {
public:
    using PathChooser = std::function<std::optional<QString>(const QString& suggested)>;
    // Asks a yes-or-no question; true for yes.
    using Confirmer = std::function<bool(const QString& question)>;
    // Asks why a quotation (its exact number given) is voided; nothing when the user cancels.
    using ReasonAsker = std::function<std::optional<QString>(const QString& number)>;

    BookWindow(QWidget* parent, BookDesk& desk, ExtraWindows::OpenQuotation open);

    // Reads the book again with the search and filters as they are, keeping the selected
    // quotation selected (the module does when it shows the window; the window keeps no
    // virtual function of its own, so that tests may reach its inline members).
    void Reload();
    // A finished quotation in the main window (the board it priced, under `list`): after a
    // quotation was opened from the book, its new total is set beside the kept one.
    void Follow(const HeadlessForm& board, const PriceList& list);

    // Where a sheet is reprinted and the book exported to, and the questions asked; tests
    // replace them.
    void setSheetChooser(PathChooser chooser) { m_sheetChooser = std::move(chooser); }
    void setExportChooser(PathChooser chooser) { m_exportChooser = std::move(chooser); }
    void setConfirmer(Confirmer confirmer) { m_confirm = std::move(confirmer); }
    void setReasonAsker(ReasonAsker asker) { m_askReason = std::move(asker); }

    // The quotations read, in the book's order (the table may sort them otherwise).
    const std::vector<book::KeptQuotation>& shown() const { return m_rows; }

private:
    void CreateWidgets();
    void CreateButtons(QWidget* page);
    const book::KeptQuotation* Selected() const;
    // The selected quotation and the open book, or nulls after saying why there are none.
    std::pair<const book::KeptQuotation*, book::Book*> SelectedInBook();
    void OnOpen(bool revise);
    void OnCopy();
    void OnMark(const QString& status);
    void OnVoid();
    void OnReprint();
    void OnExport(bool wholeBook);
    void OnSettings();
    void OnStats();
    // The sort box's entry chosen; the rows sorted (by the box or a column's title).
    void OnSortChosen();
    void OnSorted(int column, Qt::SortOrder order);
    // A checked copy of the book in a file the user chooses, taken while other seats write.
    void OnBackup();
    void Say(const QString& text);

    BookDesk& m_desk;
    ExtraWindows::OpenQuotation m_open;
    PathChooser m_sheetChooser;
    PathChooser m_exportChooser;
    Confirmer m_confirm;
    ReasonAsker m_askReason;
    std::vector<book::KeptQuotation> m_rows;
    std::optional<book::KeptQuotation> m_opened;  // opened, waiting for its new price

    QLineEdit* m_search = nullptr;
    QComboBox* m_status = nullptr;
    QComboBox* m_period = nullptr;
    QDateEdit* m_from = nullptr;
    QDateEdit* m_to = nullptr;
    QComboBox* m_sort = nullptr;
    QTableWidget* m_table = nullptr;
    QLabel* m_location = nullptr;
    QLabel* m_message = nullptr;
    QPushButton* m_openButton = nullptr;
    QTimer* m_typing = nullptr;
    QTimer* m_watch = nullptr;
    StatsWindow* m_stats = nullptr;  // made when first asked for
};

}  // namespace varnock
