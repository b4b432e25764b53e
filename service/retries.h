#pragma once
// The answers of the last saves made with an Idempotency-Key, by their save id, so that a
// retried save gets the first answer again without being counted or kept twice. (The book
// keeps a save id once as well, across restarts.) Safe from every thread.

#include <QString>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

namespace varnock::service {

class RecentSaves {
public:
    // The answer kept for `saveId`, if it is among the last ones.
    std::optional<std::string> Find(const QString& saveId) {
        const std::lock_guard lock(m_mutex);
        const auto found = m_answers.find(saveId);
        return found == m_answers.end() ? std::nullopt : std::optional(found->second);
    }

    void Keep(const QString& saveId, std::string answer) {
        const std::lock_guard lock(m_mutex);
        if (m_answers.insert_or_assign(saveId, std::move(answer)).second) {
            m_order.push_back(saveId);
        }
        while (m_order.size() > kKept) {
            m_answers.erase(m_order.front());
            m_order.pop_front();
        }
    }

private:
    static constexpr size_t kKept = 4096;
    std::mutex m_mutex;
    std::unordered_map<QString, std::string> m_answers;
    std::deque<QString> m_order;
};

}  // namespace varnock::service
