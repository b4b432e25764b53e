/*
 * Builds the service's OpenAPI 3.1 description from the route table. Each route becomes an
 * operation under its path, with the parameters its pattern and name call for, a request body when
 * the route takes one, and one response per status it lists. A status of 200 points at the route's
 * own answer schema, and every other status points at the shared Error schema. The named shapes
 * come from the raw JSON text below, parsed into the components section. The whole document is
 * built once, on the first call, and kept as compact JSON.
 */
#include "openapi.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <utility>

#include "pricing/texts.h"
#include "service/handler.h"

namespace varnock::service {

namespace {

// The shapes of the bodies, by name. A quotation's "fields" carry every reported box as text;
// without a key they leave out the shop's cost and margin.
constexpr char kSchemas[] = R"json({
"Error": {"type": "object", "required": ["error"], "properties": {"error": {"type": "object",
  "required": ["code", "message"], "properties": {"code": {"type": "string"},
  "field": {"type": "string", "description": "the request member at fault"},
  "message": {"type": "string", "description": "what is wrong, in Chinese"}}}}},
"Board": {"type": "object", "description": "the board's boxes by JSON key (GET /v1/price-list lists them, their entries and limits) and an optional id echoed as written",
  "properties": {"id": {}}, "additionalProperties": {"type": ["string", "number"]}},
"QuoteRequest": {"allOf": [{"$ref": "#/components/schemas/Board"}, {"type": "object", "properties": {
  "save": {"type": "boolean"}, "customer": {"type": "string"}, "contact": {"type": "string"},
  "phone": {"type": "string"}, "email": {"type": "string"}, "address": {"type": "string"},
  "note": {"type": "string"}}}]},
"QuantitiesRequest": {"allOf": [{"$ref": "#/components/schemas/Board"}, {"type": "object",
  "required": ["quantities"], "properties": {"quantities": {"type": "array", "items": {"type": "integer", "minimum": 1}}}}]},
"ExploreRequest": {"allOf": [{"$ref": "#/components/schemas/Board"}, {"type": "object",
  "properties": {"upTo": {"type": "integer", "minimum": 1}}}]},
"Quote": {"type": "object", "required": ["state", "messages", "fields", "lines"], "properties": {
  "id": {}, "state": {"type": "string"}, "messages": {"type": "array", "items": {"type": "string"}},
  "fields": {"type": "object", "additionalProperties": {"type": "string"},
    "description": "without a key: no costPerCm2, costPerPcs, totalCost or balance"},
  "lines": {"type": "array", "items": {"type": "string"}},
  "number": {"type": "string"}, "validUntil": {"type": "string", "format": "date"},
  "link": {"type": "string", "description": "/q/TOKEN"}}},
"Cell": {"type": "object", "required": ["quantity", "orderType", "state", "cheapest", "messages"], "properties": {
  "quantity": {"type": "number"}, "orderType": {"type": "string"}, "state": {"type": "string"},
  "total": {"type": "number"}, "unitPrice": {"type": "number"}, "cheapest": {"type": "boolean"},
  "messages": {"type": "array", "items": {"type": "string"}}}},
"Quantities": {"type": "array", "items": {"$ref": "#/components/schemas/Cell"}},
"Exploration": {"type": "object", "required": ["orderType", "quantities", "findings"], "properties": {
  "orderType": {"type": "string"}, "quantities": {"type": "integer"},
  "findings": {"type": "array", "items": {"type": "object", "required": ["kind", "text"], "properties": {
    "kind": {"enum": ["plateau", "cliff", "cheaperOrderType"]}, "orderType": {"type": "string"},
    "from": {"type": "number"}, "to": {"type": "number"}, "total": {"type": "number"},
    "totalBefore": {"type": "number"}, "ownTotal": {"type": "number"}, "text": {"type": "string"}}}}}},
"Explanation": {"type": "object", "required": ["state", "messages"], "properties": {
  "state": {"type": "string"}, "messages": {"type": "array", "items": {"type": "string"}},
  "breakdown": {"type": "array", "items": {"type": "object", "properties": {
    "label": {"type": "string"}, "amount": {"type": "number"}, "unit": {"type": "string"}}}},
  "choices": {"type": "array", "items": {"type": "object"}}}},
"Fabrication": {"type": "object", "properties": {"fields": {"type": "object",
  "additionalProperties": {"type": "string"}},
  "picture": {"type": "object", "properties": {"svg": {"type": "string"},
    "findings": {"type": "array", "items": {"type": "object"}}}}}},
"PriceList": {"type": "object", "required": ["name", "effective", "boxes", "door"], "properties": {
  "name": {"type": "string"}, "effective": {"type": ["string", "null"]},
  "boxes": {"type": "array", "items": {"type": "object"}},
  "door": {"type": "object", "required": ["choices", "limits"], "properties": {
    "choices": {"type": "object", "additionalProperties": {"type": "array", "items": {"type": "string"}}},
    "limits": {"type": "object", "additionalProperties": {"type": "number"}}}},
  "shop": {"type": "object"}}},
"Health": {"type": "object", "required": ["status"], "properties": {"status": {"const": "ok"}}},
"Confirmation": {"type": "object", "required": ["status"], "properties": {"status": {"type": "string"}}}
})json";

