/*
 * Turns one HTTP request into an Answer. Handle finds the route; Route checks the method, the
 * bearer key, metrics access and the content type, then hands the request to Quote, WhatIf,
 * Gerber, PriceListAnswer, LinkPage or the built-in page files. Errors are JSON objects made by
 * ErrorAnswer. Saving uses three parts: the QuotationKeeper, which may be absent; an
 * AddressBudget, which limits anonymous saves and refused keys per address per hour; and
 * RecentSaves, which replays the answer of a retried save. Every answer carries the price list's
 * name and date in X-Varnock-Price-List.
 */
#include "handler.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUrl>
#include <QUrlQuery>
#include <array>
#include <charconv>
#include <variant>

#include "book/bookexchange.h"
#include "fabrication/archive.h"
#include "fabrication/board.h"
#include "output/fabricationtext.h"
#include "pricing/boxes.h"
#include "pricing/controls.h"
#include "pricing/explain.h"
#include "pricing/texts.h"
#include "pricing/whatif.h"
#include "quoting/batch.h"
#include "quoting/doorrequest.h"
#include "quoting/fabricationjson.h"
#include "quoting/jsonwriter.h"
#include "quoting/whatifjson.h"
#include "service/budget.h"
#include "service/customer.h"
#include "service/keeper.h"
#include "service/linkpage.h"
#include "service/openapi.h"
#include "service/retries.h"

namespace varnock::service {

namespace {

// The members of a quote request beside the board's boxes.
constexpr std::string_view kSaveKeys[]{"save",  "customer", "contact", "phone",
                                       "email", "address",  "note"};
// A longer Idempotency-Key header is refused with 400 before anything is kept.
constexpr size_t kMaxIdempotencyKey = 200;

// Whether a content type is `wanted`, whatever its parameters.
bool IsType(std::string_view contentType, std::string_view wanted) {
    // Only the part before ';' is compared, trimmed of spaces and lowercased, so
    // "Application/JSON; charset=utf-8" matches "application/json". `wanted` must be given in
    // lowercase.
    const std::string_view type = contentType.substr(0, contentType.find(';'));
    size_t start = 0, end = type.size();
    while (start < end && type[start] == ' ') {
        ++start;
    }
    while (end > start && type[end - 1] == ' ') {
        --end;
    }
    const std::string_view bare = type.substr(start, end - start);
    if (bare.size() != wanted.size()) {
        return false;
    }
    for (size_t i = 0; i < bare.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(bare[i])) != wanted[i]) {
            return false;
        }
    }
    return true;
}

QString Text(std::string_view s) {
    return QString::fromUtf8(s.data(), qsizetype(s.size()));
}

Answer Refused(const quoting::DoorRefusal& refusal) {
    return ErrorAnswer(400, refusal.code, refusal.message.toStdString(),
                       refusal.field.toStdString());
}

// This is the answer for work stopped through the request's cancel flag: 503 with a Retry-After of
// five seconds.
Answer Cancelled() {
    Answer answer =
        ErrorAnswer(503, "cancelled", "这个请求算得太久，已经停止；请稍后再试，或把数量范围改小");
    answer.headers.emplace_back("Retry-After", "5");
    return answer;
}

// A request without a cancel flag is never cancelled.
bool IsCancelled(const Request& request) {
    return request.cancel && request.cancel->load(std::memory_order_relaxed);
}

// The key of "Authorization: Bearer KEY", or nothing when the header is of another form.
std::optional<std::string_view> BearerKey(std::string_view authorization) {
    // The scheme is matched case-insensitively and needs at least one character after "bearer ".
    // Spaces around the key are trimmed, and an empty key or one longer than 512 bytes counts as
    // no key.
    constexpr std::string_view kScheme = "bearer ";
    if (authorization.size() <= kScheme.size()) {
        return std::nullopt;
    }
    for (size_t i = 0; i < kScheme.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(authorization[i])) != kScheme[i]) {
            return std::nullopt;
        }
    }
    std::string_view key = authorization.substr(kScheme.size());
    while (!key.empty() && key.front() == ' ') {
        key.remove_prefix(1);
    }
    while (!key.empty() && key.back() == ' ') {
        key.remove_suffix(1);
    }
    if (key.empty() || key.size() > 512) {
        return std::nullopt;
    }
    return key;
}

Answer TooMany(long retryAfter, std::string_view message) {
    Answer answer = ErrorAnswer(429, "too_many_requests", message);
    answer.headers.emplace_back("Retry-After", std::to_string(retryAfter));
    return answer;
}

}  // namespace

