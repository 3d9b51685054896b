// The worker pool: jobs never wait behind a busy worker, idle workers end down to the floor, and a
// refused thread start delays the job instead of losing it.

#include "web/http/worker_pool.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "capture_fd.h"
#include "web/http/error_log.h"

using namespace std::chrono_literals;
using web::http::WorkerPool;

namespace {

// A job that runs until it is released, and tells when it has started and ended.
class GateJob final : public WorkerPool::Job {
public:
    void run() override {
        std::unique_lock lock(mutex_);
        started_ = true;
        changed_.notify_all();
        changed_.wait(lock, [this] { return released_; });
        ended_ = true;
        changed_.notify_all();
    }
    void release() {
        std::lock_guard lock(mutex_);
        released_ = true;
        changed_.notify_all();
    }
    bool wait_started(std::chrono::milliseconds d) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, d, [this] { return started_; });
    }
    bool wait_ended(std::chrono::milliseconds d) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, d, [this] { return ended_; });
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool started_ = false;
    bool released_ = false;
    bool ended_ = false;
};

bool wait_until(const std::function<bool()>& f, std::chrono::milliseconds d) {
    const auto until = std::chrono::steady_clock::now() + d;
    while (!f()) {
        if (std::chrono::steady_clock::now() > until)
            return false;
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

} // namespace

TEST(WorkerPoolTest, AJobNeverWaitsBehindABusyWorker) {
    WorkerPool pool;
    GateJob jobs[5];
    for (auto& j : jobs)
        pool.submit(j);
    // Every job runs at once, each on its own worker, while none has ended.
    for (auto& j : jobs)
        EXPECT_TRUE(j.wait_started(5s));
    EXPECT_EQ(pool.workers(), 5u);
    for (auto& j : jobs)
        j.release();
    for (auto& j : jobs)
        EXPECT_TRUE(j.wait_ended(5s));
}

TEST(WorkerPoolTest, IdleWorkersEndDownToTheFloorAndAFreeOneIsReused) {
    WorkerPool::Settings s;
    s.floor = 1;
    s.idle_end = 50ms;
    WorkerPool pool(s);
    GateJob a, b, c;
    pool.submit(a);
    pool.submit(b);
    ASSERT_TRUE(a.wait_started(5s) && b.wait_started(5s));
    a.release();
    b.release();
    EXPECT_TRUE(wait_until([&] { return pool.workers() == 1; }, 5s)) << pool.workers();
    std::this_thread::sleep_for(150ms);
    EXPECT_EQ(pool.workers(), 1u) << "the floor stays";
    pool.submit(c);
    ASSERT_TRUE(c.wait_started(5s));
    EXPECT_EQ(pool.workers(), 1u) << "the idle worker takes the job";
    c.release();
}

// Once the system refuses threads, jobs wait for the worker that is busy, and the refusal is logged
// once, with the system's reason.
TEST(WorkerPoolTest, ARefusedThreadStartDelaysTheJobAndIsLoggedOnce) {
    testing_support::CapturedFd log;
    const int old = web::http::set_error_log_fd(log.fd());
    std::atomic<bool> refuse{false};
    {
        WorkerPool::Settings s;
        s.start_thread = [&](web::http::Thread& t, size_t stack, std::function<void()> fn) {
            if (refuse)
                return web::Error("pthread_create: Resource temporarily unavailable", EAGAIN);
            return t.start(stack, std::move(fn));
        };
        WorkerPool pool(s);
        GateJob busy, waiting1, waiting2;
        pool.submit(busy);
        ASSERT_TRUE(busy.wait_started(5s));
        refuse = true;
        pool.submit(waiting1);
        pool.submit(waiting2);
        EXPECT_FALSE(waiting1.wait_started(200ms)) << "no worker is free yet";
        busy.release();
        ASSERT_TRUE(waiting1.wait_started(5s));
        waiting1.release();
        ASSERT_TRUE(waiting2.wait_started(5s));
        waiting2.release();
        ASSERT_TRUE(waiting2.wait_ended(5s));
        EXPECT_EQ(pool.workers(), 1u);
        std::this_thread::sleep_for(100ms); // the worker waits for its next job again

        // A start that works again ends the run of refusals: the next refusal is logged anew.
        refuse = false;
        GateJob a, b;
        pool.submit(a);
        pool.submit(b);
        ASSERT_TRUE(a.wait_started(5s) && b.wait_started(5s));
        refuse = true;
        GateJob c;
        pool.submit(c);
        a.release();
        ASSERT_TRUE(c.wait_started(5s));
        b.release();
        c.release();
    }
    web::http::set_error_log_fd(old);
    const std::string text = log.text();
    const std::string entry =
        "http: cannot start a worker thread: resource temporarily unavailable; the request waits for a free "
        "worker\n";
    size_t count = 0;
    for (size_t at = 0; (at = text.find(entry, at)) != std::string::npos; at += entry.size())
        ++count;
    EXPECT_EQ(count, 2u) << text;
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 2) << text;
}
