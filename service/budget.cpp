/*
 * Keeps, per address, the times of its uses within the last window and answers whether one more
 * use fits. Take drops times older than the window from the front of the deque, then records now
 * if fewer than m_uses remain. Otherwise it returns the seconds until the oldest time leaves the
 * window. Forget prunes the map once it reaches kAddressesKept entries.
 */
#include "budget.h"

#include <algorithm>

namespace varnock::service {

namespace {

// Addresses remembered before those whose uses have all run out are forgotten.
constexpr size_t kAddressesKept = 4096;

}  // namespace

// A negative count is taken as zero, so no use is ever allowed.
AddressBudget::AddressBudget(int uses, Clock::duration window)
    : m_uses(size_t(std::max(0, uses))), m_window(window) {}

std::optional<long> AddressBudget::Take(std::string_view address, Clock::time_point now) {
    const std::lock_guard lock(m_mutex);
    if (m_taken.size() >= kAddressesKept) {
        Forget(now);
    }
    std::deque<Clock::time_point>& uses = m_taken[std::string(address)];
    while (!uses.empty() && now - uses.front() >= m_window) {
        uses.pop_front();
    }
    if (uses.size() < m_uses) {
        uses.push_back(now);
        return std::nullopt;
    }
    // With zero uses allowed the deque stays empty, and the wait is the whole window.
    if (uses.empty()) {  // no use allowed at all
        return std::chrono::duration_cast<std::chrono::seconds>(m_window).count();
    }
    // For example, with a one-hour window and the oldest use 3599.2 s ago, the wait is 0.8 s,
    // which rounds up to 1.
    const auto wait = uses.front() + m_window - now;
    const long seconds = long(std::chrono::ceil<std::chrono::seconds>(wait).count());
    return std::max(1L, seconds);
}

void AddressBudget::Forget(Clock::time_point now) {
    for (auto it = m_taken.begin(); it != m_taken.end();) {
        // An address is dropped when its newest use is outside the window. The map can stay at or
        // above the bound when every address is recent.
        if (it->second.empty() || now - it->second.back() >= m_window) {
            it = m_taken.erase(it);
        } else {
            ++it;
        }
    }
}

}  // namespace varnock::service
