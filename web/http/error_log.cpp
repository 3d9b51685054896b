#include "web/http/error_log.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <exception>
#include <mutex>
#include <string>

#include <sys/uio.h>
#include <unistd.h>

#include <boost/stacktrace.hpp>

#include "web/base/panic.h"
#include "web/base/stack_text.h"
#include "web/text/local_time.h"

namespace web::http {

namespace {

/// Stack text of the panic entry is cut to this size.
constexpr size_t max_stack_text = 64 << 10;
constexpr size_t max_pieces = 16;

std::mutex log_mutex;
std::atomic<int> log_fd{STDERR_FILENO};

/// Writes the non-empty views one after another, with one writev while the descriptor takes all.
void write_views(int fd, const std::string_view* views, size_t n) noexcept {
    iovec iov[max_pieces];
    size_t count = 0;
    for (size_t i = 0; i < n && count < max_pieces; ++i) {
        if (!views[i].empty())
            iov[count++] = {const_cast<char*>(views[i].data()), views[i].size()};
    }
    size_t first = 0;
    while (first < count) {
        const ssize_t w = ::writev(fd, iov + first, static_cast<int>(count - first));
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0)
            return;
        auto done = static_cast<size_t>(w);
        while (first < count && done >= iov[first].iov_len)
            done -= iov[first++].iov_len;
        if (first < count) {
            iov[first].iov_base = static_cast<char*>(iov[first].iov_base) + done;
            iov[first].iov_len -= done;
        }
    }
}

/// Writes the stamp, the pieces and a final newline when the last non-empty piece lacks one, as one
/// entry under the log's lock.
void write_entry(std::initializer_list<std::string_view> pieces) noexcept {
    const text::FixedStamp stamp =
        text::fixed_report_time_text(text::local_time(std::chrono::system_clock::now()));
    bool ends_in_newline = false;
    for (std::string_view p : pieces) {
        if (!p.empty())
            ends_in_newline = p.back() == '\n';
    }
    std::string_view parts[max_pieces];
    size_t n = 0;
    parts[n++] = stamp.view();
    parts[n++] = " ";
    for (std::string_view p : pieces) {
        if (n + 1 < max_pieces)
            parts[n++] = p;
    }
    if (!ends_in_newline)
        parts[n++] = "\n";

    std::lock_guard lock(log_mutex);
    write_views(log_fd.load(), parts, n);
}

/// The stack text of the panic entry, or the empty text when it cannot be built.
std::string stack_or_nothing(const boost::stacktrace::stacktrace* raised_at) noexcept {
    try {
        std::string s =
            raised_at ? web::stack_text(*raised_at, 0) : web::stack_text(boost::stacktrace::stacktrace(), 0);
        if (s.size() > max_stack_text)
            s.resize(max_stack_text);
        return s;
    } catch (...) {
        return {};
    }
}

} // namespace

void log_error(std::string_view message) noexcept {
    write_entry({message});
}

void log_panic_serving(std::string_view peer) noexcept {
    if (!std::current_exception()) {
        write_entry({"http: panic serving ", peer, ": unknown exception"});
        return;
    }
    // The values are read from the caught object itself, which lives as long as the caller's
    // handler; rethrowing it allocates nothing.
    try {
        throw;
    } catch (const Panic& p) {
        const std::string stack = stack_or_nothing(&p.stack());
        write_entry({"http: panic serving ", peer, ": ", p.what(), "\n", stack});
    } catch (const std::exception& e) {
        const std::string stack = stack_or_nothing(nullptr);
        write_entry({"http: panic serving ", peer, ": ", e.what(), "\n", stack});
    } catch (...) {
        const std::string stack = stack_or_nothing(nullptr);
        write_entry({"http: panic serving ", peer, ": unknown exception\n", stack});
    }
}

void write_pieces(int fd, std::initializer_list<std::string_view> pieces) noexcept {
    write_views(fd, pieces.begin(), pieces.size());
}

int set_error_log_fd(int fd) {
    std::lock_guard lock(log_mutex); // entries being written finish on the old descriptor
    return log_fd.exchange(fd);
}

} // namespace web::http
