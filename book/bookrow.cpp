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

QString JsonText(const QJsonValue& value) {
    if (value.isArray()) {
        return QString::fromUtf8(QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact));
    }
    return QString::fromUtf8(QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact));
}

QStringList ReadStrings(const QString& json) {
    QStringList texts;
    for (const QJsonValue& value : QJsonDocument::fromJson(json.toUtf8()).array()) {
        texts.append(value.toString());
    }
    return texts;
}

QString FieldsJson(const QList<std::pair<QString, QString>>& fields) {
    QJsonObject object;
    for (const auto& [key, text] : fields) {
        object.insert(key, text);
    }
    return JsonText(object);
}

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
constexpr std::array<Column, 23> kColumns{{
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
}};

QString Text(const QSqlQuery& row, int at) {
    return at < 0 ? QString() : row.value(at).toString();
}

}  // namespace

QString SelectQuotations(QuotationColumns which) {
    QStringList columns;
    for (const Column& column : kColumns) {
        columns.append(
            QStringLiteral("%1 AS %2")
                .arg(QLatin1StringView(column.expression), QLatin1StringView(column.name)));
    }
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
      m_status(record.indexOf(QStringLiteral("status"))) {}

KeptQuotation QuotationReader::Read(const QSqlQuery& row) const {
    KeptQuotation kept;
    kept.saveId = Text(row, m_saveId);
    kept.number = Text(row, m_number);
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
    kept.finished = m_finished >= 0 && row.value(m_finished).toInt() != 0;
    kept.fields = ReadFields(Text(row, m_fields));
    if (m_messages >= 0) {
        kept.messages = ReadStrings(Text(row, m_messages));
    }
    if (m_lines >= 0) {
        kept.lines = ReadStrings(Text(row, m_lines));
    }
    if (m_sheet >= 0) {
        kept.sheet = row.value(m_sheet).toByteArray();
    }
    kept.sheetName = Text(row, m_sheetName);
    kept.repeatOf = Text(row, m_repeatOf);
    kept.priceListDigest = Text(row, m_listDigest);
    kept.priceListName = Text(row, m_listName);
    kept.priceListEffective = Text(row, m_listEffective);
    return kept;
}

qint64 QuotationReader::Id(const QSqlQuery& row) const {
    return row.value(m_id).toLongLong();
}

std::optional<QString> QuotationReader::Status(const QSqlQuery& row) const {
    if (m_status < 0 || row.value(m_status).isNull()) {
        return std::nullopt;
    }
    return row.value(m_status).toString();
}

QString SelectStatusChanges() {
    return QStringLiteral(
        "SELECT quotation AS quotation, status AS status, changed_at AS changed_at, clerk AS "
        "clerk FROM status_changes");
}

StatusChangeReader::StatusChangeReader(const QSqlRecord& record)
    : m_quotation(record.indexOf(QStringLiteral("quotation"))),
      m_status(record.indexOf(QStringLiteral("status"))),
      m_at(record.indexOf(QStringLiteral("changed_at"))),
      m_clerk(record.indexOf(QStringLiteral("clerk"))) {}

StatusChange StatusChangeReader::Read(const QSqlQuery& row) const {
    return {Text(row, m_status), Text(row, m_at), Text(row, m_clerk)};
}

qint64 StatusChangeReader::Quotation(const QSqlQuery& row) const {
    return row.value(m_quotation).toLongLong();
}

QString KeyOf(int control) {
    return FindBox(control)->key.toString();
}

// The text a search looks in: number, customer, file name and note, in lower case (every
// letter, not only A to Z, and the same on both engines), one per line.
QString SearchText(const KeptQuotation& kept) {
    return QStringList{kept.number, kept.customer.company, kept.field(KeyOf(ctl::FileName)),
                       kept.customer.note}
        .join(u'\n')
        .toLower();
}

// Adds a quotation's row and its search text; false with the query's error when it fails.
bool InsertQuotation(QSqlQuery& query, const KeptQuotation& kept, qint64 listId) {
    QJsonArray messages, lines;
    for (const QString& m : kept.messages) {
        messages.append(m);
    }
    for (const QString& l : kept.lines) {
        lines.append(l);
    }
    const QString size = QStringLiteral("%1×%2").arg(kept.field(KeyOf(ctl::BoardLength)),
                                                     kept.field(KeyOf(ctl::BoardWidth)));
    if (!Exec(query,
              QStringLiteral(
                  "INSERT INTO quotations (save_id, number, revision, saved_at, clerk, customer, "
                  "contact, phone, address, note, valid_days, price_list, state, finished, "
                  "fields, messages, lines, file_name, layers, board_size, quantity, order_type, "
                  "total, sheet, sheet_name, repeat_of, email, tax_id) VALUES (?, ?, ?, ?, ?, ?, "
                  "?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?) RETURNING id"),
              {kept.saveId,
               kept.number,
               kept.revision,
               kept.savedAt,
               kept.clerk,
               kept.customer.company,
               kept.customer.contact,
               kept.customer.phone,
               kept.customer.address,
               kept.customer.note,
               kept.validDays,
               listId,
               kept.state,
               kept.finished ? 1 : 0,
               FieldsJson(kept.fields),
               JsonText(messages),
               JsonText(lines),
               kept.field(KeyOf(ctl::FileName)),
               kept.field(KeyOf(ctl::Layers)),
               size,
               kept.field(KeyOf(ctl::Quantity)),
               kept.field(KeyOf(ctl::OrderType)),
               kept.field(KeyOf(ctl::Total)),
               kept.sheet.isEmpty() ? QVariant(QMetaType(QMetaType::QByteArray))
                                    : QVariant(kept.sheet),
               kept.sheetName,
               kept.repeatOf,
               kept.customer.email,
               kept.customer.taxId}) ||
        !query.next()) {
        return false;
    }
    const qint64 id = query.value(QStringLiteral("id")).toLongLong();
    return Exec(query,
                QStringLiteral("INSERT INTO quotation_search (quotation, text) VALUES (?, ?)"),
                {id, SearchText(kept)});
}

}  // namespace varnock::book