// The list name is percent-encoded so that any name fits in a header (a space becomes "%20"). When
// the effective date is valid, it follows "; " in ISO form.
std::string PriceListHeader(const PriceList& list) {
    std::string header = QUrl::toPercentEncoding(list.name).toStdString();
    if (list.effective.isValid()) {
        header += "; " + list.effective.toString(Qt::ISODate).toStdString();
    }
    return header;
}

// from_chars must consume the whole text, so "12x", "", " 5" and "0" are all refused. saveLimit
// changes only when the text is accepted.
std::optional<std::string> HandlerSettings::SetSaveLimit(std::string_view text) {
    int value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || value < 1 || value > 100000) {
        return "--save-limit 应是 1 到 100000 "
               "之间的整数（每个地址每小时可保存的报价数），不能是“" +
               std::string(text) + "”";
    }
    saveLimit = value;
    return std::nullopt;
}

// The body always has code and message, and field only when it is non-empty. Only status and body
// are set here; the other Answer members keep their defaults.
Answer ErrorAnswer(int status, std::string_view code, std::string_view message,
                   std::string_view field) {
    Answer answer;
    answer.status = status;
    answer.body = "{\"error\":{\"code\":";
    quoting::AppendJsonString(answer.body, Text(code));
    if (!field.empty()) {
        answer.body += ",\"field\":";
        quoting::AppendJsonString(answer.body, Text(field));
    }
    answer.body += ",\"message\":";
    quoting::AppendJsonString(answer.body, Text(message));
    answer.body += "}}";
    return answer;
}

struct Handler::Caller {
    QString clerk;  // the owner of the key the request carries; empty for the public
    // A caller counts as keyed exactly when a key owner was found for it.
    bool keyed() const { return !clerk.isEmpty(); }
};

Handler::Handler(std::shared_ptr<const PriceList> list, QuotationKeeper* keeper,
                 HandlerSettings settings)
    : m_list(std::move(list)),
      m_keeper(keeper),
      m_settings(settings),
      m_budget(std::make_unique<AddressBudget>(settings.saveLimit, std::chrono::hours(1))),
      m_recentSaves(std::make_unique<RecentSaves>()) {}

Handler::~Handler() = default;

// Each request gets a fresh Caller, so a key's owner never carries over to another request. The
// route name is recorded even for refusals.
Answer Handler::Handle(const Request& request) const {
    std::string_view token;
    const RouteInfo* route = FindRoute(request.target, &token);
    Answer answer;
    if (!route) {
        answer = ErrorAnswer(404, "not_found", "没有这个页面");
        answer.route = "unknown";
    } else {
        Caller caller;
        answer = Route(request, *route, caller);
        answer.route = std::string(route->name);
    }
    answer.headers.emplace_back("X-Varnock-Price-List", PriceListHeader(*m_list));
    return answer;
}

