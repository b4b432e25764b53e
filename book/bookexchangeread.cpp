// Reading an export back: each line checked as it is read, and the quotations handed to the
// book's import one after the other, each with its price list's text.

#include <QHash>
#include <QIODevice>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QScopeGuard>
#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>

#include "book/bookdb.h"
#include "book/bookexchange.h"
#include "book/bookexportchain.h"
#include "book/bookimport.h"
#include "pricing/boxes.h"
#include "pricing/pricelistfile.h"

namespace varnock::book {

namespace {

// What an export line holds, read back; the reason when it does not.
std::variant<KeptQuotation, QString> ReadKept(const QJsonObject& object) {
    KeptQuotation kept;
    // Fills `into` only when the member is a string; any other type, or absence, fails the check.
    const auto text = [&](const QJsonObject& from, const char* key, QString& into) {
        const QJsonValue value = from.value(QLatin1StringView(key));
        if (!value.isString()) {
            return false;
        }
        into = value.toString();
        return true;
    };
    // A missing or non-object member yields an empty object. A missing priceList then fails the
    // text checks, and a missing customer fails in the field loop.
    const QJsonObject customer = object.value(u"customer").toObject();
    const QJsonObject list = object.value(u"priceList").toObject();
    // Every required member's type is checked before any value is used, and a single reason covers
    // them all.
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
        // For email and tax id, a member that is present but not a string is still refused; only
        // absence is tolerated, leaving them empty.
        if (value.isString()) {
            kept.customer.*field.member = value.toString();
        } else if (!(later && value.isUndefined())) {
            return QStringLiteral("客户的栏目 %1 缺少或类型不对").arg(field.key);
        }
    }
    // Whole numbers in range, else refused naming the value given (never one wrapped or cut).
    const double revision = object.value(u"revision").toDouble();
    const double validDays = object.value(u"validDays").toDouble();
    if (const QString problem = RevisionProblem(revision); !problem.isEmpty()) {
        return problem;
    }
    if (const QString problem = ValidDaysProblem(validDays); !problem.isEmpty()) {
        return problem;
    }
    // Converted only after both values passed their checks.
    kept.revision = int(revision);
    kept.validDays = int(validDays);
    kept.finished = object.value(u"finished").toBool();
    const QJsonObject fields = object.value(u"fields").toObject();
    // Only keys that Boxes() knows are taken, in its order; other keys in the file are dropped. A
    // non-string value becomes an empty text.
    for (const Box& box : Boxes()) {
        if (!box.key.isEmpty() && fields.contains(box.key)) {
            kept.fields.append({box.key.toString(), fields.value(box.key).toString()});
        }
    }
    // Non-string elements become empty strings, here and in the lines below.
    for (const QJsonValue& value : object.value(u"messages").toArray()) {
        kept.messages.append(value.toString());
    }
    for (const QJsonValue& value : object.value(u"lines").toArray()) {
        kept.lines.append(value.toString());
    }
    // An absent or null sheet leaves it empty. Any character that is not base64 refuses the line.
    if (const QJsonValue sheet = object.value(u"sheet"); sheet.isString()) {
        auto decoded = QByteArray::fromBase64Encoding(sheet.toString().toLatin1(),
                                                      QByteArray::AbortOnBase64DecodingErrors);
        if (!decoded) {
            return QStringLiteral("报价单不是 base64");
        }
        kept.sheet = *decoded;
    }
    // A null repeatOf leaves it empty, the same way the writer encodes an empty one.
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
        // "reason" may be absent, but if present it must be a string.
        if (!text(change, "status", read.status) || !text(change, "at", read.at) ||
            !text(change, "clerk", read.clerk) ||
            !(change.value(u"reason").isUndefined() || text(change, "reason", read.reason))) {
            return QStringLiteral("状态记录不对");
        }
        // An empty status is named with a placeholder in the message, so the reason never shows a
        // blank.
        if (!IsKeptStatus(read.status)) {
            return QStringLiteral("状态 %1 不是报价簿的状态")
                .arg(read.status.isEmpty() ? QStringLiteral("（空）") : read.status);
        }
        kept.statuses.append(read);
    }
    return kept;
}

}  // namespace

namespace {

using ExportLine = std::variant<KeptQuotation, ExportedPriceList, QString, ExportedHead>;

std::optional<QJsonObject> ReadObject(const QByteArray& line) {
    QJsonParseError parse;
    const QJsonDocument document = QJsonDocument::fromJson(line, &parse);
    // Malformed JSON and valid JSON that is not an object, such as an array, both give nothing.
    if (parse.error != QJsonParseError::NoError || !document.isObject()) {
        return std::nullopt;
    }
    return document.object();
}

ExportLine ReadExportObject(const QJsonObject& object) {
    // Quotation lines also carry "priceList" (without a body), so the lack of "number" is what
    // marks a price list line. The same test separates the head line.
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
        // seq and quotations are read as JSON doubles and truncated to qint64.
        return ExportedHead{{qint64(head.value(u"seq").toDouble()), head.value(u"link").toString()},
                            qint64(head.value(u"quotations").toDouble())};
    }
    auto read = ReadKept(object);
    if (auto* why = std::get_if<QString>(&read)) {
        return *why;
    }
    return std::get<KeptQuotation>(std::move(read));
}

}  // namespace

