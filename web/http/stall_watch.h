#pragma once
// The stall watch: one thread that ticks while there is work to watch and runs a check at each tick
// (the worker pools hand the seat of a worker that has been busy with one piece of work from one tick
// to the next to another worker). When a number of ticks in a row found nothing at work it sleeps
// until nudge() says that work has begun again, so an idle server has no timer running.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>

#include "web/base/error.h"
#include "web/http/thread.h"

namespace web::http {

class StallWatch {
public:
    /// One tick: true while something is at work, so that the watch keeps ticking.
    using CheckFn = std::function<bool()>;

    explicit StallWatch(std::chrono::milliseconds tick, size_t quiet_ticks = 100);
    /// Stops the thread.
    ~StallWatch();
    StallWatch(const StallWatch&) = delete;
    StallWatch& operator=(const StallWatch&) = delete;

    /// Starts the thread; nothing when it runs already.
    Error start(CheckFn check);
    /// Ends the thread and waits for it.
    void stop();

    /// Work has begun: a sleeping watch ticks again. Cheap when it is awake. Whoever calls it must
    /// have made its work visible to the check (a sequentially consistent store) before the call.
    void nudge() noexcept {
        if (asleep_.load())
            wake();
    }

private:
    void run();
    void wake() noexcept;

    const std::chrono::milliseconds tick_;
    const size_t quiet_ticks_;
    CheckFn check_;
    std::atomic<bool> asleep_{false};
    std::mutex mutex_;
    std::condition_variable changed_;
    bool stopping_ = false;
    Thread thread_;
};

} // namespace web::http
