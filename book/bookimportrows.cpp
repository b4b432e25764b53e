// Writing an import's rows: many to a statement, each statement prepared once, and the
// customers it refers to read once a company.

#include <QVariant>
#include <utility>

#include "book/bookdb.h"
#include "book/bookdeadline.h"
#include "book/bookimport.h"

namespace varnock::book {

RowBatch::RowBatch(QSqlDatabase db, QString head, int columns, int perStatement, QString tail)
    : m_db(std::move(db)),
      m_head(std::move(head)),
      m_tail(std::move(tail)),
      m_columns(columns),
      m_perStatement(perStatement),
      m_full(m_db) {}

QString RowBatch::statement(int rows) const {
    QStringList marks(m_columns, QStringLiteral("?"));
    const QString row = u'(' + marks.join(QStringLiteral(", ")) + u')';
    return m_head + QStringLiteral(" VALUES ") + QStringList(rows, row).join(QStringLiteral(", ")) +
           m_tail;
}

bool RowBatch::add(const QVariantList& row) {
    m_values += row;
    if (m_values.size() < qsizetype(m_columns) * m_perStatement) {
        return true;
    }
    if (!m_fullPrepared) {
        const ReplyDeadline::Wait wait(m_db.driver());
        if (!m_full.prepare(statement(m_perStatement))) {
            m_error = m_full.lastError();
            return false;
        }
        m_fullPrepared = true;
    }
    return write(m_full, m_perStatement);
}

bool RowBatch::flush() {
    if (m_values.isEmpty()) {
        m_full.finish();
        return true;
    }
    const int rows = int(m_values.size() / m_columns);
    QSqlQuery rest(m_db);
    {
        const ReplyDeadline::Wait wait(m_db.driver());
        if (!rest.prepare(statement(rows))) {
            m_error = rest.lastError();
            return false;
        }
    }
    // Nothing is left running when the transaction ends.
    const bool written = write(rest, rows);
    m_full.finish();
    return written;
}

bool RowBatch::write(QSqlQuery& query, int rows) {
    const QVariantList values = std::exchange(m_values, {});
    if (!RunPrepared(query, values)) {
        m_error = query.lastError();
        return false;
    }
    if (returned) {
        int read = 0;
        while (Next(query)) {
            if (!returned(query)) {
                return false;
            }
            ++read;
        }
        if (query.lastError().isValid() || read != rows) {
            m_error = query.lastError();
            return false;
        }
    }
    return true;
}

ImportCustomers::ImportCustomers(QSqlDatabase db)
    : m_db(std::move(db)), m_select(m_db), m_insert(m_db), m_update(m_db) {}

bool ImportCustomers::read(const QString& company) {
    if (!m_prepared) {
        const ReplyDeadline::Wait wait(m_db.driver());
        if (!m_select.prepare(QStringLiteral(
                "SELECT id AS id, contact AS contact, phone AS phone, email AS email, address AS "
                "address, tax_id AS tax_id, note AS note FROM customers WHERE company = ? ORDER "
                "BY id")) ||
            !m_insert.prepare(
                QStringLiteral("INSERT INTO customers (company, contact, phone, email, address, "
                               "tax_id, note) VALUES (?, ?, ?, ?, ?, ?, ?) RETURNING id")) ||
            !m_update.prepare(QStringLiteral(
                "UPDATE customers SET contact = ?, phone = ?, email = ?, address = ?, tax_id = "
                "?, note = ? WHERE id = ?"))) {
            m_error = m_db.lastError();
            return false;
        }
        m_prepared = true;
    }
    if (!RunPrepared(m_select, {company})) {
        m_error = m_select.lastError();
        return false;
    }
    std::vector<Record>& records = m_byCompany[company];
    while (Next(m_select)) {
        Record record;
        record.id = m_select.value(0).toLongLong();
        record.customer.company = company;
        record.customer.contact = m_select.value(1).toString();
        record.customer.phone = m_select.value(2).toString();
        record.customer.email = m_select.value(3).toString();
        record.customer.address = m_select.value(4).toString();
        record.customer.taxId = m_select.value(5).toString();
        record.customer.note = m_select.value(6).toString();
        records.push_back(std::move(record));
    }
    if (m_select.lastError().isValid()) {
        m_error = m_select.lastError();
        return false;
    }
    return true;
}

bool ImportCustomers::keep(const Customer& customer, qint64* id) {
    *id = 0;
    if (customer == Customer{}) {
        return true;
    }
    if (!m_byCompany.contains(customer.company) && !read(customer.company)) {
        return false;
    }
    std::vector<Record>& records = m_byCompany[customer.company];
    const bool phone = !customer.phone.isEmpty();
    const bool email = !customer.email.isEmpty();
    for (Record& record : records) {
        const Customer& kept = record.customer;
        if (!((phone && kept.phone == customer.phone) || (email && kept.email == customer.email) ||
              (!phone && !email && kept.phone.isEmpty() && kept.email.isEmpty()))) {
            continue;
        }
        // What the newest quotation gives, where it gives something.
        for (QString Customer::*field : {&Customer::contact, &Customer::phone, &Customer::email,
                                         &Customer::address, &Customer::taxId, &Customer::note}) {
            if (!(customer.*field).isEmpty() && record.customer.*field != customer.*field) {
                record.customer.*field = customer.*field;
                record.changed = true;
            }
        }
        *id = record.id;
        return true;
    }
    if (!RunPrepared(m_insert, {customer.company, customer.contact, customer.phone, customer.email,
                                customer.address, customer.taxId, customer.note}) ||
        !Next(m_insert)) {
        m_error = m_insert.lastError();
        return false;
    }
    *id = m_insert.value(0).toLongLong();
    m_insert.finish();
    records.push_back({*id, customer, false});
    return true;
}

bool ImportCustomers::finish() {
    for (const std::vector<Record>& records : std::as_const(m_byCompany)) {
        for (const Record& record : records) {
            const Customer& c = record.customer;
            if (record.changed && !RunPrepared(m_update, {c.contact, c.phone, c.email, c.address,
                                                          c.taxId, c.note, record.id})) {
                m_error = m_update.lastError();
                return false;
            }
        }
    }
    m_select.finish();
    m_insert.finish();
    m_update.finish();
    return true;
}

}  // namespace varnock::book
