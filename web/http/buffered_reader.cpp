/*
 * Unread bytes lie between start_ and end_: fill() appends at end_, and read() advances start_.
 * Both fill() and a large direct read reach the source through fetch(), which alone counts the
 * byte limit. ensure() repeats fill() until enough is buffered.
 */
#include "web/http/buffered_reader.h"

#include <algorithm>
#include <cstring>

namespace web::http {

namespace {
// A source that keeps returning nothing and no error is broken; give up after this many tries.
constexpr int max_empty_reads = 100;
} // namespace

ReadResult BufferedReader::fetch(char* at, size_t room) {
    if (limit_ >= 0) {
        if (limit_ == 0) {
            limit_hit_ = true;
            return {0, Error::eof()};
        }
        // With 10 bytes left and room for 4096, only 10 are requested, so limit_ stops at 0; a
        // negative value would mean no limit.
        room = std::min(room, static_cast<size_t>(limit_));
    }
    for (int i = 0; i < max_empty_reads; ++i) {
        ReadResult r = source_->read({at, room});
        if (limit_ >= 0)
            limit_ -= static_cast<int64_t>(r.n);
        if (r.n > 0 || r.err)
            return r;
    }
    return {0, Error("multiple reads returned no data and no error")};
}

Error BufferedReader::fill() {
    // With start_ 3000 and end_ 4096, the 1096 unread bytes move to the front, leaving 3000 free.
    if (start_ > 0) {
        std::memmove(buf_.data(), buf_.data() + start_, end_ - start_);
        end_ -= start_;
        start_ = 0;
    }
    if (end_ == buf_.size())
        return Error("buffer full");
    ReadResult r = fetch(buf_.data() + end_, buf_.size() - end_);
    end_ += r.n;
    return r.n > 0 ? Error() : r.err;
}

// An n above the capacity ends in fill()'s "buffer full" error, not an endless loop.
Error BufferedReader::ensure(size_t n) {
    while (buffered() < n) {
        if (Error e = fill())
            return e;
    }
    return {};
}

ReadResult BufferedReader::read(std::span<char> buf) {
    if (buf.empty())
        return {};
    if (buffered() == 0) {
        // Bypassing the buffer keeps the bytes in order only because nothing is buffered here.
        if (buf.size() >= buf_.size())
            return fetch(buf.data(), buf.size());
        if (Error e = fill())
            return {0, e};
    }
    const size_t n = std::min(buf.size(), buffered());
    std::memcpy(buf.data(), buf_.data() + start_, n);
    start_ += n;
    return {n, {}};
}

} // namespace web::http
