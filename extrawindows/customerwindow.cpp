#include "customerwindow.h"

#include <QAbstractItemView>
#include <QCompleter>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStringListModel>
#include <QStyledItemDelegate>
#include <QVBoxLayout>
#include <algorithm>

#include "dialog/dialogtemplate.h"
#include "dialog/messagebox.h"
#include "output/showntext.h"

namespace varnock {

namespace {

constexpr QStringView kTitle = u"客户";

// A company as this window's message names it: control characters as \xNN, and a long name cut
// short, so that the line wraps within the window instead of widening it.
QString Named(const QString& company) {
    constexpr qsizetype kMost = 40;
    const QString shown = Shown(company);
    return shown.size() > kMost ? Concat(QStringView(shown).left(kMost), u"…") : shown;
}

bool IsControl(QChar c) {
    return Shown(QString(c)).size() != 1;
}

// The completion list shows a name that the book keeps with control characters (given on the
// command line) as \xNN; the name taken is the book's.
class ShownDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    QString displayText(const QVariant& value, const QLocale&) const override {
        return Shown(value.toString());
    }
};

}  // namespace

CustomerWindow::CustomerWindow(QWidget* parent, BookDesk& desk)
    : QDialog(parent, kOwnedWindow), m_desk(desk) {
    CreateWidgets();
    connect(&m_desk, &BookDesk::customerChanged, this, [this] {
        if (isVisible()) {
            Refresh();
        }
    });
}

void CustomerWindow::CreateWidgets() {
    setObjectName(QStringLiteral("customerWindow"));
    setWindowTitle(kTitle.toString());
    setFont(DialogFont());
    QWidget* page = ScrollingPage(*this);
    auto* layout = new QVBoxLayout(page);
    auto* form = new QFormLayout;
    layout->addLayout(form);
    // Each field is read by its label; the label's letter goes to it.
    const auto field = [&](const char* name, QStringView label, QStringView mnemonic) {
        auto* edit = new QLineEdit(page);
        edit->setObjectName(QString::fromLatin1(name));
        edit->setAccessibleName(label.toString());
        auto* caption = new QLabel(Concat(label, u"(&", mnemonic, u")："), page);
        caption->setBuddy(edit);
        form->addRow(caption, edit);
        // The field's name as its messages say it.
        const QString named = label == u"客户" ? QStringLiteral("客户名称") : label.toString();
        // Typed or pasted, a control character (a line break, a tab) is not taken.
        connect(edit, &QLineEdit::textEdited, this, [this, edit, named](const QString& text) {
            if (std::none_of(text.begin(), text.end(), IsControl)) {
                return;
            }
            QString kept = text;
            kept.removeIf(IsControl);
            const int cursor = edit->cursorPosition();
            edit->setText(kept);
            edit->setCursorPosition(std::min(cursor, int(kept.size())));
            Say(QStringLiteral("%1里不能有控制字符（换行、制表符等），已去掉").arg(named));
        });
        // Without a validator, the field refuses input only past its length: a paste longer
        // than the book keeps is cut to it, and that is said, never silently.
        connect(edit, &QLineEdit::inputRejected, this, [this, edit, named] {
            Say(QStringLiteral("%1最多 %2 个字，多出的已截去").arg(named).arg(edit->maxLength()));
        });
        return edit;
    };
    m_company = field("customerCompany", u"客户", u"C");
    m_company->setAccessibleDescription(
        QStringLiteral("公司或个人的名称；输入时列出报价记录里的客户"));
    m_company->setMinimumWidth(fontMetrics().averageCharWidth() * 30);
    m_contact = field("customerContact", u"联系人", u"P");
    m_phone = field("customerPhone", u"电话", u"T");
    m_address = field("customerAddress", u"地址", u"A");
    m_taxId = field("customerTaxId", u"税号", u"X");
    m_note = field("customerNote", u"备注", u"N");
    // No longer than the book keeps them (a name of a thousand characters would push 报价记录's
    // columns off the screen).
    const std::pair<QLineEdit*, QString book::Customer::*> members[] = {
        {m_company, &book::Customer::company}, {m_contact, &book::Customer::contact},
        {m_phone, &book::Customer::phone},     {m_address, &book::Customer::address},
        {m_taxId, &book::Customer::taxId},     {m_note, &book::Customer::note}};
    for (const auto& [edit, member] : members) {
        for (const book::CustomerField& known : book::kCustomerFields) {
            if (known.member == member) {
                edit->setMaxLength(int(book::LongestCustomerText(known)));
            }
        }
    }

    m_names = new QStringListModel(this);
    m_completer = new QCompleter(m_names, this);
    m_completer->setCaseSensitivity(Qt::CaseInsensitive);
    m_completer->setFilterMode(Qt::MatchContains);
    m_company->setCompleter(m_completer);
    m_completer->popup()->setItemDelegate(new ShownDelegate(m_completer->popup()));
    connect(m_completer, qOverload<const QString&>(&QCompleter::activated), this,
            &CustomerWindow::FillFromBook);
    connect(m_company, &QLineEdit::editingFinished, this,
            [this] { FillFromBook(m_company->text()); });

    m_message = new QLabel(page);
    m_message->setObjectName(QStringLiteral("customerMessage"));
    m_message->setWordWrap(true);
    layout->addWidget(m_message);

    auto* buttons = new QDialogButtonBox(page);
    QPushButton* use =
        buttons->addButton(QStringLiteral("用于报价(&U)"), QDialogButtonBox::AcceptRole);
    use->setObjectName(QStringLiteral("useCustomer"));
    use->setAccessibleDescription(QStringLiteral("此后存入报价记录的报价都记这个客户"));
    use->setDefault(true);
    QPushButton* clear =
        buttons->addButton(QStringLiteral("不记客户(&L)"), QDialogButtonBox::ResetRole);
    clear->setObjectName(QStringLiteral("clearCustomer"));
    clear->setAutoDefault(false);
    QPushButton* close = buttons->addButton(QDialogButtonBox::Close);
    close->setObjectName(QStringLiteral("close"));
    close->setText(QStringLiteral("关闭"));
    close->setAutoDefault(false);
    layout->addWidget(buttons);
    connect(use, &QPushButton::clicked, this, &CustomerWindow::OnUse);
    connect(clear, &QPushButton::clicked, this, &CustomerWindow::OnClear);
    connect(close, &QPushButton::clicked, this, &QDialog::close);
    // As large as the fields and buttons need; shrunk to the screen when shown.
    resize(page->sizeHint().grownBy(QMargins(12, 12, 12, 12)));
}

