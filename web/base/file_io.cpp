#include "web/base/file_io.h"

#include <unistd.h>

#include <cerrno>

#include "web/base/file_error.h"

namespace web {

void UniqueFd::reset() {
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
}

namespace {

ReadResult read_result(ssize_t n, std::string_view path) {
    if (n < 0)
        return {0, file_error("read", path, errno)};
    if (n == 0)
        return {0, Error::eof()};
    return {static_cast<size_t>(n), {}};
}

} // namespace

ReadResult read_some(int fd, std::span<char> buf, std::string_view path) {
    ssize_t n;
    do {
        n = ::read(fd, buf.data(), buf.size());
    } while (n < 0 && errno == EINTR);
    return read_result(n, path);
}

ReadResult read_some_at(int fd, std::span<char> buf, int64_t offset, std::string_view path) {
    ssize_t n;
    do {
        n = ::pread(fd, buf.data(), buf.size(), static_cast<off_t>(offset));
    } while (n < 0 && errno == EINTR);
    return read_result(n, path);
}

WriteResult write_all(int fd, std::string_view bytes, std::string_view path) {
    size_t written = 0;
    while (written < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return {written, file_error("write", path, errno)};
        }
        written += static_cast<size_t>(n);
    }
    return {written, {}};
}

void write_all_ignoring_failures(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        bytes.remove_prefix(static_cast<size_t>(n));
    }
}

Error close_fd(int& fd, std::string_view path) {
    if (fd < 0)
        return {};
    const int closing = fd;
    fd = -1;
    if (::close(closing) != 0)
        return file_error("close", path, errno);
    return {};
}

} // namespace web
