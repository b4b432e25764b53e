/*
 * Runs submitted jobs on a fixed set of worker threads that share one mutex-guarded queue. A
 * watchdog thread sets a running job's cancel flag once the job passes its CPU or wall-clock
 * limit, and it runs queued jobs that have waited past queueWait on its own thread. Each worker
 * records its current job in its own m_running slot, which the watchdog reads. m_busy also counts
 * jobs run by CancelAll or the watchdog, so load() and WaitIdle see them too.
 */
#include "workpool.h"

#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>

namespace varnock::service {

namespace {

// How often the watchdog looks at the running jobs' CPU time.
constexpr std::chrono::milliseconds kWatchEvery{20};

// A failed read gives zero, which makes the watchdog's CPU difference zero or negative; then only
// the wall-clock test of twice the limit can cancel the job.
std::chrono::nanoseconds CpuTime(clockid_t clock) {
    timespec now{};
    if (clock_gettime(clock, &now) != 0) {
        return {};
    }
    return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
}

}  // namespace

WorkPool::WorkPool(PoolLimits limits) : m_limits(limits) {
    // A worker count below one still gives one worker; m_running holds one slot per worker,
    // indexed by the i each thread captures.
    const size_t workers = size_t(std::max(1, m_limits.workers));
    m_running.resize(workers);
    for (size_t i = 0; i < workers; ++i) {
        m_workers.emplace_back([this, i] { Work(i); });
    }
    m_watchdog = std::thread([this] { Watch(); });
}

WorkPool::~WorkPool() {
    Shutdown();
}

void WorkPool::Shutdown() {
    // The watchdog is joined last, so an unjoinable watchdog means the pool is already shut down
    // and later calls stop here.
    if (!m_watchdog.joinable()) {
        return;
    }
    CancelAll();
    {
        const std::lock_guard lock(m_mutex);
        m_closed = true;
    }
    m_wake.notify_all();
    m_watchWake.notify_all();
    for (std::thread& worker : m_workers) {
        // A worker that is itself running Shutdown is skipped, because a thread cannot join
        // itself.
        if (worker.joinable() && worker.get_id() != std::this_thread::get_id()) {
            worker.join();
        }
    }
    m_watchdog.join();
}

bool WorkPool::TrySubmit(std::shared_ptr<std::atomic<bool>> cancel, std::function<void()> job) {
    {
        const std::lock_guard lock(m_mutex);
        // Running and queued jobs count together: with 2 workers and waiting 16, a job is refused
        // once 18 are already in.
        if (m_stopping || m_busy + m_queue.size() >= m_running.size() + m_limits.waiting) {
            return false;
        }
        m_queue.push_back({std::move(cancel), std::move(job), std::chrono::steady_clock::now()});
    }
    m_wake.notify_one();
    return true;
}

void WorkPool::CancelAll() {
    std::deque<Job> queued;
    {
        const std::lock_guard lock(m_mutex);
        m_stopping = true;
        for (const Running& running : m_running) {
            if (running.cancel) {
                running.cancel->store(true);
            }
        }
        queued.swap(m_queue);
        // These jobs count as busy while they run outside the lock, so WaitIdle cannot report idle
        // before they finish.
        m_busy += queued.size();
    }
    // What has not started gives up here and now, rather than after the jobs ahead of it.
    for (Job& job : queued) {
        job.cancel->store(true);
        job.run();
        job.run = nullptr;
    }
    const std::lock_guard lock(m_mutex);
    m_busy -= queued.size();
    if (m_busy == 0 && m_queue.empty()) {
        m_idle.notify_all();
    }
}

bool WorkPool::WaitIdle(std::chrono::steady_clock::time_point until) {
    std::unique_lock lock(m_mutex);
    return m_idle.wait_until(lock, until, [this] { return m_busy == 0 && m_queue.empty(); });
}

size_t WorkPool::load() const {
    const std::lock_guard lock(m_mutex);
    return m_busy + m_queue.size();
}

void WorkPool::Work(size_t index) {
    // Below the threads that answer sockets: a busy pool slows itself, not /healthz.
    setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), m_limits.niceness);
    clockid_t clock{};
    if (pthread_getcpuclockid(pthread_self(), &clock) != 0) {
        clock = CLOCK_THREAD_CPUTIME_ID;  // never happens for a live thread
    }
    std::unique_lock lock(m_mutex);
    for (;;) {
        m_wake.wait(lock, [this] { return m_closed || !m_queue.empty(); });
        if (m_queue.empty()) {
            return;  // closed
        }
        Job job = std::move(m_queue.front());
        m_queue.pop_front();
        ++m_busy;
        // The CPU baseline is taken just before the job starts, so the watchdog charges the job
        // only for its own CPU time on this thread.
        m_running[index] = {job.cancel, clock, CpuTime(clock), std::chrono::steady_clock::now()};
        lock.unlock();
        m_watchWake.notify_one();
        job.run();
        job.run = nullptr;  // whatever it holds goes now, outside the lock
        lock.lock();
        // An empty flag marks the slot as idle, so the watchdog skips it.
        m_running[index].cancel.reset();
        --m_busy;
        if (m_busy == 0 && m_queue.empty()) {
            m_idle.notify_all();
        }
    }
}

void WorkPool::Watch() {
    std::unique_lock lock(m_mutex);
    while (!m_closed) {
        // The wait ends every 20 ms, or sooner when a worker starts a job; m_closed is checked
        // again each time round.
        m_watchWake.wait_for(lock, kWatchEvery);
        const auto now = std::chrono::steady_clock::now();
        for (Running& running : m_running) {
            if (running.cancel && !running.cancel->load() &&
                (CpuTime(running.clock) - running.startedAt >= m_limits.cpu ||
                 now - running.since >= 2 * m_limits.cpu)) {
                running.cancel->store(true);
            }
        }
        // Jobs that have waited too long for a worker give up now, not once one is free.
        std::deque<Job> expired;
        // The queue is in submit order, so the front is the oldest job; the loop stops at the
        // first job that has not yet expired.
        while (!m_queue.empty() && now - m_queue.front().queued >= m_limits.queueWait) {
            expired.push_back(std::move(m_queue.front()));
            m_queue.pop_front();
        }
        if (expired.empty()) {
            continue;
        }
        m_busy += expired.size();
        lock.unlock();
        for (Job& job : expired) {
            job.run();
            job.run = nullptr;
        }
        lock.lock();
        m_busy -= expired.size();
        if (m_busy == 0 && m_queue.empty()) {
            m_idle.notify_all();
        }
    }
}

}  // namespace varnock::service
