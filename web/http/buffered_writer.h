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
    /// As write(), with word that more bytes follow at once (a socket holds back a partial segment).
    virtual WriteResult write_more(std::string_view bytes) { return write(bytes); }
    /// Up to `count` bytes from the file descriptor's current offset, sent by the kernel; the count
    /// sent, short at the end of the file or on any failure, which it leaves for a later write to meet.
    /// 0 where the sink has no such path.
    virtual size_t send_file(int fd, size_t count) {
        (void)fd;
        (void)count;
        return 0;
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
    /// Flushes the buffered bytes (telling the sink that more follow), then has the sink send up to
    /// `count` bytes of the file; the count sent (see ByteSink::send_file), 0 after a failure.
    size_t send_file(int fd, size_t count);

    size_t buffered() const { return used_; }
    /// The first failure, if any.
    const Error& error() const { return err_; }

private:
    Error flush_to(bool more);

    ByteSink* sink_;
    std::span<char> buf_;
    size_t used_ = 0;
    Error err_;
};

} // namespace web::http