// Reads the view's bytes as UTF-8 with their explicit length, so a view that is not NUL-terminated
// still converts whole.
QString Of(std::string_view text) {
    return QString::fromUtf8(text.data(), qsizetype(text.size()));
}

// The description of a response, by its status. Every status the route table uses (200, 400, 401,
// 403, 404, 413, 415, 422, 429, 503) has its own text, and any other number falls through to a
// pointer at the error's message.
QString Reason(int status) {
    switch (status) {
        case 200:
            return QStringLiteral("成功");
        case 400:
            return QStringLiteral("请求不能用：正文或某一项不对（field 指出哪一项）");
        case 401:
            return QStringLiteral("密钥无效或已吊销");
        case 403:
            return QStringLiteral("只对本机或带密钥的请求开放");
        case 404:
            return QStringLiteral("没有这个页面或这份报价");
        case 413:
            return QStringLiteral("正文太大");
        case 415:
            return QStringLiteral("正文的类型不对");
        case 422:
            return QStringLiteral("这个 Idempotency-Key 已用于另一份报价");
        case 429:
            return QStringLiteral("这个地址的请求太多，Retry-After 秒后再试");
        case 503:
            return QStringLiteral("服务正忙或请求算得太久，Retry-After 秒后再试");
    }
    return QStringLiteral("见 error.message");
}

// A media-type object keyed by `type`. A named schema wins and becomes a $ref built from
// "#/components/schemas/" and the name. Without one, a zip body is described as a string of that
// media type. The gerber route's request, "application/zip" with no schema, takes that second
// branch.
QJsonObject Content(std::string_view type, std::string_view schema) {
    QJsonObject media;
    if (!schema.empty()) {
        media.insert(
            QStringLiteral("schema"),
            QJsonObject{{QStringLiteral("$ref"), Concat(u"#/components/schemas/", Of(schema))}});
    } else if (type == "application/zip") {
        media.insert(
            QStringLiteral("schema"),
            QJsonObject{{QStringLiteral("type"), QStringLiteral("string")},
                        {QStringLiteral("contentMediaType"), QStringLiteral("application/zip")}});
    } else {
        // HTML, CSS, script and plain-text answers end here. So does a JSON answer whose route
        // names no schema, such as /v1/openapi.json.
        media.insert(QStringLiteral("schema"),
                     QJsonObject{{QStringLiteral("type"), QStringLiteral("string")}});
    }
    return QJsonObject{{Of(type), media}};
}

}  // namespace

