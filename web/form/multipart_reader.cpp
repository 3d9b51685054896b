#include "web/form/multipart_reader.h"

#include <algorithm>
#include <cstring>

#include "web/form/multipart_headers.h"
#include "web/text/ascii.h"
#include "web/text/quote.h"

namespace web::multipart {

namespace {

/// Whether what follows a delimiter found at the start of buf makes it one: +1 it does, -1 it does
/// not (the bytes are content), 0 more bytes are needed to tell. final: the body has no more bytes.
int match_after_delimiter(std::string_view buf, size_t delimiter_size, bool final) {
    if (buf.size() == delimiter_size)
        return final ? +1 : 0;
    char c = buf[delimiter_size];
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n')
        return +1;
    if (c == '-') {
        if (buf.size() == delimiter_size + 1)
            return final ? -1 : 0;
        if (buf[delimiter_size + 1] == '-')
            return +1;
    }
    return -1;
}

} // namespace

// ---- buffer ----

PartReader::Buffer::Buffer(http::BodyReader& body, size_t capacity)
    : body_(body), buf_(std::make_unique_for_overwrite<char[]>(capacity)), capacity_(capacity) {}

bool PartReader::Buffer::fill() {
    if (err_)
        return false;
    if (begin_ > 0) {
        std::memmove(buf_.get(), buf_.get() + begin_, end_ - begin_);
        end_ -= begin_;
        begin_ = 0;
    }
    if (end_ == capacity_)
        return false;
    for (;;) {
        ReadResult r = body_.read(std::span<char>(buf_.get() + end_, capacity_ - end_));
        end_ += r.n;
        if (r.err)
            err_ = r.err;
        if (r.n > 0)
            return true;
        if (err_)
            return false;
    }
}

// ---- reader ----

// A boundary so long that a delimiter with its line end and the two bytes after it would not fit in
// the buffer gets the few bytes more that telling a delimiter from content needs.
PartReader::PartReader(http::BodyReader& body, std::string boundary)
    : buffer_(body, std::max(scan_buffer_size, boundary.size() + 6)), boundary_(std::move(boundary)),
      dash_boundary_("--" + boundary_), nl_("\r\n"), nl_dash_boundary_(nl_ + dash_boundary_) {}

PartReader::LineStatus PartReader::read_line(std::string_view& line, size_t limit) {
    for (;;) {
        std::string_view d = buffer_.data();
        size_t lf = d.substr(0, limit).find('\n');
        if (lf != std::string_view::npos) {
            line = d.substr(0, lf + 1);
            buffer_.consume(lf + 1);
            return LineStatus::ok;
        }
        if (d.size() >= limit)
            return LineStatus::too_long;
        if (!buffer_.fill()) {
            // Filling may have moved the bytes to the front of the buffer.
            line = buffer_.data();
            buffer_.consume(line.size());
            return LineStatus::ended;
        }
    }
}

PartReader::LineStatus PartReader::read_long_line(std::string& out, int64_t max) {
    out.clear();
    for (;;) {
        std::string_view d = buffer_.data();
        size_t lf = d.find('\n');
        if (lf != std::string_view::npos) {
            out.append(d.substr(0, lf));
            buffer_.consume(lf + 1);
            if (!out.empty() && out.back() == '\r')
                out.pop_back();
            if (static_cast<int64_t>(out.size()) > max)
                return LineStatus::too_long;
            return LineStatus::ok;
        }
        out.append(d);
        buffer_.consume(d.size());
        // A line that alone cannot fit in what is left stops before it is held whole.
        if (static_cast<int64_t>(out.size()) > max)
            return LineStatus::too_long;
        if (!buffer_.fill())
            return LineStatus::ended;
    }
}

std::optional<char> PartReader::peek() {
    while (buffer_.data().empty()) {
        if (!buffer_.fill())
            return std::nullopt;
    }
    return buffer_.data().front();
}

bool PartReader::is_delimiter_line(std::string_view line) {
    if (!line.starts_with(dash_boundary_))
        return false;
    std::string_view rest = text::trim_left_blanks(line.substr(dash_boundary_.size()));
    if (parts_read_ == 0 && rest == "\n") {
        nl_ = "\n";
        nl_dash_boundary_ = nl_ + dash_boundary_;
        return true;
    }
    return rest == nl_;
}

bool PartReader::is_closing_line(std::string_view line) const {
    if (!line.starts_with(dash_boundary_) || !line.substr(dash_boundary_.size()).starts_with("--"))
        return false;
    std::string_view rest = text::trim_left_blanks(line.substr(dash_boundary_.size() + 2));
    return rest.empty() || rest == nl_;
}

Error PartReader::next_part_failure(std::string_view cause) const {
    return Error("multipart: next part: " + std::string(cause));
}

PartReader::NextPart PartReader::next_part(int64_t memory_allowance, int64_t line_allowance) {
    if (boundary_.empty())
        return {Next::end, {}, Error("multipart: boundary is empty")};

    if (in_part_) {
        // The rest of the part is dropped; a failure shows when the next line is looked for.
        while (!raw_view(scan_buffer_size).err) {
        }
        in_part_ = false;
    }

    bool expect_new_part = false;
    for (;;) {
        std::string_view line;
        LineStatus status = read_line(line, read_buffer_size);
        if (status == LineStatus::too_long) {
            return {Next::end,
                    {},
                    next_part_failure("line longer than " + std::to_string(read_buffer_size) + " bytes")};
        }
        if (status == LineStatus::ended) {
            if (buffer_.error().is_eof() && is_closing_line(line))
                return {};
            return {Next::end, {}, next_part_failure(buffer_.error().message())};
        }
        if (is_delimiter_line(line))
            break;
        if (is_closing_line(line))
            return {};
        if (expect_new_part) {
            return {Next::end, {}, Error("multipart: expecting a new Part; got line " + text::quote(line))};
        }
        if (parts_read_ == 0)
            continue; // the preamble
        if (line == nl_) {
            // The line end before the delimiter that ended the part.
            expect_new_part = true;
            continue;
        }
        return {Next::end, {}, Error("multipart: unexpected line after a part: " + text::quote(line))};
    }

    ++parts_read_;
    NextPart next = read_header_block(memory_allowance, line_allowance);
    if (next.next == Next::part && !next.err) {
        in_part_ = true;
        part_done_ = false;
        known_content_ = 0;
        at_content_start_ = true;
        qp_.reset();
        qp_finished_ = false;
        decoded_.clear();
        decoded_pos_ = 0;
    }
    return next;
}

PartReader::NextPart PartReader::ended_in_header_block() const {
    // The part is dropped and the form ends with the parts before it; a failing body is a failure.
    if (buffer_.error().is_eof())
        return {};
    return {Next::end, {}, buffer_.error()};
}

PartReader::NextPart PartReader::read_header_block(int64_t memory_allowance, int64_t line_allowance) {
    HeaderBlockBuilder block(memory_allowance, line_allowance);
    std::string line;
    std::string continued;

    auto first = peek();
    if (!first)
        return ended_in_header_block();
    if (text::is_blank(*first)) {
        if (read_long_line(line, memory_allowance) == LineStatus::ended)
            return ended_in_header_block();
        return {Next::end, {}, initial_line_error(line)};
    }

    for (;;) {
        LineStatus status = read_long_line(line, memory_allowance - block.size());
        if (status == LineStatus::ended)
            return ended_in_header_block();
        if (status == LineStatus::too_long)
            return {Next::end, {}, Error(std::string(message_too_large))};
        if (line.empty())
            return {Next::part, block.take(), {}};
        if (line.find(':') == std::string::npos)
            return {Next::end, {}, missing_colon_error(line)};

        // Continuation lines are joined to their field with one blank (RFC 5322 section 2.2.3).
        std::string field = line;
        while (!field.empty() && text::is_blank(field.back()))
            field.pop_back();
        for (;;) {
            auto next = peek();
            if (!next)
                return ended_in_header_block();
            if (!text::is_blank(*next))
                break;
            status = read_long_line(continued,
                                    memory_allowance - block.size() - static_cast<int64_t>(field.size()));
            if (status == LineStatus::ended)
                return ended_in_header_block();
            if (status == LineStatus::too_long)
                return {Next::end, {}, Error(std::string(message_too_large))};
            std::string_view piece = text::trim_blanks(continued);
            if (!piece.empty())
                field.append(" ").append(piece);
        }
        if (Error err = block.add(field))
            return {Next::end, {}, err};
    }
}

void PartReader::decode_quoted_printable() {
    qp_.emplace();
}

size_t PartReader::held_back_tail(std::string_view data) const {
    // The longest end of the buffered bytes that could begin a delimiter still has to wait for the
    // bytes after it.
    size_t from = data.size() >= nl_dash_boundary_.size() ? data.size() - nl_dash_boundary_.size() + 1 : 0;
    for (size_t j = from; j < data.size(); ++j) {
        if (data[j] == nl_dash_boundary_[0] &&
            std::string_view(nl_dash_boundary_).starts_with(data.substr(j))) {
            return data.size() - j;
        }
    }
    return 0;
}

PartReader::ContentView PartReader::raw_view(size_t max) {
    if (!in_part_ || part_done_)
        return {{}, Error::eof()};
    if (known_content_ > 0) {
        // Bytes that an earlier scan found to be content need no second scan.
        std::string_view v = buffer_.data().substr(0, std::min(known_content_, max));
        buffer_.consume(v.size());
        known_content_ -= v.size();
        return {v, {}};
    }
    for (;;) {
        std::string_view d = buffer_.data();
        bool final = buffer_.ended();

        if (at_content_start_) {
            // Right after the header block the delimiter may stand without a line end before it: the
            // empty line that ended the block is its line end, and the content is empty.
            if (d.starts_with(dash_boundary_)) {
                int m = match_after_delimiter(d, dash_boundary_.size(), final);
                if (m > 0) {
                    part_done_ = true;
                    return {{}, Error::eof()};
                }
                if (m == 0) {
                    buffer_.fill();
                    continue;
                }
                at_content_start_ = false;
            } else if (!final && std::string_view(dash_boundary_).starts_with(d)) {
                buffer_.fill();
                continue;
            } else {
                at_content_start_ = false;
            }
        }

        size_t available;
        size_t i = d.find(nl_dash_boundary_);
        if (i != std::string_view::npos) {
            int m = match_after_delimiter(d.substr(i), nl_dash_boundary_.size(), final);
            if (m > 0 && i == 0) {
                part_done_ = true;
                return {{}, Error::eof()};
            }
            available = m < 0 ? i + nl_dash_boundary_.size() : i;
        } else {
            available = d.size() - held_back_tail(d);
        }

        if (available == 0) {
            if (final) {
                if (buffer_.error().is_eof())
                    return {{}, Error("unexpected EOF")};
                return {{}, buffer_.error()};
            }
            buffer_.fill();
            continue;
        }
        std::string_view v = d.substr(0, std::min(available, max));
        buffer_.consume(v.size());
        known_content_ = available - v.size();
        return {v, {}};
    }
}

PartReader::ContentView PartReader::read_view(size_t max) {
    if (!qp_)
        return raw_view(max);
    while (decoded_pos_ == decoded_.size()) {
        decoded_.clear();
        decoded_pos_ = 0;
        if (qp_finished_)
            return {{}, Error::eof()};
        ContentView raw = raw_view(scan_buffer_size);
        if (raw.err && !raw.err.is_eof())
            return {{}, raw.err};
        if (Error err = qp_->decode(raw.bytes, decoded_))
            return {{}, err};
        if (raw.err.is_eof()) {
            if (Error err = qp_->finish(decoded_))
                return {{}, err};
            qp_finished_ = true;
        }
    }
    std::string_view v = std::string_view(decoded_).substr(decoded_pos_, max);
    decoded_pos_ += v.size();
    return {v, {}};
}

ReadResult PartReader::read(std::span<char> out) {
    ContentView v = read_view(out.size());
    if (!v.bytes.empty())
        std::memcpy(out.data(), v.bytes.data(), v.bytes.size());
    return {v.bytes.size(), v.err};
}

} // namespace web::multipart
