/*
 * Builds the SQL select lists for quotations, status changes and stored rows, and reads result
 * rows back into KeptQuotation, StatusChange and StoredQuotation by column alias. Each reader's
 * constructor looks up every alias once in the query's record, so each row is then read by index;
 * a column the query did not select gets index -1. Stored turns a KeptQuotation into its column
 * form: JSON texts, plus some fields copied out as plain columns. QuotationValues orders those
 * values to match InsertedQuotationColumns, and InsertQuotation writes the row and then its search
 * text. The column tables drive both the select lists and the readers, so their aliases and order
 * must stay in step.
 */
#include "book/bookrow.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QVariant>
#include <array>

#include "book/bookdb.h"
#include "output/summary.h"
#include "pricing/boxes.h"
#include "pricing/controls.h"

namespace varnock::book {

namespace {

// Writes compact JSON for an array; any other value goes through toObject, so a string or null is
// written as an empty object.
QString JsonText(const QJsonValue& value) {
    if (value.isArray()) {
        return QString::fromUtf8(QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact));
    }
    return QString::fromUtf8(QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact));
}

// A text that is empty, malformed or not an array gives an empty list, because array() of such a
// document is empty; entries that are not strings become empty strings.
QStringList ReadStrings(const QString& json) {
    QStringList texts;
    for (const QJsonValue& value : QJsonDocument::fromJson(json.toUtf8()).array()) {
        texts.append(value.toString());
    }
    return texts;
}

// A repeated key keeps its last text, since insert replaces. The written key order is
// QJsonObject's sorted order, not the list's.
QString FieldsJson(const QList<std::pair<QString, QString>>& fields) {
    QJsonObject object;
    for (const auto& [key, text] : fields) {
        object.insert(key, text);
    }
    return JsonText(object);
}

// The result follows the order of Boxes(), not the JSON. Keys that no box has are dropped, and
// boxes with an empty key are skipped. For example, {"b":"2","a":"1"} read with boxes a then b
// gives (a,"1"), (b,"2").
QList<std::pair<QString, QString>> ReadFields(const QString& json) {
    const QJsonObject object = QJsonDocument::fromJson(json.toUtf8()).object();
    QList<std::pair<QString, QString>> fields;
    for (const Box& box : Boxes()) {
        if (!box.key.isEmpty() && object.contains(box.key)) {
            fields.append({box.key.toString(), object.value(box.key).toString()});
        }
    }
    return fields;
}

// Each column a read takes: what is selected, and the name it is read back by.
struct Column {
    const char* expression;
    const char* name;
};
// Each name is the alias that QuotationReader's constructor looks up. Messages, lines and sheet
// are left out here, and SelectQuotations adds them only when asked.
constexpr std::array<Column, 27> kColumns{{
    {"q.id", "id"},
    {"q.save_id", "save_id"},
    {"q.number", "number"},
    {"q.revision", "revision"},
    {"q.saved_at", "saved_at"},
    {"q.clerk", "clerk"},
    {"q.customer", "customer"},
    {"q.contact", "contact"},
    {"q.phone", "phone"},
    {"q.address", "address"},
    {"q.note", "note"},
    {"q.email", "email"},
    {"q.tax_id", "tax_id"},
    {"q.valid_days", "valid_days"},
    {"q.state", "state"},
    {"q.finished", "finished"},
    {"q.fields", "fields"},
    {"q.sheet_name", "sheet_name"},
    {"q.repeat_of", "repeat_of"},
    {"p.digest", "price_list_digest"},
    {"p.name", "price_list_name"},
    {"p.effective", "price_list_effective"},
    {"s.status", "status"},
    {"q.personal_salt", "personal_salt"},
    {"q.personal_digest", "personal_digest"},
    {"q.chain_seq", "chain_seq"},
    {"q.link", "link"},
}};

// A negative index means the query did not select the column, and it reads as an empty string. A
// SQL NULL also reads as empty, because a null QVariant converts to an empty string.
QString Text(const QSqlQuery& row, int at) {
    return at < 0 ? QString() : row.value(at).toString();
}

}  // namespace

