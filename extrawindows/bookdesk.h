#pragma once
// The window's side of the quotation book: which book (VARNOCK_BOOK, else the window's setting,
// else the default file), opened when first needed and again when the location changes; the
// days a quotation stays valid; and keeping the main window's finished quotation.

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
    // cannot be.
    book::Book* Open(QString* error);
    // Closes the book (it is opened again when next needed).
    void Close();

    // Keeps a finished quotation whose every box's text is in `boxes`, priced under `list`,
    // with the sheet's bytes when one was written. While a kept quotation is being revised,
    // it is kept as that quotation's next revision. Returns the line the user is shown.
    QString Keep(const HeadlessForm& boxes, const PriceList& list, const QByteArray& sheet,
                 const QString& sheetName);

    // What 价格明细 says of a repeat order with this file name: the won quotation it repeats,
    // or that the book has none.
    QString RepeatText(const QString& fileName);

    // The number a quotation opened from the book is kept under as its next revision; empty
    // for a new number.
    void SetRevising(const QString& number) { m_revising = number; }
    const QString& revising() const { return m_revising; }

signals:
    // A quotation was kept or marked, here or at another seat.
    void changed();

private:
    std::unique_ptr<book::Book> m_book;
    QString m_openedAt;
    QString m_revising;
};

}  // namespace varnock
