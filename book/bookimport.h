#pragma once
// What an import shares between reading an export's lines and writing them into the book: the
// ranges a line's numbers are checked against, the check with the price list's text hashed
// once for all the quotations it priced, and rows written many to a statement. Not part of the
// book's interface.

#include <QHash>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QString>
#include <QVariantList>
#include <functional>
#include <vector>

#include "book/book.h"

namespace varnock::book {

inline constexpr int kLastRevision = 999999;
inline constexpr int kMostValidDays = 3650;

// A number as a line gave it, without the locale: a whole one in full (2147483648, not
// 2.14748e+09), any other the shortest text that reads back the same.
QString NumberText(double value);

// Why a line's revision or valid days cannot be kept, naming the value given; empty when it can.
QString RevisionProblem(double value);
QString ValidDaysProblem(double value);

// ImportProblem, given the SHA-256 (lower-case hex) of the price list's text instead of the
// text itself.
QString ImportProblemHashed(const KeptQuotation& kept, const QString& priceListSha256,
                            const PriceList& list);

// A table's rows gathered and written many to a statement, with statements prepared once (the
// full one, and one for the rest at the end). Rows a statement returns are handed to
// `returned`, one at a time, before the next is written.
class RowBatch {
public:
    // `head` is "INSERT INTO table (columns…)"; `tail`, when given, " RETURNING …".
    RowBatch(QSqlDatabase db, QString head, int columns, int perStatement, QString tail = {});
    std::function<bool(const QSqlQuery& row)> returned;
    // Adds a row (its values in the order of the columns), writing the gathered rows once there
    // are enough; false with error() when a statement failed.
    bool add(const QVariantList& row);
    // Writes the rows gathered (its statements are then finished, to end the transaction).
    bool flush();
    const QSqlError& error() const { return m_error; }

private:
    QString statement(int rows) const;
    bool write(QSqlQuery& query, int rows);
    QSqlDatabase m_db;
    QString m_head, m_tail;
    int m_columns, m_perStatement;
    QSqlQuery m_full;
    bool m_fullPrepared = false;
    QVariantList m_values;
    QSqlError m_error;
};

// The customer records an import refers to, kept as KeepCustomer keeps them (the same company,
// reached by the same phone or e-mail; or, given neither, the one of that company given neither;
// brought up to date by the newest quotation), with each company's records read once and the
// fields brought up to date written once at the end.
class ImportCustomers {
public:
    explicit ImportCustomers(QSqlDatabase db);
    // The record's key, 0 for a quotation without a customer; false with error().
    bool keep(const Customer& customer, qint64* id);
    // Writes the fields brought up to date.
    bool finish();
    const QSqlError& error() const { return m_error; }

private:
    struct Record {
        qint64 id = 0;
        Customer customer;
        bool changed = false;
    };
    bool read(const QString& company);
    QSqlDatabase m_db;
    QSqlQuery m_select, m_insert, m_update;
    bool m_prepared = false;
    QHash<QString, std::vector<Record>> m_byCompany;
    QSqlError m_error;
};

}  // namespace varnock::book
