/*
 * Switches the count of active instances between a base and a spread value, from samples the
 * caller passes to observe(). Rates are differences between two samples over a window, and each
 * change of mode puts off the next window until the connections have settled. The mode and window
 * fields belong to the observing thread; other threads see only the atomics.
 */
#include "web/http/active_instances.h"

#include <algorithm>

#include <sys/resource.h>

namespace web::http {

ActiveInstances::ActiveInstances(Settings s) : settings_(s), active_(std::max<size_t>(s.base, 1)) {}

uint64_t ActiveInstances::involuntary_switches() noexcept {
    rusage use{};
    if (::getrusage(RUSAGE_SELF, &use) != 0)
        return 0;
    return static_cast<uint64_t>(use.ru_nivcsw);
}

void ActiveInstances::change(Mode m, Clock::time_point now) {
    // mode_ must still hold the old mode here. With the default settings the waits between failed
    // probes run 1 s, 2 s, 4 s, 8 s, then stay at 16 s.
    if (m == Mode::spread) {
        // A probe that finds the crowd still there waits twice as long for the next one.
        probe_wait_ = mode_ == Mode::probe ? std::min<Clock::duration>(probe_wait_ * 2, settings_.probe_most)
                                           : Clock::duration(settings_.probe_after);
        probe_at_ = now + probe_wait_;
    }
    mode_ = m;
    active_.store(std::max<size_t>(m == Mode::spread ? settings_.all : settings_.base, 1),
                  std::memory_order_relaxed);
    settled_at_ = now + settings_.settle;
}

void ActiveInstances::restart_window(Clock::time_point now, const Sample& sample) {
    window_start_ = now;
    window_sample_ = sample;
}

void ActiveInstances::pin(size_t n) {
    pinned_.store(true);
    active_.store(std::clamp<size_t>(n, 1, std::max<size_t>(settings_.all, 1)), std::memory_order_relaxed);
}

size_t ActiveInstances::observe(Clock::time_point now, const Sample& sample) {
    if (pinned_.load())
        return active();
    if (!started_ || now - last_ > settings_.gap) {
        started_ = true;
        change(Mode::base, now);
        // Overrides the settling time that change() has just set, so the first window starts at
        // once.
        settled_at_ = now;
        restart_window(now, sample);
    }
    last_ = now;
    if (now < settled_at_) {
        // Moving the window's start along keeps the settling time out of the rates.
        restart_window(now, sample);
        return active();
    }
    if (mode_ == Mode::spread) {
        if (now >= probe_at_) {
            change(Mode::probe, now);
            restart_window(now, sample);
        }
        return active();
    }
    const auto length = now - window_start_;
    if (length < settings_.window)
        return active();
    // A 100 ms window with a base of 4 gives 1 / 0.1 / 4 = 2.5, so 300 switches count as 750 per
    // second and instance.
    const double per_instance_second = 1 / std::chrono::duration<double>(length).count() /
                                       static_cast<double>(std::max<size_t>(settings_.base, 1));
    const double switch_rate =
        static_cast<double>(sample.involuntary_switches - window_sample_.involuntary_switches) *
        per_instance_second;
    const double request_rate =
        static_cast<double>(sample.requests - window_sample_.requests) * per_instance_second;
    const bool crowded = switch_rate > settings_.crowded_rate && request_rate >= settings_.busy_rate &&
                         sample.connections >= settings_.connections_per_instance * settings_.all;
    // A probe ends after one full window, either way; in base mode a window without a crowd
    // changes nothing.
    if (crowded)
        change(Mode::spread, now);
    else if (mode_ == Mode::probe)
        change(Mode::base, now);
    restart_window(now, sample);
    return active();
}

} // namespace web::http
