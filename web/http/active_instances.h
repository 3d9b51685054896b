#pragma once
// How many of the listener's epoll instances take connections.
//
// At rest it is `base`, three quarters of the cores: each instance's worker then keeps a core of its own
// and the rest are left to the kernel's network work and to other programs. When the scheduler keeps
// putting the workers aside for other threads (involuntary context switches), the machine has more
// runnable threads than cores. A worker that serves its instance's connections without a pause then
// holds its core until the scheduler's next tick, and whatever waits behind it (another program's
// threads, or clients on this same machine) waits that long, some milliseconds. The connections are
// then spread over `all` instances, one per core: each worker runs out of ready connections often and
// waits in epoll, so the cores change hands between requests instead of at ticks.
//
// Spreading adds workers of its own to the crowd, so while spread the switches no longer tell whether
// the crowd has gone: now and then one window is spent at `base` again (a probe), and the count stays
// there when that window finds few switches.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>

namespace web::http {

class ActiveInstances {
public:
    using Clock = std::chrono::steady_clock;

    struct Settings {
        size_t base = 1;
        size_t all = 1;
        /// Switches are counted over windows of this length.
        std::chrono::milliseconds window{50};
        /// After a change of the count, the connections move over this long before a window counts.
        std::chrono::milliseconds settle{20};
        /// While spread, the first probe at `base` starts this long after the spread began; each probe
        /// that finds the machine still crowded doubles the time to the next, up to `probe_most`.
        std::chrono::milliseconds probe_after{1000};
        std::chrono::milliseconds probe_most{16000};
        /// Involuntary switches per second and active instance above which the machine is crowded.
        double crowded_rate = 500;
        /// Spreading needs at least this many open connections per instance of `all`: with fewer, the
        /// workers run out of ready connections often anyway.
        size_t connections_per_instance = 2;
        /// Spreading also needs at least this many requests per second and base instance: only workers
        /// that go from one short request to the next hold their cores from tick to tick. (A crowd of
        /// the process's own threads over slow requests is not helped by more instances.)
        double busy_rate = 2000;
        /// Observations further apart than this mean that nothing was at work in between: the count
        /// goes back to `base`.
        std::chrono::milliseconds gap{50};
    };

    explicit ActiveInstances(Settings s);

    /// What one observation sees.
    struct Sample {
        uint64_t involuntary_switches = 0; ///< the process's, so far
        uint64_t requests = 0;             ///< requests taken up by the workers so far
        size_t connections = 0;            ///< open now
    };
    /// One observation. Returns the count from now on. Called from one thread.
    size_t observe(Clock::time_point now, const Sample& sample);
    /// The count now; callable from any thread.
    size_t active() const { return active_.load(std::memory_order_relaxed); }
    /// Fixes the count at `n` (at least 1, at most `all`); observations change it no more. For tests.
    void pin(size_t n);

    /// The process's involuntary context switches so far, for observe().
    static uint64_t involuntary_switches() noexcept;

private:
    enum class Mode { base, spread, probe };

    void change(Mode m, Clock::time_point now);
    void restart_window(Clock::time_point now, const Sample& sample);

    const Settings settings_;
    std::atomic<size_t> active_;
    Mode mode_ = Mode::base;
    bool started_ = false;
    std::atomic<bool> pinned_{false};
    Clock::time_point last_{};
    Clock::time_point settled_at_{};
    Clock::time_point window_start_{};
    Sample window_sample_{};
    Clock::time_point probe_at_{};
    Clock::duration probe_wait_{};
};

} // namespace web::http
