#pragma once
// The quoting service's answers, without any network: a request's method, target, content
// type and body in, an HTTP status, content type and body out. Every route prices through the
// quoting core, as varnock-quote does. Safe to call from several threads at once.

#include <atomic>
#include <cstddef>
#include <memory>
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
    std::string_view authorization{};   // the Authorization header as sent, or empty
    std::string_view idempotencyKey{};  // the Idempotency-Key header, or empty
    std::string_view clientAddress{};   // who asks: the peer, or the address a trusted proxy names
    bool loopback = false;              // the peer is this machine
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

// The route a target names ("quote", "page", …; "unknown" when none), from its path.
std::string RouteOf(std::string_view target);

// The largest body a request to `target` may carry: a zip archive for /v1/gerber, else JSON.
size_t BodyLimitFor(std::string_view target);

class QuotationKeeper;

class Handler {
public:
    // `keeper`, when given, keeps the quotations a request asks to save ("save": true).
    explicit Handler(std::shared_ptr<const PriceList> list, QuotationKeeper* keeper = nullptr);

    Answer Handle(const Request& request) const;
    Metrics& metrics() { return m_metrics; }

private:
    Answer Quote(std::string_view body) const;
    Answer QuoteAndKeep(std::string_view body) const;
    Answer WhatIf(std::string_view route, std::string_view body) const;
    Answer Gerber(std::string_view target, std::string_view body) const;
    Answer PriceListAnswer() const;
    Answer Page(std::string_view path) const;

    std::shared_ptr<const PriceList> m_list;
    QuotationKeeper* m_keeper;
    mutable Metrics m_metrics;
};

}  // namespace varnock::service
