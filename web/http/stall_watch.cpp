/*
 * Runs a check on its own thread once per tick and, after enough idle ticks in a row, waits
 * without a timeout until woken or stopped.
 */
#include "web/http/stall_watch.h"

namespace web::http {

StallWatch::StallWatch(std::chrono::milliseconds tick, size_t quiet_ticks)
    : tick_(tick), quiet_ticks_(quiet_ticks) {}

StallWatch::~StallWatch() {
    stop();
}

Error StallWatch::start(CheckFn check) {
    if (thread_.joinable())
        return {};
    check_ = std::move(check);
    {
        std::lock_guard lock(mutex_);
        stopping_ = false;
    }
    return thread_.start(256 << 10, [this] { run(); });
}

void StallWatch::stop() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
    thread_.join();
}

void StallWatch::wake() noexcept {
    // Holding the mutex keeps the notification from falling between the sleeper's test of asleep_
    // and its wait, where it would be lost.
    std::lock_guard lock(mutex_);
    asleep_.store(false);
    changed_.notify_one();
}

void StallWatch::run() {
    std::unique_lock lock(mutex_);
    size_t quiet = 0;
    auto check = [&] {
        lock.unlock();
        const bool busy = check_();
        lock.lock();
        return busy;
    };
    while (!stopping_) {
        changed_.wait_for(lock, tick_, [this] { return stopping_; });
        if (stopping_)
            break;
        if (check()) {
            quiet = 0;
            continue;
        }
        if (++quiet < quiet_ticks_)
            continue;
        // Asleep from here on: work that begins now either is seen by the check below or nudges.
        asleep_.store(true);
        // nudge() reads asleep_ after its caller stored the work, and this check looks for work
        // after asleep_ was stored, so at least one side notices the other.
        if (check()) {
            asleep_.store(false);
            quiet = 0;
            continue;
        }
        changed_.wait(lock, [this] { return !asleep_.load() || stopping_; });
        asleep_.store(false);
        quiet = 0;
    }
}

} // namespace web::http
