#pragma once
// How many times each client address may do a thing in a window of time (anonymous saves and
// refused keys an hour): the times of its last uses, one window long. Safe from every thread.

#include <chrono>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace varnock::service {

class AddressBudget {
public:
    using Clock = std::chrono::steady_clock;

    AddressBudget(int uses, Clock::duration window);

    // Takes one use for `address` at `now`. When none is left, takes nothing and returns the
    // whole seconds until one is free again (at least 1).
    std::optional<long> Take(std::string_view address, Clock::time_point now = Clock::now());

private:
    void Forget(Clock::time_point now);

    const size_t m_uses;
    const Clock::duration m_window;
    std::mutex m_mutex;
    std::unordered_map<std::string, std::deque<Clock::time_point>> m_taken;
};

}  // namespace varnock::service