// The function-local static is initialised once, with the lambda's result, and concurrent first
// callers wait for it as C++ requires. Each call returns its own copy of the text.
std::string OpenApiDocument() {
    static const std::string document = [] {
        QJsonObject paths;
        for (const RouteInfo& route : Routes()) {
            // The id joins the route's name and its lower-cased method with a hyphen, so the quote
            // route gives "quote-post".
            QJsonObject operation{{QStringLiteral("summary"), Of(route.summary)},
                                  {QStringLiteral("operationId"),
                                   Concat(Of(route.name), u'-', Of(route.method).toLower())}};
            QJsonArray parameters;
            // Only the two /q/ patterns hold the {token} hole, so only they declare the required
            // path parameter.
            if (route.path.find("{token}") != std::string_view::npos) {
                parameters.append(
                    QJsonObject{{QStringLiteral("name"), QStringLiteral("token")},
                                {QStringLiteral("in"), QStringLiteral("path")},
                                {QStringLiteral("required"), true},
                                {QStringLiteral("schema"),
                                 QJsonObject{{QStringLiteral("type"), QStringLiteral("string")}}}});
            }
            // Every operation lists the optional Authorization header, matching the 401 that every
            // route in the table lists.
            parameters.append(QJsonObject{
                {QStringLiteral("name"), QStringLiteral("Authorization")},
                {QStringLiteral("in"), QStringLiteral("header")},
                {QStringLiteral("required"), false},
                {QStringLiteral("description"),
                 QStringLiteral("Bearer 密钥（varnock-book key add）：给出本店看到的完整答复")},
                {QStringLiteral("schema"),
                 QJsonObject{{QStringLiteral("type"), QStringLiteral("string")}}}});
            // These query parameters are attached by route name, so they belong to the archive
            // route alone.
            if (route.name == "gerber") {
                const std::pair<const char16_t*, const char16_t*> queries[] = {
                    {u"name", u"压缩包的文件名，作为板子的文件名"},
                    {u"picture", u"svg：答复另带 picture（读出内容的 SVG 图及每项所量的图元）"}};
                for (const auto& [name, description] : queries) {
                    parameters.append(QJsonObject{
                        {QStringLiteral("name"), QString::fromUtf16(name)},
                        {QStringLiteral("in"), QStringLiteral("query")},
                        {QStringLiteral("required"), false},
                        {QStringLiteral("description"), QString::fromUtf16(description)},
                        {QStringLiteral("schema"),
                         QJsonObject{{QStringLiteral("type"), QStringLiteral("string")}}}});
                }
            }
            // Also by name: only the quote route declares the Idempotency-Key header.
            if (route.name == "quote") {
                parameters.append(QJsonObject{
                    {QStringLiteral("name"), QStringLiteral("Idempotency-Key")},
                    {QStringLiteral("in"), QStringLiteral("header")},
                    {QStringLiteral("required"), false},
                    {QStringLiteral("description"), QStringLiteral("重试的保存给出第一次的答复")},
                    {QStringLiteral("schema"),
                     QJsonObject{{QStringLiteral("type"), QStringLiteral("string")}}}});
            }
            operation.insert(QStringLiteral("parameters"), parameters);
            // Routes with an empty request type get no requestBody: these are the GETs and the
            // confirm POST. Every other route gets a required body described by Content.
            if (!route.requestBody.empty()) {
                operation.insert(QStringLiteral("requestBody"),
                                 QJsonObject{{QStringLiteral("required"), true},
                                             {QStringLiteral("content"),
                                              Content(route.requestBody, route.requestSchema)}});
            }
            QJsonObject responses;
            // Statuses are one space-separated string, and SkipEmptyParts tolerates doubled
            // spaces. "200 401 404 429" becomes four responses keyed by the status text, and toInt
            // gives Reason its number.
            for (const QString& status : Of(route.statuses).split(u' ', Qt::SkipEmptyParts)) {
                QJsonObject response{{QStringLiteral("description"), Reason(status.toInt())}};
                // Only 200 uses the route's own answer type, so even the HTML route /q/{token}
                // documents its 404 as JSON with the Error schema.
                response.insert(QStringLiteral("content"),
                                status == u"200" ? Content(route.answerType, route.answerSchema)
                                                 : Content("application/json", "Error"));
                responses.insert(status, response);
            }
            operation.insert(QStringLiteral("responses"), responses);
            // QJsonObject values are copies, so the path item is read out, given the method and
            // written back. value() of an absent path yields an empty object, and a path met again
            // keeps the methods it already has.
            QJsonObject item = paths.value(Of(route.path)).toObject();
            item.insert(Of(route.method).toLower(), operation);
            paths.insert(Of(route.path), item);
        }
        // The schemas text is parsed here, inside the one-time build. If it did not parse,
        // fromJson's null document would give an empty components object rather than an error.
        const QJsonObject root{
            {QStringLiteral("openapi"), QStringLiteral("3.1.0")},
            {QStringLiteral("info"),
             QJsonObject{
                 {QStringLiteral("title"), QStringLiteral("varnock-serve")},
                 {QStringLiteral("version"), QStringLiteral("1")},
                 {QStringLiteral("description"),
                  QStringLiteral("印制板报价服务。不带密钥的答复不含本店的成本和利润；每个答复带 "
                                 "X-Varnock-Price-List（价目表名称与日期）。")}}},
            {QStringLiteral("paths"), paths},
            {QStringLiteral("components"),
             QJsonObject{{QStringLiteral("schemas"),
                          QJsonDocument::fromJson(QByteArray(kSchemas)).object()}}}};
        // Compact output puts no whitespace between tokens, so the document is a single line.
        return QJsonDocument(root).toJson(QJsonDocument::Compact).toStdString();
    }();
    return document;
}

}  // namespace varnock::service
