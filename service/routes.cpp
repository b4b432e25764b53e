/*
 * Holds the fixed table of the service's routes and finds the route a request target names. Lookup
 * drops the query, then tries each pattern in table order. A pattern may hold one {token} hole,
 * which matches a single non-empty segment. The query-free path also picks the body limit.
 */
#include <array>

#include "service/handler.h"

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
    {"/v1/quote", "POST", "quote", "报价；\"save\": true 时保存并给出编号、有效期和链接", "application/json", "QuoteRequest", "application/json", "Quote", "200 400 401 413 415 422 429 503"},
    {"/v1/quantities", "POST", "quantities", "不同数量、不同订制批次下的价格", "application/json", "QuantitiesRequest", "application/json", "Quantities", "200 400 401 413 415 429 503"},
    {"/v1/explore", "POST", "explore", "从 1 到 upTo 的数量里价格在哪里不变、下降，哪种批次更便宜", "application/json", "ExploreRequest", "application/json", "Exploration", "200 400 401 413 415 429 503"},
    {"/v1/explain", "POST", "explain", "价格的构成，以及每个选项换一项时的总价", "application/json", "Board", "application/json", "Explanation", "200 400 401 413 415 429 503"},
    {"/v1/gerber", "POST", "gerber", "从 Gerber 压缩包读出板子的尺寸、层数等", "application/zip", "", "application/json", "Fabrication", "200 400 401 413 415 429 503"},
    {"/q/{token}", "GET", "link", "客户打开的报价单（可打印），带确认按钮", "", "", "text/html", "", "200 401 404 429"},
    {"/q/{token}/confirm", "POST", "confirm", "客户确认报价", "", "", "application/json", "Confirmation", "200 401 404 429"},
}};
// clang-format on

}  // namespace

std::span<const RouteInfo> Routes() {
    return kRoutes;
}

// Everything before the first '?', or the whole target when there is none: "/v1/quote?x=1" gives
// "/v1/quote".
std::string_view PathOf(std::string_view target) {
    return target.substr(0, target.find('?'));
}

// The 7 skips the length of "{token}". Matching "/q/{token}/confirm" to "/q/ab/confirm" gives
// before "/q/", after "/confirm" and token "ab". Against "/q/{token}", the same path leaves
// "ab/confirm", which holds '/' and fails. The size test refuses an empty token.
bool RouteMatches(std::string_view pattern, std::string_view path, std::string_view& token) {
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

// The first match in table order wins. `token`, when given, is a view into `target`.
const RouteInfo* FindRoute(std::string_view target, std::string_view* token) {
    const std::string_view path = PathOf(target);
    for (const RouteInfo& route : Routes()) {
        std::string_view segment;
        if (RouteMatches(route.path, path, segment)) {
            if (token) {
                *token = segment;
            }
            return &route;
        }
    }
    return nullptr;
}

std::string RouteOf(std::string_view target) {
    const RouteInfo* route = FindRoute(target);
    return route ? std::string(route->name) : std::string("unknown");
}

// Only the exact path /v1/gerber takes the archive limit. Every other path, unknown ones included,
// takes the JSON limit.
size_t BodyLimitFor(std::string_view target) {
    return PathOf(target) == "/v1/gerber" ? kZipLimit : kJsonLimit;
}

}  // namespace varnock::service
