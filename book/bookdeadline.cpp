#include "bookdeadline.h"

#include <sys/socket.h>

namespace varnock::book {

namespace {

struct Current {
    ReplyDeadline* deadline = nullptr;
    std::chrono::milliseconds limit{0};
};
thread_local Current t_current;

}  // namespace

ReplyDeadline::ReplyDeadline() : m_thread([this] { Run(); }) {}

ReplyDeadline::~ReplyDeadline() {
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_wake.notify_all();
    m_thread.join();
}

void ReplyDeadline::watch(int socket) {
    std::lock_guard lock(m_mutex);
    m_socket = socket;
    m_armed = false;
    m_fired = false;
}

void ReplyDeadline::arm(std::chrono::milliseconds limit) {
    {
        std::lock_guard lock(m_mutex);
        m_limit = limit;
        m_due = std::chrono::steady_clock::now() + limit;
        m_armed = true;
    }
    m_wake.notify_all();
}

void ReplyDeadline::disarm() {
    std::lock_guard lock(m_mutex);
    m_armed = false;
}

bool ReplyDeadline::fired() const {
    std::lock_guard lock(m_mutex);
    return m_fired;
}

void ReplyDeadline::Kick() {
    if (t_current.deadline) {
        t_current.deadline->arm(t_current.limit);
    }
}

void ReplyDeadline::Run() {
    std::unique_lock lock(m_mutex);
    while (!m_stopping) {
        if (!m_armed) {
            m_wake.wait(lock);
            continue;
        }
        if (m_wake.wait_until(lock, m_due) == std::cv_status::timeout && m_armed &&
            std::chrono::steady_clock::now() >= m_due) {
            m_armed = false;
            if (m_socket >= 0) {
                // The blocked read or write on it returns at once; the descriptor stays the
                // connection's to close.
                shutdown(m_socket, SHUT_RDWR);
                m_fired = true;
            }
        }
    }
}

ReplyDeadline::Scope::Scope(ReplyDeadline* deadline, std::chrono::milliseconds limit)
    : m_deadline(deadline), m_outer(t_current.deadline), m_limit(t_current.limit) {
    if (m_deadline) {
        t_current = {m_deadline, limit};
        m_deadline->arm(limit);
    }
}

ReplyDeadline::Scope::~Scope() {
    if (m_deadline) {
        m_deadline->disarm();
        t_current = {m_outer, m_limit};
        if (m_outer) {
            m_outer->arm(m_limit);
        }
    }
}

}  // namespace varnock::book
