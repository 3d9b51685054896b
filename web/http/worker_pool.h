#pragma once
// The worker threads that serve requests. A job handed to the pool runs on a free worker; when none is
// free a new worker starts, so a job never waits behind a slow one and there is no limit on jobs in
// flight. Workers that stay idle for a while end, down to a small floor. Where the system refuses a
// new thread, the job waits for the next worker that becomes free, and the error log gets one entry
// for the refusal.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <list>
#include <mutex>

#include "web/error.h"
#include "web/http/thread.h"

namespace web::http {

class WorkerPool {
public:
    /// Something to run on a worker; the pool does not own it.
    class Job {
    public:
        virtual void run() = 0;

    protected:
        ~Job() = default;
    };

    struct Settings {
        size_t stack_size = 1 << 20;
        /// Workers that stay even when idle.
        size_t floor = 2;
        /// A worker above the floor ends after this long without a job.
        std::chrono::milliseconds idle_end{10'000};
        /// Starts a thread; tests put a refusing one in its place.
        std::function<Error(Thread&, size_t, std::function<void()>)> start_thread =
            [](Thread& t, size_t stack, std::function<void()> fn) { return t.start(stack, std::move(fn)); };
    };

    WorkerPool();
    explicit WorkerPool(Settings settings);
    /// Lets the workers finish the jobs handed over (queued ones included), then joins them.
    ~WorkerPool();
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    /// Runs the job on a worker, as soon as one is free.
    void submit(Job& job);

    /// Workers alive now.
    size_t workers() const;

private:
    struct Worker {
        Thread thread;
        bool done = false;
    };

    void work(Worker& self);
    void start_worker(std::unique_lock<std::mutex>& lock);
    void reap(std::unique_lock<std::mutex>& lock);

    Settings settings_;
    mutable std::mutex mutex_;
    std::condition_variable ready_;
    std::condition_variable ended_;
    std::deque<Job*> jobs_;
    std::list<Worker> workers_;
    size_t alive_ = 0;
    size_t idle_ = 0;
    bool refused_ = false; ///< the last start was refused (logged once until a start succeeds)
    bool stopping_ = false;
};

} // namespace web::http
