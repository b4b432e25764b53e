#pragma once
// What the service counts, in the Prometheus text format: requests by route and status, a
// latency histogram, open connections and refusals by reason. Safe from every thread.

#include <array>
#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <utility>

namespace varnock::service {

class Metrics {
public:
    void Request(const std::string& route, int status, std::chrono::nanoseconds latency);
    void Refused(const std::string& reason);
    void Opened() { ++m_open; }
    void Closed() { --m_open; }
    long open() const { return m_open.load(); }
    // Everything, in the Prometheus text exposition format.
    std::string Text() const;

private:
    // Upper bounds of the latency buckets, in seconds.
    static constexpr std::array<double, 10> kBuckets{0.0005, 0.001, 0.0025, 0.005, 0.01,
                                                     0.025,  0.05,  0.1,    0.5,   2.5};
    mutable std::mutex m_mutex;
    std::map<std::pair<std::string, int>, long> m_requests;
    std::map<std::string, long> m_refusals;
    std::array<long, kBuckets.size()> m_bucketCounts{};
    long m_count = 0;
    double m_sum = 0;
    std::atomic<long> m_open{0};
};

}  // namespace varnock::service
