#pragma once
// The book's hash chain. Every kept quotation and status change has a place in one sequence;
// its link is the SHA-256 of the link before it and of the digest of its own content, so that
// a row changed, added or taken away by anything but the book breaks the chain from there on.
// A customer's personal fields enter it only as a salted digest. Not part of the book's
// interface.

#include <QByteArray>
#include <QByteArrayView>
#include <QSqlQuery>
#include <QString>
#include <array>

#include "book/book.h"

namespace varnock::book {

struct StoredQuotation;
class Statements;

// What a quotation's digest takes, as the UTF-8 bytes the book stores: its texts, by the
// names SelectStored reads them under (kContentColumns), then three numbers and the sheet.
inline constexpr std::array<const char*, 18> kContentColumns{
    "save_id",    "number",   "saved_at",   "clerk", "personal_digest", "price_list_digest",
    "state",      "fields",   "messages",   "lines", "file_name",       "layers",
    "board_size", "quantity", "order_type", "total", "sheet_name",      "repeat_of"};
struct QuotationBytes {
    std::array<QByteArrayView, 18> texts;
    qint64 revision = 0, validDays = 0, finished = 0;
    QByteArrayView sheet;
};
// A customer's fields as stored, in the order of kCustomerFields, by their column.
inline constexpr std::array<const char*, 7> kCustomerColumns{
    "customer", "contact", "phone", "email", "address", "tax_id", "note"};

// The digests as lower-case hex, from bytes.
QByteArray QuotationDigestOf(const QuotationBytes& bytes);
QByteArray PersonalDigestOf(const std::array<QByteArrayView, 7>& fields, QByteArrayView salt);
QByteArray ChangeDigestOf(QByteArrayView saveId, QByteArrayView status, QByteArrayView at,
                          QByteArrayView clerk, QByteArrayView reason);
QByteArray NextLinkOf(QByteArrayView previous, QByteArrayView digest);

// A new salt for a quotation's personal fields: 128 random bits in hex.
QString NewSalt();
// The digest of a customer's personal fields under a salt.
QString PersonalDigest(const Customer& customer, const QString& salt);
// The digest of what a quotation says (its personal fields through its personal digest).
QString QuotationDigest(const StoredQuotation& stored);
// The digest of a status change of the quotation kept under `saveId`.
QString ChangeDigest(const QString& saveId, const StatusChange& change);
// The link after `previous` (empty for the first) for content of this digest.
QString NextLink(const QString& previous, const QString& digest);

// Takes the next place in the chain for content of this digest and moves the book's head to
// it, inside the caller's transaction (on PostgreSQL the head's row is held until it ends);
// false with the query's error when a statement fails.
bool TakePlace(QSqlQuery& query, bool postgres, const QString& digest, ChainPlace* place);
bool TakePlace(Statements& statements, bool postgres, const QString& digest, ChainPlace* place);
// Reads the book's head; false with the query's error.
bool ReadHead(QSqlQuery& query, ChainHead* head);

}  // namespace varnock::book
