/*
 * Shuts down a PostgreSQL connection's socket when a wait for the server's answer lasts past a
 * limit, using one watcher thread per ReplyDeadline. Watch records the socket and enters the
 * deadline in a process-wide table keyed by driver. A Wait placed around a blocking call looks its
 * driver up there, arms the deadline, and disarms it when destroyed. Run sleeps on the condition
 * variable until a due time passes while waits are still armed, then shuts the socket down and
 * records that it fired. Forget must run before the connection is closed.
 */
#include "bookdeadline.h"

#include <sys/socket.h>

#include <QHash>

namespace varnock::book {

namespace {

// The deadline watching each connection, by its driver.
std::mutex g_mutex;
// A function-local static, so the table is built on first use; g_mutex guards every lookup and
// change of it here.
QHash<const QSqlDriver*, ReplyDeadline*>& Watched() {
    static QHash<const QSqlDriver*, ReplyDeadline*> watched;
    return watched;
}

}  // namespace

ReplyDeadline::ReplyDeadline() : m_thread([this] { Run(); }) {}

ReplyDeadline::~ReplyDeadline() {
    // Forget runs first, taking this deadline out of the table, before Run is told to stop and
    // joined.
    Forget();
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_wake.notify_all();
    m_thread.join();
}

void ReplyDeadline::Watch(const QSqlDriver* driver, int socket) {
    Forget();
    {
        std::lock_guard lock(m_mutex);
        m_driver = driver;
        m_socket = socket;
        m_waits = 0;
        // m_fired is reset only here, not in Forget, so fired() still answers for the last socket
        // after it is forgotten.
        m_fired = false;
    }
    // m_mutex is released before g_mutex is taken; neither Watch nor Forget holds both at once.
    std::lock_guard lock(g_mutex);
    Watched().insert(driver, this);
}

void ReplyDeadline::Forget() {
    const QSqlDriver* driver = nullptr;
    {
        std::lock_guard lock(m_mutex);
        driver = m_driver;
        m_driver = nullptr;
        m_socket = -1;
        m_waits = 0;
    }
    if (driver) {
        std::lock_guard lock(g_mutex);
        Watched().remove(driver);
    }
}

bool ReplyDeadline::fired() const {
    std::lock_guard lock(m_mutex);
    return m_fired;
}

void ReplyDeadline::setLimit(std::chrono::milliseconds limit) {
    std::lock_guard lock(m_mutex);
    m_limit = limit;
}

std::chrono::milliseconds ReplyDeadline::limit() const {
    std::lock_guard lock(m_mutex);
    return m_limit;
}

void ReplyDeadline::Arm() {
    {
        std::lock_guard lock(m_mutex);
        // Only the first of nested waits sets the due time. With the 12000 ms limit, waits armed
        // at t and at t+5 s both end at t+12 s.
        if (m_waits++ == 0) {
            m_due = std::chrono::steady_clock::now() + m_limit;
        }
    }
    m_wake.notify_all();
}

void ReplyDeadline::Disarm() {
    std::lock_guard lock(m_mutex);
    // Forget zeroes the count while Waits may still be alive; this guard keeps their later Disarm
    // from driving it below zero.
    if (m_waits > 0) {
        --m_waits;
    }
}

void ReplyDeadline::Run() {
    std::unique_lock lock(m_mutex);
    while (!m_stopping) {
        if (m_waits == 0 || m_socket < 0) {
            m_wake.wait(lock);
            continue;
        }
        // The due time is copied so the thread can tell, on waking, whether it is still the one to
        // act on. A timeout counts only if waits are still armed, a socket is still watched and
        // m_due is unchanged; otherwise the loop starts again.
        const auto due = m_due;
        if (m_wake.wait_until(lock, due) == std::cv_status::timeout && m_waits > 0 &&
            m_socket >= 0 && m_due == due) {
            // The blocked read or write on it returns at once; the descriptor stays the
            // connection's to close.
            shutdown(m_socket, SHUT_RDWR);
            m_fired = true;
            // Clearing the socket makes the deadline fire once per Watch; the loop then sleeps
            // until it is notified.
            m_socket = -1;
        }
    }
}

ReplyDeadline::Wait::Wait(const QSqlDriver* driver) : m_deadline(nullptr) {
    {
        std::lock_guard lock(g_mutex);
        // A driver with no deadline watching it gives a null pointer, and this Wait does nothing.
        m_deadline = Watched().value(driver, nullptr);
    }
    if (m_deadline) {
        m_deadline->Arm();
    }
}

ReplyDeadline::Wait::~Wait() {
    if (m_deadline) {
        m_deadline->Disarm();
    }
}

}  // namespace varnock::book
