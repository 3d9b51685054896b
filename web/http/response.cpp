/*
 * Turns a handler's calls into the bytes of an HTTP/1.x response. Body bytes go from write()
 * through buffer_write() to send_body(), and the first piece that leaves the buffer makes frame()
 * write the head ahead of it. write_header() moves the handler's set into sent_, from which
 * frame() builds the head, so later header changes have no effect on the wire. declared_, written_
 * and chunking_ tie the steps together: they decide which writes are refused, how pieces are
 * wrapped and what reusable() answers. finish() must come last, since it frames a response that
 * never overflowed the buffer.
 */
#include "web/http/response.h"

#include <cstdio>
#include <ctime>

#include "web/base/panic.h"
#include "web/http/framing.h"
#include "web/http/status.h"
#include "web/http/tokens.h"
#include "web/text/http_date.h"

namespace web::http {

namespace {

bool present(const Header& h, std::string_view name) {
    return h.values(name) != nullptr;
}

// A non-negative decimal Content-Length value.
bool parse_length(std::string_view s, int64_t& out) {
    // Eighteen digits at most keep n below 10^18, so the multiplication cannot overflow an
    // int64_t. Signs and inner blanks fail the digit test; "007" gives 7.
    if (s.empty() || s.size() > 18)
        return false;
    int64_t n = 0;
    for (char c : s) {
        if (c < '0' || c > '9')
            return false;
        n = n * 10 + (c - '0');
    }
    out = n;
    return true;
}

// A field value as it goes out: CR and LF become blanks, and the blanks around it are dropped. The
// ends are trimmed here; append_field turns the CR and LF left inside into blanks.
std::string_view wire_value(std::string_view v) {
    constexpr std::string_view blanks = " \t\r\n";
    const size_t b = v.find_first_not_of(blanks);
    if (b == std::string_view::npos)
        return {};
    // For " a\r\nb " this gives "a\r\nb", which append_field then writes as "a  b", so a value
    // cannot start a new header line.
    return v.substr(b, v.find_last_not_of(blanks) - b + 1);
}

void append_field(std::string& out, std::string_view name, std::string_view value) {
    out += name;
    out += ": ";
    // Only the value just appended is scanned; the name and what the head already holds stay as
    // they are.
    const size_t at = out.size();
    out += value;
    for (size_t i = at; i < out.size(); ++i)
        if (out[i] == '\r' || out[i] == '\n')
            out[i] = ' ';
    out += "\r\n";
}

} // namespace

ConnectionResponse::ConnectionResponse(const ResponseRequest& req, BufferedWriter& out)
    : req_(req), out_(&out), close_after_reply_(req.close_after_reply) {}

void ConnectionResponse::write_header(int status) {
    // Checked before the test for an earlier status, so a code out of range panics on a late call
    // too.
    if (status < 100 || status > 999)
        panic("invalid WriteHeader code " + std::to_string(status));
    if (status_ != 0)
        return;
    status_ = status;
    // The set is taken over rather than copied: most handlers never look at it again.
    sent_ = std::move(header_);
    // A moved-from set has no dependable content; clearing it gives header() and later changes a
    // known empty start.
    header_.clear();
    if (const auto* cl = sent_.values("Content-Length"); cl && !cl->empty()) {
        int64_t n;
        if (parse_length(wire_value((*cl)[0]), n))
            declared_ = n;
        else
            sent_.del("Content-Length");
    }
}

Header& ConnectionResponse::header() {
    // The copy is made once, so changes the handler makes to it are still there when it asks
    // again.
    if (status_ != 0 && !header_copied_) {
        header_ = sent_;
        header_copied_ = true;
    }
    return header_;
}

void ConnectionResponse::send_continue() {
    if (!can_continue_)
        return;
    // Cleared before writing, so one permission yields at most one interim response. The flush
    // matters because the client may hold its body back until it has read these bytes.
    can_continue_ = false;
    out_->write("HTTP/1.1 100 Continue\r\n\r\n");
    out_->flush();
}

void ConnectionResponse::request_too_large() {
    close_after_reply_ = true;
    body_limit_hit_ = true;
    // Once the status is set, header_ no longer feeds the head; a response not yet framed then
    // learns of the close through close_after_reply_.
    if (status_ == 0)
        header_.set("Connection", "close");
}

WriteResult ConnectionResponse::write(std::string_view bytes) {
    can_continue_ = false;
    if (status_ == 0)
        write_header(200);
    if (bytes.empty())
        return {};
    if (!body_allowed_for_status(status_))
        return {0, Error("http: request method or response status code does not allow body")};
    // Counted before the length check, so a refused write counts too. With 10 declared, writes of
    // 8 and 5 bring written_ to 13: the second is refused whole, so is any further non-empty
    // write, and reusable() sees the mismatch.
    written_ += static_cast<int64_t>(bytes.size());
    if (declared_ != -1 && written_ > declared_)
        return {0, Error("http: wrote more than the declared Content-Length")};
    return buffer_write(bytes);
}

int64_t ConnectionResponse::send_file(int fd, int64_t count) {
    can_continue_ = false;
    if (status_ == 0)
        write_header(200);
    // Smaller bodies stay in the response buffer, and without a Content-Type the head would be framed
    // from the first bytes.
    if (count <= static_cast<int64_t>(response_buffer_size) || !buf_.empty() || err_ ||
        req_.request->method == "HEAD" || !body_allowed_for_status(status_) || declared_ == -1 ||
        written_ + count > declared_ || !present(sent_, "Content-Type"))
        return 0;
    // Framing without body bytes is fine here because a Content-Type is present and nothing needs
    // sniffing. It can change declared_ and chunking_, hence the second test below; returning 0
    // after that leaves the head written, and write() carries on from there.
    if (!framed_)
        frame({});
    if (chunking_ || declared_ == -1 || written_ + count > declared_)
        return 0;
    const int64_t sent = static_cast<int64_t>(out_->send_file(fd, static_cast<size_t>(count)));
    written_ += sent;
    return sent;
}

WriteResult ConnectionResponse::buffer_write(std::string_view bytes) {
    // The buffer is taken only when bytes stay in it: a body that goes out whole never needs one.
    if (buf_.capacity() < response_buffer_size && (bytes.size() <= response_buffer_size || !buf_.empty()))
        buf_.reserve(response_buffer_size);
    size_t taken = 0;
    // With 1,500 bytes held, a write of 1,000 fills the 548 left, sends the full 2,048 and keeps
    // 452. The comparison is strict, so exactly 2,048 bytes into an empty buffer stay there.
    while (bytes.size() > response_buffer_size - buf_.size() && !err_) {
        if (buf_.empty()) {
            // A large piece with nothing buffered goes out as it is.
            err_ = send_body(bytes);
            if (!err_) {
                taken += bytes.size();
                bytes = {};
            }
            break;
        }
        const size_t n = response_buffer_size - buf_.size();
        buf_.append(bytes.substr(0, n));
        taken += n;
        bytes.remove_prefix(n);
        err_ = send_body(buf_);
        buf_.clear();
    }
    // err_ is never reset, so each later call skips the loop and fails with 0 taken. In the
    // failing call, taken still counts bytes that had been copied into the buffer.
    if (err_)
        return {taken, err_};
    buf_.append(bytes);
    return {taken + bytes.size(), {}};
}

Error ConnectionResponse::send_body(std::string_view piece) {
    if (!framed_)
        frame(piece);
    if (req_.request->method == "HEAD")
        return out_->error();
    // A full buffer of 2,048 bytes goes out behind the size line "800". An empty piece would read
    // as the last chunk and end the body early, so callers pass only non-empty ones.
    if (chunking_) {
        char size[24];
        const int n = std::snprintf(size, sizeof size, "%zx\r\n", piece.size());
        out_->write(std::string_view(size, static_cast<size_t>(n)));
        out_->write(piece);
        out_->write("\r\n");
    } else {
        out_->write(piece);
    }
    return out_->error();
}

void ConnectionResponse::finish() {
    // Set before the buffer is sent, because frame() passes it on to tell a whole body from a
    // first piece.
    handler_done_ = true;
    if (status_ == 0)
        write_header(200);
    if (!buf_.empty() && !err_)
        send_body(buf_);
    buf_.clear();
    if (!framed_)
        frame({});
    if (chunking_)
        out_->write("0\r\n\r\n");
    out_->flush();
}

bool ConnectionResponse::reusable() const {
    if (close_after_reply_)
        return false;
    // A peer that was promised more bytes would take the next response for the rest of this body.
    // HEAD and statuses without a body send none, so their count does not matter.
    if (req_.request->method != "HEAD" && declared_ != -1 && body_allowed_for_status(status_) &&
        declared_ != written_)
        return false;
    if (out_->error())
        return false;
    if (req_.body->closed_early())
        return false;
    return true;
}

// Frames the response (RFC 9112 sections 6.1 to 6.3, 9.3 and 9.6) and writes its head. `first_bytes`
// are the body bytes at hand: the whole body when the handler is done, else the first piece.
void ConnectionResponse::frame(std::string_view first_bytes) {
    framed_ = true;
    const Request& r = *req_.request;
    Header& h = sent_;

    FramingInput in;
    in.status = status_;
    in.http11 = r.proto_at_least(1, 1);
    in.head = r.method == "HEAD";
    in.handler_done = handler_done_;
    in.body_at_hand = first_bytes.size();
    in.declared = declared_;
    in.has_content_length = present(h, "Content-Length");
    in.has_transfer_encoding = !h.get("Transfer-Encoding").empty();
    in.has_content_type = present(h, "Content-Type");
    in.has_content_encoding = !h.get("Content-Encoding").empty();
    in.has_date = present(h, "Date");
    in.has_connection = present(h, "Connection");
    in.connection = h.get("Connection");
    in.wants_keep_alive = req_.wants_keep_alive;
    in.wants_close = req_.wants_close;
    in.keep_alives = req_.keep_alives;
    in.closing = close_after_reply_;
    in.expect_unfinished = req_.expect && !req_.expect->saw_eof();
    RequestBody& body = *req_.body;
    if (r.content_length == 0 || req_.expect)
        in.body = BodyRest::none;
    else if (body.closed())
        in.body = body.saw_eof() ? BodyRest::closed_whole : BodyRest::closed_early;
    else if (body.unread_declared() >= max_post_handler_read)
        in.body = BodyRest::too_large;
    else
        in.body = BodyRest::unread;

    // Draining comes before the decision because its outcome is one of the inputs, and the head,
    // once written, can no longer announce a close.
    if (needs_drain(in)) {
        switch (body.drain(max_post_handler_read)) {
        case RequestBody::Drain::more_left:
            in.drained = DrainOutcome::more_left;
            break;
        case RequestBody::Drain::end:
            in.drained = DrainOutcome::end;
            body.close_quietly();
            break;
        case RequestBody::Drain::closed:
            in.drained = DrainOutcome::closed;
            break;
        case RequestBody::Drain::failed:
            in.drained = DrainOutcome::failed;
            break;
        }
    }
    const Framing f = decide_framing(in);
    declared_ = f.declared;
    chunking_ = f.chunked;
    close_after_reply_ = f.close;
    // Keeps a hit that request_too_large() recorded earlier, whatever framing finds.
    body_limit_hit_ = body_limit_hit_ || f.body_limit_hit;
    // The handler's view of the set keeps what framing drops from the head.
    if (!header_copied_ &&
        ((f.drop_content_length && in.has_content_length) ||
         (f.drop_transfer_encoding && present(h, "Transfer-Encoding")) ||
         (f.drop_content_type && in.has_content_type) || (f.drop_connection && in.has_connection)))
        header();
    // h is sent_ itself, so the copy for the handler has to be taken before these deletions.
    if (f.drop_content_length)
        h.del("Content-Length");
    if (f.drop_transfer_encoding)
        h.del("Transfer-Encoding");
    if (f.drop_content_type)
        h.del("Content-Type");
    if (f.drop_connection)
        h.del("Connection");

    std::string head;
    head.reserve(256);
    head += r.proto_at_least(1, 1) ? "HTTP/1.1 " : "HTTP/1.0 ";
    head += std::to_string(status_);
    head += ' ';
    const std::string_view phrase = reason_phrase(status_);
    head += phrase.empty() ? "status code " + std::to_string(status_) : std::string(phrase);
    head += "\r\n";
    for (const auto& e : h.entries()) {
        // A field whose name is not a token is left out whole, since append_field repairs line
        // breaks in values only.
        if (!is_token(e.name))
            continue;
        // Values are not joined: two Set-Cookie values give two lines.
        for (const auto& v : e.values)
            append_field(head, e.name, wire_value(v));
    }
    if (f.add_date) {
        head += "Date: ";
        text::append_http_date(head, std::time(nullptr));
        head += "\r\n";
    }
    if (f.add_content_length)
        append_field(head, "Content-Length", std::to_string(f.declared));
    // Without a sniff function the response goes out with no Content-Type.
    if (f.add_content_type && req_.sniff != nullptr)
        append_field(head, "Content-Type", req_.sniff(first_bytes));
    if (!f.add_connection.empty())
        append_field(head, "Connection", f.add_connection);
    if (f.add_chunked)
        append_field(head, "Transfer-Encoding", "chunked");
    head += "\r\n";
    // A failure here shows up in out_->error(), which send_body() returns and reusable() checks.
    out_->write(head);
}

} // namespace web::http
