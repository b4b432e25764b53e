#pragma once
// Windows that the quotation window opens only on request: the "数量与批次" window (with its
// chart), printing, reading a board's Gerber files, and the quotation book with its window. They
// live in a module of their own, loaded the first time one is asked for, so that Qt Charts, Qt
// Print Support and the archive reader cost nothing at start-up.

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QStringView>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <variant>

#include "pricing/headlessform.h"
#include "pricing/pricelist.h"

class QWidget;

namespace varnock {

// The interface the module implements, by version: a module built against another version is
// refused when loaded, never called. Raise the number with every change below.
#define VARNOCK_EXTRA_WINDOWS_IID "org.varnock.Tiravel.ExtraWindows/3"

class ExtraWindows {
public:
    virtual ~ExtraWindows() = default;

    // The price list the windows price under from now on (the main window's active one).
    virtual void UsePriceList(std::shared_ptr<const PriceList> list) = 0;

    // Makes `list` (read from `source`, empty for the built-in list) the main window's active
    // list; false when it could not be remembered for the next start (and said why).
    using ApplyPriceList =
        std::function<bool(std::shared_ptr<const PriceList> list, const QString& source)>;

    // Reads a price-list file (the reader lives in the module); the whole refusal when it is
    // refused.
    virtual std::variant<std::shared_ptr<const PriceList>, QString> ReadPriceListFile(
        const QString& path) = 0;

    // Opens (or raises) the "价目表" window on the active list.
    virtual QWidget* ShowPriceListWindow(QWidget* parent, std::shared_ptr<const PriceList> active,
                                         const QString& source, const ApplyPriceList& apply) = 0;

    // Puts a quantity and an order type into the main window, as the user would type them.
    using ApplyChoice = std::function<void(double quantity, QStringView orderType)>;

    // Opens (or refreshes and raises) the "数量与批次" window for `board`, owned by `parent`;
    // `current` says whether `board` is the main window's finished quotation (else the window
    // is dimmed and says why).
    virtual QWidget* ShowQuantityWindow(QWidget* parent, const HeadlessForm& board, bool current,
                                        const ApplyChoice& apply) = 0;

    // Puts a list entry into a choice box of the main window, as the user would.
    using ApplyEntry = std::function<void(int control, QStringView entry)>;

    // Opens (or refreshes and raises) the "价格明细" window for `board`, owned by `parent`.
    virtual QWidget* ShowExplanation(QWidget* parent, const HeadlessForm& board, bool current,
                                     const ApplyEntry& apply) = 0;

    // The open windows that follow the quotation ("数量与批次", "价格明细") show `board`, the
    // main window's new finished quotation.
    virtual void FollowQuotation(const HeadlessForm& board) = 0;
    // The main window's quotation is no longer finished: the open windows dim their figures
    // and say why, until the next FollowQuotation.
    virtual void QuotationOutdated() = 0;

    // Prints the quotation lines on one A4 page through the print dialog, headed by what the
    // book kept of it (number, date, validity, customer; `keptAs` empty when not kept); false
    // when cancelled.
    virtual bool PrintQuotation(QWidget* parent, const QStringList& lines, const QDateTime& date,
                                const QStringList& keptAs) = 0;

    // Puts box texts into the main window, as the user would type them.
    using ApplyTexts = std::function<void(const QList<std::pair<int, QString>>& texts)>;

    // Reads a board's fabrication files (an archive, a folder or files) without blocking,
    // then shows what was found in a window owned by `parent`; its "填入" calls `apply`.
    virtual QWidget* ReadBoardFiles(QWidget* parent, const QStringList& paths,
                                    const ApplyTexts& apply) = 0;

    // Keeps the main window's finished quotation (`boxes`: every box's text) in the quotation
    // book, with the sheet's bytes when one was just written; returns the line the user is
    // shown: its number, or why it was not kept. Once kept, `printed` gets the lines a printed
    // quotation carries above its own (number, date, validity, customer).
    virtual QString KeepQuotation(const HeadlessForm& boxes, const QByteArray& sheet,
                                  const QString& sheetName, QStringList* printed) = 0;

    // Puts a kept quotation's texts (numbered `number`) into the main window; false when the
    // user would rather keep what is there.
    using OpenQuotation =
        std::function<bool(const QList<std::pair<int, QString>>& texts, const QString& number)>;

    // Opens (or raises) the "报价记录" window; opening a kept quotation puts its texts into the
    // main window through `open`.
    virtual QWidget* ShowQuotationBook(QWidget* parent, const OpenQuotation& open) = 0;

    // Writes the quotation lines as a one-page A4 PDF titled `title`; returns the reason when it
    // could not.
    virtual std::optional<QString> SaveQuotationPdf(const QString& path, const QStringList& lines,
                                                    const QDateTime& date, const QString& title,
                                                    const QStringList& keptAs) = 0;

    // Opens (or raises) the "客户" window, where the customer being quoted is chosen.
    virtual QWidget* ShowCustomerWindow(QWidget* parent) = 0;
    // The customer being quoted (the company's name), or empty.
    virtual QString CustomerName() = 0;
    // "修订 Q2026-000001：下次保存为 -r2" while a revision waits for the next save, else empty.
    virtual QString RevisionText() = 0;
    // The waiting revision is dropped: the next save takes a new number. The number whose
    // revision was dropped, or empty when none waited.
    virtual QString EndRevision() = 0;
    // `changed` is called (in `receiver`'s thread, while it lives) when the customer or a
    // waiting revision changes.
    virtual void WatchDesk(QObject* receiver, std::function<void()> changed) = 0;
    // Whether the main window may close: false when the user keeps unsaved edits of a window
    // (asked).
    virtual bool MayClose() = 0;
    // The main window closed: what it was doing for the book (a revision, the customer) ends.
    virtual void MainWindowClosed() = 0;
};

// The module's windows, loaded on first use through QPluginLoader; null with `error` set when
// the module cannot be loaded or implements another version of the interface. The module is looked
// for in $VARNOCK_MODULE_DIR, beside the program, and in the installed library folder.
ExtraWindows* LoadExtraWindows(QString* error);

// The module's windows if the module has been loaded already, else null.
ExtraWindows* LoadedExtraWindows();

}  // namespace varnock

Q_DECLARE_INTERFACE(varnock::ExtraWindows, VARNOCK_EXTRA_WINDOWS_IID)
