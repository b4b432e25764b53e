#include "bookschema.h"

namespace varnock::book {

namespace {

// Statements written once for both engines: {id} is an engine's own row key, {blob} its byte
// column.
const char* const kTables[] = {
    "CREATE TABLE book_info (key TEXT PRIMARY KEY, value TEXT NOT NULL)",
    // The last sequence number given in each year; numbers are unique across seats.
    "CREATE TABLE number_counters (number_year INTEGER PRIMARY KEY, "
    "last_sequence INTEGER NOT NULL)",
    // Each distinct price list once, by the SHA-256 of its text.
    "CREATE TABLE price_lists (id {id}, digest TEXT NOT NULL UNIQUE, name TEXT NOT NULL, "
    "effective TEXT NOT NULL, body TEXT NOT NULL)",
    "CREATE TABLE quotations (id {id}, save_id TEXT NOT NULL UNIQUE, number TEXT NOT NULL, "
    "revision INTEGER NOT NULL, saved_at TEXT NOT NULL, clerk TEXT NOT NULL, "
    "customer TEXT NOT NULL, contact TEXT NOT NULL, phone TEXT NOT NULL, "
    "address TEXT NOT NULL, note TEXT NOT NULL, valid_days INTEGER NOT NULL, "
    "price_list BIGINT NOT NULL REFERENCES price_lists (id), state TEXT NOT NULL, "
    "finished INTEGER NOT NULL, fields TEXT NOT NULL, messages TEXT NOT NULL, "
    "lines TEXT NOT NULL, file_name TEXT NOT NULL, layers TEXT NOT NULL, "
    "board_size TEXT NOT NULL, quantity TEXT NOT NULL, order_type TEXT NOT NULL, "
    "total TEXT NOT NULL, sheet {blob}, sheet_name TEXT NOT NULL, repeat_of TEXT NOT NULL, "
    "UNIQUE (number, revision))",
    "CREATE INDEX quotations_saved_at ON quotations (saved_at)",
    "CREATE INDEX quotations_file_name ON quotations (file_name)",
    // Every status a user gave a quotation, kept; and the one it has now.
    "CREATE TABLE status_changes (id {id}, quotation BIGINT NOT NULL REFERENCES quotations (id), "
    "status TEXT NOT NULL, changed_at TEXT NOT NULL, clerk TEXT NOT NULL)",
    "CREATE INDEX status_changes_quotation ON status_changes (quotation)",
    "CREATE TABLE statuses (quotation BIGINT PRIMARY KEY REFERENCES quotations (id), "
    "status TEXT NOT NULL)",
    "CREATE INDEX statuses_status ON statuses (status)",
};

// A kept quotation and its status history are never changed or deleted.
const char* const kSqliteGuards[] = {
    "CREATE TRIGGER quotations_kept BEFORE UPDATE ON quotations BEGIN "
    "SELECT RAISE(ABORT, 'a kept quotation is never changed'); END",
    "CREATE TRIGGER quotations_not_deleted BEFORE DELETE ON quotations BEGIN "
    "SELECT RAISE(ABORT, 'a kept quotation is never deleted'); END",
    "CREATE TRIGGER status_changes_kept BEFORE UPDATE ON status_changes BEGIN "
    "SELECT RAISE(ABORT, 'a status change is never changed'); END",
    "CREATE TRIGGER status_changes_not_deleted BEFORE DELETE ON status_changes BEGIN "
    "SELECT RAISE(ABORT, 'a status change is never deleted'); END",
};

const char* const kPostgresGuards[] = {
    "CREATE FUNCTION varnock_refuse_change() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN "
    "RAISE EXCEPTION 'a kept % row is never changed or deleted', TG_TABLE_NAME; END $$",
    "CREATE TRIGGER quotations_kept BEFORE UPDATE OR DELETE ON quotations FOR EACH ROW "
    "EXECUTE FUNCTION varnock_refuse_change()",
    "CREATE TRIGGER status_changes_kept BEFORE UPDATE OR DELETE ON status_changes FOR EACH ROW "
    "EXECUTE FUNCTION varnock_refuse_change()",
};

}  // namespace

QStringList SchemaSteps(BookLocation::Engine engine, int version) {
    QStringList steps;
    const bool sqlite = engine == BookLocation::Engine::SQLite;
    const QString id = sqlite ? QStringLiteral("INTEGER PRIMARY KEY")
                              : QStringLiteral("BIGINT GENERATED ALWAYS AS IDENTITY PRIMARY KEY");
    if (version == 3) {
        // A customer's e-mail and tax id; keys the shop gives its own programs (only their
        // SHA-256); and the links a customer opens a quotation by.
        return {QStringLiteral("ALTER TABLE quotations ADD COLUMN email TEXT NOT NULL DEFAULT ''"),
                QStringLiteral("ALTER TABLE quotations ADD COLUMN tax_id TEXT NOT NULL DEFAULT ''"),
                QStringLiteral("CREATE TABLE shop_keys (id %1, name TEXT NOT NULL, digest TEXT NOT "
                               "NULL UNIQUE, created_at TEXT NOT NULL, revoked_at TEXT NOT NULL)")
                    .arg(id),
                QStringLiteral("CREATE TABLE links (token TEXT PRIMARY KEY, quotation BIGINT NOT "
                               "NULL UNIQUE REFERENCES quotations (id), number TEXT NOT NULL, "
                               "revision INTEGER NOT NULL)"),
                QStringLiteral("UPDATE book_info SET value = '3' WHERE key = 'schema'")};
    }
    if (version == 2) {
        // What a search looks in, apart from the wide rows (the book fills it for the rows
        // already kept).
        return {QStringLiteral("CREATE TABLE quotation_search (quotation BIGINT PRIMARY KEY "
                               "REFERENCES quotations (id), text TEXT NOT NULL)"),
                QStringLiteral("UPDATE book_info SET value = '2' WHERE key = 'schema'")};
    }
    if (version != 1) {
        return steps;
    }
    for (const char* statement : kTables) {
        QString text = QString::fromLatin1(statement);
        text.replace(QStringLiteral("{id}"), id);
        text.replace(QStringLiteral("{blob}"),
                     sqlite ? QStringLiteral("BLOB") : QStringLiteral("BYTEA"));
        steps.append(text);
    }
    if (sqlite) {
        for (const char* statement : kSqliteGuards) {
            steps.append(QString::fromLatin1(statement));
        }
    } else {
        for (const char* statement : kPostgresGuards) {
            steps.append(QString::fromLatin1(statement));
        }
    }
    steps.append(QStringLiteral("INSERT INTO book_info (key, value) VALUES ('schema', '1')"));
    return steps;
}

}  // namespace varnock::book