void CustomerWindow::Refresh() {
    const book::Customer& current = m_desk.customer();
    m_company->setText(current.company);
    m_contact->setText(current.contact);
    m_phone->setText(current.phone);
    m_address->setText(current.address);
    m_taxId->setText(current.taxId);
    m_note->setText(current.note);
    auto known = m_desk.Customers();
    if (const auto* problem = std::get_if<book::BookError>(&known)) {
        m_known.clear();
        Say(QStringLiteral("报价记录里的客户列不出来：%1").arg(problem->message));
    } else {
        m_known = std::move(std::get<std::vector<book::Customer>>(known));
        Say(current.company.isEmpty()
                ? QStringLiteral("现在不记客户；报价记录里有 %1 个客户").arg(m_known.size())
                : QStringLiteral("现在的客户：%1").arg(Named(current.company)));
    }
    QStringList names;
    for (const book::Customer& customer : m_known) {
        names << customer.company;
    }
    m_names->setStringList(names);
    m_company->setFocus(Qt::OtherFocusReason);
    m_company->selectAll();
}

void CustomerWindow::FillFromBook(const QString& company) {
    for (const book::Customer& known : m_known) {
        if (known.company == company.trimmed()) {
            m_company->setText(known.company);
            m_contact->setText(known.contact);
            m_phone->setText(known.phone);
            m_address->setText(known.address);
            m_taxId->setText(known.taxId);
            m_note->setText(known.note);
            return;
        }
    }
}

book::Customer CustomerWindow::Typed() const {
    book::Customer customer;
    customer.company = m_company->text().trimmed();
    customer.contact = m_contact->text().trimmed();
    customer.phone = m_phone->text().trimmed();
    customer.address = m_address->text().trimmed();
    customer.taxId = m_taxId->text().trimmed();
    customer.note = m_note->text().trimmed();
    // The e-mail address, which this window does not show, stays as the book has it.
    for (const book::Customer& known : m_known) {
        if (known.company == customer.company) {
            customer.email = known.email;
        }
    }
    return customer;
}

void CustomerWindow::OnUse() {
    const book::Customer customer = Typed();
    if (customer.company.isEmpty()) {
        Say(QStringLiteral("请填写客户名称；不记客户请按[不记客户]"));
        m_company->setFocus(Qt::OtherFocusReason);
        return;
    }
    m_desk.SetCustomer(customer);
    Say(QStringLiteral("此后存入报价记录的报价记客户 %1").arg(Named(customer.company)));
    close();
}

void CustomerWindow::OnClear() {
    m_desk.SetCustomer({});
    Refresh();
}

void CustomerWindow::Say(const QString& text) {
    m_message->setText(text);
    // A screen reader hears the change of the label's name.
    m_message->setAccessibleName(text);
}

}  // namespace varnock
