// The report paths when memory runs out: the connection's panic entry and the panic report go out
// whatever allocation fails while they are built, in their short form when the full text cannot be
// made, and nothing escapes them.
//
// This binary's operator new can be told to fail on the calling thread: FailingAllocations lets a
// given number of allocations succeed and then fails every further one until it goes out of scope.

#include <cstdlib>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "support/capture_fd.h"
#include "support/console_text.h"
#include "web/base/panic.h"
#include "web/http/buffer_pool.h"
#include "web/http/error_log.h"
#include "web/recovery.h"
#include "web/run_mode.h"
#include "web/server.h"

namespace {

/// Allocations the calling thread may still make before every one fails; -1: no limit.
thread_local long allocations_left = -1;

class FailingAllocations {
public:
    explicit FailingAllocations(long succeed_first) { allocations_left = succeed_first; }
    ~FailingAllocations() { allocations_left = -1; }
    FailingAllocations(const FailingAllocations&) = delete;
    FailingAllocations& operator=(const FailingAllocations&) = delete;
};

} // namespace

// Kept out of line, so that the compiler never sees the free of a pointer that new returned.
[[gnu::noinline]] void* operator new(std::size_t size) {
    if (allocations_left == 0)
        throw std::bad_alloc();
    if (allocations_left > 0)
        --allocations_left;
    if (void* p = std::malloc(size ? size : 1))
        return p;
    throw std::bad_alloc();
}
[[gnu::noinline]] void operator delete(void* p) noexcept {
    std::free(p);
}
[[gnu::noinline]] void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}
// Every other form goes through the two above, so that each allocation pairs with its release also
// under the sanitizers.
[[gnu::noinline]] void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    try {
        return ::operator new(size);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}
[[gnu::noinline]] void* operator new[](std::size_t size) {
    return ::operator new(size);
}
[[gnu::noinline]] void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept {
    return ::operator new(size, tag);
}
[[gnu::noinline]] void operator delete(void* p, const std::nothrow_t&) noexcept {
    ::operator delete(p);
}
[[gnu::noinline]] void operator delete[](void* p) noexcept {
    ::operator delete(p);
}
[[gnu::noinline]] void operator delete[](void* p, std::size_t) noexcept {
    ::operator delete(p);
}
[[gnu::noinline]] void operator delete[](void* p, const std::nothrow_t&) noexcept {
    ::operator delete(p);
}

namespace {

using testing_support::CapturedFd;
using testing_support::mask_times;

/// How many allocations succeed before the failures start; -1 lets all succeed.
constexpr long failure_points[] = {0, 1, 2, 5, 20, 100, 1000, -1};

/// Counts the occurrences of `needle` in `text`.
size_t count(const std::string& text, std::string_view needle) {
    size_t n = 0;
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1))
        ++n;
    return n;
}

/// The log text of one panic entry for the exception `raise` throws, with allocations failing from
/// the given point on while the entry is written.
template <class Raise> std::string panic_serving_entry(Raise raise, long succeed_first) {
    CapturedFd log;
    const int old = web::http::set_error_log_fd(log.fd());
    try {
        raise();
    } catch (...) {
        FailingAllocations failing(succeed_first);
        web::http::log_panic_serving("192.0.2.7:4242");
    }
    web::http::set_error_log_fd(old);
    return log.text();
}

TEST(ReportPathsTest, PanicServingEntryGoesOutWhateverAllocationFails) {
    struct Kind {
        const char* what;
        void (*raise)();
        const char* value;
    };
    const Kind kinds[] = {
        {"std::exception", [] { throw std::runtime_error("boom"); }, "boom"},
        {"panic", [] { web::panic("template gone"); }, "template gone"},
        {"bad_alloc", [] { throw std::bad_alloc(); }, "std::bad_alloc"},
        {"other value", [] { throw 42; }, "unknown exception"},
    };
    for (const auto& kind : kinds) {
        const std::string head =
            std::string("<time> http: panic serving 192.0.2.7:4242: ") + kind.value + "\n";
        for (long point : failure_points) {
            const std::string text = panic_serving_entry(kind.raise, point);
            const std::string masked = mask_times(text);
            SCOPED_TRACE(std::string(kind.what) + ", failing after " + std::to_string(point));
            EXPECT_EQ(masked.substr(0, head.size()), head) << text;
            EXPECT_EQ(count(text, "http: panic serving"), 1u) << text;
            ASSERT_FALSE(text.empty());
            EXPECT_EQ(text.back(), '\n');
            if (point == 0) {
                EXPECT_EQ(masked, head); // nothing could be allocated: the short form
            }
            if (point < 0) {
                // Enough memory: the stack text follows, with this file's frames.
                EXPECT_NE(text.find("report_paths_test.cpp:"), std::string::npos) << text;
            }
        }
    }
}

TEST(ReportPathsTest, PanicReportGoesOutWhateverAllocationFails) {
    web::http::Request request;
    request.method = "GET";
    request.target = "/page";
    request.host = "localhost:8080";
    request.header.add("User-Agent", "test");
    const boost::stacktrace::stacktrace stack;

    struct Case {
        const char* what;
        web::RunMode mode;
        bool broken;
        const char* short_form; ///< the report when nothing can be allocated
        const char* full_part;  ///< what only the full report holds
    };
    const Case cases[] = {
        {"release", web::RunMode::release, false,
         "\n\n\x1b[31m<time> [Recovery] <time> panic recovered:\nboom\n\x1b[0m\n", " (0x"},
        {"debug", web::RunMode::debug, false,
         "\n\n\x1b[31m<time> [Recovery] <time> panic recovered:\nboom\n\x1b[0m\n", "User-Agent: test\r\n"},
        {"broken connection", web::RunMode::release, true, "\n\n\x1b[31m<time> boom\n\x1b[0m\n",
         "GET /page HTTP/1.1\r\n"},
    };
    for (const auto& c : cases) {
        web::set_run_mode(c.mode);
        for (long point : failure_points) {
            SCOPED_TRACE(std::string(c.what) + ", failing after " + std::to_string(point));
            CapturedFd err;
            web::ReportWriter writer(err.fd());
            {
                FailingAllocations failing(point);
                web::write_panic_report(writer, request, c.broken, "boom", stack, 0);
            }
            const std::string text = err.text();
            const std::string masked = mask_times(text);
            EXPECT_EQ(count(text, "\n\n\x1b[31m"), 1u) << text;
            ASSERT_GE(text.size(), 5u);
            EXPECT_EQ(text.substr(text.size() - 5), "\x1b[0m\n") << text;
            if (point == 0) {
                EXPECT_EQ(masked, c.short_form);
            }
            if (point < 0) {
                EXPECT_NE(text.find(c.full_part), std::string::npos) << text;
            }
        }
    }
    web::set_run_mode(web::RunMode::release);
}

// A connection gives its buffers back from a destructor, also when memory has run out there.
TEST(ReportPathsTest, BufferGivenBackWithoutMemoryIsFreed) {
    web::http::BufferPool pool;
    std::optional<web::http::BufferPool::Lease> lease = pool.take();
    {
        FailingAllocations failing(0);
        lease.reset();
    }
    EXPECT_EQ(pool.idle(), 0u);
    lease = pool.take();
    lease.reset();
    EXPECT_EQ(pool.idle(), 1u);
}

} // namespace