Answer Handler::Route(const Request& request, const RouteInfo& route, Caller& caller) const {
    // The method is checked before the key, so a wrong method gets 405 even with a bad key; Allow
    // names the route's one method.
    if (request.method != route.method) {
        Answer answer =
            ErrorAnswer(405, "method_not_allowed",
                        Concat(u"这个地址只接受 ", Text(route.method), u" 请求").toStdString());
        answer.allow = std::string(route.method);
        return answer;
    }
    // Only a present Authorization header is examined; no header means a public caller. A header
    // is refused when it is malformed, when its key is unknown, or when it cannot be checked
    // because there is no keeper or the book gave no answer.
    if (!request.authorization.empty()) {
        const auto key = BearerKey(request.authorization);
        std::optional<QString> owner;
        if (key && m_keeper) {
            auto asked = m_keeper->Ask<std::optional<QString>>([&](book::Book& book) {
                return book.KeyOwner(QString::fromUtf8(key->data(), qsizetype(key->size())));
            });
            if (auto* found = std::get_if<std::optional<QString>>(&asked)) {
                owner = *found;
            }
        }
        if (!owner) {
            // A refused key counts against the caller's address, as a save does.
            if (const auto wait = m_budget->Take(request.clientAddress)) {
                return TooMany(*wait, "这个地址试过太多无效的密钥，请稍后再试");
            }
            Answer answer = ErrorAnswer(401, "unauthorized",
                                        "密钥无效或已吊销（Authorization: Bearer 后应是 "
                                        "varnock-book key add 给出的密钥）");
            answer.headers.emplace_back("WWW-Authenticate", "Bearer");
            return answer;
        }
        caller.clerk = *owner;
    }
    // The key has already been checked, so a keyed caller here is a real key's owner.
    if (route.name == "metrics" && !request.loopback && !caller.keyed()) {
        return ErrorAnswer(403, "forbidden", "计数只对本机或带密钥的请求开放");
    }
    // The content type is enforced only for routes that declare a request body type.
    if (route.requestBody == "application/zip" && !IsType(request.contentType, "application/zip")) {
        return ErrorAnswer(415, "unsupported_media_type",
                           "板子的文件应打成 zip 压缩包发送（Content-Type: application/zip）");
    }
    if (route.requestBody == "application/json" &&
        !IsType(request.contentType, "application/json")) {
        return ErrorAnswer(415, "unsupported_media_type",
                           "请求正文应是 JSON（Content-Type: application/json）");
    }
    // RouteMatches fills `token` from the request path; only the link and confirm routes use it.
    std::string_view token;
    RouteMatches(route.path, PathOf(request.target), token);
    // Dispatch is by route name and happens only after every check above has passed.
    if (route.name == "quote") {
        return Quote(request, caller);
    }
    if (route.name == "quantities" || route.name == "explore" || route.name == "explain") {
        return WhatIf(route.name, request);
    }
    if (route.name == "gerber") {
        return Gerber(request);
    }
    if (route.name == "price-list") {
        return PriceListAnswer();
    }
    if (route.name == "openapi") {
        Answer answer;
        answer.body = OpenApiDocument();
        return answer;
    }
    if (route.name == "healthz") {
        Answer answer;
        answer.body = "{\"status\":\"ok\"}";
        return answer;
    }
    if (route.name == "metrics") {
        Answer answer;
        answer.contentType = "text/plain; version=0.0.4; charset=utf-8";
        answer.body = m_metrics.Text();
        return answer;
    }
    if (route.path == "/q.css") {
        Answer answer;
        answer.contentType = "text/css; charset=utf-8";
        answer.body = LinkPageStyle();
        return answer;
    }
    if (route.name == "link" || route.name == "confirm") {
        return LinkPage(token, route.name == "confirm",
                        IsType(request.contentType, "application/json"));
    }
    // Any route not named above falls back to the built-in page files chosen by path.
    return Page(PathOf(request.target));
}

