#include "web/http/worker_pool.h"

#include <string>

#include "web/http/error_log.h"
#include "web/http/socket.h"

namespace web::http {

WorkerPool::WorkerPool(Settings settings, WaitFn wait)
    : settings_(std::move(settings)), wait_(std::move(wait)) {}

WorkerPool::~WorkerPool() {
    join();
}

void WorkerPool::join() {
    std::unique_lock lock(mutex_);
    ended_.wait(lock, [this] { return alive_ == 0; });
    reap();
}

size_t WorkerPool::workers() const {
    std::lock_guard lock(mutex_);
    return alive_;
}

size_t WorkerPool::waiting() const {
    std::lock_guard lock(mutex_);
    return waiting_;
}

Error WorkerPool::start() {
    std::lock_guard lock(mutex_);
    return start_worker();
}

void WorkerPool::begin_long() noexcept {
    std::lock_guard lock(mutex_);
    --waiting_;
    if (waiting_ == 0) {
        try {
            start_worker();
        } catch (...) {
            // Out of memory for another worker: as with a refused thread, the next free one serves.
        }
    }
}

void WorkerPool::end_long() {
    std::lock_guard lock(mutex_);
    ++waiting_;
}

// Joins the threads of workers that have ended. Their threads have left work() and touch nothing of
// the pool any more, so joining them takes no time. Under the lock.
void WorkerPool::reap() {
    for (auto it = workers_.begin(); it != workers_.end();) {
        if (it->done) {
            it->thread.join();
            it = workers_.erase(it);
        } else {
            ++it;
        }
    }
}

// Under the lock.
Error WorkerPool::start_worker() {
    reap();
    Worker& w = workers_.emplace_back();
    Error err;
    try {
        err = settings_.start_thread(w.thread, settings_.stack_size, [this, &w] { work(w); });
    } catch (...) {
        workers_.pop_back();
        throw;
    }
    if (!err) {
        ++alive_;
        ++waiting_;
        refused_ = false;
        return {};
    }
    workers_.pop_back();
    if (!refused_) {
        refused_ = true;
        const std::string reason = err.sys_errno() != 0 ? errno_text(err.sys_errno()) : err.message();
        log_error("http: cannot start a worker thread: " + reason + "; the request waits for a free worker");
    }
    return err;
}

void WorkerPool::work(Worker& self) {
    for (;;) {
        const Wait w = wait_(settings_.idle_end);
        if (w == Wait::stop)
            break;
        if (w == Wait::nothing) {
            // Idle for a while: end, when enough others stay and at least one other still waits.
            std::lock_guard lock(mutex_);
            if (alive_ > settings_.floor && waiting_ > 1)
                break;
        }
    }
    std::lock_guard lock(mutex_);
    --alive_;
    --waiting_;
    self.done = true;
    ended_.notify_all();
}

} // namespace web::http
