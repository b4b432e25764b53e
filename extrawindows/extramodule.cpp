// The module of windows opened on request: "数量与批次", "价格明细", "价目表", "报价记录",
// "客户", printing and PDF. A Qt plug-in of one versioned interface.

#include <QBuffer>
#include <QCoreApplication>
#include <QPdfWriter>
#include <QPointer>
#include <QPrintDialog>
#include <QPrinter>

#include "dialog/extrawindows.h"
#include "dialog/messagebox.h"
#include "extrawindows/bookdesk.h"
#include "extrawindows/bookwindow.h"
#include "extrawindows/customerwindow.h"
#include "extrawindows/explanationwindow.h"
#include "extrawindows/fabricationwindow.h"
#include "extrawindows/pricelistwindow.h"
#include "extrawindows/quantitywindow.h"
#include "extrawindows/quotationprint.h"
#include "output/sheet.h"
#include "pricing/pricelistcheck.h"
#include "pricing/pricelistfile.h"

namespace varnock {

// Holds at most one of each reusable window, the quotation desk and the price list the main window
// last handed over; each window is held through a QPointer, which becomes null once Qt deletes the
// window, so the Show methods then build a new one.
class Module : public QObject, public ExtraWindows {
    Q_OBJECT
    Q_PLUGIN_METADATA(IID VARNOCK_EXTRA_WINDOWS_IID)
    Q_INTERFACES(varnock::ExtraWindows)

public:
    QWidget* ShowQuantityWindow(QWidget* parent, const HeadlessForm& board, bool current,
                                const ApplyChoice& apply) override {
        // A window is reused only while it exists and has the same parent; for a new parent a new
        // window is made and priced with the current list.
        if (!m_window || m_window->parentWidget() != parent) {
            m_window = new QuantityWindow(parent);
            m_window->UsePriceList(m_list);
        }
        m_window->ShowBoard(board, current, apply);
        return m_window;
    }

    QWidget* ShowExplanation(QWidget* parent, const HeadlessForm& board, bool current,
                             const ApplyEntry& apply) override {
        if (!m_explanation || m_explanation->parentWidget() != parent) {
            m_explanation = new ExplanationWindow(parent);
            m_explanation->UsePriceList(m_list);
            // The finder asks m_desk, the same desk that the customer and book windows are given.
            m_explanation->setRepeatFinder(
                [this](const HeadlessForm& board) { return m_desk.RepeatText(board); });
        }
        m_explanation->ShowBoard(board, current, apply);
        return m_explanation;
    }

    // Windows already made switch lists as well; each uses the new list from the board it presents
    // next.
    void UsePriceList(std::shared_ptr<const PriceList> list) override {
        m_list = list;
        if (m_window) {
            m_window->UsePriceList(list);
        }
        if (m_explanation) {
            m_explanation->UsePriceList(list);
        }
    }

    QWidget* ShowPriceListWindow(QWidget* parent, std::shared_ptr<const PriceList> active,
                                 const QString& source, const ApplyPriceList& apply) override {
        if (!m_priceLists || m_priceLists->parentWidget() != parent) {
            m_priceLists = new PriceListWindow(parent, apply);
        }
        m_priceLists->ShowActive(std::move(active), source);
        m_priceLists->show();
        KeepOnScreen(*m_priceLists);
        // Raised and activated after being shown, so a window that is already open comes to the
        // front.
        m_priceLists->raise();
        m_priceLists->activateWindow();
        return m_priceLists;
    }

    std::variant<std::shared_ptr<const PriceList>, QString> ReadPriceListFile(
        const QString& path) override {
        // A file that cannot be used comes back as its problem text; otherwise the list is moved
        // into a shared, immutable copy that the caller can pass to UsePriceList.
        auto read = LoadUsablePriceList(path);
        if (auto* problem = std::get_if<QString>(&read)) {
            return std::move(*problem);
        }
        return std::make_shared<const PriceList>(std::move(std::get<PriceList>(read)));
    }

    QString KeepQuotation(const HeadlessForm& boxes, const QByteArray& sheet,
                          const QString& sheetName, QStringList* printed) override {
        // Without a list from the main window, quotations are kept under the built-in list.
        return m_desk.Keep(boxes, m_list ? *m_list : BuiltInPriceList(), sheet, sheetName, printed);
    }

    QWidget* ShowCustomerWindow(QWidget* parent) override {
        if (!m_customers || m_customers->parentWidget() != parent) {
            m_customers = new CustomerWindow(parent, m_desk);
        }
        m_customers->show();
        m_customers->Refresh();
        KeepOnScreen(*m_customers);
        m_customers->raise();
        m_customers->activateWindow();
        return m_customers;
    }