Answer Handler::Quote(const Request& request, const Caller& caller) const {
    auto read = quoting::ReadDoorRequest(
        QByteArrayView(request.body.data(), qsizetype(request.body.size())), *m_list, kSaveKeys);
    if (const auto* refusal = std::get_if<quoting::DoorRefusal>(&read)) {
        return Refused(*refusal);
    }
    quoting::DoorRequest& door = std::get<quoting::DoorRequest>(read);
    const quoting::Shape shape = caller.keyed() ? quoting::Shape::Shop : quoting::Shape::Public;
    // The scratch and output buffers belong to the thread and are reused across requests. Output
    // is cleared and the texts and raw id are moved in, replacing the previous request's.
    thread_local quoting::BatchScratch scratch;
    thread_local quoting::JsonAppender output;
    output.clear();
    scratch.texts = std::move(door.texts);
    scratch.rawId = std::move(door.rawId);

    const QJsonValue save = door.other.value(QStringLiteral("save"));
    // save must be a boolean when present. Absent counts as false: price only, nothing kept.
    if (!save.isUndefined() && !save.isBool()) {
        return ErrorAnswer(400, "invalid_field", "save（保存）应是 true 或 false", "save");
    }
    if (!save.toBool()) {
        quoting::AnswerBoard(*m_list, output, scratch, {}, shape);
        Answer answer;
        answer.body.assign(output.view());
        return answer;
    }
    // Without a keeper a save cannot be honoured, and it is refused as 400 before the customer is
    // read.
    if (!m_keeper) {
        return ErrorAnswer(400, "not_kept", "这个服务不保存报价（启动时没有给出报价簿 --book）");
    }
    auto customerRead = ReadCustomer(door.other, caller.keyed());
    if (auto* refused = std::get_if<Answer>(&customerRead)) {
        return std::move(*refused);
    }
    const book::Customer& customer = std::get<book::Customer>(customerRead);
    if (request.idempotencyKey.size() > kMaxIdempotencyKey) {
        return ErrorAnswer(400, "bad_request", "Idempotency-Key 太长：不能超过 200 个字符");
    }
    // A retried save (the same caller, the same Idempotency-Key, the same body) is kept once,
    // and answered as the first time; the key sent again with another body is refused.
    const QString clerk = caller.keyed() ? caller.clerk : QStringLiteral("web");
    // The clerk is "web" for every public caller, so public retries are told apart only by address
    // and Idempotency-Key.
    const QString retryId =
        RetryIdFor(clerk.toStdString(), request.clientAddress, request.idempotencyKey);
    const QString bodyDigest = BodyDigest(request.body);
    const QString saveId = SaveIdFor(retryId, request.body);
    // An empty retry id, meaning no Idempotency-Key, skips replay, so each such save is kept anew.
    if (!retryId.isEmpty()) {
        if (auto first = m_recentSaves->Find(retryId)) {
            // When the retry id is the same but the body digest differs, the answer is 422 rather
            // than a replay of the other board's answer.
            if (first->bodyDigest != bodyDigest) {
                return ErrorAnswer(422, "idempotency_key_reused",
                                   "这个 Idempotency-Key 已用于另一份报价：请换一个新的再保存");
            }
            Answer answer;
            answer.body = std::move(first->answer);
            return answer;
        }
    }
    // Only anonymous saves spend the hourly budget, and a replayed retry above spends none.
    if (!caller.keyed()) {
        if (const auto wait = m_budget->Take(request.clientAddress)) {
            return TooMany(*wait,
                           QStringLiteral("这个地址一小时内最多保存 %1 份报价，请 %2 秒后再试")
                               .arg(m_settings.saveLimit)
                               .arg(*wait)
                               .toStdString());
        }
    }
    bool failed = false;
    bool keptOne = false;
    quoting::AnswerBoard(
        *m_list, output, scratch,
        [&](const quoting::Quotation& quotation) {
            quoting::Kept kept;
            if (!quotation.finished) {
                return kept;
            }
            auto result = m_keeper->Keep(quotation, *m_list, customer, clerk, saveId);
            if (auto* saved = std::get_if<book::KeptQuotation>(&result)) {
                keptOne = true;
                kept.members = book::BookMembers(saved, std::nullopt);
                // The link member is added only when the book returns a non-empty token. A failed
                // Ask leaves the link out without failing the save.
                auto link = m_keeper->Ask<QString>(
                    [&](book::Book& book) { return book.LinkFor(saved->fullNumber()); });
                if (auto* token = std::get_if<QString>(&link); token && !token->isEmpty()) {
                    kept.members += ",\"link\":";
                    quoting::AppendJsonString(kept.members, Concat(u"/q/", *token));
                }
            } else {
                failed = true;
            }
            return kept;
        },
        shape);
    // If any keep failed, the priced body is dropped for a 503 with Retry-After 30, even when
    // another quotation was kept.
    if (failed) {
        Answer answer =
            ErrorAnswer(503, "not_kept", "报价没有保存（报价簿暂时不能写入），请稍后再试");
        answer.headers.emplace_back("Retry-After", "30");
        return answer;
    }
    Answer answer;
    answer.body.assign(output.view());
    // Only a save that kept at least one quotation is remembered, so a retry of one that kept
    // nothing is priced again.
    if (!retryId.isEmpty() && keptOne) {
        m_recentSaves->Keep(retryId, bodyDigest, answer.body);
    }
    return answer;
}

