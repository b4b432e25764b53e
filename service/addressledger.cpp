/*
 * Counts, under one mutex, what each client address holds now: connections, work-pool seats and
 * answer bytes, plus a running total of answer bytes across all addresses. Each Take checks the
 * address's count against its limit before adding, and a refused Take leaves the counts unchanged.
 * Each Give subtracts what a successful Take added. An entry is erased once all three of its
 * counts are zero, so the map holds only addresses with something outstanding.
 */
#include "addressledger.h"

namespace varnock::service {

// Callers hold m_mutex. This is also called after refusals, because m_held[address] may have just
// created an empty entry for a new address, and that entry must not stay.
void AddressLedger::Forget(const std::string& address, const Held& held) {
    if (held.connections == 0 && held.seats == 0 && held.answerBytes == 0) {
        m_held.erase(address);
    }
}

AddressLedger::Taken AddressLedger::TakeConnection(const std::string& address) {
    const std::lock_guard lock(m_mutex);
    Held& held = m_held[address];
    // With the default limit of 64, a 65th connection from an address is refused while 64 are
    // open.
    if (held.connections >= m_limits.connections) {
        Forget(address, held);
        return Taken::kAddressFull;
    }
    ++held.connections;
    return Taken::kYes;
}

void AddressLedger::GiveConnection(const std::string& address) {
    const std::lock_guard lock(m_mutex);
    Held& held = m_held[address];
    --held.connections;
    Forget(address, held);
}

AddressLedger::Taken AddressLedger::TakeSeat(const std::string& address) {
    const std::lock_guard lock(m_mutex);
    Held& held = m_held[address];
    if (held.seats >= m_limits.seats) {
        Forget(address, held);
        return Taken::kAddressFull;
    }
    ++held.seats;
    return Taken::kYes;
}

void AddressLedger::GiveSeat(const std::string& address) {
    const std::lock_guard lock(m_mutex);
    Held& held = m_held[address];
    --held.seats;
    Forget(address, held);
}

AddressLedger::Taken AddressLedger::TakeAnswerBytes(const std::string& address, size_t bytes) {
    const std::lock_guard lock(m_mutex);
    Held& held = m_held[address];
    // The address's share is tested before the service total, so an address over its own share
    // gets kAddressFull even when the service is also full.
    if (held.answerBytes + bytes > m_limits.answerBytes) {
        Forget(address, held);
        return Taken::kAddressFull;
    }
    if (m_totalAnswerBytes + bytes > m_limits.totalAnswerBytes) {
        Forget(address, held);
        return Taken::kServiceFull;
    }
    held.answerBytes += bytes;
    // The per-address and total counts grow together, and GiveAnswerBytes shrinks both by the same
    // amount.
    m_totalAnswerBytes += bytes;
    return Taken::kYes;
}

void AddressLedger::GiveAnswerBytes(const std::string& address, size_t bytes) {
    const std::lock_guard lock(m_mutex);
    Held& held = m_held[address];
    held.answerBytes -= bytes;
    m_totalAnswerBytes -= bytes;
    Forget(address, held);
}

size_t AddressLedger::totalAnswerBytes() const {
    const std::lock_guard lock(m_mutex);
    return m_totalAnswerBytes;
}

size_t AddressLedger::addresses() const {
    const std::lock_guard lock(m_mutex);
    return m_held.size();
}

}  // namespace varnock::service
