#pragma once
// "客户": the customer being quoted. Chosen from the book's customers as one types their name
// (the rest of their record filled in), or given anew; quotations kept from then on carry it.

#include <QDialog>
#include <vector>

#include "book/book.h"
#include "extrawindows/bookdesk.h"

class QCompleter;
class QLabel;
class QLineEdit;
class QStringListModel;

namespace varnock {

class CustomerWindow : public QDialog {
public:
    CustomerWindow(QWidget* parent, BookDesk& desk);

    // Shows the desk's customer and reads the book's customers again for completion.
    void Refresh();

private:
    void CreateWidgets();
    // Fills the other fields from the book's record of the company typed, when it has one.
    void FillFromBook(const QString& company);
    book::Customer Typed() const;
    void OnUse();
    void OnClear();
    void Say(const QString& text);

    BookDesk& m_desk;
    std::vector<book::Customer> m_known;
    QLineEdit* m_company = nullptr;
    QLineEdit* m_contact = nullptr;
    QLineEdit* m_phone = nullptr;
    QLineEdit* m_address = nullptr;
    QLineEdit* m_taxId = nullptr;
    QLineEdit* m_note = nullptr;
    QLabel* m_message = nullptr;
    QCompleter* m_completer = nullptr;
    QStringListModel* m_names = nullptr;
};

}  // namespace varnock
