#pragma once
// A buffered reader over a byte source (the connection's socket, or bytes in memory for tests), with a
// byte limit on what it fetches from the source: the connection sets the limit for each request head
// and lifts it for the body.

#include <cstdint>
#include <span>
#include <string_view>

#include "web/base/error.h"

namespace web::http {

/// Something bytes are read from. read() places at least one byte, or gives an error
/// (Error::eof() at the end of the stream).
class ByteSource {
public:
    virtual ~ByteSource() = default;
    virtual ReadResult read(std::span<char> buf) = 0;
};

/// Reads through a buffer that it borrows (a pooled one for connections); the buffer and the source
/// must outlive it. Views it gives stay valid until the next fill(), ensure() or read().
class BufferedReader {
public:
    BufferedReader(ByteSource& source, std::span<char> buffer) : source_(&source), buf_(buffer) {}

    size_t capacity() const { return buf_.size(); }
    /// Reads through another buffer from now on (a connection gives its pooled buffer back while it
    /// waits). Only while nothing is buffered.
    void set_buffer(std::span<char> buffer) {
        buf_ = buffer;
        start_ = end_ = 0;
    }
    bool has_buffer() const { return !buf_.empty(); }
    size_t buffered() const { return end_ - start_; }
    /// The bytes read ahead and not yet consumed.
    std::string_view buffered_bytes() const { return {buf_.data() + start_, end_ - start_}; }

    /// One read from the source into the free room, after moving the buffered bytes to the front.
    /// Error::eof() at the end of the stream, and while the limit is used up (limit_hit() then says
    /// so). Must not be called with a full buffer.
    Error fill();
    /// Fills until at least n bytes (n <= capacity()) are buffered, or the source fails.
    Error ensure(size_t n);
    /// Drops n buffered bytes (n <= buffered()).
    void consume(size_t n) { start_ += n; }

    /// A stream read: buffered bytes first; otherwise at most one read from the source (straight into
    /// buf when it is at least as large as the buffer). Some bytes, or an error.
    ReadResult read(std::span<char> buf);

    /// From now on, at most `bytes` more are fetched from the source.
    void set_limit(int64_t bytes) {
        limit_ = bytes;
        limit_hit_ = false;
    }
    void lift_limit() { limit_ = -1; }
    /// True when a fetch was refused because the limit was used up.
    bool limit_hit() const { return limit_hit_; }

private:
    ReadResult fetch(char* at, size_t room);

    ByteSource* source_;
    std::span<char> buf_;
    size_t start_ = 0;
    size_t end_ = 0;
    int64_t limit_ = -1; ///< bytes that may still be fetched; -1 for no limit
    bool limit_hit_ = false;
};

} // namespace web::http
