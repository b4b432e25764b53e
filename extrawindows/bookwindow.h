#pragma once
// "报价记录": the kept quotations, newest first, found as one types; a quotation opened into the
// main window (or revised there), marked, its sheet reprinted, the book exported, and where the
// book lives and how long a quotation stays valid.

#include <QDialog>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

#include "book/book.h"
#include "dialog/extrawindows.h"
#include "extrawindows/bookdesk.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTableWidget;
class QTimer;

namespace varnock {

class BookWindow : public QDialog {
public:
    using PathChooser = std::function<std::optional<QString>(const QString& suggested)>;

    BookWindow(QWidget* parent, BookDesk& desk, ExtraWindows::ApplyTexts open);

    // Reads the book again with the search and filters as they are (the module does when it
    // shows the window; the window keeps no virtual function of its own, so that tests may
    // reach its inline members).
    void Reload();
    // A finished quotation in the main window (the board it priced, under `list`): after a
    // quotation was opened from the book, its new total is set beside the kept one.
    void Follow(const HeadlessForm& board, const PriceList& list);

    // Where a sheet is reprinted and the book exported to; tests replace them.
    void setSheetChooser(PathChooser chooser) { m_sheetChooser = std::move(chooser); }
    void setExportChooser(PathChooser chooser) { m_exportChooser = std::move(chooser); }

    // The quotations shown, in order.
    const std::vector<book::KeptQuotation>& shown() const { return m_rows; }

private:
    void CreateWidgets();
    const book::KeptQuotation* Selected() const;
    // The selected quotation and the open book, or nulls after saying why there are none.
    std::pair<const book::KeptQuotation*, book::Book*> SelectedInBook();
    void OnOpen(bool revise);
    void OnMark(const QString& status);
    void OnReprint();
    void OnExport();
    void OnSettings();
    void Say(const QString& text);

    BookDesk& m_desk;
    ExtraWindows::ApplyTexts m_open;
    PathChooser m_sheetChooser;
    PathChooser m_exportChooser;
    std::vector<book::KeptQuotation> m_rows;
    std::optional<book::KeptQuotation> m_opened;  // opened, waiting for its new price

    QLineEdit* m_search = nullptr;
    QComboBox* m_status = nullptr;
    QComboBox* m_period = nullptr;
    QTableWidget* m_table = nullptr;
    QLabel* m_location = nullptr;
    QLabel* m_message = nullptr;
    QPushButton* m_openButton = nullptr;
    QTimer* m_typing = nullptr;
    QTimer* m_watch = nullptr;
};

}  // namespace varnock
