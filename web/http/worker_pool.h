#pragma once
// The worker threads of one epoll instance. One worker at a time holds the pool's place at the
// instance (the seat): it waits for work there, does it on its own thread and waits again, so that a
// busy instance serves one request after another without a thread switch. A worker hands the seat to
// another before anything that may take long, a wait for its socket (before_wait(), wait_hook.h), and
// the stall watch (watch()) takes it from a worker whose one piece of work has lasted from one tick to
// the next. The other worker is an idle one, or a new one when none is idle,
// so work that comes in never waits behind a slow request and there is no limit on requests in
// flight. A worker whose work is done takes the seat again if it is free, else it waits idle; idle
// workers end after a while, down to a small floor. Where the system refuses a new thread, the seat
// stays free until a worker is done, and the error log gets one entry for the refusal.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <mutex>

#include "web/base/error.h"
#include "web/http/stall_watch.h"
#include "web/http/thread.h"

namespace web::http {

class WorkerPool {
public:
    /// What one wait of the seat's holder came to.
    enum class Wait {
        worked,  ///< it found work and did it
        nothing, ///< the time ran out without work
        stop,    ///< the pool is shutting down: the worker ends
    };
    /// Waits at most the given time for work and does it; called by the seat's holder only. Work
    /// starts with a call to working().
    using WaitFn = std::function<Wait(std::chrono::milliseconds)>;

    struct Settings {
        size_t stack_size = 1 << 20;
        /// Workers that stay even when idle.
        size_t floor = 2;
        /// An idle worker above the floor ends after this long without the seat.
        std::chrono::milliseconds idle_end{10'000};
        /// The stall watch whose check calls watch(), nudged when work begins; none in some tests.
        StallWatch* watch = nullptr;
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
    /// On a worker, from its wait function: a piece of work begins (the stall watch counts from here).
    void working() noexcept;
    /// One tick of the stall watch: the seat's holder that has been in the same piece of work since the
    /// last tick hands the seat on. True when a worker holds the seat and is at work, so that the
    /// watch keeps ticking.
    bool watch() noexcept;

    /// Waits for every worker to end: the wait function must give the seat's holder Wait::stop from
    /// now on; idle workers end at once.
    void join();

    /// Workers alive now, and those of them waiting for work (idle, or holding the seat outside work).
    size_t workers() const;
    size_t waiting() const;

private:
    struct Worker {
        Thread thread;
        WorkerPool* pool = nullptr;
        bool done = false;
        std::atomic<bool> has_seat{false};
        /// Odd while a piece of work runs; counts up at each start and end.
        std::atomic<uint64_t> work{0};
        uint64_t work_seen = 0; ///< at the watch's last tick; under the lock
    };

    void work(Worker& self);
    static void hand_off_hook(void* self) noexcept;
    void hand_off(Worker& self) noexcept;
    /// Gives up the holder's seat: an idle worker takes it, or a new one. Under the lock.
    void release_seat() noexcept;
    Error start_worker();
    void reap();

    Settings settings_;
    WaitFn wait_;
    mutable std::mutex mutex_;
    std::condition_variable ended_;
    std::condition_variable seat_free_;
    std::list<Worker> workers_;
    Worker* holder_ = nullptr; ///< the seat's holder; none while the seat is free
    size_t alive_ = 0;
    size_t idle_ = 0; ///< waiting for the seat
    bool stopping_ = false;
    bool refused_ = false; ///< the last start was refused (logged once until a start succeeds)
};

} // namespace web::http
