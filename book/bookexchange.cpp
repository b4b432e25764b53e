#include "bookexchange.h"

#include <QHash>
#include <QIODevice>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>
#include <algorithm>
#include <cmath>
#include <functional>
#include <vector>

#include "book/bookchain.h"
#include "book/bookrow.h"
#include "book/quotationnumber.h"
#include "pricing/boxes.h"
#include "pricing/controls.h"

namespace varnock::book {

namespace {

QJsonArray Strings(const QStringList& texts) {
    QJsonArray array;
    for (const QString& text : texts) {
        array.append(text);
    }
    return array;
}

QByteArray Compact(const QJsonObject& object) {
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

// The CSV cell of a text: quoted when it holds a separator, a quote or a line break; one
// that a spreadsheet would take for a formula (= + - @, a tab or a CR first) starts with '.
QString CsvCell(QString text) {
    if (!text.isEmpty() && QStringView(u"=+-@\t\r").contains(text.front())) {
        text.prepend(u'\'');
    }
    if (!text.contains(u',') && !text.contains(u'"') && !text.contains(u'\n') &&
        !text.contains(u'\r')) {
        return text;
    }
    QString quoted = text;
    quoted.replace(u'"', QStringLiteral("\"\""));
    return u'"' + quoted + u'"';
}

}  // namespace

namespace {

QJsonObject KeptObject(const KeptQuotation& kept, const std::optional<QDateTime>& now);

QJsonObject PlaceObject(const ChainPlace& place) {
    return {{QStringLiteral("seq"), place.seq}, {QStringLiteral("link"), place.link}};
}

// A quotation as export writes it: with its place in the chain, and its changes'.
QByteArray ExportedJson(const KeptQuotation& kept, const QuotationPlaces& places) {
    QJsonObject object = KeptObject(kept, std::nullopt);
    QJsonObject chain = PlaceObject(places.quotation);
    QJsonArray changes;
    for (const ChainPlace& place : places.changes) {
        changes.append(PlaceObject(place));
    }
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
        customer.insert(field.key, kept.customer.*field.member);
    }
    QJsonObject fields;
    for (const auto& [key, text] : kept.fields) {
        fields.insert(key, text);
    }
    QJsonArray statuses;
    for (const StatusChange& change : kept.statuses) {
        QJsonObject entry{{QStringLiteral("status"), change.status},
                          {QStringLiteral("at"), change.at},
                          {QStringLiteral("clerk"), change.clerk}};
        if (!change.reason.isEmpty()) {
            entry.insert(QStringLiteral("reason"), change.reason);
        }
        statuses.append(entry);
    }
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

// What an export line holds, read back; the reason when it does not.
std::variant<KeptQuotation, QString> ReadKept(const QJsonObject& object) {
    KeptQuotation kept;
    const auto text = [&](const QJsonObject& from, const char* key, QString& into) {
        const QJsonValue value = from.value(QLatin1StringView(key));
        if (!value.isString()) {
            return false;
        }
        into = value.toString();
        return true;
    };
    const QJsonObject customer = object.value(u"customer").toObject();
    const QJsonObject list = object.value(u"priceList").toObject();
    if (!text(object, "number", kept.number) || !text(object, "saveId", kept.saveId) ||
        !text(object, "savedAt", kept.savedAt) || !text(object, "clerk", kept.clerk) ||
        !text(object, "state", kept.state) || !text(object, "sheetName", kept.sheetName) ||
        !text(list, "digest", kept.priceListDigest) || !text(list, "name", kept.priceListName) ||
        !text(list, "effective", kept.priceListEffective) ||
        !object.value(u"revision").isDouble() || !object.value(u"validDays").isDouble() ||
        !object.value(u"finished").isBool() || !object.value(u"fields").isObject() ||
        !object.value(u"messages").isArray() || !object.value(u"lines").isArray() ||
        !object.value(u"statuses").isArray()) {
        return QStringLiteral("缺少栏目或栏目类型不对");
    }
    for (const CustomerField& field : kCustomerFields) {
        // E-mail and tax id came later: an older export has neither.
        const QJsonValue value = customer.value(field.key);
        const bool later = field.member == &Customer::email || field.member == &Customer::taxId;
        if (value.isString()) {
            kept.customer.*field.member = value.toString();
        } else if (!(later && value.isUndefined())) {
            return QStringLiteral("客户的栏目 %1 缺少或类型不对").arg(field.key);
        }
    }
    // Whole numbers in range, else a value the check refuses (never one wrapped or cut).
    const auto whole = [&](const char* key, double most, int outside) {
        const double value = object.value(QLatin1StringView(key)).toDouble();
        return value >= 0 && value <= most && value == std::floor(value) ? int(value) : outside;
    };
    kept.revision = whole("revision", 999999, 0);
    kept.validDays = whole("validDays", 3650, -1);
    kept.finished = object.value(u"finished").toBool();
    const QJsonObject fields = object.value(u"fields").toObject();
    for (const Box& box : Boxes()) {
        if (!box.key.isEmpty() && fields.contains(box.key)) {
            kept.fields.append({box.key.toString(), fields.value(box.key).toString()});
        }
    }
    for (const QJsonValue& value : object.value(u"messages").toArray()) {
        kept.messages.append(value.toString());
    }
    for (const QJsonValue& value : object.value(u"lines").toArray()) {
        kept.lines.append(value.toString());
    }
    if (const QJsonValue sheet = object.value(u"sheet"); sheet.isString()) {
        auto decoded = QByteArray::fromBase64Encoding(sheet.toString().toLatin1(),
                                                      QByteArray::AbortOnBase64DecodingErrors);
        if (!decoded) {
            return QStringLiteral("报价单不是 base64");
        }
        kept.sheet = *decoded;
    }
    if (const QJsonValue repeat = object.value(u"repeatOf"); repeat.isString()) {
        kept.repeatOf = repeat.toString();
    }
    // The digest the chain takes of the personal fields, and its salt (an export written
    // before the chain has neither).
    if (const QJsonValue personal = object.value(u"personal"); !personal.isUndefined()) {
        if (!personal.isObject() || !text(personal.toObject(), "salt", kept.personalSalt) ||
            !text(personal.toObject(), "digest", kept.personalDigest)) {
            return QStringLiteral("客户信息的摘要不对");
        }
    }
    for (const QJsonValue& value : object.value(u"statuses").toArray()) {
        const QJsonObject change = value.toObject();
        StatusChange read;
        if (!text(change, "status", read.status) || !text(change, "at", read.at) ||
            !text(change, "clerk", read.clerk) || !IsKeptStatus(read.status) ||
            !(change.value(u"reason").isUndefined() || text(change, "reason", read.reason))) {
            return QStringLiteral("状态记录不对");
        }
        kept.statuses.append(read);
    }
    return kept;
}

}  // namespace

namespace {

// Writes the bytes `row` makes of each quotation, oldest first, and counts them. A failure of
// the sink stops the export (the sink has said why); one of `row` is returned.
std::optional<BookError> ExportRows(
    Book& book, const ExportSink& sink, qint64* written,
    const std::function<std::variant<QByteArray, BookError>(const KeptQuotation&)>& row) {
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
    return error ? error : failure;
}

}  // namespace

std::optional<BookError> ExportJsonLines(Book& book, const ExportSink& sink, qint64* written) {
    auto read = book.PriceListBodies();
    if (auto* problem = std::get_if<BookError>(&read)) {
        return *problem;
    }
    const QHash<QString, QString> bodies = std::get<QHash<QString, QString>>(read);
    QSet<QString> listsWritten;
    std::optional<BookError> failure;
    qint64 count = 0;
    ChainPlace last;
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
        if (!sink(bytes)) {
            failure = BookError{};
            return false;
        }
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
    if (error || failure) {
        return error ? error : failure;
    }
    QJsonObject head = PlaceObject(last);
    head.insert(QStringLiteral("quotations"), count);
    if (!sink(Compact(QJsonObject{{QStringLiteral("chainHead"), head}}) + '\n')) {
        return BookError{};
    }
    return std::nullopt;
}

std::optional<BookError> ExportCsv(Book& book, const ExportSink& sink, qint64* written) {
    const QDateTime now = QDateTime::currentDateTime();
    const QString header = QStringLiteral(
        "编号,修订,保存时间,业务员,客户,联系人,电话,邮箱,地址,税号,备注,文件名,板层,板面长/mm,"
        "板面宽/mm,"
        "数量,订制批次,总价,状态,有效至,价目表,后续订购自");
    if (!sink(QByteArray("\xEF\xBB\xBF") + header.toUtf8() + "\r\n")) {
        return BookError{};
    }
    return ExportRows(
        book, sink, written, [&](const KeptQuotation& kept) -> std::variant<QByteArray, BookError> {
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
            return row.join(u',').toUtf8() + "\r\n";
        });
}

std::variant<KeptQuotation, ExportedPriceList, QString, ExportedHead> ReadExportLine(
    QByteArrayView line) {
    QJsonParseError parse;
    const QJsonDocument document = QJsonDocument::fromJson(line.toByteArray(), &parse);
    if (parse.error != QJsonParseError::NoError || !document.isObject()) {
        return QStringLiteral("不是 JSON 对象");
    }
    const QJsonObject object = document.object();
    if (object.contains(u"priceList") && !object.contains(u"number")) {
        const QJsonObject list = object.value(u"priceList").toObject();
        if (!list.value(u"digest").isString() || !list.value(u"body").isString() ||
            !list.value(u"name").isString() || !list.value(u"effective").isString()) {
            return QStringLiteral("价目表不完整");
        }
        return ExportedPriceList{list.value(u"digest").toString(), list.value(u"name").toString(),
                                 list.value(u"effective").toString(),
                                 list.value(u"body").toString()};
    }
    if (object.contains(u"chainHead") && !object.contains(u"number")) {
        const QJsonObject head = object.value(u"chainHead").toObject();
        if (!head.value(u"seq").isDouble() || !head.value(u"link").isString() ||
            !head.value(u"quotations").isDouble()) {
            return QStringLiteral("链头不完整");
        }
        return ExportedHead{{qint64(head.value(u"seq").toDouble()), head.value(u"link").toString()},
                            qint64(head.value(u"quotations").toDouble())};
    }
    auto read = ReadKept(object);
    if (auto* why = std::get_if<QString>(&read)) {
        return *why;
    }
    return std::get<KeptQuotation>(std::move(read));
}

namespace {

// The chain an export carries, checked once the whole file is read.
class ExportChain {
public:
    // Notes a quotation's place and its changes' (from its line's "chain"), or says why they
    // cannot be read.
    QString note(const KeptQuotation& kept, const QByteArray& line) {
        const QJsonValue chain = QJsonDocument::fromJson(line).object().value(u"chain");
        if (chain.isUndefined()) {
            m_unchained = true;
            return {};
        }
        const QJsonArray changes = chain.toObject().value(u"changes").toArray();
        if (!IsPlace(chain) || changes.size() != kept.statuses.size()) {
            return QStringLiteral("它在链上的位置不完整");
        }
        m_links.push_back({Seq(chain), QuotationDigest(Stored(kept)), Link(chain),
                           ShownNumber(kept.number, kept.revision)});
        for (qsizetype i = 0; i < changes.size(); ++i) {
            if (!IsPlace(changes[i])) {
                return QStringLiteral("它在链上的位置不完整");
            }
            const StatusChange& change = kept.statuses[i];
            m_links.push_back(
                {Seq(changes[i]), ChangeDigest(kept.saveId, change), Link(changes[i]),
                 QStringLiteral("%1 的状态变更（%2，%3）")
                     .arg(ShownNumber(kept.number, kept.revision), change.status, change.at)});
        }
        ++m_quotations;
        return {};
    }
    void head(const ExportedHead& head) { m_head = head; }

