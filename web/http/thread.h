#pragma once
// A thread with an explicit stack size (connection threads stay small), joined when the object ends.

#include <cstddef>
#include <functional>
#include <memory>

#include <pthread.h>

#include "web/base/error.h"

namespace web::http {

class Thread {
public:
    Thread() = default;
    Thread(const Thread&) = delete;
    Thread& operator=(const Thread&) = delete;
    /// Joins the thread if it runs.
    ~Thread() { join(); }

    /// Starts fn on a new thread with the given stack size. The error names the failing call.
    Error start(size_t stack_size, std::function<void()> fn);
    /// Waits for the thread to end; nothing when it was not started or was joined.
    void join();
    bool joinable() const { return started_; }

private:
    static void* run(void* arg);

    pthread_t handle_{};
    bool started_ = false;
};

} // namespace web::http
