#pragma once
// The answers of the last saves made with an Idempotency-Key, by their retry id, with the digest
// of the body they answered, so that a retried save gets the first answer again without being
// counted or kept twice, and the key sent with another board is told so. (The book keeps a save
// id once as well, across restarts.) Safe from every thread.

#include <QString>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

namespace varnock::service {

class RecentSaves {
public:
    struct Kept {
        QString bodyDigest;
        std::string answer;
    };

    // The answer kept for `retryId`, if it is among the last ones.
    std::optional<Kept> Find(const QString& retryId) {
        const std::lock_guard lock(m_mutex);
        const auto found = m_answers.find(retryId);
        return found == m_answers.end() ? std::nullopt : std::optional(found->second);
    }

    void Keep(const QString& retryId, QString bodyDigest, std::string answer) {
        const std::lock_guard lock(m_mutex);
        if (m_answers.insert_or_assign(retryId, Kept{std::move(bodyDigest), std::move(answer)})
                .second) {
            m_order.push_back(retryId);
        }
        while (m_order.size() > kKept) {
            m_answers.erase(m_order.front());
            m_order.pop_front();
        }
    }

private:
    static constexpr size_t kKept = 4096;
    std::mutex m_mutex;
    std::unordered_map<QString, Kept> m_answers;
    std::deque<QString> m_order;
};

}  // namespace varnock::service
