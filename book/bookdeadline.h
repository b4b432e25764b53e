#pragma once
// The book's own deadline on a PostgreSQL server's answers. The server's timeouts end a
// statement or an idle transaction, and a TCP user timeout ends a connection whose peer stops
// acknowledging; neither sees a peer whose kernel still acknowledges but that never answers
// (a proxy or a network appliance that stalls, a server that hangs). While a seat waits for an
// answer, a deadline runs; once it passes, the connection's socket is shut down, so that the
// call waiting on it returns with an error instead of waiting for good.

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

class QSqlDriver;

namespace varnock::book {

// How long a seat waits for any one answer: longer than the server lets a statement run
// (8 s), shorter than a user waits.
inline constexpr std::chrono::milliseconds kReplyLimit{12000};
// The same for a read of the whole book, which the server may sort before its first row.
inline constexpr std::chrono::milliseconds kLongReadLimit{300000};

class ReplyDeadline {
public:
    ReplyDeadline();
    ~ReplyDeadline();
    ReplyDeadline(const ReplyDeadline&) = delete;
    ReplyDeadline& operator=(const ReplyDeadline&) = delete;

    // Watches the socket of a connection's driver (a PostgreSQL connection's), until Forget.
    void Watch(const QSqlDriver* driver, int socket);
    // Stops watching, before the connection is closed.
    void Forget();
    // Whether the deadline passed since the socket was given: the connection is gone.
    bool fired() const;
    // How long an answer is waited for: kReplyLimit, or longer while a long read's first row
    // may take the server a while (a whole book sorted).
    void setLimit(std::chrono::milliseconds limit);
    std::chrono::milliseconds limit() const;

    // A wait for the server's answer on the connection of `driver`, under its deadline when
    // one watches it (else nothing is done).
    class Wait {
    public:
        explicit Wait(const QSqlDriver* driver);
        ~Wait();
        Wait(const Wait&) = delete;
        Wait& operator=(const Wait&) = delete;

    private:
        ReplyDeadline* m_deadline;
    };

private:
    void Arm();
    void Disarm();
    void Run();

    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    const QSqlDriver* m_driver = nullptr;
    int m_socket = -1;
    int m_waits = 0;
    bool m_fired = false;
    bool m_stopping = false;
    std::chrono::milliseconds m_limit = kReplyLimit;
    std::chrono::steady_clock::time_point m_due;
    std::thread m_thread;
};

}  // namespace varnock::book
