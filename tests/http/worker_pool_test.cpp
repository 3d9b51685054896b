// The worker pool: long work never leaves it without a waiting worker, whether the work says so or the
// stall watch finds it busy; idle workers end down to the floor, and a refused thread start delays
// waiting work instead of losing it.

#include "web/http/worker_pool.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "support/capture_fd.h"
#include "web/http/error_log.h"
#include "web/http/stall_watch.h"
#include "web/http/wait_hook.h"

using namespace std::chrono_literals;
using web::http::WorkerPool;

namespace {

// Work that runs until it is released, and tells when it has started and ended.
class GateJob {
public:
    void run() {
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

// A pool whose workers wait on a queue of jobs. Each job says that it is about to wait, as a request
// about to wait for its socket does, unless `quiet`: then only the stall watch can find it busy.
class QueuedPool {
public:
    explicit QueuedPool(WorkerPool::Settings s = {}, bool quiet = false)
        : quiet_(quiet), pool_(std::move(s), [this](std::chrono::milliseconds d) { return wait(d); }) {
        EXPECT_FALSE(pool_.start());
    }
    ~QueuedPool() {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        changed_.notify_all();
    }
    void push(GateJob& j) {
        std::lock_guard lock(mutex_);
        jobs_.push_back(&j);
        changed_.notify_one();
    }
    WorkerPool& pool() { return pool_; }

private:
    WorkerPool::Wait wait(std::chrono::milliseconds d) {
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, d, [this] { return !jobs_.empty() || stopping_; });
        if (stopping_)
            return WorkerPool::Wait::stop;
        if (jobs_.empty())
            return WorkerPool::Wait::nothing;
        GateJob* j = jobs_.front();
        jobs_.pop_front();
        lock.unlock();
        pool_.working();
        if (!quiet_)
            web::http::before_wait(); // as a read from a socket that would wait does
        j->run();
        return WorkerPool::Wait::worked;
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<GateJob*> jobs_;
    bool stopping_ = false;
    const bool quiet_;
    WorkerPool pool_; ///< last: its workers end before the queue goes
};

} // namespace

TEST(WorkerPoolTest, LongWorkNeverLeavesThePoolWithoutAWaitingWorker) {
    GateJob jobs[5]; // before the pool: its workers end first
    QueuedPool q;
    for (auto& j : jobs)
        q.push(j);
    // Every job runs at once, each on its own worker, while none has ended; one more worker waits.
    for (auto& j : jobs)
        EXPECT_TRUE(j.wait_started(5s));
    EXPECT_TRUE(wait_until([&] { return q.pool().waiting() == 1; }, 5s));
    EXPECT_EQ(q.pool().workers(), 6u);
    for (auto& j : jobs)
        j.release();
    for (auto& j : jobs)
        EXPECT_TRUE(j.wait_ended(5s));
    EXPECT_TRUE(wait_until([&] { return q.pool().waiting() == 6; }, 5s));
}

// Work that never says it is long holds up the next job only until the watch has ticked twice while it
// ran: the first tick sees it at work, the second sees the same work and hands the seat on.
TEST(WorkerPoolTest, TheStallWatchHandsOnTheSeatOfBusyWork) {
    GateJob busy, next, after;
    QueuedPool q({}, /*quiet=*/true);
    q.push(busy);
    ASSERT_TRUE(busy.wait_started(5s));
    q.push(next);
    EXPECT_FALSE(next.wait_started(100ms)) << "taken while the only worker was busy";
    EXPECT_TRUE(q.pool().watch()) << "the seat's holder is at work";
    EXPECT_FALSE(next.wait_started(50ms)) << "handed on after a single tick";
    EXPECT_TRUE(q.pool().watch());
    EXPECT_TRUE(next.wait_started(5s)) << "the watch did not hand on the busy worker's seat";
    EXPECT_EQ(q.pool().workers(), 2u);

    // Work that ends between two ticks is left where it is.
    next.release();
    ASSERT_TRUE(next.wait_ended(5s));
    ASSERT_TRUE(wait_until([&] { return q.pool().waiting() == 1; }, 5s));
    EXPECT_FALSE(q.pool().watch()) << "nothing is at work on the seat";
    q.push(after);
    ASSERT_TRUE(after.wait_started(5s));
    EXPECT_EQ(q.pool().workers(), 2u);
    busy.release();
    ASSERT_TRUE(busy.wait_ended(5s));
    ASSERT_TRUE(wait_until([&] { return q.pool().waiting() == 1; }, 5s)) << "the busy worker waits idle";
    after.release();
    ASSERT_TRUE(after.wait_ended(5s));
}

TEST(WorkerPoolTest, IdleWorkersEndDownToTheFloor) {
    WorkerPool::Settings s;
    s.floor = 2;
    s.idle_end = 50ms;
    GateJob a, b, c;
    QueuedPool q(s);
    q.push(a);
    q.push(b);
    ASSERT_TRUE(a.wait_started(5s) && b.wait_started(5s));
    EXPECT_EQ(q.pool().workers(), 3u);
    a.release();
    b.release();
    EXPECT_TRUE(wait_until([&] { return q.pool().workers() == 2; }, 5s)) << q.pool().workers();
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(q.pool().workers(), 2u) << "the floor stays";
    q.push(c);
    ASSERT_TRUE(c.wait_started(5s));
    EXPECT_EQ(q.pool().workers(), 2u) << "a waiting worker takes the job, the other still waits";
    c.release();
}

// Once the system refuses threads, work waits for the worker that is busy, and the refusal is logged
// once, with the system's reason, until a start works again.
TEST(WorkerPoolTest, ARefusedThreadStartDelaysTheWorkAndIsLoggedOnce) {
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
        GateJob busy, second, third, fourth, fifth;
        QueuedPool q(s);
        q.push(busy);
        ASSERT_TRUE(busy.wait_started(5s));
        ASSERT_TRUE(wait_until([&] { return q.pool().waiting() == 1; }, 5s));
        refuse = true;
        q.push(second); // taken by the waiting worker, which finds no thread to start behind it
        ASSERT_TRUE(second.wait_started(5s));
        q.push(third);
        EXPECT_FALSE(third.wait_started(200ms)) << "no worker is free yet";
        busy.release();
        ASSERT_TRUE(third.wait_started(5s));
        EXPECT_EQ(q.pool().workers(), 2u);

        // A start that works again ends the run of refusals: the next refusal is logged anew.
        refuse = false;
        second.release();
        ASSERT_TRUE(second.wait_ended(5s));
        q.push(fourth);
        ASSERT_TRUE(fourth.wait_started(5s)); // starts a worker behind it
        ASSERT_TRUE(wait_until([&] { return q.pool().waiting() == 1; }, 5s));
        refuse = true;
        q.push(fifth);
        ASSERT_TRUE(fifth.wait_started(5s));
        third.release();
        fourth.release();
        fifth.release();
        ASSERT_TRUE(fifth.wait_ended(5s));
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

// The stall watch ticks while its check finds work, falls asleep after a run of quiet ticks (no timer
// left running on an idle server) and ticks again once nudged.
TEST(StallWatchTest, TicksWhileBusySleepsWhenQuietAndWakesOnNudge) {
    std::atomic<int> checks{0};
    std::atomic<bool> busy{true};
    web::http::StallWatch watch(1ms, 5);
    ASSERT_FALSE(watch.start([&] {
        ++checks;
        return busy.load();
    }));
    EXPECT_TRUE(wait_until([&] { return checks >= 20; }, 5s)) << "no ticks while busy";
    busy = false;
    std::this_thread::sleep_for(100ms);
    const int asleep = checks;
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(checks, asleep) << "still ticking with nothing at work";
    watch.nudge(); // nudged while nothing is at work: ticks a few times, then sleeps again
    EXPECT_TRUE(wait_until([&] { return checks > asleep; }, 5s)) << "a nudge did not wake the watch";
    busy = true;
    watch.nudge();
    const int woken = checks;
    EXPECT_TRUE(wait_until([&] { return checks >= woken + 20; }, 5s)) << "no ticks once busy again";
    watch.stop();
}
