#pragma once
// A buffered writer over a byte sink (the connection's socket). The first failure of the sink sticks:
// every later write and flush gives it again.

#include <span>
#include <string_view>

#include "web/base/error.h"

namespace web::http {

/// Something bytes are written to. write() takes every byte or gives an error.
class ByteSink {
public:
    virtual ~ByteSink() = default;
    virtual WriteResult write(std::string_view bytes) = 0;
    /// Both pieces, one after the other (one system call for a socket); the count covers both.
    virtual WriteResult write_both(std::string_view first, std::string_view second) {
        WriteResult r = write(first);
        if (r.err)
            return r;
        WriteResult s = write(second);
        return {r.n + s.n, s.err};
    }
};

/// Writes through a buffer that it borrows (a pooled one for connections); the buffer and the sink must
/// outlive it. Writes larger than the free room go to the sink once the buffer has been flushed.
class BufferedWriter {
public:
    BufferedWriter(ByteSink& sink, std::span<char> buffer) : sink_(&sink), buf_(buffer) {}

    /// Takes the bytes; the count is what was taken before a failure.
    WriteResult write(std::string_view bytes);
    /// Hands the buffered bytes to the sink.
    Error flush();

    size_t buffered() const { return used_; }
    /// The first failure, if any.
    const Error& error() const { return err_; }

private:
    ByteSink* sink_;
    std::span<char> buf_;
    size_t used_ = 0;
    Error err_;
};

} // namespace web::http