std::variant<KeptQuotation, ExportedPriceList, QString, ExportedHead> ReadExportLine(
    QByteArrayView line) {
    // Reads one line on its own, without the chain, digest and price list checks that LineReader
    // adds.
    const std::optional<QJsonObject> object = ReadObject(line.toByteArray());
    if (!object) {
        return QStringLiteral("不是 JSON 对象");
    }
    return ReadExportObject(*object);
}

namespace {

// Reads an export's lines one after the other, each checked as it is read: a quotation with
// its price list's text, or the first line that cannot be imported, or the end.
class LineReader {
public:
    // The file ended with nothing left to import and the chain found no problem.
    struct End {};
    // A quotation whose price list the file does not hold (the book's is taken).
    struct Unlisted {
        // This item goes out without the price list check that a listed one gets.
        ImportItem item;
    };
    using Read = std::variant<ImportItem, Unlisted, BookError, End>;

    // The chain checker takes the options.
    LineReader(QIODevice& in, const ImportOptions& options) : m_in(in), m_chain(options) {}

    Read next() {
        while (true) {
            // Read into room taken once (not a line's most each time, then cut down).
            if (m_room.isEmpty()) {
                // QIODevice::readLine(char*, size) stores at most size−1 bytes, so this buffer
                // takes lines of up to 64 MiB. It is allocated on the first call and reused.
                m_room.resize((qint64(64) << 20) + 1);
            }
            const qint64 size = m_in.readLine(m_room.data(), m_room.size());
            // readLine gives −1 on error and 0 when nothing was read; only the bytes read are
            // copied.
            QByteArray line = size > 0 ? QByteArray(m_room.constData(), size) : QByteArray();
            if (line.isEmpty()) {
                // At the end of the device, the chain gets its final say before End. Otherwise the
                // empty read is a device error.
                if (m_in.atEnd()) {
                    if (const QString problem = m_chain.problem(); !problem.isEmpty()) {
                        return BookError{problem};
                    }
                    return End{};
                }
                return BookError{QStringLiteral("读不了导入的文件：%1").arg(m_in.errorString())};
            }
            // Counted before blank lines are skipped, so messages name the line's place in the
            // file.
            ++m_line;
            // A line that fills the buffer without a newline before the end was cut short. A last
            // line with no newline is accepted.
            if (!line.endsWith('\n') && !m_in.atEnd()) {
                return bad(QStringLiteral("行太长"));
            }
            // Lines holding only spaces, or characters from tab through CR, are skipped but still
            // counted.
            if (std::all_of(line.cbegin(), line.cend(),
                            [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); })) {
                continue;
            }
            // After the head, only blank lines may follow.
            if (m_headRead) {
                return bad(QStringLiteral("链头之后还有内容"));
            }
            const std::optional<QJsonObject> object = ReadObject(line);
            if (!object) {
                return bad(QStringLiteral("不是 JSON 对象"));
            }
            auto read = ReadExportObject(*object);
            if (auto* why = std::get_if<QString>(&read)) {
                return bad(*why);
            }
            if (const auto* list = std::get_if<ExportedPriceList>(&read)) {
                // Its text is checked here, on its own line, once for all it priced.
                if (Sha256Hex(list->body) != list->digest) {
                    return bad(
                        QStringLiteral("价目表的内容与它的 SHA-256 %1 不符").arg(list->digest));
                }
                // A digest seen again with a body that matches it simply replaces the same text.
                m_lists.insert(list->digest, list->body);
                continue;
            }
            if (const auto* head = std::get_if<ExportedHead>(&read)) {
                // The reader keeps going after the head so it can refuse any content that follows.
                m_chain.head(*head);
                m_headRead = true;
                continue;
            }
            ImportItem item;
            item.quotation = std::get<KeptQuotation>(std::move(read));
            item.line = m_line;
            // The chain checks the quotation against its "chain" member and fills item.stored.
            if (const QString why =
                    m_chain.note(item.quotation, object->value(u"chain"), &item.stored);
                !why.isEmpty()) {
                return bad(why);
            }
            const auto body = m_lists.constFind(item.quotation.priceListDigest);
            if (body == m_lists.cend()) {
                return Unlisted{std::move(item)};
            }
            item.priceListBody = *body;
            // Checked here, as a save checks what it keeps, against its price list (whose text
            // is its digest, checked on its own line).
            auto parsed = m_parsed.find(item.quotation.priceListDigest);
            if (parsed == m_parsed.end()) {
                auto read = ParsePriceList(body->toStdString(), item.quotation.priceListName);
                parsed = m_parsed.insert(
                    item.quotation.priceListDigest,
                    std::holds_alternative<PriceList>(read)
                        ? std::optional<PriceList>(std::get<PriceList>(std::move(read)))
                        : std::nullopt);
            }
            if (!*parsed) {
                return bad(QStringLiteral("它的价目表读不了"));
            }
            if (const QString problem =
                    ImportProblemHashed(item.quotation, item.quotation.priceListDigest, **parsed);
                !problem.isEmpty()) {
                return bad(problem);
            }
            // Set only after every check on the line has passed; an Unlisted item never reaches
            // here.
            item.checked = true;
            return item;
        }
    }

private:
    // Names m_line, the last line read, including skipped blank ones.
    BookError bad(const QString& why) const {
        return BookError{QStringLiteral("第 %1 行不能导入：%2").arg(m_line).arg(why)};
    }
    QIODevice& m_in;
    QByteArray m_room;
    // Filled only from lines whose body matched its digest.
    QHash<QString, QString> m_lists;  // digest → body
    // Keyed by digest; nullopt records a body that could not be parsed.
    QHash<QString, std::optional<PriceList>> m_parsed;
    qint64 m_line = 0;
    ExportChain m_chain;
    // Set once the chainHead line is read, after which only blank lines are allowed.
    bool m_headRead = false;
};

}  // namespace

