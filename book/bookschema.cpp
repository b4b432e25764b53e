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

// A kept quotation's columns that never change once it is kept, and those an erasure empties.
const char* const kKeptColumns[] = {
    "id",         "save_id",     "number",          "revision",   "saved_at", "clerk", "valid_days",
    "price_list", "state",       "finished",        "fields",     "messages", "lines", "file_name",
    "layers",     "board_size",  "quantity",        "order_type", "total",    "sheet", "sheet_name",
    "repeat_of",  "customer_id", "personal_digest", "chain_seq",  "link"};
const char* const kPersonalColumns[] = {"customer", "contact", "phone",  "address",
                                        "note",     "email",   "tax_id", "personal_salt"};

// The condition under which an update of a kept quotation is its erasure: every personal
// column empty and every other column as it was. `same` is how an engine says two values are
// the same, NULL included.
QString ErasureOnly(const char* same) {
    QStringList terms;
    for (const char* column : kPersonalColumns) {
        terms.append(QStringLiteral("NEW.%1 = ''").arg(QLatin1StringView(column)));
    }
    for (const char* column : kKeptColumns) {
        terms.append(QStringLiteral("NEW.%1 %2 OLD.%1")
                         .arg(QLatin1StringView(column), QLatin1StringView(same)));
    }
    return terms.join(QStringLiteral(" AND "));
}

}  // namespace

QStringList SchemaGuards(BookLocation::Engine engine, int version) {
    if (version != 4) {
        return {};
    }
    if (engine == BookLocation::Engine::SQLite) {
        return {
            QStringLiteral("CREATE TRIGGER quotations_kept BEFORE UPDATE ON quotations WHEN NOT "
                           "(%1) BEGIN SELECT RAISE(ABORT, 'a kept quotation is never "
                           "changed; only its personal fields are erased'); END")
                .arg(ErasureOnly("IS")),
            QString::fromLatin1(kSqliteGuards[2])};
    }
    return {
        QStringLiteral("CREATE FUNCTION varnock_quotation_kept() RETURNS trigger LANGUAGE plpgsql "
                       "AS $$ BEGIN IF TG_OP = 'UPDATE' AND %1 THEN RETURN NEW; END IF; RAISE "
                       "EXCEPTION 'a kept quotation is never changed or deleted; only its personal "
                       "fields are erased'; END $$")
            .arg(ErasureOnly("IS NOT DISTINCT FROM")),
        QStringLiteral("CREATE TRIGGER quotations_kept BEFORE UPDATE OR DELETE ON quotations FOR "
                       "EACH ROW EXECUTE FUNCTION varnock_quotation_kept()"),
        QString::fromLatin1(kPostgresGuards[2]),
        // Nor is a kept table emptied at a stroke.
        QStringLiteral("CREATE TRIGGER quotations_not_truncated BEFORE TRUNCATE ON quotations "
                       "FOR EACH STATEMENT EXECUTE FUNCTION varnock_refuse_change()"),
        QStringLiteral(
            "CREATE TRIGGER status_changes_not_truncated BEFORE TRUNCATE ON "
            "status_changes FOR EACH STATEMENT EXECUTE FUNCTION varnock_refuse_change()"),
        QStringLiteral("CREATE TRIGGER statuses_not_truncated BEFORE TRUNCATE ON statuses FOR "
                       "EACH STATEMENT EXECUTE FUNCTION varnock_refuse_change()"),
        QStringLiteral("CREATE TRIGGER price_lists_not_truncated BEFORE TRUNCATE ON price_lists "
                       "FOR EACH STATEMENT EXECUTE FUNCTION varnock_refuse_change()"),
        QStringLiteral("CREATE TRIGGER book_info_not_truncated BEFORE TRUNCATE ON book_info FOR "
                       "EACH STATEMENT EXECUTE FUNCTION varnock_refuse_change()"),
        QStringLiteral("CREATE TRIGGER number_counters_not_truncated BEFORE TRUNCATE ON "
                       "number_counters FOR EACH STATEMENT EXECUTE FUNCTION "
                       "varnock_refuse_change()"),
    };
}

