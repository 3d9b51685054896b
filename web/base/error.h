#pragma once
// Error values. An Error is either "no error" (false in a boolean test) or a failure that carries
// the exact text a client or the console sees. Operations return them and callers test them at once.

#include <string>
#include <string_view>
#include <utility>

namespace web {

enum class ErrorKind {
    none,
    generic,
    eof,     ///< the end of a stream, not a failure for stream readers ("EOF")
    network, ///< a failed socket operation that wraps a system-call error ("write tcp A->B: write: broken
             ///< pipe")
};

class Error {
public:
    Error() = default;
    explicit Error(std::string message, int sys_errno = 0, ErrorKind kind = ErrorKind::generic)
        : message_(std::move(message)), errno_(sys_errno), kind_(kind) {}

    /// The end-of-stream marker that readers return once no byte is left.
    static Error eof() { return Error("EOF", 0, ErrorKind::eof); }

    /// True when this is a failure (or the end-of-stream marker).
    explicit operator bool() const { return kind_ != ErrorKind::none; }
    bool is_eof() const { return kind_ == ErrorKind::eof; }
    ErrorKind kind() const { return kind_; }
    const std::string& message() const { return message_; }
    /// errno of the failing system call, 0 when the failure came from no system call.
    int sys_errno() const { return errno_; }

private:
    std::string message_;
    int errno_ = 0;
    ErrorKind kind_ = ErrorKind::none;
};

/// Result of a read: bytes placed and an error (Error::eof() at the end of the stream).
struct ReadResult {
    size_t n = 0;
    Error err;
};

/// Result of a write: bytes accepted and an error.
struct WriteResult {
    size_t n = 0;
    Error err;
};

} // namespace web
