#pragma once
// The threads that do the service's heavy work (what-if tables, archives, the book), so that
// the threads answering sockets never wait on it: a fixed number of workers, a short queue in
// front of them, and a watchdog that cancels a job once it has used up its CPU time.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <ctime>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace varnock::service {

struct PoolLimits {
    int workers = 2;
    size_t waiting = 16;  // jobs queued behind busy workers, at most
    // A job queued this long is run at once where it is, on the watchdog's thread, to give up
    // (it finds it has waited too long).
    std::chrono::milliseconds queueWait{2000};
    // A job's CPU time before it is cancelled; twice as long on the clock (a job waiting for
    // the book uses no CPU) cancels it too.
    std::chrono::milliseconds cpu{5000};
    int niceness = 5;  // workers run this much below the answering threads
};

class WorkPool {
public:
    explicit WorkPool(PoolLimits limits);
    ~WorkPool();  // Shutdown()
    // Cancels what is left and joins the workers (once; later calls do nothing). Called from
    // the thread that owns the pool: a job's captures may hold the last reference to whatever
    // owns the pool, and a worker cannot join itself.
    void Shutdown();
    WorkPool(const WorkPool&) = delete;
    WorkPool& operator=(const WorkPool&) = delete;

    // Queues `job`; false, and `job` is dropped, when every worker is busy and the queue full
    // or the pool is stopping. `cancel` is set when the job's CPU time is up or the pool
    // stops; the job looks at it and gives up early.
    bool TrySubmit(std::shared_ptr<std::atomic<bool>> cancel, std::function<void()> job);

    // Sets the cancel flag of every job running, and runs every job still queued at once, on
    // the calling thread, with its flag set (a job that finds it set gives up at once). New
    // jobs are refused from now on.
    void CancelAll();
    // Waits until no job is queued or running, until `until` at most; true when none is left.
    bool WaitIdle(std::chrono::steady_clock::time_point until);

    // Jobs queued or running now.
    size_t load() const;
    const PoolLimits& limits() const { return m_limits; }

private:
    struct Job {
        std::shared_ptr<std::atomic<bool>> cancel;
        std::function<void()> run;
        std::chrono::steady_clock::time_point queued;
    };
    struct Running {
        std::shared_ptr<std::atomic<bool>> cancel;    // empty while the worker is idle
        clockid_t clock{};                            // the worker thread's CPU clock
        std::chrono::nanoseconds startedAt{};         // its CPU time when the job started
        std::chrono::steady_clock::time_point since;  // when the job started
    };
    void Work(size_t index);
    void Watch();

    const PoolLimits m_limits;
    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    std::condition_variable m_idle;
    std::condition_variable m_watchWake;
    std::deque<Job> m_queue;
    std::vector<Running> m_running;
    size_t m_busy = 0;
    bool m_stopping = false;
    bool m_closed = false;
    std::vector<std::thread> m_workers;
    std::thread m_watchdog;
};

}  // namespace varnock::service
