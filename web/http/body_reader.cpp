/*
 * Turns the connection's buffered bytes into body data and keeps the reader placed exactly behind
 * what belongs to the body. A RequestBody read goes straight to the reader for a fixed length, or
 * through ChunkedDecoder, whose end of data leads into read_chunked_trailer() before the body
 * counts as ended. Both paths share one BufferedReader, so bytes taken past the body would be lost
 * to the next request. close() drains through the same read(), and ExpectContinueBody puts a
 * one-time callback in front of it.
 */
#include "web/http/body_reader.h"

#include <algorithm>
#include <string>
#include <string_view>

#include "web/http/header.h"
#include "web/text/ascii.h"

namespace web::http {

namespace {

Error unexpected_eof() {
    return Error("unexpected EOF");
}

// The trailer's field lines, up to and including the first empty line: "name: value" with a token
// name, folded lines allowed after the first. Gives the length read, or 0 when a line is malformed.
size_t check_trailer_fields(std::string_view s) {
    size_t at = 0;
    bool first = true;
    while (at < s.size()) {
        const size_t nl = s.find('\n', at);
        if (nl == std::string_view::npos)
            return 0;
        std::string_view line = s.substr(at, nl - at);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        at = nl + 1;
        // The view may hold bytes of the next request behind this line, so the length returned
        // ends here.
        if (line.empty())
            return at;
        if (text::is_blank(line[0])) {
            if (first || text::has_control_except_tab(line))
                return 0;
            continue;
        }
        first = false;
        const size_t colon = line.find(':');
        if (colon == std::string_view::npos || !is_token(line.substr(0, colon)) ||
            text::has_control_except_tab(line.substr(colon + 1)))
            return 0;
    }
    return 0;
}

} // namespace

// ---- ChunkedDecoder ------------------------------------------------------------------------------

bool ChunkedDecoder::size_line_buffered() const {
    return in_->buffered_bytes().find('\n') != std::string_view::npos;
}

void ChunkedDecoder::begin_chunk() {
    // chunk-size [ chunk-ext ] CRLF (RFC 9112 section 7.1)
    std::string_view line;
    // fill() may move the buffered bytes, so the view and the search start afresh on each turn.
    for (;;) {
        const std::string_view b = in_->buffered_bytes();
        const size_t nl = b.find('\n');
        if (nl != std::string_view::npos) {
            if (nl + 1 >= max_chunk_line) {
                err_ = Error("header line too long");
                return;
            }
            line = b.substr(0, nl + 1);
            break;
        }
        // fill() needs free room, so a full buffer without a line end has to fail here.
        if (b.size() >= in_->capacity() || b.size() >= max_chunk_line) {
            err_ = Error("header line too long");
            return;
        }
        if (Error e = in_->fill()) {
            err_ = e.is_eof() ? unexpected_eof() : e;
            return;
        }
    }
    // The untrimmed length is kept, as both the overhead count and consume() need the whole line.
    const size_t line_size = line.size();
    excess_ += static_cast<int64_t>(line_size) + 2; // the size line, and the CR LF after the data
    while (!line.empty() && (text::is_blank(line.back()) || line.back() == '\r' || line.back() == '\n'))
        line.remove_suffix(1);
    if (const size_t semi = line.find(';'); semi != std::string_view::npos)
        line = line.substr(0, semi);

    uint64_t size = 0;
    for (size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        uint64_t digit;
        if (c >= '0' && c <= '9')
            digit = static_cast<uint64_t>(c - '0');
        else if (c >= 'a' && c <= 'f')
            digit = static_cast<uint64_t>(c - 'a' + 10);
        else if (c >= 'A' && c <= 'F')
            digit = static_cast<uint64_t>(c - 'A' + 10);
        else {
            err_ = Error("invalid byte in chunk length");
            return;
        }
        // Sixteen digits fill 64 bits; a seventeenth would shift the top ones out. Leading zeros
        // count as digits too.
        if (i == 16) {
            err_ = Error("http chunk length too large");
            return;
        }
        size = (size << 4) | digit;
    }
    in_->consume(line_size);

    // A sender may spend 16 bytes of framing per chunk plus twice the chunk's data; one that sends
    // more (tiny chunks with long extensions) is refused.
    if (size >= static_cast<uint64_t>(INT64_MAX / 4)) {
        excess_ = 0;
    } else {
        // With one data byte and a 100-byte size line, a chunk adds 102 and takes away 18, leaving
        // 84; the 196th such chunk in a row passes 16,384.
        excess_ = std::max<int64_t>(0, excess_ - 16 - 2 * static_cast<int64_t>(size));
    }
    if (excess_ > max_chunk_overhead) {
        err_ = Error("chunked encoding contains too much non-data");
        return;
    }
    left_ = size;
    if (size == 0)
        err_ = Error::eof();
}

ReadResult ChunkedDecoder::read(std::span<char> buf) {
    size_t n = 0;
    while (!err_) {
        if (check_end_) {
            // With data in hand, a missing CR LF is left for the next call; check_end_ stays set,
            // so decoding resumes here.
            if (n > 0 && in_->buffered() < 2)
                break;
            if (Error e = in_->ensure(2)) {
                err_ = e.is_eof() ? unexpected_eof() : e;
                break;
            }
            if (in_->buffered_bytes().substr(0, 2) != "\r\n") {
                err_ = Error("malformed chunked encoding");
                break;
            }
            in_->consume(2);
            check_end_ = false;
        }
        if (left_ == 0) {
            if (n > 0 && !size_line_buffered())
                break;
            begin_chunk();
            continue;
        }
        if (buf.empty())
            break;
        const size_t want = static_cast<size_t>(std::min<uint64_t>(buf.size(), left_));
        ReadResult r = in_->read(buf.first(want));
        n += r.n;
        buf = buf.subspan(r.n);
        // Reduced before the error is looked at, as a read may give bytes and an error together.
        // An end of stream is unexpected even after the last data byte, since CR LF is still due.
        left_ -= r.n;
        if (r.err)
            err_ = r.err.is_eof() ? unexpected_eof() : r.err;
        else if (left_ == 0)
            check_end_ = true;
    }
    return {n, err_};
}

// ---- Trailer ----------------------------------------------------------------------------------

Error read_chunked_trailer(BufferedReader& in) {
    const Error trailer_eof("http: unexpected EOF reading trailer");
    if (Error e = in.ensure(2))
        return e.is_eof() ? trailer_eof : e;
    // An empty section must be recognised by these two bytes alone: the search below wants four
    // and would wait for bytes of a next request.
    if (in.buffered_bytes().substr(0, 2) == "\r\n") {
        in.consume(2);
        return {};
    }
    // Trailer fields are read only when their end is already in the buffer, which bounds them.
    for (;;) {
        const std::string_view b = in.buffered_bytes();
        if (b.find("\r\n\r\n") != std::string_view::npos) {
            const size_t n = check_trailer_fields(b);
            if (n == 0)
                return Error("http: malformed trailer field line");
            in.consume(n);
            return {};
        }
        if (b.size() >= in.capacity())
            return Error("http: suspiciously long trailer after chunked body");
        if (Error e = in.fill())
            return e.is_eof() ? trailer_eof : e;
    }
}

// ---- RequestBody --------------------------------------------------------------------------------

RequestBody RequestBody::fixed(BufferedReader& in, int64_t length, bool closing) {
    RequestBody b;
    b.kind_ = Kind::fixed;
    b.in_ = &in;
    b.left_ = length;
    b.closing_ = closing;
    // With nothing to read, the end is recorded here, so a later on_end() runs its callback at
    // once.
    if (length == 0)
        b.saw_eof_ = true;
    return b;
}

RequestBody RequestBody::chunked(BufferedReader& in) {
    RequestBody b;
    b.kind_ = Kind::chunked;
    b.in_ = &in;
    b.decoder_.emplace(in);
    return b;
}

void RequestBody::reached_end() {
    if (saw_eof_)
        return;
    // Set before the callback runs, and the callback is moved out first, so it runs once and sees
    // the body as ended.
    saw_eof_ = true;
    if (on_end_) {
        auto f = std::move(on_end_);
        on_end_ = nullptr;
        f();
    }
}

void RequestBody::on_end(std::function<void()> f) {
    if (kind_ == Kind::none || saw_eof_) {
        f();
        return;
    }
    on_end_ = std::move(f);
}

ReadResult RequestBody::read(std::span<char> buf) {
    if (kind_ == Kind::none)
        return {0, Error::eof()};
    if (closed_)
        return {0, Error("http: invalid Read on closed Body")};
    if (saw_eof_)
        return {0, Error::eof()};
    if (err_)
        return {0, err_};
    if (buf.empty())
        return {};

    size_t n = 0;
    if (kind_ == Kind::fixed) {
        // Capped at left_, so that bytes behind the body stay in the reader.
        const size_t want = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(buf.size()), left_));
        ReadResult r = in_->read(buf.first(want));
        n = r.n;
        left_ -= static_cast<int64_t>(r.n);
        // Completeness comes first: an error that arrives with the last byte does not spoil a body
        // that is whole.
        if (left_ == 0) {
            reached_end();
        } else if (r.err) {
            err_ = r.err.is_eof() ? unexpected_eof() : r.err;
        }
    } else {
        ReadResult r = decoder_->read(buf);
        n = r.n;
        if (r.err.is_eof()) {
            // The decoder stops after the last chunk's size line. The trailer must be consumed
            // before the end is announced, or the next request would start inside it.
            if (Error e = read_chunked_trailer(*in_))
                err_ = e;
            else
                reached_end();
        } else if (r.err) {
            err_ = r.err;
        }
    }
    // Data first; the end or a failure is reported by the next read.
    if (n > 0)
        return {n, {}};
    return {0, saw_eof_ ? Error::eof() : err_};
}

