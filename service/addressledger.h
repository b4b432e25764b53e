#pragma once
// What each client address holds of the service at once: connections, seats in the work pool,
// and bytes of answers still being written. One address gets a share of each, so that one
// client cannot take the service from the others; all addresses together are held to the
// answer bytes the service may keep in memory.

#include <cstddef>
#include <mutex>
#include <string>
#include <unordered_map>

namespace varnock::service {

struct LedgerLimits {
    size_t connections = 64;  // open connections of one address
    size_t seats = 4;         // requests of one address in the pool: the page asks three at once
    // Bytes of large bodies held for one address: uploads being read, answers being written.
    size_t answerBytes = 56u << 20;
    size_t totalAnswerBytes = 128u << 20;  // of all addresses together
};

class AddressLedger {
public:
    enum class Taken { kYes, kAddressFull, kServiceFull };

    explicit AddressLedger(LedgerLimits limits) : m_limits(limits) {}

    // Each Take that answers kYes is matched by one Give with the same arguments.
    Taken TakeConnection(const std::string& address);
    void GiveConnection(const std::string& address);
    Taken TakeSeat(const std::string& address);
    void GiveSeat(const std::string& address);
    Taken TakeAnswerBytes(const std::string& address, size_t bytes);
    void GiveAnswerBytes(const std::string& address, size_t bytes);

    size_t totalAnswerBytes() const;
    // Addresses holding anything now.
    size_t addresses() const;
    const LedgerLimits& limits() const { return m_limits; }

private:
    struct Held {
        size_t connections = 0;
        size_t seats = 0;
        size_t answerBytes = 0;
    };
    void Forget(const std::string& address, const Held& held);

    const LedgerLimits m_limits;
    mutable std::mutex m_mutex;
    std::unordered_map<std::string, Held> m_held;
    size_t m_totalAnswerBytes = 0;
};

}  // namespace varnock::service