Answer Handler::WhatIf(std::string_view route, const Request& request) const {
    static constexpr std::string_view kQuantitiesKeys[]{"quantities"};
    static constexpr std::string_view kExploreKeys[]{"upTo"};
    // Each what-if route accepts its own extra member beside the board's boxes; explain accepts
    // none.
    const std::span<const std::string_view> others =
        route == "quantities" ? std::span(kQuantitiesKeys)
        : route == "explore"  ? std::span(kExploreKeys)
                              : std::span<const std::string_view>();
    auto read = quoting::ReadDoorRequest(
        QByteArrayView(request.body.data(), qsizetype(request.body.size())), *m_list, others);
    if (const auto* refusal = std::get_if<quoting::DoorRefusal>(&read)) {
        return Refused(*refusal);
    }
    const quoting::DoorRequest& door = std::get<quoting::DoorRequest>(read);
    // One form built from the door's texts serves all three routes.
    const HeadlessForm board = quoting::BoardForm(door.texts);
    Answer answer;
    if (route == "quantities") {
        auto quantities = quoting::ReadDoorQuantities(
            door.other.value(QStringLiteral("quantities")), m_list->door);
        if (const auto* refusal = std::get_if<quoting::DoorRefusal>(&quantities)) {
            return Refused(*refusal);
        }
        const auto cells = quoting::PriceQuantitiesUnless(
            board, std::get<std::vector<double>>(quantities), *m_list, request.cancel);
        // PriceQuantitiesUnless returns nothing only when it saw the cancel flag set.
        if (!cells) {
            return Cancelled();
        }
        quoting::AppendQuantitiesJson(answer.body, *cells);
    } else if (route == "explore") {
        auto upTo =
            quoting::ReadDoorUpTo(door.other.value(QStringLiteral("upTo")), m_list->door, 1000);
        if (const auto* refusal = std::get_if<quoting::DoorRefusal>(&upTo)) {
            return Refused(*refusal);
        }
        // The same maximum chooses the quantities priced, through QuantitiesUpTo, and becomes the
        // answer's "quantities" member.
        const int most = std::get<int>(upTo);
        auto cells =
            quoting::PriceQuantitiesUnless(board, QuantitiesUpTo(most), *m_list, request.cancel);
        if (!cells) {
            return Cancelled();
        }
        quoting::AppendExplorationJson(answer.body, ExploreCells(board, most, std::move(*cells)),
                                       most);
    } else {
        // Explain is not interrupted, so the flag is read before and after it, and a cancel during
        // it still discards the result.
        if (IsCancelled(request)) {
            return Cancelled();
        }
        const Explanation explanation = Explain(board, *m_list);
        if (IsCancelled(request)) {
            return Cancelled();
        }
        quoting::AppendExplanationJson(answer.body, explanation, board);
    }
    return answer;
}

Answer Handler::Gerber(const Request& request) const {
    // The archive's name, when the page says it (?name=…), names the board; it is only ever a
    // name, never a path.
    QString name = QStringLiteral("board.zip");
    bool picture = false;
    if (const size_t query = request.target.find('?'); query != std::string_view::npos) {
        const QUrlQuery parameters(QString::fromUtf8(request.target.substr(query + 1)));
        // Only the exact value "svg" turns the picture on; any other value leaves it off.
        picture = parameters.queryItemValue(QStringLiteral("picture")) == u"svg";
        QString given = parameters.queryItemValue(QStringLiteral("name"), QUrl::FullyDecoded);
        // Only the text after the last '/' and then the last '\\' is kept, cut to 200 characters,
        // so "../x/a.zip" becomes "a.zip". An empty result, ".", or ".." keeps board.zip.
        given = given.mid(given.lastIndexOf(u'/') + 1);
        given = given.mid(given.lastIndexOf(u'\\') + 1).left(200);
        if (!given.isEmpty() && given != u"." && given != u"..") {
            name = given;
        }
    }
    // Cancel is checked between reading, summarising and answering; none of those steps is
    // interrupted.
    if (IsCancelled(request)) {
        return Cancelled();
    }
    auto read = fab::ReadZip(request.body, name.toStdString());
    if (const auto* problem = std::get_if<fab::ReadProblem>(&read)) {
        return ErrorAnswer(400, "bad_request",
                           Concat(u"压缩包读不出来：", ProblemText(*problem)).toStdString());
    }
    if (IsCancelled(request)) {
        return Cancelled();
    }
    const fab::BoardSummary summary = fab::Summarise(std::get<fab::InputFiles>(read));
    if (IsCancelled(request)) {
        return Cancelled();
    }
    Answer answer;
    quoting::AppendFabricationJson(answer.body, summary);
    // ?picture=svg: the picture of what was read goes in as one more member of the object.
    if (picture && !answer.body.empty() && answer.body.back() == '}') {
        std::string member;
        if (quoting::AppendFabricationPicture(member, summary)) {
            answer.body.pop_back();
            answer.body += ',';
            answer.body += member;
            answer.body += '}';
        }
    }
    return answer;
}

