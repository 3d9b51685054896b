#pragma once
// Reading, writing and closing an open file descriptor, with each failure as a file error
// ("read PATH: REASON", see web/base/file_error.h), and the object that owns a descriptor.

#include <unistd.h>

#include <cstdint>
#include <span>
#include <string_view>

#include "web/base/error.h"

namespace web {

/// Owns one file descriptor (none when it holds a negative number) and closes it on destruction;
/// a failure to close is ignored.
class UniqueFd {
public:
    explicit UniqueFd(int fd = -1) : fd_(fd) {}
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    ~UniqueFd() { reset(); }

    int get() const { return fd_; }
    /// Closes the descriptor now.
    void reset();

private:
    int fd_;
};

/// One read(2) of up to buf.size() bytes from the descriptor's offset, again after an interruption:
/// the bytes read; Error::eof() when none is left (and for an empty buf); or "read PATH: REASON".
/// path names the file in the error text only.
ReadResult read_some(int fd, std::span<char> buf, std::string_view path);

/// The same with pread(2) at offset, which leaves the descriptor's offset where it is.
ReadResult read_some_at(int fd, std::span<char> buf, int64_t offset, std::string_view path);

/// Writes all of the bytes, again after an interruption or a short write. n is the number of bytes
/// written, all of them unless err is "write PATH: REASON".
WriteResult write_all(int fd, std::string_view bytes, std::string_view path);

/// Writes all of the bytes of a console or log entry, again after an interruption or a short write,
/// with as few write(2) calls as the system allows (one, for a console, a file or a pipe). A write
/// that fails or takes no byte ends it, and the failure is dropped: no answer depends on the log.
void write_all_ignoring_failures(int fd, std::string_view bytes);

/// The kernel's copy between two descriptors, called as copy_file_range(2) is.
using KernelCopy = ssize_t (*)(int in_fd, off64_t* in_offset, int out_fd, off64_t* out_offset, size_t length,
                               unsigned flags);

/// What copy_in_kernel did.
struct KernelCopyResult {
    int64_t copied = 0;    ///< bytes copied
    bool finished = false; ///< all of `length` was copied (never, when length < 0)
};

/// Copies `length` bytes (length < 0: up to the end of the input) from in_fd at in_offset to out_fd at
/// its own offset, inside the kernel, and moves in_offset past what was copied. It stops at the end of
/// the input and at the first failure, whatever its kind: a kernel or file system that refuses the
/// copy (EXDEV, ENOSYS, EOPNOTSUPP, EINVAL and the like), or a real failure of either side. The
/// caller copies the rest with plain reads and writes, which then report a real failure with its
/// own operation and path.
KernelCopyResult copy_in_kernel(int in_fd, int64_t& in_offset, int out_fd, int64_t length,
                                KernelCopy copy = ::copy_file_range);

/// Closes fd when it is open and sets it to -1 before the close, so that it is never closed twice.
/// Nothing when it was closed already. Error: "close PATH: REASON" (the descriptor is gone anyway).
Error close_fd(int& fd, std::string_view path);

} // namespace web