// Each entry becomes "expr AS name". With the default choice (messages and lines, no sheet) that
// gives the 27 table columns plus messages and lines. The LEFT JOIN keeps quotations that have no
// status row, and for those the status is NULL. The inner JOIN keeps only quotations whose
// price_list matches a row in price_lists.
QString SelectQuotations(QuotationColumns which) {
    QStringList columns;
    for (const Column& column : kColumns) {
        columns.append(
            QStringLiteral("%1 AS %2")
                .arg(QLatin1StringView(column.expression), QLatin1StringView(column.name)));
    }
    // Messages and lines are selected together or not at all.
    if (which.messagesAndLines) {
        columns.append(QStringLiteral("q.messages AS messages, q.lines AS lines"));
    }
    if (which.sheet) {
        columns.append(QStringLiteral("q.sheet AS sheet"));
    }
    return QStringLiteral(
               "SELECT %1 FROM quotations q JOIN price_lists p ON p.id = q.price_list LEFT JOIN "
               "statuses s ON s.quotation = q.id")
        .arg(columns.join(QStringLiteral(", ")));
}

// indexOf gives -1 for an alias the record lacks, which Read and Status treat as "not selected".
QuotationReader::QuotationReader(const QSqlRecord& record)
    : m_id(record.indexOf(QStringLiteral("id"))),
      m_saveId(record.indexOf(QStringLiteral("save_id"))),
      m_number(record.indexOf(QStringLiteral("number"))),
      m_revision(record.indexOf(QStringLiteral("revision"))),
      m_savedAt(record.indexOf(QStringLiteral("saved_at"))),
      m_clerk(record.indexOf(QStringLiteral("clerk"))),
      m_company(record.indexOf(QStringLiteral("customer"))),
      m_contact(record.indexOf(QStringLiteral("contact"))),
      m_phone(record.indexOf(QStringLiteral("phone"))),
      m_address(record.indexOf(QStringLiteral("address"))),
      m_note(record.indexOf(QStringLiteral("note"))),
      m_email(record.indexOf(QStringLiteral("email"))),
      m_taxId(record.indexOf(QStringLiteral("tax_id"))),
      m_validDays(record.indexOf(QStringLiteral("valid_days"))),
      m_state(record.indexOf(QStringLiteral("state"))),
      m_finished(record.indexOf(QStringLiteral("finished"))),
      m_fields(record.indexOf(QStringLiteral("fields"))),
      m_messages(record.indexOf(QStringLiteral("messages"))),
      m_lines(record.indexOf(QStringLiteral("lines"))),
      m_sheet(record.indexOf(QStringLiteral("sheet"))),
      m_sheetName(record.indexOf(QStringLiteral("sheet_name"))),
      m_repeatOf(record.indexOf(QStringLiteral("repeat_of"))),
      m_listDigest(record.indexOf(QStringLiteral("price_list_digest"))),
      m_listName(record.indexOf(QStringLiteral("price_list_name"))),
      m_listEffective(record.indexOf(QStringLiteral("price_list_effective"))),
      m_status(record.indexOf(QStringLiteral("status"))),
      m_salt(record.indexOf(QStringLiteral("personal_salt"))),
      m_personalDigest(record.indexOf(QStringLiteral("personal_digest"))),
      m_seq(record.indexOf(QStringLiteral("chain_seq"))),
      m_link(record.indexOf(QStringLiteral("link"))) {}

// Status history and status are not filled here; Status, Id and Place read those columns
// separately.
KeptQuotation QuotationReader::Read(const QSqlQuery& row) const {
    KeptQuotation kept;
    kept.saveId = Text(row, m_saveId);
    kept.number = Text(row, m_number);
    // An unselected revision keeps KeptQuotation's default rather than becoming 0.
    kept.revision = m_revision < 0 ? kept.revision : row.value(m_revision).toInt();
    kept.savedAt = Text(row, m_savedAt);
    kept.clerk = Text(row, m_clerk);
    kept.customer.company = Text(row, m_company);
    kept.customer.contact = Text(row, m_contact);
    kept.customer.phone = Text(row, m_phone);
    kept.customer.address = Text(row, m_address);
    kept.customer.note = Text(row, m_note);
    kept.customer.email = Text(row, m_email);
    kept.customer.taxId = Text(row, m_taxId);
    kept.validDays = m_validDays < 0 ? kept.validDays : row.value(m_validDays).toInt();
    kept.state = Text(row, m_state);
    // Any nonzero value counts as finished; an unselected column gives false.
    kept.finished = m_finished >= 0 && row.value(m_finished).toInt() != 0;
    // A missing or empty fields column reaches ReadFields as an empty string and gives no fields.
    kept.fields = ReadFields(Text(row, m_fields));
    // When messages and lines were not selected, they keep KeptQuotation's default instead of
    // being cleared to empty.
    if (m_messages >= 0) {
        kept.messages = ReadStrings(Text(row, m_messages));
    }
    if (m_lines >= 0) {
        kept.lines = ReadStrings(Text(row, m_lines));
    }
    // The sheet is read as bytes, not through Text, because it is binary.
    if (m_sheet >= 0) {
        kept.sheet = row.value(m_sheet).toByteArray();
    }
    kept.sheetName = Text(row, m_sheetName);
    kept.repeatOf = Text(row, m_repeatOf);
    kept.priceListDigest = Text(row, m_listDigest);
    kept.priceListName = Text(row, m_listName);
    kept.priceListEffective = Text(row, m_listEffective);
    kept.personalSalt = Text(row, m_salt);
    kept.personalDigest = Text(row, m_personalDigest);
    return kept;
}