BookResult<ImportCount> ImportJsonLines(Book& book, QIODevice& in, const ImportOptions& options) {
    // The lines are read and checked in a thread of their own while the book writes the ones
    // read before: a few hundred read ahead at most.
    constexpr size_t kReadAhead = 500;
    // reader, the queue and the flags are declared before the stop guard, so the guard joins the
    // thread before they are destroyed.
    LineReader reader(in, options);
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<LineReader::Read> ready;
    bool stopping = false;
    std::thread reading([&] {
        while (true) {
            // next() runs outside the lock; only pushing onto the queue waits.
            LineReader::Read read = reader.next();
            // An error or End is the last item queued, after which the thread ends, so the
            // consumer always receives a final item.
            const bool last = std::holds_alternative<BookError>(read) ||
                              std::holds_alternative<LineReader::End>(read);
            {
                std::unique_lock lock(mutex);
                // Waits while 500 items are queued; stopping releases it even when the queue is
                // full, and it then quits without queuing.
                changed.wait(lock, [&] { return stopping || ready.size() < kReadAhead; });
                if (stopping) {
                    return;
                }
                ready.push_back(std::move(read));
            }
            changed.notify_all();
            if (last) {
                return;
            }
        }
    });
    // Runs however Import returns: it sets stopping, wakes a reader blocked on a full queue, and
    // joins it. A reader inside next() finishes that line first.
    const auto stop = qScopeGuard([&] {
        {
            std::lock_guard lock(mutex);
            stopping = true;
        }
        changed.notify_all();
        reading.join();
    });
    QHash<QString, QString> fromBook;  // price lists the file does not hold: digest → body
    // Each call hands book.Import the next item; nullopt ends the import, and a BookError ends it
    // with that error.
    return book.Import([&]() -> std::variant<std::optional<ImportItem>, BookError> {
        LineReader::Read read;
        {
            std::unique_lock lock(mutex);
            // Blocks until the reader has queued something; it always ends by queuing an error or
            // End.
            changed.wait(lock, [&] { return !ready.empty(); });
            read = std::move(ready.front());
            ready.pop_front();
        }
        // Wakes the reader if it was waiting for room in the queue.
        changed.notify_all();
        if (auto* error = std::get_if<BookError>(&read)) {
            return *error;
        }
        if (std::holds_alternative<LineReader::End>(read)) {
            return std::nullopt;
        }
        if (auto* item = std::get_if<ImportItem>(&read)) {
            return std::optional<ImportItem>(std::move(*item));
        }
        ImportItem item = std::get<LineReader::Unlisted>(std::move(read)).item;
        const QString& digest = item.quotation.priceListDigest;
        // Caches bodies taken from the book, so each digest missing from the file is fetched once.
        // A fetch failure names the line that needed it.
        if (!fromBook.contains(digest)) {
            auto kept = book.PriceListBody(digest);
            if (std::holds_alternative<BookError>(kept)) {
                return BookError{
                    QStringLiteral("第 %1 行不能导入：它的价目表不在文件里，也不在报价簿里")
                        .arg(item.line)};
            }
            fromBook.insert(digest, std::get<QString>(kept));
        }
        item.priceListBody = fromBook.value(digest);
        return std::optional<ImportItem>(std::move(item));
    });
}

}  // namespace varnock::book
