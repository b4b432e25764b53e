// The role the tools run as on a PostgreSQL book: granted only what saving, marking, voiding,
// erasing, importing and reading need. It owns no table, so it can neither TRUNCATE nor take
// a table's guards off (ALTER TABLE … DISABLE TRIGGER, DROP TRIGGER), and it may change no kept
// column but a quotation's personal fields, which the guard lets it only erase.

#include <QSqlQuery>

#include "book/book.h"
#include "book/bookdb.h"

namespace varnock::book {

BookResult<QString> Book::GrantToolsRole() {
    const QString doing = QStringLiteral("没有建立工具的角色");
    if (m_location.engine != BookLocation::Engine::PostgreSQL) {
        return Failure(doing, QStringLiteral("角色只用于 PostgreSQL 的报价簿"));
    }
    if (auto error = Reconnect()) {
        return *error;
    }
    const QString role = kToolsRole.toString();
    QSqlDatabase db = Database();
    Transaction transaction(db, false);
    if (!transaction.open()) {
        return Lost(doing, transaction.error());
    }
    QSqlQuery query(db);
    const QStringList statements{
        // The role is the cluster's: made once, granted again for each book.
        QStringLiteral("DO $$ BEGIN IF NOT EXISTS (SELECT 1 FROM pg_roles WHERE rolname = '%1') "
                       "THEN CREATE ROLE %1 NOLOGIN; END IF; EXECUTE format('GRANT CONNECT ON "
                       "DATABASE %I TO %1', current_database()); END $$")
            .arg(role),
        QStringLiteral("REVOKE ALL ON ALL TABLES IN SCHEMA public FROM %1").arg(role),
        QStringLiteral("GRANT USAGE ON SCHEMA public TO %1").arg(role),
        QStringLiteral("GRANT SELECT ON ALL TABLES IN SCHEMA public TO %1").arg(role),
        QStringLiteral("GRANT USAGE ON ALL SEQUENCES IN SCHEMA public TO %1").arg(role),
        // What the tools add: quotations, their changes and what goes with them.
        QStringLiteral("GRANT INSERT ON price_lists, quotations, quotation_search, "
                       "status_changes, statuses, number_counters, shop_keys, links, customers "
                       "TO %1")
            .arg(role),
        // What they move on: the chain's head, the number counters, the status shown, the
        // search texts and customer records (an erasure), and a key's revocation.
        QStringLiteral("GRANT UPDATE ON book_info, number_counters, statuses, quotation_search, "
                       "customers, shop_keys TO %1")
            .arg(role),
        // A kept quotation's personal fields only (the guard lets them only be emptied).
        QStringLiteral("GRANT UPDATE (customer, contact, phone, address, note, email, tax_id, "
                       "personal_salt) ON quotations TO %1")
            .arg(role),
    };
    for (const QString& statement : statements) {
        if (!query.exec(statement)) {
            return Lost(doing, query.lastError());
        }
    }
    query = QSqlQuery();
    if (!transaction.commit()) {
        return Lost(doing, transaction.error());
    }
    return role;
}

}  // namespace varnock::book
