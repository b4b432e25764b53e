#pragma once
// The quoting service's answers, without any network: a request's method, target, content
// type and body in, an HTTP status, content type and body out. Every route prices through the
// quoting core, as varnock-quote does. Safe to call from several threads at once.

#include <atomic>
#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "pricing/pricelist.h"
#include "service/metrics.h"

namespace varnock::service {

// The largest request head, JSON body and zip archive taken.
inline constexpr size_t kHeadLimit = 8 * 1024;
inline constexpr size_t kJsonLimit = 64 * 1024;
inline constexpr size_t kZipLimit = 25 * 1024 * 1024;

struct Request {
    std::string_view method;
    std::string_view target;
    std::string_view contentType;
    std::string_view body;
    std::string_view authorization;   // the Authorization header as sent, or empty
    std::string_view idempotencyKey;  // the Idempotency-Key header, or empty
    std::string_view clientAddress;   // who asks: the peer, or the address a trusted proxy names
    bool loopback = false;            // the peer is this machine
    // Set when the request's time is up: long work looks at it and gives up.
    const std::atomic<bool>* cancel = nullptr;
};

struct Answer {
    int status = 200;
    std::string contentType = "application/json; charset=utf-8";
    std::string body;
    std::string allow;  // the methods a route takes, for a 405
    std::string route;  // how the metrics name the route
    // Further header fields of the answer (Retry-After, …).
    std::vector<std::pair<std::string, std::string>> headers;
};

// {"error": {"code": …, "field": …, "message": …}} with `status`; `field` is left out when
// empty. `code` is a stable English word for programs, `message` the text a person reads.
Answer ErrorAnswer(int status, std::string_view code, std::string_view message,
                   std::string_view field = {});

// One route of the service, described once: the routing, the metrics and the OpenAPI
// description all read this table. A path ending in "{token}" (or holding it) matches any one
// path segment there.
struct RouteInfo {
    std::string_view path;
    std::string_view method;
    std::string_view name;         // how the metrics name it
    std::string_view summary;      // what it does, for the description
    std::string_view requestBody;  // "" (none), "application/json" or "application/zip"
    std::string_view requestSchema;
    std::string_view answerType;    // the content type of its 200 answer
    std::string_view answerSchema;  // the schema of its 200 answer
    std::string_view statuses;      // every status it answers with, separated by blanks
};
std::span<const RouteInfo> Routes();

// A target's path, without its query.
std::string_view PathOf(std::string_view target);
// Whether `path` is one a route's pattern names; the "{token}" segment's text in `token`.
bool RouteMatches(std::string_view pattern, std::string_view path, std::string_view& token);
// The route of a target, or null; the "{token}" segment's text in `token` when asked.
const RouteInfo* FindRoute(std::string_view target, std::string_view* token = nullptr);

// The route a target names ("quote", "page", …; "unknown" when none), from its path.
std::string RouteOf(std::string_view target);

// The X-Varnock-Price-List field every answer carries: "name; YYYY-MM-DD", the list's name
// percent-encoded as UTF-8 (the date left out when the list names none).
std::string PriceListHeader(const PriceList& list);

// The largest body a request to `target` may carry: a zip archive for /v1/gerber, else JSON.
size_t BodyLimitFor(std::string_view target);

class QuotationKeeper;
class AddressBudget;
class RecentSaves;

// Saves without a key that one client address may make in an hour, unless set otherwise.
inline constexpr int kDefaultSaveLimit = 20;

struct HandlerSettings {
    // Saves without a key, and refused keys, that one client address may make in an hour.
    int saveLimit = kDefaultSaveLimit;

    // Reads the text of --save-limit (a whole number from 1 to 100000) into saveLimit; what is
    // wrong with it, in Chinese, when it is not one.
    std::optional<std::string> SetSaveLimit(std::string_view text);
};

class Handler {
public:
    // `keeper`, when given, keeps the quotations a request asks to save ("save": true) and
    // knows the shop's keys.
    explicit Handler(std::shared_ptr<const PriceList> list, QuotationKeeper* keeper = nullptr,
                     HandlerSettings settings = {});
    ~Handler();

    Answer Handle(const Request& request) const;
    Metrics& metrics() { return m_metrics; }

private:
    struct Caller;
    Answer Route(const Request& request, const RouteInfo& route, Caller& caller) const;
    Answer Quote(const Request& request, const Caller& caller) const;
    Answer WhatIf(std::string_view route, const Request& request) const;
    Answer Gerber(const Request& request) const;
    Answer PriceListAnswer() const;
    Answer Page(std::string_view path) const;
    Answer LinkPage(std::string_view token, bool confirm, bool json) const;

    std::shared_ptr<const PriceList> m_list;
    QuotationKeeper* m_keeper;
    HandlerSettings m_settings;
    std::unique_ptr<AddressBudget> m_budget;
    std::unique_ptr<RecentSaves> m_recentSaves;
    mutable Metrics m_metrics;
};

}  // namespace varnock::service
