#pragma once
// The worker threads of the connection layer. Idle workers wait for work themselves (on the poller,
// for the listener): the wait function hands each one piece of work at a time and runs it. Work that
// may take long (serving a request) is announced with begin_long(): when no other worker is left
// waiting, a new one starts, so the next whole request head never waits behind a slow one and there
// is no limit on requests in flight. Workers that wait for a while without work end, down to a small
// floor. Where the system refuses a new thread, waiting work stays where it is until a worker is free
// again, and the error log gets one entry for the refusal.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <list>
#include <mutex>

#include "web/base/error.h"
#include "web/http/thread.h"

namespace web::http {

class WorkerPool {
public:
    /// What one wait of a worker came to.
    enum class Wait {
        worked,  ///< it found work and did it
        nothing, ///< the time ran out without work
        stop,    ///< the pool is shutting down: the worker ends
    };
    /// Waits at most the given time for work and does it.
    using WaitFn = std::function<Wait(std::chrono::milliseconds)>;

    struct Settings {
        size_t stack_size = 1 << 20;
        /// Workers that stay even when idle.
        size_t floor = 2;
        /// A worker above the floor ends after waiting this long without work.
        std::chrono::milliseconds idle_end{10'000};
        /// Starts a thread; tests put a refusing one in its place.
        std::function<Error(Thread&, size_t, std::function<void()>)> start_thread =
            [](Thread& t, size_t stack, std::function<void()> fn) { return t.start(stack, std::move(fn)); };
    };

    WorkerPool(Settings settings, WaitFn wait);
    /// Joins the workers (see join()).
    ~WorkerPool();
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    /// Starts the first worker; the error says why when none could start.
    Error start();
    /// On a worker: what follows may take long. Starts another worker when none is left waiting.
    void begin_long() noexcept;
    /// On a worker: the long work is done; the worker waits for work again afterwards.
    void end_long();

    /// Waits for every worker to end: the wait function must give them Wait::stop from now on.
    void join();

    /// Workers alive now, and those of them waiting for work.
    size_t workers() const;
    size_t waiting() const;

private:
    struct Worker {
        Thread thread;
        bool done = false;
    };

    void work(Worker& self);
    Error start_worker();
    void reap();

    Settings settings_;
    WaitFn wait_;
    mutable std::mutex mutex_;
    std::condition_variable ended_;
    std::list<Worker> workers_;
    size_t alive_ = 0;
    size_t waiting_ = 0;
    bool refused_ = false; ///< the last start was refused (logged once until a start succeeds)
};

} // namespace web::http