RequestBody::Drain RequestBody::drain(int64_t limit) {
    if (kind_ != Kind::none && closed_)
        return Drain::closed;
    char scratch[4096];
    int64_t total = 0;
    while (total <= limit) {
        // One byte past the limit tells the cases apart: with limit 10, a body of 10 bytes gets a
        // further 1-byte read that gives the end, while 11 bytes make total 11 and leave the loop.
        const auto want = static_cast<size_t>(std::min<int64_t>(sizeof scratch, limit + 1 - total));
        ReadResult r = read({scratch, want});
        total += static_cast<int64_t>(r.n);
        if (r.err)
            return r.err.is_eof() ? Drain::end : Drain::failed;
    }
    return Drain::more_left;
}

void RequestBody::close() {
    if (kind_ == Kind::none || closed_)
        return;
    if (!saw_eof_ && !err_) {
        if (kind_ == Kind::fixed && closing_) {
            // The connection closes after this request; there is nothing to read the rest for.
        } else if (kind_ == Kind::fixed && left_ > max_post_handler_read) {
            closed_early_ = true;
        } else {
            if (drain(max_post_handler_read) == Drain::more_left)
                closed_early_ = true;
        }
    }
    // Set last, because drain() and read() refuse a closed body.
    closed_ = true;
}

// ---- ExpectContinueBody -------------------------------------------------------------------------

ReadResult ExpectContinueBody::read(std::span<char> buf) {
    if (closed_)
        return {0, Error("http: invalid Read on closed Body")};
    // The callback goes first, since the client may hold its body back until the interim response;
    // the flag keeps later reads from asking again.
    if (!read_once_) {
        read_once_ = true;
        if (before_first_read_)
            before_first_read_();
    }
    return body_->read(buf);
}

void ExpectContinueBody::close() {
    if (closed_)
        return;
    closed_ = true;
    if (read_once_)
        body_->close();
    else
        body_->close_quietly();
}

} // namespace web::http
