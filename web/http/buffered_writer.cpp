/*
 * Collects small writes in the borrowed buffer and passes them to the sink in one piece. A write
 * that does not fit goes out at once, together with what is buffered, so bytes reach the sink in
 * the order they were given. A failure is kept in err_, and used_ then counts the buffered bytes
 * the sink did not take.
 */
#include "web/http/buffered_writer.h"

#include <algorithm>
#include <cstring>

namespace web::http {

Error BufferedWriter::flush() {
    return flush_to(false);
}

size_t BufferedWriter::send_file(int fd, size_t count) {
    // The file's bytes bypass the buffer, so what is buffered has to go out first.
    if (flush_to(true))
        return 0;
    return sink_->send_file(fd, count);
}

Error BufferedWriter::flush_to(bool more) {
    if (err_)
        return err_;
    if (used_ == 0)
        return {};
    const std::string_view bytes(buf_.data(), used_);
    WriteResult r = more ? sink_->write_more(bytes) : sink_->write(bytes);
    if (!r.err && r.n < used_)
        r.err = Error("short write");
    if (r.err) {
        // With 100 bytes buffered and 30 taken, the other 70 move to the front and used_ becomes
        // 70.
        if (r.n > 0 && r.n < used_)
            std::memmove(buf_.data(), buf_.data() + r.n, used_ - r.n);
        used_ -= std::min(r.n, used_);
        err_ = r.err;
        return err_;
    }
    used_ = 0;
    return {};
}

WriteResult BufferedWriter::write(std::string_view bytes) {
    if (used_ > 0 && bytes.size() > buf_.size() - used_ && !err_) {
        // The buffered bytes and a write that does not fit behind them go out together.
        WriteResult r = sink_->write_both({buf_.data(), used_}, bytes);
        if (!r.err && r.n < used_ + bytes.size())
            r.err = Error("short write");
        if (!r.err) {
            used_ = 0;
            return {bytes.size(), {}};
        }
        err_ = r.err;
        if (r.n < used_) {
            std::memmove(buf_.data(), buf_.data() + r.n, used_ - r.n);
            used_ -= r.n;
            return {0, err_};
        }
        // The sink's count covers both pieces, the caller's only the second: 100 buffered and
        // 1,100 taken means 1,000 of this write.
        const size_t taken = r.n - used_;
        used_ = 0;
        return {taken, err_};
    }
    size_t taken = 0;
    while (bytes.size() > buf_.size() - used_ && !err_) {
        size_t n;
        if (used_ == 0) {
            // A large write with nothing buffered goes straight to the sink.
            WriteResult r = sink_->write(bytes);
            n = r.n;
            if (!r.err && r.n < bytes.size())
                r.err = Error("short write");
            err_ = r.err;
        } else {
            n = buf_.size() - used_;
            std::memcpy(buf_.data() + used_, bytes.data(), n);
            used_ += n;
            flush();
        }
        taken += n;
        bytes.remove_prefix(n);
    }
    if (err_)
        return {taken, err_};
    // An empty view may have a null pointer, which memcpy must not be given.
    if (!bytes.empty())
        std::memcpy(buf_.data() + used_, bytes.data(), bytes.size());
    used_ += bytes.size();
    return {taken + bytes.size(), {}};
}

} // namespace web::http
