#pragma once
// A kept quotation's row: what a read selects, each column read back by its name, and the row
// a save or an import adds. Not part of the book's interface.

#include <QSqlQuery>
#include <QSqlRecord>
#include <QString>
#include <optional>
#include <vector>

#include "book/book.h"

namespace varnock::book {

class Statements;

// Which of a quotation's large columns a read takes besides the rest.
struct QuotationColumns {
    bool messagesAndLines = true;
    bool sheet = false;
};

// "SELECT … FROM …": every column of a kept quotation, with its price list and the status it
// has now; the caller adds its WHERE and ORDER BY.
QString SelectQuotations(QuotationColumns which);

// Reads rows that SelectQuotations selected, each column by its name (found once per query).
// A column the query did not select is left as a new KeptQuotation has it.
class QuotationReader {
public:
    explicit QuotationReader(const QSqlRecord& record);
    // The quotation without its status history.
    KeptQuotation Read(const QSqlQuery& row) const;
    // The row's own key.
    qint64 Id(const QSqlQuery& row) const;
    // The status it has now, or nothing when no status was ever given.
    std::optional<QString> Status(const QSqlQuery& row) const;
    ChainPlace Place(const QSqlQuery& row) const;

private:
    int m_id, m_saveId, m_number, m_revision, m_savedAt, m_clerk, m_company, m_contact, m_phone,
        m_address, m_note, m_email, m_taxId, m_validDays, m_state, m_finished, m_fields, m_messages,
        m_lines, m_sheet, m_sheetName, m_repeatOf, m_listDigest, m_listName, m_listEffective,
        m_status, m_salt, m_personalDigest, m_seq, m_link;
};

// "SELECT … FROM status_changes": a change's quotation and what ReadStatusChange reads; the
// caller adds its WHERE and ORDER BY.
QString SelectStatusChanges();

// Reads rows that SelectStatusChanges selected, each column by its name.
class StatusChangeReader {
public:
    explicit StatusChangeReader(const QSqlRecord& record);
    StatusChange Read(const QSqlQuery& row) const;
    ChainPlace Place(const QSqlQuery& row) const;
    // The key of the quotation it changed.
    qint64 Quotation(const QSqlQuery& row) const;

private:
    int m_quotation, m_status, m_at, m_clerk, m_reason, m_seq, m_link;
};

// The record of a customer a save names: the one with the same company and phone or e-mail
// (its fields brought up to date), or a new one; 0 for a save without a customer. False with
// the query's error.
bool KeepCustomer(QSqlQuery& query, const Customer& customer, qint64* id);
bool KeepCustomer(Statements& statements, const Customer& customer, qint64* id);

// A box's JSON key.
QString KeyOf(int control);
// The text a search looks in.
QString SearchText(const KeptQuotation& kept);
// A quotation's columns as the book writes them, and as the chain hashes them.
struct StoredQuotation {
    QString saveId, number;
    int revision = 1;
    QString savedAt, clerk;
    Customer customer;
    QString personalSalt, personalDigest;
    int validDays = 0;
    QString priceListDigest, state;
    bool finished = false;
    QString fields, messages, lines;  // JSON
    // Taken from the fields, for lists and searches that read no JSON.
    QString fileName, layers, boardSize, quantity, orderType, total;
    QByteArray sheet;  // null when none was written
    QString sheetName, repeatOf;
};
StoredQuotation Stored(const KeptQuotation& kept);

// "SELECT … FROM quotations q JOIN price_lists p …": every column of a quotation as it is
// stored, with its key and its place in the chain; the caller adds its WHERE and ORDER BY.
QString SelectStored();
// Reads rows that SelectStored selected, each column by its name.
class StoredReader {
public:
    explicit StoredReader(const QSqlRecord& record);
    StoredQuotation Read(const QSqlQuery& row) const;
    qint64 Id(const QSqlQuery& row) const;
    ChainPlace Place(const QSqlQuery& row) const;

private:
    std::vector<int> m_texts;
    int m_id, m_revision, m_validDays, m_finished, m_sheet, m_seq, m_link;
};

// What a quotation's row refers to besides itself.
struct QuotationPlacing {
    qint64 listId = 0;
    qint64 customerId = 0;  // 0: no customer
    ChainPlace place;
};
// The columns of a quotation's row, and a quotation's values for them in the same order: what
// a save and an import write.
QString InsertedQuotationColumns();
QVariantList QuotationValues(const StoredQuotation& stored, const QuotationPlacing& placing);

// Adds a quotation's row (as `stored`, which is Stored(kept)) and its search text; false with
// the query's error when it fails.
bool InsertQuotation(QSqlQuery& query, const KeptQuotation& kept, const StoredQuotation& stored,
                     const QuotationPlacing& placing, qint64* id);
bool InsertQuotation(Statements& statements, const KeptQuotation& kept,
                     const StoredQuotation& stored, const QuotationPlacing& placing, qint64* id);

}  // namespace varnock::book