    QString CustomerName() override { return m_desk.customer().company; }
    QString RevisionText() override { return m_desk.RevisionText(); }
    QString EndRevision() override { return m_desk.EndRevision(); }

    void WatchDesk(QObject* receiver, std::function<void()> changed) override {
        // Both signals run the same callback; because `receiver` is the context, the connections
        // end when the receiver is destroyed.
        connect(&m_desk, &BookDesk::revisionChanged, receiver, changed);
        connect(&m_desk, &BookDesk::customerChanged, receiver, changed);
    }

    bool MayClose() override {
        // Only the price list window can hold unsaved work here; if none has been made, closing is
        // allowed.
        return !m_priceLists || m_priceLists->MayDiscard(QStringLiteral("关闭程序"));
    }

    void MainWindowClosed() override {
        m_desk.EndRevision();
        m_desk.SetCustomer({});
    }

    QWidget* ShowQuotationBook(QWidget* parent, const OpenQuotation& open) override {
        if (!m_book || m_book->parentWidget() != parent) {
            m_book = new BookWindow(parent, m_desk, open);
        }
        m_book->show();
        m_book->Reload();
        KeepOnScreen(*m_book);
        m_book->raise();
        m_book->activateWindow();
        return m_book;
    }

    void FollowQuotation(const HeadlessForm& board) override {
        // Only windows already made follow the quotation, and each following window refreshes only
        // while it is visible.
        if (m_book) {
            m_book->Follow(board, m_list ? *m_list : BuiltInPriceList());
        }
        if (m_window) {
            m_window->Follow(board);
        }
        if (m_explanation) {
            m_explanation->Follow(board);
        }
    }

    void QuotationOutdated() override {
        if (m_window) {
            m_window->MarkOutdated();
        }
        if (m_explanation) {
            m_explanation->MarkOutdated();
        }
    }

    bool PrintQuotation(QWidget* parent, const QStringList& lines, const QDateTime& date,
                        const QStringList& keptAs) override {
        QPrinter printer(QPrinter::HighResolution);
        QPrintDialog dialog(&printer, parent);
        // A cancelled dialog prints nothing and returns false.
        if (dialog.exec() != QDialog::Accepted) {
            return false;
        }
        // Printed under the shop of the active list, or of the built-in list when none was handed
        // over.
        RenderQuotation(printer, lines, date, keptAs, activeList().shop);
        return true;
    }

    QWidget* ReadBoardFiles(QWidget* parent, const QStringList& paths,
                            const ApplyTexts& apply) override {
        // A new window is made for every read; it deletes itself when closed, so nothing here
        // keeps hold of it.
        auto* window = new FabricationWindow(parent, apply);
        window->Read(paths);
        window->show();
        KeepOnScreen(*window);
        return window;
    }

    std::optional<QString> SaveQuotationPdf(const QString& path, const QStringList& lines,
                                            const QDateTime& date, const QString& title,
                                            const QStringList& keptAs) override {
        // Made in memory, then written as a whole: a failed write leaves an earlier file.
        QByteArray pdf;
        {
            // The inner block ends the writer and the buffer before `pdf` is passed to
            // WriteSheetFile.
            QBuffer buffer(&pdf);
            buffer.open(QIODevice::WriteOnly);
            QPdfWriter writer(&buffer);
            writer.setResolution(300);
            writer.setCreator(QCoreApplication::applicationName());
            writer.setTitle(title);
            RenderQuotation(writer, lines, date, keptAs, activeList().shop);
        }
        // WriteSheetFile's result is passed back unchanged: no value on success, the problem text
        // otherwise.
        return WriteSheetFile(path, pdf);
    }

private:
    // The list the main window prices with (it hands it over before each use).
    const PriceList& activeList() const { return m_list ? *m_list : BuiltInPriceList(); }

    // Null until a window is first shown, and null again after Qt deletes it.
    QPointer<QuantityWindow> m_window;
    QPointer<ExplanationWindow> m_explanation;
    QPointer<PriceListWindow> m_priceLists;
    QPointer<BookWindow> m_book;
    QPointer<CustomerWindow> m_customers;
    BookDesk m_desk;
    // Null until the main window hands a list over; each use then falls back to the built-in list.
    std::shared_ptr<const PriceList> m_list;
};

}  // namespace varnock

#include "extramodule.moc"
