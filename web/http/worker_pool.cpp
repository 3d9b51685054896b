#include "web/http/worker_pool.h"

#include <string>

#include "web/http/error_log.h"
#include "web/http/socket.h"

namespace web::http {

WorkerPool::WorkerPool() : WorkerPool(Settings{}) {}

WorkerPool::WorkerPool(Settings settings) : settings_(std::move(settings)) {}

WorkerPool::~WorkerPool() {
    std::unique_lock lock(mutex_);
    stopping_ = true;
    ready_.notify_all();
    ended_.wait(lock, [this] { return alive_ == 0; });
    reap(lock);
}

size_t WorkerPool::workers() const {
    std::lock_guard lock(mutex_);
    return alive_;
}

void WorkerPool::submit(Job& job) {
    std::unique_lock lock(mutex_);
    jobs_.push_back(&job);
    if (jobs_.size() <= idle_) {
        ready_.notify_one();
        return;
    }
    reap(lock);
    start_worker(lock);
}

// Joins the threads of workers that have ended. Their threads have left work() and touch nothing of
// the pool any more, so joining them takes no time.
void WorkerPool::reap(std::unique_lock<std::mutex>&) {
    for (auto it = workers_.begin(); it != workers_.end();) {
        if (it->done) {
            it->thread.join();
            it = workers_.erase(it);
        } else {
            ++it;
        }
    }
}

void WorkerPool::start_worker(std::unique_lock<std::mutex>&) {
    Worker& w = workers_.emplace_back();
    Error err = settings_.start_thread(w.thread, settings_.stack_size, [this, &w] { work(w); });
    if (!err) {
        ++alive_;
        refused_ = false;
        return;
    }
    workers_.pop_back();
    if (!refused_) {
        refused_ = true;
        const std::string reason = err.sys_errno() != 0 ? errno_text(err.sys_errno()) : err.message();
        log_error("http: cannot start a worker thread: " + reason + "; the request waits for a free worker");
    }
}

void WorkerPool::work(Worker& self) {
    std::unique_lock lock(mutex_);
    for (;;) {
        if (jobs_.empty()) {
            if (stopping_)
                break;
            ++idle_;
            const bool woken = ready_.wait_for(lock, settings_.idle_end, [this] { return !jobs_.empty() || stopping_; });
            --idle_;
            if (!woken && alive_ > settings_.floor)
                break;
            continue;
        }
        Job* job = jobs_.front();
        jobs_.pop_front();
        lock.unlock();
        job->run();
        lock.lock();
    }
    --alive_;
    self.done = true;
    ended_.notify_all();
}

} // namespace web::http