// No index check is made here, unlike Read.
qint64 QuotationReader::Id(const QSqlQuery& row) const {
    return row.value(m_id).toLongLong();
}

// The chain sequence comes from chain_seq and the link text from link.
ChainPlace QuotationReader::Place(const QSqlQuery& row) const {
    return {row.value(m_seq).toLongLong(), Text(row, m_link)};
}

// Gives nothing in two cases: when the query lacked the column, or when the LEFT JOIN found no
// statuses row, so the value is NULL.
std::optional<QString> QuotationReader::Status(const QSqlQuery& row) const {
    if (m_status < 0 || row.value(m_status).isNull()) {
        return std::nullopt;
    }
    return row.value(m_status).toString();
}

// Every column is aliased to the exact name that StatusChangeReader's constructor looks up.
QString SelectStatusChanges() {
    return QStringLiteral(
        "SELECT quotation AS quotation, status AS status, changed_at AS changed_at, clerk AS "
        "clerk, reason AS reason, chain_seq AS chain_seq, link AS link FROM status_changes");
}

StatusChangeReader::StatusChangeReader(const QSqlRecord& record)
    : m_quotation(record.indexOf(QStringLiteral("quotation"))),
      m_status(record.indexOf(QStringLiteral("status"))),
      m_at(record.indexOf(QStringLiteral("changed_at"))),
      m_clerk(record.indexOf(QStringLiteral("clerk"))),
      m_reason(record.indexOf(QStringLiteral("reason"))),
      m_seq(record.indexOf(QStringLiteral("chain_seq"))),
      m_link(record.indexOf(QStringLiteral("link"))) {}

// Fills StatusChange's members in their declared order with status, changed_at, clerk and reason.
StatusChange StatusChangeReader::Read(const QSqlQuery& row) const {
    return {Text(row, m_status), Text(row, m_at), Text(row, m_clerk), Text(row, m_reason)};
}

ChainPlace StatusChangeReader::Place(const QSqlQuery& row) const {
    return {row.value(m_seq).toLongLong(), Text(row, m_link)};
}

qint64 StatusChangeReader::Quotation(const QSqlQuery& row) const {
    return row.value(m_quotation).toLongLong();
}

// FindBox's result is dereferenced with no check, so control must be one that FindBox finds.
QString KeyOf(int control) {
    return FindBox(control)->key.toString();
}

// The text a search looks in: number, customer, file name and note, in lower case (every
// letter, not only A to Z, and the same on both engines), one per line.
QString SearchText(const KeptQuotation& kept) {
    // For example, a company "ABC Ltd" with an empty file name gives a text whose second line is
    // "abc ltd" and whose third line is empty. The blank line stays, so each part keeps its place.
    return QStringList{kept.number, kept.customer.company, kept.field(KeyOf(ctl::FileName)),
                       kept.customer.note}
        .join(u'\n')
        .toLower();
}

// The copied-out columns (file name, layers, size, quantity, order type, total) are taken from
// kept.fields by their box keys, so they agree with the fields JSON.
StoredQuotation Stored(const KeptQuotation& kept) {
    QJsonArray messages, lines;
    for (const QString& m : kept.messages) {
        messages.append(m);
    }
    for (const QString& l : kept.lines) {
        lines.append(l);
    }
    StoredQuotation stored;
    stored.saveId = kept.saveId;
    stored.number = kept.number;
    stored.revision = kept.revision;
    stored.savedAt = kept.savedAt;
    stored.clerk = kept.clerk;
    stored.customer = kept.customer;
    stored.personalSalt = kept.personalSalt;
    stored.personalDigest = kept.personalDigest;
    stored.validDays = kept.validDays;
    stored.priceListDigest = kept.priceListDigest;
    stored.state = kept.state;
    stored.finished = kept.finished;
    stored.fields = FieldsJson(kept.fields);
    stored.messages = JsonText(messages);
    stored.lines = JsonText(lines);
    stored.fileName = kept.field(KeyOf(ctl::FileName));
    stored.layers = kept.field(KeyOf(ctl::Layers));
    // A length of "100" and a width of "80" give "100×80". With both empty the result is "×",
    // never an empty string.
    stored.boardSize = QStringLiteral("%1×%2").arg(kept.field(KeyOf(ctl::BoardLength)),
                                                   kept.field(KeyOf(ctl::BoardWidth)));
    stored.quantity = kept.field(KeyOf(ctl::Quantity));
    stored.orderType = kept.field(KeyOf(ctl::OrderType));
    stored.total = kept.field(KeyOf(ctl::Total));
    // An empty but non-null sheet is made null, so "null when none was written" holds whichever
    // way it came in.
    stored.sheet = kept.sheet.isEmpty() ? QByteArray() : kept.sheet;
    stored.sheetName = kept.sheetName;
    stored.repeatOf = kept.repeatOf;
    return stored;
}

