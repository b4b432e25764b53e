#include "handler.h"

#include <QCryptographicHash>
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
#include "service/keeper.h"
#include "service/linkpage.h"
#include "service/openapi.h"

namespace varnock::service {

namespace {

// clang-format off
constexpr std::array<RouteInfo, 15> kRoutes{{
    {"/", "GET", "page", "报价网页", "", "", "text/html", "", "200 401 429"},
    {"/page.js", "GET", "page", "报价网页的脚本", "", "", "text/javascript", "", "200 401 429"},
    {"/page.css", "GET", "page", "报价网页的样式", "", "", "text/css", "", "200 401 429"},
    {"/q.css", "GET", "link", "报价单的样式（含打印样式）", "", "", "text/css", "", "200 401 429"},
    {"/healthz", "GET", "healthz", "服务是否在运行", "", "", "application/json", "Health", "200 401 429"},
    {"/metrics", "GET", "metrics", "计数（只对本机或带密钥的请求）", "", "", "text/plain", "", "200 401 403 429"},
    {"/v1/price-list", "GET", "price-list", "当前价目表：各输入框、选项和网页报价的上限", "", "", "application/json", "PriceList", "200 401 429"},
    {"/v1/openapi.json", "GET", "openapi", "本服务的 OpenAPI 3.1 描述", "", "", "application/json", "", "200 401 429"},
    {"/v1/quote", "POST", "quote", "报价；\"save\": true 时保存并给出编号、有效期和链接", "application/json", "QuoteRequest", "application/json", "Quote", "200 400 401 413 415 429 503"},
    {"/v1/quantities", "POST", "quantities", "不同数量、不同订制批次下的价格", "application/json", "QuantitiesRequest", "application/json", "Quantities", "200 400 401 413 415 429 503"},
    {"/v1/explore", "POST", "explore", "从 1 到 upTo 的数量里价格在哪里不变、下降，哪种批次更便宜", "application/json", "ExploreRequest", "application/json", "Exploration", "200 400 401 413 415 429 503"},
    {"/v1/explain", "POST", "explain", "价格的构成，以及每个选项换一项时的总价", "application/json", "Board", "application/json", "Explanation", "200 400 401 413 415 429 503"},
    {"/v1/gerber", "POST", "gerber", "从 Gerber 压缩包读出板子的尺寸、层数等", "application/zip", "", "application/json", "Fabrication", "200 400 401 413 415 429 503"},
    {"/q/{token}", "GET", "link", "客户打开的报价单（可打印），带确认按钮", "", "", "text/html", "", "200 401 404 429"},
    {"/q/{token}/confirm", "POST", "confirm", "客户确认报价", "", "", "application/json", "Confirmation", "200 401 404 429"},
}};
// clang-format on

// The members of a quote request beside the board's boxes.
constexpr std::string_view kSaveKeys[]{"save",  "customer", "contact", "phone",
                                       "email", "address",  "note"};
constexpr qsizetype kMaxCustomerText = 200;
constexpr qsizetype kMaxNote = 2000;
constexpr size_t kMaxIdempotencyKey = 200;

std::string_view PathOf(std::string_view target) {
    return target.substr(0, target.find('?'));
}

// Whether `path` is one the route's pattern names; the "{token}" segment's text in `token`.
bool Matches(std::string_view pattern, std::string_view path, std::string_view& token) {
    const size_t hole = pattern.find("{token}");
    if (hole == std::string_view::npos) {
        return pattern == path;
    }
    const std::string_view before = pattern.substr(0, hole);
    const std::string_view after = pattern.substr(hole + 7);
    if (path.size() <= before.size() + after.size() || path.substr(0, before.size()) != before ||
        path.substr(path.size() - after.size()) != after) {
        return false;
    }
    token = path.substr(before.size(), path.size() - before.size() - after.size());
    return token.find('/') == std::string_view::npos;
}

const RouteInfo* FindRoute(std::string_view target, std::string_view* token = nullptr) {
    const std::string_view path = PathOf(target);
    for (const RouteInfo& route : Routes()) {
        std::string_view segment;
        if (Matches(route.path, path, segment)) {
            if (token) {
                *token = segment;
            }
            return &route;
        }
    }
    return nullptr;
}

// Whether a content type is `wanted`, whatever its parameters.
bool IsType(std::string_view contentType, std::string_view wanted) {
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

Answer Cancelled() {
    Answer answer =
        ErrorAnswer(503, "cancelled", "这个请求算得太久，已经停止；请稍后再试，或把数量范围改小");
    answer.headers.emplace_back("Retry-After", "5");
    return answer;
}

bool IsCancelled(const Request& request) {
    return request.cancel && request.cancel->load(std::memory_order_relaxed);
}

// The key of "Authorization: Bearer KEY", or nothing when the header is of another form.
std::optional<std::string_view> BearerKey(std::string_view authorization) {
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

// "name; YYYY-MM-DD": the active list, its name percent-encoded as UTF-8.
std::string PriceListHeader(const PriceList& list) {
    std::string header = QUrl::toPercentEncoding(list.name).toStdString();
    if (list.effective.isValid()) {
        header += "; " + list.effective.toString(Qt::ISODate).toStdString();
    }
    return header;
}

Answer TooMany(long retryAfter, std::string_view message) {
    Answer answer = ErrorAnswer(429, "too_many_requests", message);
    answer.headers.emplace_back("Retry-After", std::to_string(retryAfter));
    return answer;
}

}  // namespace

std::span<const RouteInfo> Routes() {
    return kRoutes;
}

std::optional<std::string> HandlerSettings::SetSaveLimit(std::string_view text) {
    int value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || value < 1 || value > 100000) {
        return "--save-limit 应是 1 到 100000 之间的整数（每个地址每小时可保存的报价数），不能是“" +
               std::string(text) + "”";
    }
    saveLimit = value;
    return std::nullopt;
}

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

std::string RouteOf(std::string_view target) {
    const RouteInfo* route = FindRoute(target);
    return route ? std::string(route->name) : std::string("unknown");
}

size_t BodyLimitFor(std::string_view target) {
    return PathOf(target) == "/v1/gerber" ? kZipLimit : kJsonLimit;
}

struct Handler::Caller {
    QString clerk;  // the owner of the key the request carries; empty for the public
    bool keyed() const { return !clerk.isEmpty(); }
};

Handler::Handler(std::shared_ptr<const PriceList> list, QuotationKeeper* keeper,
                 HandlerSettings settings)
    : m_list(std::move(list)),
      m_keeper(keeper),
      m_settings(settings),
      m_budget(std::make_unique<AddressBudget>(settings.saveLimit, std::chrono::hours(1))) {}

Handler::~Handler() = default;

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
    if (request.method != route.method) {
        Answer answer =
            ErrorAnswer(405, "method_not_allowed",
                        Concat(u"这个地址只接受 ", Text(route.method), u" 请求").toStdString());
        answer.allow = std::string(route.method);
        return answer;
    }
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
            Answer answer = ErrorAnswer(
                401, "unauthorized",
                "密钥无效或已吊销（Authorization: Bearer 后应是 varnock-book key add 给出的密钥）");
            answer.headers.emplace_back("WWW-Authenticate", "Bearer");
            return answer;
        }
        caller.clerk = *owner;
    }
    if (route.name == "metrics" && !request.loopback && !caller.keyed()) {
        return ErrorAnswer(403, "forbidden", "计数只对本机或带密钥的请求开放");
    }
    if (route.requestBody == "application/zip" && !IsType(request.contentType, "application/zip")) {
        return ErrorAnswer(415, "unsupported_media_type",
                           "板子的文件应打成 zip 压缩包发送（Content-Type: application/zip）");
    }
    if (route.requestBody == "application/json" &&
        !IsType(request.contentType, "application/json")) {
        return ErrorAnswer(415, "unsupported_media_type",
                           "请求正文应是 JSON（Content-Type: application/json）");
    }
    std::string_view token;
    Matches(route.path, PathOf(request.target), token);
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
    thread_local quoting::BatchScratch scratch;
    thread_local quoting::JsonAppender output;
    output.clear();
    scratch.texts = std::move(door.texts);
    scratch.rawId = std::move(door.rawId);

    const QJsonValue save = door.other.value(QStringLiteral("save"));
    if (!save.isUndefined() && !save.isBool()) {
        return ErrorAnswer(400, "invalid_field", "save（保存）应是 true 或 false", "save");
    }
    if (!save.toBool()) {
        quoting::AnswerBoard(*m_list, output, scratch, {}, shape);
        Answer answer;
        answer.body.assign(output.view());
        return answer;
    }
    if (!m_keeper) {
        return ErrorAnswer(400, "not_kept", "这个服务不保存报价（启动时没有给出报价簿 --book）");
    }
    book::Customer customer;
    const std::tuple<const char*, QString book::Customer::*, const char16_t*, qsizetype> members[] =
        {{"customer", &book::Customer::company, u"客户名称", kMaxCustomerText},
         {"contact", &book::Customer::contact, u"联系人", kMaxCustomerText},
         {"phone", &book::Customer::phone, u"电话", kMaxCustomerText},
         {"email", &book::Customer::email, u"电子邮件", kMaxCustomerText},
         {"address", &book::Customer::address, u"地址", kMaxCustomerText},
         {"note", &book::Customer::note, u"备注", kMaxNote}};
    for (const auto& [key, member, name, most] : members) {
        const QJsonValue value = door.other.value(QLatin1StringView(key));
        const QString named = Concat(QStringView(name), u"（", QString::fromLatin1(key), u"）");
        if (!value.isUndefined() && !value.isString()) {
            return ErrorAnswer(400, "invalid_field", Concat(named, u" 应是文字").toStdString(),
                               key);
        }
        customer.*member = value.toString().trimmed();
        if ((customer.*member).size() > most) {
            return ErrorAnswer(
                400, "invalid_field",
                Concat(named, u" 不能超过 ", QString::number(most), u" 个字").toStdString(), key);
        }
    }
    if (customer.company.isEmpty()) {
        return ErrorAnswer(400, "invalid_field", "保存报价要填写客户名称（customer）", "customer");
    }
    if (!caller.keyed() && customer.phone.isEmpty() && customer.email.isEmpty()) {
        return ErrorAnswer(400, "invalid_field",
                           "保存报价要填写电话（phone）或电子邮件（email），以便本店联系您",
                           "phone");
    }
    if (!customer.email.isEmpty()) {
        const qsizetype at = customer.email.indexOf(u'@');
        if (at <= 0 || at != customer.email.lastIndexOf(u'@') || at + 1 >= customer.email.size() ||
            customer.email.contains(u' ')) {
            return ErrorAnswer(400, "invalid_field",
                               "电子邮件（email）应写成 名字@域名 的样子，例如 li@example.com",
                               "email");
        }
    }
    if (request.idempotencyKey.size() > kMaxIdempotencyKey) {
        return ErrorAnswer(400, "bad_request", "Idempotency-Key 太长：不能超过 200 个字符");
    }
    if (!caller.keyed()) {
        if (const auto wait = m_budget->Take(request.clientAddress)) {
            return TooMany(*wait,
                           QStringLiteral("这个地址一小时内最多保存 %1 份报价，请 %2 秒后再试")
                               .arg(m_settings.saveLimit)
                               .arg(*wait)
                               .toStdString());
        }
    }
    // A retried save (the same caller, the same Idempotency-Key) is kept once.
    QString saveId;
    if (!request.idempotencyKey.empty()) {
        QCryptographicHash hash(QCryptographicHash::Sha256);
        hash.addData(
            QByteArrayView(request.clientAddress.data(), qsizetype(request.clientAddress.size())));
        hash.addData("\n");
        hash.addData(QByteArrayView(request.idempotencyKey.data(),
                                    qsizetype(request.idempotencyKey.size())));
        saveId = Concat(u"web-", QString::fromLatin1(hash.result().toHex()));
    }
    const QString clerk = caller.keyed() ? caller.clerk : QStringLiteral("web");
    bool failed = false;
    quoting::AnswerBoard(
        *m_list, output, scratch,
        [&](const quoting::Quotation& quotation) {
            quoting::Kept kept;
            if (!quotation.finished) {
                return kept;
            }
            auto result = m_keeper->Keep(quotation, *m_list, customer, clerk, saveId);
            if (auto* saved = std::get_if<book::KeptQuotation>(&result)) {
                kept.members = book::BookMembers(saved, std::nullopt);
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
    if (failed) {
        Answer answer =
            ErrorAnswer(503, "not_kept", "报价没有保存（报价簿暂时不能写入），请稍后再试");
        answer.headers.emplace_back("Retry-After", "30");
        return answer;
    }
    Answer answer;
    answer.body.assign(output.view());
    return answer;
}

Answer Handler::WhatIf(std::string_view route, const Request& request) const {
    static constexpr std::string_view kQuantitiesKeys[]{"quantities"};
    static constexpr std::string_view kExploreKeys[]{"upTo"};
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
        const int most = std::get<int>(upTo);
        auto cells =
            quoting::PriceQuantitiesUnless(board, QuantitiesUpTo(most), *m_list, request.cancel);
        if (!cells) {
            return Cancelled();
        }
        quoting::AppendExplorationJson(answer.body, ExploreCells(board, most, std::move(*cells)),
                                       most);
    } else {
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
    if (const size_t query = request.target.find('?'); query != std::string_view::npos) {
        const QUrlQuery parameters(QString::fromUtf8(request.target.substr(query + 1)));
        QString given = parameters.queryItemValue(QStringLiteral("name"), QUrl::FullyDecoded);
        given = given.mid(given.lastIndexOf(u'/') + 1);
        given = given.mid(given.lastIndexOf(u'\\') + 1).left(200);
        if (!given.isEmpty() && given != u"." && given != u"..") {
            name = given;
        }
    }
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
    return answer;
}

Answer Handler::PriceListAnswer() const {
    // What the page builds its boxes from: every input box, its label, its list and the text a
    // fresh window shows; and what the door takes.
    const HeadlessForm fresh;
    QJsonArray boxes;
    QJsonObject choices;
    for (const Box& box : Boxes()) {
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
    QFile page(QString::fromLatin1(file));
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
    if (!m_keeper || !IsLinkToken(token)) {
        return missing;
    }
    const QString text = QString::fromLatin1(token.data(), qsizetype(token.size()));
    auto found = m_keeper->Ask<book::KeptQuotation>([&](book::Book& book) {
        return confirm ? book.ConfirmByLink(text) : book.FindByLink(text);
    });
    const auto* kept = std::get_if<book::KeptQuotation>(&found);
    if (!kept) {
        return missing;
    }
    Answer answer;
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