Answer Handler::PriceListAnswer() const {
    // What the page builds its boxes from: every input box, its label, its list and the text a
    // fresh window shows; and what the door takes.
    const HeadlessForm fresh;
    QJsonArray boxes;
    QJsonObject choices;
    for (const Box& box : Boxes()) {
        // Boxes without an option, and the file name and file format boxes, are left out of the
        // page's list.
        if (box.option.isEmpty() || box.control == ctl::FileName ||
            box.control == ctl::FileFormat) {
            continue;
        }
        QJsonArray offered;
        for (const QString& entry : m_list->Choices(box.control)) {
            offered.append(entry);
        }
        boxes.append(QJsonObject{{QStringLiteral("key"), box.key.toString()},
                                 {QStringLiteral("label"), quoting::BoxLabel(box).toString()},
                                 {QStringLiteral("value"), fresh.text(box.control)},
                                 {QStringLiteral("choices"), offered}});
        // Only boxes with entries get a door choices list, filled from DoorEntries, beside the
        // price list's Choices already in the box.
        if (!box.entries.empty()) {
            QJsonArray taken;
            for (const QString& entry : quoting::DoorEntries(*m_list, box.control)) {
                taken.append(entry);
            }
            choices.insert(box.key.toString(), taken);
        }
    }
    const DoorLimits& door = m_list->door;
    QJsonObject limits;
    for (const quoting::DoorLimit& limit : quoting::DoorNumberBoxes()) {
        // Each number box's limit is read through a member pointer into DoorLimits and stored
        // under the box's key.
        limits.insert(QLatin1StringView(limit.key), door.*limit.limit);
    }
    limits.insert(QStringLiteral("upTo"), door.upTo);
    limits.insert(QStringLiteral("quantities"), door.quantities);
    const QJsonObject list{
        {QStringLiteral("name"), m_list->name},
        {QStringLiteral("effective"), m_list->effective.isValid()
                                          ? QJsonValue(m_list->effective.toString(Qt::ISODate))
                                          : QJsonValue(QJsonValue::Null)},
        {QStringLiteral("boxes"), boxes},
        {QStringLiteral("door"),
         QJsonObject{{QStringLiteral("choices"), choices}, {QStringLiteral("limits"), limits}}},
        {QStringLiteral("shop"),
         QJsonObject{{QStringLiteral("name"), m_list->shop.name},
                     {QStringLiteral("address"), m_list->shop.address},
                     {QStringLiteral("telephone"), m_list->shop.telephone}}}};
    Answer answer;
    answer.body = QJsonDocument(list).toJson(QJsonDocument::Compact).toStdString();
    return answer;
}

Answer Handler::Page(std::string_view path) const {
    // The page's files are built into the program; a path only chooses among them.
    const char* file = path == "/"          ? ":/varnock/page/index.html"
                       : path == "/page.js" ? ":/varnock/page/page.js"
                                            : ":/varnock/page/page.css";
    // Any path other than "/" and "/page.js" is given page.css, and the content type below follows
    // the same three-way choice.
    QFile page(QString::fromLatin1(file));
    // A built-in file that cannot be opened gives 500.
    if (!page.open(QIODevice::ReadOnly)) {
        return ErrorAnswer(500, "internal", "程序里缺少网页文件");
    }
    Answer answer;
    answer.contentType = path == "/"          ? "text/html; charset=utf-8"
                         : path == "/page.js" ? "text/javascript; charset=utf-8"
                                              : "text/css; charset=utf-8";
    answer.body = page.readAll().toStdString();
    return answer;
}

Answer Handler::LinkPage(std::string_view token, bool confirm, bool json) const {
    const Answer missing = ErrorAnswer(404, "not_found", "没有这份报价：链接不完整或已失效");
    // A missing keeper, a malformed token and an unknown token all give the same 404.
    if (!m_keeper || !IsLinkToken(token)) {
        return missing;
    }
    const QString text = QString::fromLatin1(token.data(), qsizetype(token.size()));
    auto found = m_keeper->Ask<book::KeptQuotation>([&](book::Book& book) {
        // The confirm route calls ConfirmByLink and the link route calls FindByLink; if either
        // gives no quotation, the answer is the same 404.
        return confirm ? book.ConfirmByLink(text) : book.FindByLink(text);
    });
    const auto* kept = std::get_if<book::KeptQuotation>(&found);
    if (!kept) {
        return missing;
    }
    Answer answer;
    // A confirm sent with a JSON content type gets only the status; every other case gets the HTML
    // page.
    if (confirm && json) {
        answer.body = "{\"status\":";
        quoting::AppendJsonString(answer.body, kept->status());
        answer.body += '}';
        return answer;
    }
    answer.contentType = "text/html; charset=utf-8";
    answer.body = LinkPageHtml(*kept, m_list->shop, text);
    return answer;
}

}  // namespace varnock::service
