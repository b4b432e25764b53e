#pragma once
// The book's own deadline on a PostgreSQL server's answers. The server's timeouts end a
// statement or an idle transaction, and a TCP user timeout ends a connection whose peer stops
// acknowledging; neither sees a peer whose kernel still acknowledges but that never answers
// (a proxy or a network appliance that stalls, a server that hangs). Once armed, a deadline
// that is not put off or disarmed in time shuts the connection's socket down, so that the
// call waiting on it returns with an error instead of waiting for good.

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace varnock::book {

class ReplyDeadline {
public:
    ReplyDeadline();
    ~ReplyDeadline();
    ReplyDeadline(const ReplyDeadline&) = delete;
    ReplyDeadline& operator=(const ReplyDeadline&) = delete;

    // The socket to shut down (-1: none). Set before the connection is used, and to -1 before
    // it is closed.
    void watch(int socket);
    // From now, `limit` for the next answer; again from now on every call.
    void arm(std::chrono::milliseconds limit);
    void disarm();
    // Whether the deadline passed since the socket was last given: the connection is gone.
    bool fired() const;

    // The deadline an operation on this thread runs under, put off by each statement and row
    // (none: nothing is watched).
    static void Kick();

    // Arms a deadline for the operations of one call on this thread, and disarms it after.
    class Scope {
    public:
        Scope(ReplyDeadline* deadline, std::chrono::milliseconds limit);
        ~Scope();
        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;

    private:
        ReplyDeadline* m_deadline;
        ReplyDeadline* m_outer;
        std::chrono::milliseconds m_limit;
    };

private:
    void Run();

    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    int m_socket = -1;
    bool m_armed = false;
    bool m_fired = false;
    bool m_stopping = false;
    std::chrono::milliseconds m_limit{0};
    std::chrono::steady_clock::time_point m_due;
    std::thread m_thread;
};

}  // namespace varnock::book