namespace {

// The stored texts, by the name SelectStored reads them under.
struct StoredText {
    const char* expression;
    const char* name;
    // Read assigns each column through this pointer.
    QString StoredQuotation::*member;
};
// This order, followed by kCustomerColumns, fixes the positions in StoredReader::m_texts.
// SelectStored, the constructor and Read all walk both tables in the same order.
const StoredText kStoredTexts[] = {
    {"q.save_id", "save_id", &StoredQuotation::saveId},
    {"q.number", "number", &StoredQuotation::number},
    {"q.saved_at", "saved_at", &StoredQuotation::savedAt},
    {"q.clerk", "clerk", &StoredQuotation::clerk},
    {"q.personal_salt", "personal_salt", &StoredQuotation::personalSalt},
    {"q.personal_digest", "personal_digest", &StoredQuotation::personalDigest},
    {"p.digest", "price_list_digest", &StoredQuotation::priceListDigest},
    {"q.state", "state", &StoredQuotation::state},
    {"q.fields", "fields", &StoredQuotation::fields},
    {"q.messages", "messages", &StoredQuotation::messages},
    {"q.lines", "lines", &StoredQuotation::lines},
    {"q.file_name", "file_name", &StoredQuotation::fileName},
    {"q.layers", "layers", &StoredQuotation::layers},
    {"q.board_size", "board_size", &StoredQuotation::boardSize},
    {"q.quantity", "quantity", &StoredQuotation::quantity},
    {"q.order_type", "order_type", &StoredQuotation::orderType},
    {"q.total", "total", &StoredQuotation::total},
    {"q.sheet_name", "sheet_name", &StoredQuotation::sheetName},
    {"q.repeat_of", "repeat_of", &StoredQuotation::repeatOf},
};
// A customer's fields, by their column.
const std::pair<const char*, QString Customer::*> kCustomerColumns[] = {
    {"customer", &Customer::company}, {"contact", &Customer::contact}, {"phone", &Customer::phone},
    {"email", &Customer::email},      {"address", &Customer::address}, {"tax_id", &Customer::taxId},
    {"note", &Customer::note},
};

}  // namespace

// Seven fixed columns come first, then the 19 stored texts, then the 7 customer columns, aliased
// to their own names (e.g. "q.phone AS phone"). There is no statuses join, unlike
// SelectQuotations.
QString SelectStored() {
    QStringList columns{QStringLiteral("q.id AS id"),
                        QStringLiteral("q.revision AS revision"),
                        QStringLiteral("q.valid_days AS valid_days"),
                        QStringLiteral("q.finished AS finished"),
                        QStringLiteral("q.sheet AS sheet"),
                        QStringLiteral("q.chain_seq AS chain_seq"),
                        QStringLiteral("q.link AS link")};
    for (const StoredText& text : kStoredTexts) {
        columns.append(QStringLiteral("%1 AS %2")
                           .arg(QLatin1StringView(text.expression), QLatin1StringView(text.name)));
    }
    for (const auto& [column, member] : kCustomerColumns) {
        columns.append(QStringLiteral("q.%1 AS %1").arg(QLatin1StringView(column)));
    }
    return QStringLiteral("SELECT %1 FROM quotations q JOIN price_lists p ON p.id = q.price_list")
        .arg(columns.join(QStringLiteral(", ")));
}

// m_texts is filled in the same table order that Read walks with its running index.
StoredReader::StoredReader(const QSqlRecord& record)
    : m_id(record.indexOf(QStringLiteral("id"))),
      m_revision(record.indexOf(QStringLiteral("revision"))),
      m_validDays(record.indexOf(QStringLiteral("valid_days"))),
      m_finished(record.indexOf(QStringLiteral("finished"))),
      m_sheet(record.indexOf(QStringLiteral("sheet"))),
      m_seq(record.indexOf(QStringLiteral("chain_seq"))),
      m_link(record.indexOf(QStringLiteral("link"))) {
    for (const StoredText& text : kStoredTexts) {
        m_texts.push_back(record.indexOf(QLatin1StringView(text.name)));
    }
    for (const auto& [column, member] : kCustomerColumns) {
        m_texts.push_back(record.indexOf(QLatin1StringView(column)));
    }
}

