// Writing a book's quotations out: JSON Lines (export, show --json) and CSV.

#include "bookexchange.h"

#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>
#include <functional>

#include "book/bookrow.h"
#include "pricing/boxes.h"
#include "pricing/controls.h"

namespace varnock::book {

namespace {

// Each text becomes one JSON string, in order; an empty list gives an empty array.
QJsonArray Strings(const QStringList& texts) {
    QJsonArray array;
    for (const QString& text : texts) {
        array.append(text);
    }
    return array;
}

// The compact form has no line breaks inside, which lets the writers put exactly one object on
// each line.
QByteArray Compact(const QJsonObject& object) {
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

// The CSV cell of a text: quoted when it holds a separator, a quote or a line break; one
// that a spreadsheet would take for a formula (= + - @, a tab or a CR first) starts with '.
QString CsvCell(QString text) {
    // The apostrophe is added before any quoting. So "=1+2" is written as '=1+2, and "-3,5"
    // becomes "'-3,5" once it is quoted for its comma.
    if (!text.isEmpty() && QStringView(u"=+-@\t\r").contains(text.front())) {
        text.prepend(u'\'');
    }
    if (!text.contains(u',') && !text.contains(u'"') && !text.contains(u'\n') &&
        !text.contains(u'\r')) {
        return text;
    }
    QString quoted = text;
    // Quotes inside are doubled, so a"b is written as "a""b".
    quoted.replace(u'"', QStringLiteral("\"\""));
    return u'"' + quoted + u'"';
}

}  // namespace

namespace {

// Declared ahead of its definition because ExportedJson below uses it.
QJsonObject KeptObject(const KeptQuotation& kept, const std::optional<QDateTime>& now);

QJsonObject PlaceObject(const ChainPlace& place) {
    return {{QStringLiteral("seq"), place.seq}, {QStringLiteral("link"), place.link}};
}

// A quotation as export writes it: with its place in the chain, and its changes'.
QByteArray ExportedJson(const KeptQuotation& kept, const QuotationPlaces& places) {
    // No time is passed, so no "status" member is added: the object is the same whatever day it is
    // exported.
    QJsonObject object = KeptObject(kept, std::nullopt);
    QJsonObject chain = PlaceObject(places.quotation);
    QJsonArray changes;
    for (const ChainPlace& place : places.changes) {
        changes.append(PlaceObject(place));
    }
    // The changes' places sit inside "chain" next to the quotation's own seq and link. A quotation
    // with no changes gets an empty array.
    chain.insert(QStringLiteral("changes"), changes);
    object.insert(QStringLiteral("chain"), chain);
    return Compact(object);
}

}  // namespace

QByteArray KeptQuotationJson(const KeptQuotation& kept, const std::optional<QDateTime>& now) {
    return Compact(KeptObject(kept, now));
}

namespace {

QJsonObject KeptObject(const KeptQuotation& kept, const std::optional<QDateTime>& now) {
    QJsonObject customer;
    for (const CustomerField& field : kCustomerFields) {
        // Each customer member is written under its field's key through the member pointer in
        // kCustomerFields, so the export follows that table.
        customer.insert(field.key, kept.customer.*field.member);
    }
    QJsonObject fields;
    // A key kept twice ends with its last text, since QJsonObject::insert replaces an existing
    // key.
    for (const auto& [key, text] : kept.fields) {
        fields.insert(key, text);
    }
    QJsonArray statuses;
    for (const StatusChange& change : kept.statuses) {
        QJsonObject entry{{QStringLiteral("status"), change.status},
                          {QStringLiteral("at"), change.at},
                          {QStringLiteral("clerk"), change.clerk}};
        // "reason" is written only when it is non-empty; the reader accepts it when it is absent.
        if (!change.reason.isEmpty()) {
            entry.insert(QStringLiteral("reason"), change.reason);
        }
        statuses.append(entry);
    }
    // validUntil is lastValidDay as an ISO date. An empty sheet or repeatOf is written as JSON
    // null rather than an empty string.
    QJsonObject object{
        {QStringLiteral("number"), kept.number},
        {QStringLiteral("revision"), kept.revision},
        {QStringLiteral("saveId"), kept.saveId},
        {QStringLiteral("savedAt"), kept.savedAt},
        {QStringLiteral("clerk"), kept.clerk},
        {QStringLiteral("customer"), customer},
        {QStringLiteral("validDays"), kept.validDays},
        {QStringLiteral("validUntil"), kept.lastValidDay().toString(Qt::ISODate)},
        {QStringLiteral("state"), kept.state},
        {QStringLiteral("finished"), kept.finished},
        {QStringLiteral("fields"), fields},
        {QStringLiteral("messages"), Strings(kept.messages)},
        {QStringLiteral("lines"), Strings(kept.lines)},
        {QStringLiteral("priceList"),
         QJsonObject{{QStringLiteral("digest"), kept.priceListDigest},
                     {QStringLiteral("name"), kept.priceListName},
                     {QStringLiteral("effective"), kept.priceListEffective}}},
        {QStringLiteral("sheet"), kept.sheet.isEmpty()
                                      ? QJsonValue(QJsonValue::Null)
                                      : QJsonValue(QString::fromLatin1(kept.sheet.toBase64()))},
        {QStringLiteral("sheetName"), kept.sheetName},
        {QStringLiteral("repeatOf"),
         kept.repeatOf.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(kept.repeatOf)},
        {QStringLiteral("statuses"), statuses},
    };
    // The "personal" object is added only when a salt or a digest is set; the reader accepts its
    // absence.
    if (!kept.personalSalt.isEmpty() || !kept.personalDigest.isEmpty()) {
        object.insert(QStringLiteral("personal"),
                      QJsonObject{{QStringLiteral("salt"), kept.personalSalt},
                                  {QStringLiteral("digest"), kept.personalDigest}});
    }
    if (now) {
        object.insert(QStringLiteral("status"), kept.shownStatus(*now));
    }
    return object;
}

}  // namespace

namespace {

// Writes the bytes `row` makes of each quotation, oldest first, and counts them. A failure of
// the sink stops the export (the sink has said why); one of `row` is returned.
std::optional<BookError> ExportRows(
    Book& book, const ExportSink& sink, qint64* written,
    const std::function<std::variant<QByteArray, BookError>(const KeptQuotation&)>& row) {
    // failure holds what the callback saw. A sink failure is stored as a default BookError because
    // the sink has already reported it. count grows only after the sink accepts a row.
    std::optional<BookError> failure;
    qint64 count = 0;
    auto error = book.ForEach([&](const KeptQuotation& kept) {
        auto bytes = row(kept);
        if (auto* problem = std::get_if<BookError>(&bytes)) {
            failure = *problem;
            return false;
        }
        if (!sink(std::get<QByteArray>(bytes))) {
            failure = BookError{};
            return false;
        }
        ++count;
        return true;
    });
    if (written) {
        *written = count;
    }
    // An error from ForEach itself takes precedence over one the callback recorded.
    return error ? error : failure;
}

}  // namespace

std::optional<BookError> ExportJsonLines(Book& book, const ExportSink& sink, qint64* written) {
    // All bodies are read before anything is written, so a failure here leaves the sink untouched.
    auto read = book.PriceListBodies();
    if (auto* problem = std::get_if<BookError>(&read)) {
        return *problem;
    }
    const QHash<QString, QString> bodies = std::get<QHash<QString, QString>>(read);
    // Digests already written. For quotations A (list d1), B (d2) and C (d1), the lines are d1, A,
    // d2, B, C and then the head.
    QSet<QString> listsWritten;
    std::optional<BookError> failure;
    qint64 count = 0;
    ChainPlace last;
    // Keeps the place with the highest seq among all quotations and their changes; that place
    // becomes the chain head.
    const auto note = [&](const ChainPlace& place) {
        if (place.seq > last.seq) {
            last = place;
        }
    };
    auto error = book.ForEachPlaced([&](const KeptQuotation& kept, const QuotationPlaces& places) {
        QByteArray bytes;
        if (!listsWritten.contains(kept.priceListDigest)) {
            const auto body = bodies.constFind(kept.priceListDigest);
            if (body == bodies.cend()) {
                failure = BookError{QStringLiteral("报价簿 %1 缺少价目表 %2")
                                        .arg(book.location().display(), kept.priceListDigest)};
                return false;
            }
            // A price list line has no "number" member, which is how the reader tells it from a
            // quotation line.
            bytes = Compact(
                QJsonObject{{QStringLiteral("priceList"),
                             QJsonObject{{QStringLiteral("digest"), kept.priceListDigest},
                                         {QStringLiteral("name"), kept.priceListName},
                                         {QStringLiteral("effective"), kept.priceListEffective},
                                         {QStringLiteral("body"), *body}}}});
            bytes += '\n';
            listsWritten.insert(kept.priceListDigest);
        }
        bytes += ExportedJson(kept, places);
        bytes += '\n';
        // A new price list line and its first quotation go to the sink in a single call.
        if (!sink(bytes)) {
            failure = BookError{};
            return false;
        }
        // Places are noted only after the sink accepted the quotation, so the head reflects only
        // written rows.
        note(places.quotation);
        for (const ChainPlace& place : places.changes) {
            note(place);
        }
        ++count;
        return true;
    });
    if (written) {
        *written = count;
    }
    // Any failure means no chainHead line is written at all.
    if (error || failure) {
        return error ? error : failure;
    }
    // The head line is the highest place's seq and link, plus the count of quotations written.
    QJsonObject head = PlaceObject(last);
    head.insert(QStringLiteral("quotations"), count);
    if (!sink(Compact(QJsonObject{{QStringLiteral("chainHead"), head}}) + '\n')) {
        return BookError{};
    }
    return std::nullopt;
}

std::optional<BookError> ExportCsv(Book& book, const ExportSink& sink, qint64* written) {
    // Taken once, so every row's status is shown as of the same moment.
    const QDateTime now = QDateTime::currentDateTime();
    const QString header = QStringLiteral(
        "编号,修订,保存时间,业务员,客户,联系人,电话,邮箱,地址,税号,备注,文件名,板层,板面长/mm,"
        "板面宽/mm,"
        "数量,订制批次,总价,状态,有效至,价目表,后续订购自");
    // The byte-order mark and CR LF lines let a spreadsheet read the UTF-8. If the header cannot
    // be written, nothing else is.
    if (!sink(QByteArray("\xEF\xBB\xBF") + header.toUtf8() + "\r\n")) {
        return BookError{};
    }
    return ExportRows(
        book, sink, written, [&](const KeptQuotation& kept) -> std::variant<QByteArray, BookError> {
            // These 22 cells must stay in the header's order. savedAt is read as ISO with
            // milliseconds and shown in local time.
            const QStringList cells{kept.number,
                                    QString::number(kept.revision),
                                    QDateTime::fromString(kept.savedAt, Qt::ISODateWithMs)
                                        .toLocalTime()
                                        .toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")),
                                    kept.clerk,
                                    kept.customer.company,
                                    kept.customer.contact,
                                    kept.customer.phone,
                                    kept.customer.email,
                                    kept.customer.address,
                                    kept.customer.taxId,
                                    kept.customer.note,
                                    kept.field(KeyOf(ctl::FileName)),
                                    kept.field(KeyOf(ctl::Layers)),
                                    kept.field(KeyOf(ctl::BoardLength)),
                                    kept.field(KeyOf(ctl::BoardWidth)),
                                    kept.field(KeyOf(ctl::Quantity)),
                                    kept.field(KeyOf(ctl::OrderType)),
                                    kept.field(KeyOf(ctl::Total)),
                                    kept.shownStatus(now),
                                    kept.lastValidDay().toString(Qt::ISODate),
                                    kept.priceListName,
                                    kept.repeatOf};
            QStringList row;
            for (const QString& cell : cells) {
                row.append(CsvCell(cell));
            }
            // Cells are escaped one by one, then joined by commas.
            return row.join(u',').toUtf8() + "\r\n";
        });
}

quoting::BoxTexts InputTexts(const KeptQuotation& kept) {
    quoting::BoxTexts texts;
    for (const Box& box : Boxes()) {
        // Only boxes with both an option and a key are taken. Texts follow the order of Boxes(),
        // not of kept.fields. A key kept twice gives two texts.
        if (!box.option.isEmpty() && !box.key.isEmpty()) {
            for (const auto& [key, text] : kept.fields) {
                if (key == box.key) {
                    texts.append({box.control, text});
                }
            }
        }
    }
    return texts;
}

}  // namespace varnock::book

namespace varnock::book {

std::string BookMembers(const KeptQuotation* kept, const std::optional<QString>& repeatOf) {
    std::string members;
    // A null kept adds neither member. The number written is fullNumber(), not number.
    if (kept) {
        members += ",\"number\":";
        quoting::AppendJsonString(members, kept->fullNumber());
        members += ",\"validUntil\":";
        quoting::AppendJsonString(members, kept->lastValidDay().toString(Qt::ISODate));
    }
    if (repeatOf) {
        members += ",\"repeatOf\":";
        // An empty repeatOf is written as JSON null; no repeatOf at all adds nothing.
        if (repeatOf->isEmpty()) {
            members += "null";
        } else {
            quoting::AppendJsonString(members, *repeatOf);
        }
    }
    return members;
}

}  // namespace varnock::book