QStringList SchemaSteps(BookLocation::Engine engine, int version) {
    QStringList steps;
    const bool sqlite = engine == BookLocation::Engine::SQLite;
    const QString id = sqlite ? QStringLiteral("INTEGER PRIMARY KEY")
                              : QStringLiteral("BIGINT GENERATED ALWAYS AS IDENTITY PRIMARY KEY");
    if (version == 5) {
        // An index made for finding any part of a text, in any script: SQLite's full-text
        // index of every three characters (FTS5's trigram tokenizer), kept by triggers beside
        // the search table. PostgreSQL's (pg_trgm) is made by the upgrade where the extension
        // may be created; without it a search reads the whole search table, as before.
        if (!sqlite) {
            return {QStringLiteral("UPDATE book_info SET value = '5' WHERE key = 'schema'")};
        }
        return {
            QStringLiteral(
                "CREATE VIRTUAL TABLE quotation_trigrams USING fts5(text, tokenize = 'trigram')"),
            QStringLiteral("INSERT INTO quotation_trigrams (rowid, text) SELECT quotation, text "
                           "FROM quotation_search"),
            QStringLiteral("CREATE TRIGGER quotation_search_added AFTER INSERT ON quotation_search "
                           "BEGIN INSERT INTO quotation_trigrams (rowid, text) VALUES "
                           "(new.quotation, new.text); END"),
            QStringLiteral("CREATE TRIGGER quotation_search_changed AFTER UPDATE ON "
                           "quotation_search BEGIN DELETE FROM quotation_trigrams WHERE rowid = "
                           "old.quotation; INSERT INTO quotation_trigrams (rowid, text) VALUES "
                           "(new.quotation, new.text); END"),
            QStringLiteral("CREATE TRIGGER quotation_search_removed AFTER DELETE ON "
                           "quotation_search BEGIN DELETE FROM quotation_trigrams WHERE rowid = "
                           "old.quotation; END"),
            QStringLiteral("UPDATE book_info SET value = '5' WHERE key = 'schema'")};
    }
    if (version == 4) {
        // Customers as records of their own; the hash chain over every quotation and status
        // change; the reason a quotation was voided or erased. The update guards are taken
        // off while the rows kept so far are placed in the chain, and put back (allowing an
        // erasure) by SchemaGuards.
        QStringList steps =
            sqlite
                ? QStringList{QStringLiteral("DROP TRIGGER quotations_kept"),
                              QStringLiteral("DROP TRIGGER status_changes_kept")}
                : QStringList{QStringLiteral("DROP TRIGGER quotations_kept ON quotations"),
                              QStringLiteral("DROP TRIGGER status_changes_kept ON status_changes")};
        steps << QStringLiteral(
                     "CREATE TABLE customers (id %1, company TEXT NOT NULL, contact "
                     "TEXT NOT NULL, phone TEXT NOT NULL, email TEXT NOT NULL, address "
                     "TEXT NOT NULL, tax_id TEXT NOT NULL, note TEXT NOT NULL)")
                     .arg(id)
              << QStringLiteral("CREATE INDEX customers_company ON customers (company)")
              << QStringLiteral(
                     "ALTER TABLE quotations ADD COLUMN customer_id BIGINT REFERENCES customers "
                     "(id)");
        for (const char* column : {"quotations ADD COLUMN personal_salt TEXT NOT NULL DEFAULT ''",
                                   "quotations ADD COLUMN personal_digest TEXT NOT NULL DEFAULT ''",
                                   "quotations ADD COLUMN chain_seq BIGINT NOT NULL DEFAULT 0",
                                   "quotations ADD COLUMN link TEXT NOT NULL DEFAULT ''",
                                   "status_changes ADD COLUMN reason TEXT NOT NULL DEFAULT ''",
                                   "status_changes ADD COLUMN chain_seq BIGINT NOT NULL DEFAULT 0",
                                   "status_changes ADD COLUMN link TEXT NOT NULL DEFAULT ''"}) {
            steps << QStringLiteral("ALTER TABLE ") + QLatin1StringView(column);
        }
        steps << QStringLiteral("CREATE INDEX quotations_customer ON quotations (customer_id)")
              << QStringLiteral("CREATE INDEX quotations_chain ON quotations (chain_seq)")
              << QStringLiteral("CREATE INDEX status_changes_chain ON status_changes (chain_seq)")
              << QStringLiteral("INSERT INTO book_info (key, value) VALUES ('chain_seq', '0')")
              << QStringLiteral("INSERT INTO book_info (key, value) VALUES ('chain_head', '')")
              << QStringLiteral("UPDATE book_info SET value = '4' WHERE key = 'schema'");
        return steps;
    }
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