// at runs through the stored texts and then the customer columns, in the order the constructor
// pushed them. The scalar columns are read with no -1 check, so the query should come from
// SelectStored.
StoredQuotation StoredReader::Read(const QSqlQuery& row) const {
    StoredQuotation stored;
    size_t at = 0;
    for (const StoredText& text : kStoredTexts) {
        stored.*text.member = Text(row, m_texts[at++]);
    }
    for (const auto& [column, member] : kCustomerColumns) {
        stored.customer.*member = Text(row, m_texts[at++]);
    }
    stored.revision = row.value(m_revision).toInt();
    stored.validDays = row.value(m_validDays).toInt();
    // Any nonzero value counts as finished.
    stored.finished = row.value(m_finished).toInt() != 0;
    stored.sheet = row.value(m_sheet).toByteArray();
    return stored;
}

qint64 StoredReader::Id(const QSqlQuery& row) const {
    return row.value(m_id).toLongLong();
}

ChainPlace StoredReader::Place(const QSqlQuery& row) const {
    return {row.value(m_seq).toLongLong(), Text(row, m_link)};
}

// There are 33 columns, bound by position, so this order must match QuotationValues element for
// element.
QString InsertedQuotationColumns() {
    return QStringLiteral(
        "save_id, number, revision, saved_at, clerk, customer, contact, phone, address, note, "
        "valid_days, price_list, state, finished, fields, messages, lines, file_name, layers, "
        "board_size, quantity, order_type, total, sheet, sheet_name, repeat_of, email, tax_id, "
        "customer_id, personal_salt, personal_digest, chain_seq, link");
}

// Gives 33 values in InsertedQuotationColumns' order, with finished written as 1 or 0.
QVariantList QuotationValues(const StoredQuotation& stored, const QuotationPlacing& placing) {
    const Customer& customer = stored.customer;
    return {stored.saveId,
            stored.number,
            stored.revision,
            stored.savedAt,
            stored.clerk,
            customer.company,
            customer.contact,
            customer.phone,
            customer.address,
            customer.note,
            stored.validDays,
            placing.listId,
            stored.state,
            stored.finished ? 1 : 0,
            stored.fields,
            stored.messages,
            stored.lines,
            stored.fileName,
            stored.layers,
            stored.boardSize,
            stored.quantity,
            stored.orderType,
            stored.total,
            stored.sheet.isEmpty() ? QVariant(QMetaType(QMetaType::QByteArray))
                                   : QVariant(stored.sheet),
            stored.sheetName,
            stored.repeatOf,
            customer.email,
            customer.taxId,
            placing.customerId > 0 ? QVariant(placing.customerId)
                                   : QVariant(QMetaType(QMetaType::LongLong)),
            stored.personalSalt,
            stored.personalDigest,
            placing.place.seq,
            placing.place.link};
}

// Runs the row insert with RETURNING id, then the search insert. It returns false, with *id
// untouched, if the row insert fails or returns no row. If only the search insert fails, *id is
// already set.
bool InsertQuotation(Statements& statements, const KeptQuotation& kept,
                     const StoredQuotation& stored, const QuotationPlacing& placing, qint64* id) {
    const QVariantList values = QuotationValues(stored, placing);
    QStringList marks;
    // Makes one "?" per value, so 33 values give "?, ?, …" with 33 marks.
    marks.fill(QStringLiteral("?"), values.size());
    if (!statements.Exec(QStringLiteral("INSERT INTO quotations (%1) VALUES (%2) RETURNING id")
                             .arg(InsertedQuotationColumns(), marks.join(QStringLiteral(", "))),
                         values) ||
        !statements.query().next()) {
        return false;
    }
    *id = statements.query().value(QStringLiteral("id")).toLongLong();
    return statements.Exec(
        QStringLiteral("INSERT INTO quotation_search (quotation, text) VALUES (?, ?)"),
        {*id, SearchText(kept)});
}

// Wraps the bare query in a Statements and runs the same two inserts through it.
bool InsertQuotation(QSqlQuery& query, const KeptQuotation& kept, const StoredQuotation& stored,
                     const QuotationPlacing& placing, qint64* id) {
    Statements statements(query);
    return InsertQuotation(statements, kept, stored, placing, id);
}

}  // namespace varnock::book
