/*
 * Counts answered requests, refusals and latencies under one mutex, and writes them out in the
 * Prometheus text format. Request files each answer under its route and status and into the
 * latency histogram, and Refused counts refusals by reason. Text renders every counter in one
 * locked pass, so a single scrape sees a consistent snapshot. The open-connections gauge is an
 * atomic read with load.
 */
#include "metrics.h"

#include <charconv>

namespace varnock::service {

namespace {

// to_chars writes the shortest text that reads back to the same double, independent of locale.
// Only a result too long for the buffer turns into NaN.
std::string Decimal(double value) {
    char buffer[64];
    const auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value);
    return error == std::errc() ? std::string(buffer, end) : std::string("NaN");
}

}  // namespace

void Metrics::Request(const std::string& route, int status, std::chrono::nanoseconds latency) {
    // The conversion to seconds is done before the lock is taken, since it needs no shared state.
    const double seconds = std::chrono::duration<double>(latency).count();
    const std::lock_guard lock(m_mutex);
    ++m_requests[{route, status}];
    // Buckets are cumulative, as the histogram format expects. With bounds 0.1, 0.25 and 1, a 0.2
    // s answer raises both the 0.25 and 1 buckets, not only the first bound it fits under.
    for (size_t b = 0; b < kBuckets.size(); ++b) {
        if (seconds <= kBuckets[b]) {
            ++m_bucketCounts[b];
        }
    }
    ++m_count;
    m_sum += seconds;
}

void Metrics::Refused(const std::string& reason) {
    const std::lock_guard lock(m_mutex);
    ++m_refusals[reason];
}

std::string Metrics::Text() const {
    const std::lock_guard lock(m_mutex);
    std::string text;
    text +=
        "# HELP varnock_requests_total Requests answered, by route and status.\n"
        "# TYPE varnock_requests_total counter\n";
    for (const auto& [key, count] : m_requests) {
        text += "varnock_requests_total{route=\"" + key.first + "\",status=\"" +
                std::to_string(key.second) + "\"} " + std::to_string(count) + '\n';
    }
    text +=
        "# HELP varnock_request_seconds Time from a request's head to its answer.\n"
        "# TYPE varnock_request_seconds histogram\n";
    for (size_t b = 0; b < kBuckets.size(); ++b) {
        text += "varnock_request_seconds_bucket{le=\"" + Decimal(kBuckets[b]) + "\"} " +
                std::to_string(m_bucketCounts[b]) + '\n';
    }
    // The +Inf bucket is the total count, because every request falls at or under it.
    text += "varnock_request_seconds_bucket{le=\"+Inf\"} " + std::to_string(m_count) + '\n';
    text += "varnock_request_seconds_sum " + Decimal(m_sum) + '\n';
    text += "varnock_request_seconds_count " + std::to_string(m_count) + '\n';
    text +=
        "# HELP varnock_open_connections Connections open now.\n"
        "# TYPE varnock_open_connections gauge\n"
        "varnock_open_connections " +
        std::to_string(m_open.load()) + '\n';
    text +=
        "# HELP varnock_refusals_total Requests or connections refused, by reason.\n"
        "# TYPE varnock_refusals_total counter\n";
    for (const auto& [reason, count] : m_refusals) {
        text += "varnock_refusals_total{reason=\"" + reason + "\"} " + std::to_string(count) + '\n';
    }
    return text;
}

}  // namespace varnock::service