    // Why the file does not hold together as its chain says, or empty.
    QString problem() {
        if (m_links.empty() && !m_head) {
            return {};  // written before the chain
        }
        if (!m_head) {
            return QStringLiteral("导出文件没有链头（最后一行），可能被截断或改动过");
        }
        if (m_unchained) {
            return QStringLiteral("导出文件里有报价不带链上的位置");
        }
        std::sort(m_links.begin(), m_links.end(),
                  [](const Link_& a, const Link_& b) { return a.seq < b.seq; });
        QString previous;
        qint64 expected = 1;
        for (const Link_& link : m_links) {
            if (link.seq != expected) {
                return QStringLiteral("%1：它前面缺少链上第 %2 环（导出文件被删改过）")
                    .arg(link.name)
                    .arg(expected);
            }
            previous = NextLink(previous, link.digest);
            if (previous != link.link) {
                return QStringLiteral("%1：内容与链不符（导出文件被改动过）").arg(link.name);
            }
            ++expected;
        }
        if (m_head->head.seq != expected - 1 || m_head->head.link != previous ||
            m_head->quotations != m_quotations) {
            return QStringLiteral("链头与导出的报价不符（导出文件被删改过）");
        }
        return {};
    }

private:
    struct Link_ {
        qint64 seq;
        QString digest, link, name;
    };
    static bool IsPlace(const QJsonValue& value) {
        return value.isObject() && value.toObject().value(u"seq").isDouble() &&
               value.toObject().value(u"link").isString();
    }
    static qint64 Seq(const QJsonValue& value) {
        return qint64(value.toObject().value(u"seq").toDouble());
    }
    static QString Link(const QJsonValue& value) {
        return value.toObject().value(u"link").toString();
    }
    std::vector<Link_> m_links;
    std::optional<ExportedHead> m_head;
    qint64 m_quotations = 0;
    bool m_unchained = false;
};

}  // namespace

BookResult<ImportCount> ImportJsonLines(Book& book, QIODevice& in) {
    QHash<QString, QString> lists;  // digest → body, from the file and from the book
    qint64 lineNumber = 0;
    ExportChain chain;
    bool headRead = false;
    const auto bad = [&](const QString& why) {
        return BookError{QStringLiteral("第 %1 行不能导入：%2").arg(lineNumber).arg(why)};
    };
    return book.Import([&]() -> std::variant<std::optional<ImportItem>, BookError> {
        while (true) {
            QByteArray line = in.readLine(qint64(64) << 20);
            if (line.isEmpty()) {
                if (in.atEnd()) {
                    if (const QString problem = chain.problem(); !problem.isEmpty()) {
                        return BookError{problem};
                    }
                    return std::nullopt;
                }
                return BookError{QStringLiteral("读不了导入的文件：%1").arg(in.errorString())};
            }
            ++lineNumber;
            if (!line.endsWith('\n') && !in.atEnd()) {
                return bad(QStringLiteral("行太长"));
            }
            if (line.trimmed().isEmpty()) {
                continue;
            }
            if (headRead) {
                return bad(QStringLiteral("链头之后还有内容"));
            }
            auto read = ReadExportLine(line);
            if (auto* why = std::get_if<QString>(&read)) {
                return bad(*why);
            }
            if (const auto* list = std::get_if<ExportedPriceList>(&read)) {
                lists.insert(list->digest, list->body);
                continue;
            }
            if (const auto* head = std::get_if<ExportedHead>(&read)) {
                chain.head(*head);
                headRead = true;
                continue;
            }
            ImportItem item;
            item.quotation = std::get<KeptQuotation>(std::move(read));
            item.line = lineNumber;
            if (const QString why = chain.note(item.quotation, line); !why.isEmpty()) {
                return bad(why);
            }
            auto body = lists.constFind(item.quotation.priceListDigest);
            if (body != lists.cend()) {
                item.priceListBody = *body;
            } else {
                auto kept = book.PriceListBody(item.quotation.priceListDigest);
                if (std::holds_alternative<BookError>(kept)) {
                    return bad(QStringLiteral("它的价目表不在文件里，也不在报价簿里"));
                }
                item.priceListBody = std::get<QString>(kept);
                lists.insert(item.quotation.priceListDigest, item.priceListBody);
            }
            return std::optional<ImportItem>(std::move(item));
        }
    });
}

quoting::BoxTexts InputTexts(const KeptQuotation& kept) {
    quoting::BoxTexts texts;
    for (const Box& box : Boxes()) {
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
    if (kept) {
        members += ",\"number\":";
        quoting::AppendJsonString(members, kept->fullNumber());
        members += ",\"validUntil\":";
        quoting::AppendJsonString(members, kept->lastValidDay().toString(Qt::ISODate));
    }
    if (repeatOf) {
        members += ",\"repeatOf\":";
        if (repeatOf->isEmpty()) {
            members += "null";
        } else {
            quoting::AppendJsonString(members, *repeatOf);
        }
    }
    return members;
}

}  // namespace varnock::book
