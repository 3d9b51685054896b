#pragma once
// Code that is about to wait for something outside the process (bytes from a socket, room in one, a
// sleep) says so first with before_wait(). A worker thread that serves requests for the connections
// of its epoll instance registers a hook here, which hands the instance's waiting to another worker:
// the other connections of that instance are then never held up behind this wait.

#include <atomic>

namespace web::http {

/// What before_wait() runs on this thread; none by default.
struct WaitHook {
    void (*run)(void* arg) noexcept = nullptr;
    void* arg = nullptr;
    /// When set and false, the hook has nothing left to do (its worker has handed its place on).
    const std::atomic<bool>* armed = nullptr;
};

namespace detail {
inline thread_local WaitHook wait_hook;
}

/// Sets this thread's hook (an empty one removes it).
inline void set_wait_hook(WaitHook hook) noexcept {
    detail::wait_hook = hook;
}

/// True when a wait on this thread would run a hook that still has work to do: callers may then try
/// the operation without waiting first, and call before_wait() only when it would have waited.
inline bool wait_hook_armed() noexcept {
    const WaitHook& h = detail::wait_hook;
    return h.run != nullptr && (h.armed == nullptr || h.armed->load(std::memory_order_relaxed));
}

/// Runs this thread's hook, if it has one.
inline void before_wait() noexcept {
    if (wait_hook_armed())
        detail::wait_hook.run(detail::wait_hook.arg);
}

} // namespace web::http
