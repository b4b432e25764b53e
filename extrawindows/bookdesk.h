#pragma once
// The window's side of the quotation book: which book (VARNOCK_BOOK, else the window's setting,
// else the default file), opened when first needed and again when the location changes, and
// never silently a new one in place of a book that went away; the days a quotation stays
// valid; the customer being quoted; a revision waiting for the next save; and keeping the main
// window's finished quotation.

#include <QByteArray>
#include <QObject>
#include <QString>
#include <memory>
#include <optional>

#include "book/book.h"
#include "pricing/headlessform.h"
#include "pricing/pricelist.h"

namespace varnock {

class BookDesk : public QObject {
    Q_OBJECT
public:
    BookDesk();
    ~BookDesk() override;

    // The location the window uses, as typed (never empty).
    static QString LocationText();
    // The window's setting; empty when it names none. VARNOCK_BOOK, when set, comes first.
    static QString LocationSetting();
    static std::optional<QString> SetLocationSetting(const QString& text);
    static int ValidDays();
    static std::optional<QString> SetValidDays(int days);

    // The book, opened (or reopened at a new location) now; null with `error` set when it
    // cannot be. A book file that was deleted, moved or replaced since it was first opened here
    // is refused until the location is confirmed again (AcceptLocation).
    book::Book* Open(QString* error);
    // Closes the book (it is opened again when next needed).
    void Close();
    // The user confirmed the location: a book that is not there is started there.
    void AcceptLocation();
    // Said once after a new, empty book was started (empty otherwise); reading it clears it.
    QString TakeStartedNotice();

    // Keeps a finished quotation whose every box's text is in `boxes`, priced under `list`,
    // with the sheet's bytes when one was written, for the current customer. A revision
    // waiting is applied to it, and ends. Returns the line the user is shown; once kept,
    // `printed` (when given) gets the lines a printed quotation carries of it.
    QString Keep(const HeadlessForm& boxes, const PriceList& list, const QByteArray& sheet,
                 const QString& sheetName, QStringList* printed = nullptr);

    // What 价格明细 says of a repeat order of `board`: the won quotation of the same board it
    // repeats, or why there is none.
    QString RepeatText(const HeadlessForm& board);

    // The next kept quotation becomes the next revision of `kept`'s number; the reason when it
    // cannot.
    std::optional<QString> StartRevision(const book::KeptQuotation& kept);
    // The number whose revision it ended, or empty when none was waiting.
    QString EndRevision();
    // "修订 Q2026-000001：下次保存为 -r3" while a revision waits, else empty.
    QString RevisionText() const;
    const QString& revising() const { return m_revising; }

    // The customer quotations are kept for from now on.
    const book::Customer& customer() const { return m_customer; }
    void SetCustomer(const book::Customer& customer);
    // The book's customers, the latest record of each company first.
    book::BookResult<std::vector<book::Customer>> Customers();

signals:
    // A quotation was kept or marked, here or at another seat.
    void changed();
    // A revision started or ended.
    void revisionChanged();
    void customerChanged();

private:
    struct Identity {
        bool exists = false;
        unsigned long long device = 0;
        unsigned long long inode = 0;
        bool operator==(const Identity&) const = default;
    };
    static Identity IdentityOf(const QString& path);
    // The reason the SQLite file is no longer the one opened, or nothing.
    std::optional<QString> Moved() const;

    std::unique_ptr<book::Book> m_book;
    QString m_openedAt;
    // The SQLite file as first opened at m_knownAt (the book this window works with).
    QString m_knownAt;
    std::optional<Identity> m_known;
    QString m_startedNotice;
    QString m_revising;
    int m_nextRevision = 0;
    book::Customer m_customer;
};

}  // namespace varnock
