// Customers as records of their own, and the erasure of their personal fields.

#include <QSqlQuery>
#include <QVariant>
#include <set>

#include "book/book.h"
#include "book/bookchain.h"
#include "book/bookdb.h"
#include "book/bookrow.h"
#include "book/quotationnumber.h"
#include "pricing/controls.h"

namespace varnock::book {

namespace {

// True only when every field equals its default value.
bool IsEmpty(const Customer& customer) {
    return customer == Customer{};
}

// The columns are read by name, so the query must select them under exactly these aliases, as
// Customers does with AS.
Customer ReadCustomer(const QSqlQuery& row) {
    Customer customer;
    customer.company = row.value(QStringLiteral("company")).toString();
    customer.contact = row.value(QStringLiteral("contact")).toString();
    customer.phone = row.value(QStringLiteral("phone")).toString();
    customer.email = row.value(QStringLiteral("email")).toString();
    customer.address = row.value(QStringLiteral("address")).toString();
    customer.taxId = row.value(QStringLiteral("tax_id")).toString();
    customer.note = row.value(QStringLiteral("note")).toString();
    return customer;
}

// The backslash is escaped first, so the backslashes added afterwards are not doubled. For
// example, "50%_a" becomes "50\%\_a" for LIKE ... ESCAPE '\'.
QString Escaped(QString text) {
    text.replace(u'\\', QStringLiteral("\\\\"));
    text.replace(u'%', QStringLiteral("\\%"));
    text.replace(u'_', QStringLiteral("\\_"));
    return text;
}

}  // namespace

// An empty customer sets *id to 0 and runs no statement. Otherwise the matching row is found or
// inserted and its id is stored. The function returns false when a statement fails, and the error
// is left in statements.
bool KeepCustomer(Statements& statements, const Customer& customer, qint64* id) {
    *id = 0;
    if (IsEmpty(customer)) {
        return true;
    }
    // The same company, reached by the same phone or e-mail; or, given neither, the one
    // record of that company given neither.
    if (!statements.Exec(
            QStringLiteral("SELECT id AS id FROM customers WHERE company = ? AND ((? <> '' AND "
                           "phone = ?) OR (? <> '' AND email = ?) OR (? = '' AND ? = '' AND "
                           "phone = '' AND email = '')) ORDER BY id LIMIT 1"),
            {customer.company, customer.phone, customer.phone, customer.email, customer.email,
             customer.phone, customer.email})) {
        return false;
    }
    QSqlQuery& query = statements.query();
    // A match exists: only the fields this save gives are written, and company is never rewritten
    // because it is the key of the match.
    if (query.next()) {
        *id = query.value(QStringLiteral("id")).toLongLong();
        // What the newest save gives, where it gives something (the row is written only when
        // that changes it).
        QStringList set, changed;
        QVariantList values, changes;
        // For example, with contact "A" and phone "1" given, this builds "SET contact = ?, phone =
        // ? WHERE id = ? AND (contact <> ? OR phone <> ?)" with the values A, 1, id, A, 1.
        for (const auto& [column, member] : {std::pair{"contact", &Customer::contact},
                                             {"phone", &Customer::phone},
                                             {"email", &Customer::email},
                                             {"address", &Customer::address},
                                             {"tax_id", &Customer::taxId},
                                             {"note", &Customer::note}}) {
            const QString& given = customer.*member;
            if (!given.isEmpty()) {
                set << QStringLiteral("%1 = ?").arg(QLatin1StringView(column));
                changed << QStringLiteral("%1 <> ?").arg(QLatin1StringView(column));
                values << given;
                changes << given;
            }
        }
        // The save gives nothing beyond the company, so the record stays as it is.
        if (set.isEmpty()) {
            return true;
        }
        return statements.Exec(
            QStringLiteral("UPDATE customers SET %1 WHERE id = ? AND (%2)")
                .arg(set.join(QStringLiteral(", ")), changed.join(QStringLiteral(" OR "))),
            values + QVariantList{*id} + changes);
    }
    // No record matched, so a new one is inserted. Its id comes back through RETURNING, and a
    // missing result row also counts as failure.
    if (!statements.Exec(
            QStringLiteral("INSERT INTO customers (company, contact, phone, email, address, "
                           "tax_id, note) VALUES (?, ?, ?, ?, ?, ?, ?) RETURNING id"),
            {customer.company, customer.contact, customer.phone, customer.email, customer.address,
             customer.taxId, customer.note}) ||
        !statements.query().next()) {
        return false;
    }
    *id = statements.query().value(QStringLiteral("id")).toLongLong();
    return true;
}

// Runs the same lookup through the caller's single query.
bool KeepCustomer(QSqlQuery& query, const Customer& customer, qint64* id) {
    Statements statements(query);
    return KeepCustomer(statements, customer, id);
}

// Records whose every field is empty, which is what erasure leaves, are never listed. A failed
// query goes through Lost, so a PostgreSQL seat reconnects on its next operation.
BookResult<std::vector<CustomerRecord>> Book::Customers(const QString& search) {
    if (auto error = Reconnect()) {
        return *error;
    }
    QSqlQuery query(Database());
    QString text = QStringLiteral(
        "SELECT id AS id, company AS company, contact AS contact, phone AS phone, email AS "
        "email, address AS address, tax_id AS tax_id, note AS note FROM customers WHERE NOT "
        "(company = '' AND contact = '' AND phone = '' AND email = '' AND address = '' AND "
        "tax_id = '' AND note = '')");
    QVariantList values;
    if (!search.isEmpty()) {
        // The search is lowercased and escaped, then matched as a substring of four fields. For
        // example, "A_b" becomes the pattern "%a\_b%".
        const QString pattern = u'%' + Escaped(search.toLower()) + u'%';
        text += QStringLiteral(
            " AND (lower(company) LIKE ? ESCAPE '\\' OR lower(contact) LIKE ? ESCAPE '\\' OR "
            "lower(phone) LIKE ? ESCAPE '\\' OR lower(email) LIKE ? ESCAPE '\\')");
        values << pattern << pattern << pattern << pattern;
    }
    text += QStringLiteral(" ORDER BY company, id");
    if (!Exec(query, text, values)) {
        return Lost(QStringLiteral("查不了"), query.lastError());
    }
    std::vector<CustomerRecord> records;
    while (query.next()) {
        records.push_back({query.value(QStringLiteral("id")).toLongLong(), ReadCustomer(query)});
    }
    return records;
}

// A text that ReadQuotationNumber cannot read is refused before the book is touched. Otherwise the
// erasure matches on the number it returns.
BookResult<qint64> Book::Redact(const QString& number, const QString& clerk) {
    const auto read = ReadQuotationNumber(number);
    if (!read) {
        return BookError{
            QStringLiteral("%1 不是报价编号（例如 Q2026-000123 或 Q2026-000123-r2）").arg(number)};
    }
    return Erase(QStringLiteral("没有抹去报价 %1 的个人信息").arg(number),
                 QStringLiteral("q.number = ?"), {read->number}, clerk);
}

// An empty company is refused here. The company is also passed on, so that any remaining customer
// records of that name are blanked as well.
BookResult<qint64> Book::RedactCustomer(const QString& company, const QString& clerk) {
    if (company.isEmpty()) {
        return Failure(QStringLiteral("没有抹去个人信息"), QStringLiteral("没有给出客户名称"));
    }
    return Erase(QStringLiteral("没有抹去客户 %1 的个人信息").arg(company),
                 QStringLiteral("q.customer = ?"), {company}, clerk, company);
}

// Checks that the book can be written and reconnects, then does all the work in one transaction.
// Any failure returns through Lost, and the Transaction destructor rolls back whatever was done.
// The result is the number of quotations erased by this call.
BookResult<qint64> Book::Erase(const QString& doing, const QString& where,
                               const QVariantList& values, const QString& clerk,
                               const QString& company) {
    if (auto refusal = Unwritable(doing)) {
        return *refusal;
    }
    if (auto error = Reconnect()) {
        return *error;
    }
    const bool sqlite = m_location.engine == BookLocation::Engine::SQLite;
    QSqlDatabase db = Database();
    // On SQLite this begins with BEGIN IMMEDIATE, so the write lock is taken before anything is
    // read.
    Transaction transaction(db, sqlite);
    QSqlQuery query(db);
    const auto fail = [&](const QSqlError& error) { return Lost(doing, error); };
    if (!transaction.open()) {
        return fail(transaction.error());
    }
    struct Target {
        qint64 id;
        qint64 customerId;
        QString saveId, number, fileName, company;
    };
    std::vector<Target> targets;
    // Only quotations that still hold personal fields (a non-empty salt) are selected, so
    // repeating an erasure finds nothing and counts 0. On PostgreSQL, FOR UPDATE locks these rows
    // until the commit.
    if (!Exec(query,
              QStringLiteral("SELECT q.id AS id, q.customer_id AS customer_id, q.save_id AS "
                             "save_id, q.number AS number, q.file_name AS file_name, q.customer "
                             "AS company FROM quotations q WHERE %1 AND q.personal_salt <> '' "
                             "ORDER BY q.id")
                      .arg(where) +
                  (sqlite ? QString() : QStringLiteral(" FOR UPDATE")),
              values)) {
        return fail(query.lastError());
    }
    while (query.next()) {
        targets.push_back({query.value(QStringLiteral("id")).toLongLong(),
                           query.value(QStringLiteral("customer_id")).toLongLong(),
                           query.value(QStringLiteral("save_id")).toString(),
                           query.value(QStringLiteral("number")).toString(),
                           query.value(QStringLiteral("file_name")).toString(),
                           query.value(QStringLiteral("company")).toString()});
    }
    // One time and one clerk serve every change made in this call; an empty clerk falls back to
    // the login name.
    const QString at = UtcText(QDateTime::currentDateTime());
    const QString who = clerk.isEmpty() ? LoginName() : clerk;
    std::set<qint64> customers;
    for (const Target& target : targets) {
        // The search text is rebuilt from only the number and the file name, so no personal field
        // stays searchable.
        KeptQuotation searched;
        searched.number = target.number;
        searched.fields = {{KeyOf(ctl::FileName), target.fileName}};
        // The reason names no personal field: it stays when they are gone.
        const StatusChange change{kErased.toString(), at, who,
                                  QStringLiteral("客户的个人信息已抹去，报价的数字保留")};
        // The erasure is appended to the chain: TakePlace takes a place from the digest of the
        // save id and the change, and that place is stored with the change.
        ChainPlace place;
        Statements chain(query);
        // Emptying personal_salt is what marks the quotation as erased, and ImportProblemHashed
        // then requires that its history holds an erasure.
        if (!Exec(query,
                  QStringLiteral("UPDATE quotations SET customer = '', contact = '', phone = '', "
                                 "address = '', note = '', email = '', tax_id = '', "
                                 "personal_salt = '' WHERE id = ?"),
                  {target.id}) ||
            !Exec(query, QStringLiteral("UPDATE quotation_search SET text = ? WHERE quotation = ?"),
                  {SearchText(searched), target.id}) ||
            !TakePlace(chain, !sqlite, ChangeDigest(target.saveId, change), &place) ||
            !Exec(query,
                  QStringLiteral("INSERT INTO status_changes (quotation, status, changed_at, "
                                 "clerk, reason, chain_seq, link) VALUES (?, ?, ?, ?, ?, ?, ?)"),
                  {target.id, change.status, change.at, change.clerk, change.reason, place.seq,
                   place.link})) {
            return fail(chain.lastError());
        }
        // The set keeps each customer id once, however many of its quotations were erased.
        if (target.customerId > 0) {
            customers.insert(target.customerId);
        }
    }
    // A customer's record goes with the last quotation that still names it.
    for (const qint64 id : customers) {
        // A record is blanked only when no quotation that still holds personal fields names it.
        if (!Exec(query,
                  QStringLiteral("UPDATE customers SET company = '', contact = '', phone = '', "
                                 "email = '', address = '', tax_id = '', note = '' WHERE id = ? "
                                 "AND NOT EXISTS (SELECT 1 FROM quotations WHERE customer_id = ? "
                                 "AND personal_salt <> '')"),
                  {id, id})) {
            return fail(query.lastError());
        }
    }
    // An erasure by company also blanks every record under that name, including records that no
    // quotation names.
    if (!company.isEmpty()) {
        if (!Exec(query,
                  QStringLiteral("UPDATE customers SET company = '', contact = '', phone = '', "
                                 "email = '', address = '', tax_id = '', note = '' WHERE company "
                                 "= ?"),
                  {company})) {
            return fail(query.lastError());
        }
    }
    // On PostgreSQL, other seats hear of the erasure through the notification channel that Connect
    // subscribes to.
    if (!sqlite && !Exec(query, QStringLiteral("SELECT pg_notify(?, ?)"),
                         {kNotifyChannel.toString(), QStringLiteral("erased")})) {
        return fail(query.lastError());
    }
    // The query is released before the commit, so none of its statements is left open on the
    // connection.
    query = QSqlQuery();
    if (!transaction.commit()) {
        return fail(transaction.error());
    }
    // The count covers only the quotations found with personal fields at the start of this
    // transaction.
    return qint64(targets.size());
}

}  // namespace varnock::book
