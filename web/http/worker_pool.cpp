#include "web/http/worker_pool.h"

#include <string>

#include "web/http/error_log.h"
#include "web/http/socket.h"
#include "web/http/wait_hook.h"

namespace web::http {

namespace {

/// The worker of this thread, and its pool.
thread_local void* current_pool = nullptr;
thread_local void* current_worker = nullptr;

} // namespace

WorkerPool::WorkerPool(Settings settings, WaitFn wait)
    : settings_(std::move(settings)), wait_(std::move(wait)) {}

WorkerPool::~WorkerPool() {
    join();
}

void WorkerPool::join() {
    std::unique_lock lock(mutex_);
    stopping_ = true;
    seat_free_.notify_all();
    ended_.wait(lock, [this] { return alive_ == 0; });
    reap();
}

size_t WorkerPool::workers() const {
    std::lock_guard lock(mutex_);
    return alive_;
}

size_t WorkerPool::waiting() const {
    std::lock_guard lock(mutex_);
    const bool holder_waits = holder_ != nullptr && (holder_->work.load() & 1) == 0;
    return idle_ + (holder_waits ? 1 : 0);
}

Error WorkerPool::start() {
    std::lock_guard lock(mutex_);
    return start_worker();
}

void WorkerPool::working() noexcept {
    if (current_pool != this)
        return;
    auto* self = static_cast<Worker*>(current_worker);
    if ((self->work.load(std::memory_order_relaxed) & 1) == 0)
        self->work.fetch_add(1);
    if (settings_.watch)
        settings_.watch->nudge();
}

void WorkerPool::hand_off_hook(void* self) noexcept {
    auto* w = static_cast<Worker*>(self);
    w->pool->hand_off(*w);
}

void WorkerPool::hand_off(Worker& self) noexcept {
    if (!self.has_seat.load(std::memory_order_relaxed))
        return;
    std::lock_guard lock(mutex_);
    if (holder_ == &self)
        release_seat();
}

bool WorkerPool::watch() noexcept {
    std::lock_guard lock(mutex_);
    if (holder_ == nullptr)
        return false;
    const uint64_t work = holder_->work.load();
    if ((work & 1) == 0) {
        holder_->work_seen = work;
        return false;
    }
    if (work == holder_->work_seen)
        release_seat();
    else
        holder_->work_seen = work;
    return true;
}

// Under the lock.
void WorkerPool::release_seat() noexcept {
    if (holder_ == nullptr)
        return;
    holder_->has_seat.store(false, std::memory_order_relaxed);
    holder_ = nullptr;
    if (stopping_)
        return;
    if (idle_ > 0) {
        seat_free_.notify_one();
        return;
    }
    try {
        start_worker();
    } catch (...) {
        // Out of memory for another worker: as with a refused thread, the next free one takes the seat.
    }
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
    w.pool = this;
    Error err;
    try {
        err = settings_.start_thread(w.thread, settings_.stack_size, [this, &w] { work(w); });
    } catch (...) {
        workers_.pop_back();
        throw;
    }
    if (!err) {
        ++alive_;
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
    current_pool = this;
    current_worker = &self;
    set_wait_hook({&WorkerPool::hand_off_hook, &self, &self.has_seat});
    std::unique_lock lock(mutex_);
    bool ending = false;
    while (!ending) {
        // Take the seat when it is free, else wait for it; an idle worker above the floor ends.
        while (holder_ != nullptr && !stopping_) {
            ++idle_;
            const bool got = seat_free_.wait_for(lock, settings_.idle_end,
                                                 [this] { return holder_ == nullptr || stopping_; });
            --idle_;
            if (!got && alive_ > settings_.floor) {
                ending = true;
                break;
            }
        }
        if (ending || stopping_)
            break;
        holder_ = &self;
        self.has_seat.store(true, std::memory_order_relaxed);
        lock.unlock();
        Wait w;
        do {
            w = wait_(settings_.idle_end);
            if (self.work.load(std::memory_order_relaxed) & 1)
                self.work.fetch_add(1);
        } while (w != Wait::stop && self.has_seat.load(std::memory_order_relaxed));
        lock.lock();
        if (w == Wait::stop) {
            if (holder_ == &self)
                holder_ = nullptr;
            self.has_seat.store(false, std::memory_order_relaxed);
            break;
        }
        // The seat went on to another worker during the work: take it again, or wait idle.
    }
    set_wait_hook({});
    --alive_;
    self.done = true;
    ended_.notify_all();
}

} // namespace web::http
