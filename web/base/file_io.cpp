/*
 * Reads, writes, copies and closes through plain system calls, repeating a read, write or copy
 * that a signal interrupted before it moved a byte. The two readers share one translation of the
 * call's result, while the writers loop over what is left. The kernel copy returns no error: it
 * tells how far it got, and the caller goes on from there.
 */
#include "web/base/file_io.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "web/base/file_error.h"

namespace web {

void UniqueFd::reset() {
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
}

namespace {

// Call it straight after the system call: errno is read here, and another call in between could
// change it.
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
        // A short write moves the start: if 4 of 10 bytes were taken, the next call offers the 6
        // from index 4.
        written += static_cast<size_t>(n);
    }
    return {written, {}};
}

KernelCopyResult copy_in_kernel(int in_fd, int64_t& in_offset, int out_fd, int64_t length, KernelCopy copy) {
    // One call copies at most this much, so that the count fits in its result on every host.
    constexpr int64_t max_call = int64_t{1} << 30;
    KernelCopyResult result;
    while (length < 0 || result.copied < length) {
        // A length of 2.5 GiB thus takes at least three calls, the last asking for 0.5 GiB at
        // most.
        const int64_t want = length < 0 ? max_call : std::min(max_call, length - result.copied);
        off64_t offset = in_offset;
        const ssize_t n = copy(in_fd, &offset, out_fd, nullptr, static_cast<size_t>(want), 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return result; // the end of the input, or a refusal or failure left to the plain copy
        // Both counts grow together, so at every return in_offset stands at the first byte not yet
        // copied.
        in_offset += n;
        result.copied += n;
    }
    // A negative length leaves the loop only through the return above; a length of 0 comes here
    // without a call.
    result.finished = true;
    return result;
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
