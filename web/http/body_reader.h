#pragma once
// Request bodies as handlers read them: none, a fixed length (Content-Length), or the chunked
// transfer coding (RFC 9112 section 7.1) with its trailer section. They read from the connection's
// buffered reader, which they borrow for the length of one request.

#include <cstdint>
#include <functional>
#include <optional>
#include <span>

#include "web/base/error.h"
#include "web/http/buffered_reader.h"
#include "web/http/request.h"

namespace web::http {

/// What the connection reads and drops of a body that its handler left unread (and the most that a
/// handler's close() reads), so that the connection can serve its next request.
inline constexpr int64_t max_post_handler_read = 256 << 10;

/// A chunk-size line, its line end included, must be shorter than this.
inline constexpr size_t max_chunk_line = 4096;
/// The bound on bytes that carry no data (see ChunkedDecoder).
inline constexpr int64_t max_chunk_overhead = 16 * 1024;

/// Decodes the chunked transfer coding: gives the data of the chunks, and Error::eof() once the last
/// chunk (size 0) has been read; the trailer section after it is left to read_chunked_trailer().
/// Once some data has been placed, a read returns rather than wait for the next chunk's framing.
/// Failures, which stick:
///   "header line too long"     a chunk-size line (with its line end) of 4,096 bytes or more
///   "unexpected EOF"           the stream ends inside a size line or inside a chunk
///   "http chunk length too large"   more than 16 hexadecimal digits
///   "invalid byte in chunk length"  anything but hexadecimal digits before the extensions (";" on);
///                                   trailing blanks, tabs, CR and LF are trimmed, an empty size is 0
///   "malformed chunked encoding"    chunk data not followed by CR LF
///   "chunked encoding contains too much non-data"  each chunk adds its size line's length + 2 to a
///       running excess and takes away 16 + twice its data size (never below 0); above 16,384 fails
class ChunkedDecoder {
public:
    explicit ChunkedDecoder(BufferedReader& in) : in_(&in) {}
    ReadResult read(std::span<char> buf);

private:
    void begin_chunk();
    bool size_line_buffered() const;

    BufferedReader* in_;
    uint64_t left_ = 0;      ///< unread data bytes of the current chunk
    bool check_end_ = false; ///< CR LF after the current chunk's data is due
    int64_t excess_ = 0;
    Error err_;
};

/// Reads the trailer section after the last chunk: an empty line alone (CR LF), or trailer fields,
/// which are read only when their closing empty line lies within the reader's buffer (else
/// "http: suspiciously long trailer after chunked body"); a stream that ends inside them gives
/// "http: unexpected EOF reading trailer". The fields are checked and dropped.
Error read_chunked_trailer(BufferedReader& in);

/// The body of one request. Owned by the connection task for the length of the request.
class RequestBody final : public BodyReader {
public:
    /// No body: reads give Error::eof().
    RequestBody() = default;
    /// Exactly `length` bytes; a stream that ends earlier gives "unexpected EOF".
    /// `closing`: the connection closes after this request (a handler's close() then reads nothing).
    static RequestBody fixed(BufferedReader& in, int64_t length, bool closing);
    /// A chunked body with its trailer section.
    static RequestBody chunked(BufferedReader& in);

    RequestBody(RequestBody&&) noexcept = default;
    RequestBody& operator=(RequestBody&&) noexcept = default;

    /// Some bytes, or Error::eof() after the last, or the failure (which sticks). After close():
    /// "http: invalid Read on closed Body".
    ReadResult read(std::span<char> buf) override;
    /// The handler's close: when the end has not been reached, reads and drops the rest if it is at most
    /// 256 KiB (nothing when a declared rest is larger, or when a fixed-length body's connection closes
    /// anyway). When more is left, the body counts as closed early.
    void close() override;
    /// Marks the body closed without reading anything (the end of the request).
    void close_quietly() { closed_ = true; }

    /// Calls f once, when the end of the body has been reached (at once if it has).
    void on_end(std::function<void()> f);

    enum class Drain { end, more_left, closed, failed };
    /// Reads and drops up to limit + 1 bytes: the end was reached, more is left, the body was closed
    /// already, or a read failed.
    Drain drain(int64_t limit);

    bool empty_kind() const { return kind_ == Kind::none; }
    bool saw_eof() const { return saw_eof_; }
    bool closed() const { return closed_; }
    /// Closed by the handler with more left than close() may read.
    bool closed_early() const { return closed_early_; }
    /// The declared bytes not yet read for a fixed-length body; -1 for the other kinds.
    int64_t unread_declared() const { return kind_ == Kind::fixed ? left_ : -1; }

private:
    enum class Kind { none, fixed, chunked };

    void reached_end();

    Kind kind_ = Kind::none;
    BufferedReader* in_ = nullptr;
    int64_t left_ = 0;
    std::optional<ChunkedDecoder> decoder_;
    bool closing_ = false;
    bool saw_eof_ = false;
    bool closed_ = false;
    bool closed_early_ = false;
    Error err_;
    std::function<void()> on_end_;
};

/// The body of a request that expects "100-continue": the first read asks `before_first_read` to
/// write the interim response, then reads the body it wraps.
class ExpectContinueBody final : public BodyReader {
public:
    ExpectContinueBody(RequestBody& body, std::function<void()> before_first_read)
        : body_(&body), before_first_read_(std::move(before_first_read)) {}

    ReadResult read(std::span<char> buf) override;
    /// Closes the body; when it was never read, without reading it (the client may still be waiting
    /// for the interim response).
    void close() override;

    /// True once the body has been read to its end.
    bool saw_eof() const { return body_->saw_eof(); }

private:
    RequestBody* body_;
    std::function<void()> before_first_read_;
    bool read_once_ = false;
    bool closed_ = false;
};

} // namespace web::http
