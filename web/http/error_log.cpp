/*
 * An entry is built in full before log_mutex is taken, then written to the current descriptor.
 * Swapping the descriptor takes the same lock, so one entry is never split between two
 * descriptors.
 */
#include "web/http/error_log.h"

#include <atomic>
#include <cerrno>
#include <ctime>
#include <mutex>
#include <string>

#include <unistd.h>

namespace web::http {

namespace {

std::mutex log_mutex;
std::atomic<int> log_fd{STDERR_FILENO};

std::string local_stamp() {
    // localtime_r is not required to load the time zone itself; the static initialiser does so
    // once, even with concurrent callers.
    static const bool tz_read = [] {
        ::tzset();
        return true;
    }();
    (void)tz_read;
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    ::localtime_r(&now, &tm);
    char buf[32];
    const size_t n = std::strftime(buf, sizeof buf, "%Y/%m/%d %H:%M:%S ", &tm);
    return std::string(buf, n);
}

} // namespace

void log_error(std::string_view message) {
    std::string entry = local_stamp();
    entry.append(message);
    // The stamp keeps entry non-empty, so back() is valid even for an empty message.
    if (entry.back() != '\n')
        entry.push_back('\n');
    std::lock_guard lock(log_mutex);
    const int fd = log_fd.load();
    std::string_view rest = entry;
    // A partial write continues with the rest under the same lock; EINTR retries, and other
    // failures drop what remains.
    while (!rest.empty()) {
        const ssize_t n = ::write(fd, rest.data(), rest.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        rest.remove_prefix(static_cast<size_t>(n));
    }
}

int set_error_log_fd(int fd) {
    std::lock_guard lock(log_mutex); // entries being written finish on the old descriptor
    return log_fd.exchange(fd);
}

} // namespace web::http
