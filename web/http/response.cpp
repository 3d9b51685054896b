#include "web/http/response.h"

#include <cstdio>
#include <ctime>

#include "web/base/panic.h"
#include "web/files/content_type.h"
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

// A field value as it goes out: CR and LF become blanks, and the blanks around it are dropped.
std::string wire_value(std::string_view v) {
    std::string s(v);
    for (char& c : s)
        if (c == '\r' || c == '\n')
            c = ' ';
    const size_t b = s.find_first_not_of(" \t");
    if (b == std::string::npos)
        return {};
    const size_t e = s.find_last_not_of(" \t");
    return s.substr(b, e - b + 1);
}

void append_field(std::string& out, std::string_view name, std::string_view value) {
    out += name;
    out += ": ";
    out += value;
    out += "\r\n";
}

} // namespace

ConnectionAnswer::ConnectionAnswer(const AnswerRequest& req, BufferedWriter& out)
    : req_(req), out_(&out), close_after_reply_(req.close_after_reply) {
    buf_.reserve(answer_buffer_size);
}

void ConnectionAnswer::write_header(int status) {
    if (status < 100 || status > 999)
        panic("invalid WriteHeader code " + std::to_string(status));
    if (status_ != 0)
        return;
    status_ = status;
    sent_ = header_;
    if (const auto* cl = header_.values("Content-Length"); cl && !cl->empty()) {
        int64_t n;
        if (parse_length(wire_value((*cl)[0]), n)) {
            declared_ = n;
        } else {
            header_.del("Content-Length");
            sent_.del("Content-Length");
        }
    }
}

void ConnectionAnswer::send_continue() {
    if (!can_continue_)
        return;
    can_continue_ = false;
    out_->write("HTTP/1.1 100 Continue\r\n\r\n");
    out_->flush();
}

void ConnectionAnswer::request_too_large() {
    close_after_reply_ = true;
    body_limit_hit_ = true;
    if (status_ == 0)
        header_.set("Connection", "close");
}

WriteResult ConnectionAnswer::write(std::string_view bytes) {
    can_continue_ = false;
    if (status_ == 0)
        write_header(200);
    if (bytes.empty())
        return {};
    if (!body_allowed_for_status(status_))
        return {0, Error("http: request method or response status code does not allow body")};
    written_ += static_cast<int64_t>(bytes.size());
    if (declared_ != -1 && written_ > declared_)
        return {0, Error("http: wrote more than the declared Content-Length")};
    return buffer_write(bytes);
}

WriteResult ConnectionAnswer::buffer_write(std::string_view bytes) {
    size_t taken = 0;
    while (bytes.size() > answer_buffer_size - buf_.size() && !err_) {
        if (buf_.empty()) {
            // A large piece with nothing buffered goes out as it is.
            err_ = send_body(bytes);
            if (!err_) {
                taken += bytes.size();
                bytes = {};
            }
            break;
        }
        const size_t n = answer_buffer_size - buf_.size();
        buf_.append(bytes.substr(0, n));
        taken += n;
        bytes.remove_prefix(n);
        err_ = send_body(buf_);
        buf_.clear();
    }
    if (err_)
        return {taken, err_};
    buf_.append(bytes);
    return {taken + bytes.size(), {}};
}

Error ConnectionAnswer::send_body(std::string_view piece) {
    if (!framed_)
        frame(piece);
    if (req_.request->method == "HEAD")
        return out_->error();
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

void ConnectionAnswer::finish() {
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

bool ConnectionAnswer::reusable() const {
    if (close_after_reply_)
        return false;
    if (req_.request->method != "HEAD" && declared_ != -1 && body_allowed_for_status(status_) &&
        declared_ != written_)
        return false;
    if (out_->error())
        return false;
    if (req_.body->closed_early())
        return false;
    return true;
}

// Frames the answer (RFC 9112 sections 6.1 to 6.3, 9.3 and 9.6) and writes its head. `first_bytes`
// are the body bytes at hand: the whole body when the handler is done, else the first piece.
void ConnectionAnswer::frame(std::string_view first_bytes) {
    framed_ = true;
    const Request& r = *req_.request;
    Header& h = sent_;
    const bool is_head = r.method == "HEAD";
    const bool has_body = body_allowed_for_status(status_);
    const bool has_te = !h.get("Transfer-Encoding").empty();
    struct {
        std::string date, content_length, content_type, connection, transfer_encoding;
    } added;

    // The whole body is at hand: declare its length, also 0, so that HTTP/1.0 clients can keep the
    // connection. Not for HEAD when nothing was written: the handler may just have skipped the body.
    if (handler_done_ && !has_te && has_body && !present(h, "Content-Length") &&
        (!is_head || !first_bytes.empty())) {
        declared_ = static_cast<int64_t>(first_bytes.size());
        added.content_length = std::to_string(first_bytes.size());
    }
    bool has_length = declared_ != -1;

    if (req_.wants_keep_alive && (is_head || has_length || !has_body)) {
        if (!present(h, "Connection"))
            added.connection = "keep-alive";
    } else if (!r.proto_at_least(1, 1) || req_.wants_close) {
        close_after_reply_ = true;
    }
    if (h.get("Connection") == "close" || !req_.keep_alives)
        close_after_reply_ = true;

    // A client that waits for "100 Continue" and did not get its body read: the next bytes on the
    // connection may still be that body.
    if (req_.expect && !req_.expect->saw_eof())
        close_after_reply_ = true;

    // A body that the handler left unread is read and dropped up to a bound, so that the next request
    // can be read; a larger rest closes the connection.
    if (r.content_length != 0 && !close_after_reply_) {
        RequestBody& body = *req_.body;
        bool discard = false;
        bool too_big = false;
        if (req_.expect) {
            // read to its end already (tested above)
        } else if (body.closed()) {
            if (!body.saw_eof())
                close_after_reply_ = true;
        } else if (body.unread_declared() >= max_post_handler_read) {
            too_big = true;
        } else {
            discard = true;
        }
        if (discard) {
            switch (body.drain(max_post_handler_read)) {
            case RequestBody::Drain::more_left:
                too_big = true;
                break;
            case RequestBody::Drain::end:
                body.close_quietly();
                break;
            case RequestBody::Drain::closed:
                break;
            case RequestBody::Drain::failed:
                close_after_reply_ = true;
                break;
            }
        }
        if (too_big) {
            close_after_reply_ = true;
            body_limit_hit_ = true;
            h.del("Connection");
            added.connection = "close";
        }
    }

    if (has_body) {
        if (!present(h, "Content-Type") && h.get("Content-Encoding").empty() && !has_te &&
            !first_bytes.empty())
            added.content_type = std::string(sniff_content_type(first_bytes));
    } else {
        h.del("Content-Length");
        h.del("Transfer-Encoding");
        if (status_ == 304)
            h.del("Content-Type");
    }

    if (!present(h, "Date"))
        added.date = text::format_http_date(std::time(nullptr));

    if (has_length && has_te) {
        h.del("Content-Length");
        has_length = false;
    }
    if (is_head || !has_body || has_length) {
        h.del("Transfer-Encoding");
    } else if (r.proto_at_least(1, 1)) {
        chunking_ = true;
        added.transfer_encoding = "chunked";
        h.del("Transfer-Encoding");
    } else {
        // HTTP/1.0 has no chunked coding: the body ends with the connection.
        close_after_reply_ = true;
        h.del("Transfer-Encoding");
    }
    if (chunking_)
        h.del("Content-Length");

    if (close_after_reply_ && (!req_.keep_alives || !has_token(h.get("Connection"), "close"))) {
        h.del("Connection");
        if (r.proto_at_least(1, 1))
            added.connection = "close";
        else if (added.connection == "keep-alive")
            added.connection.clear(); // an answer after which the connection closes never announces it
    }

    std::string head;
    head += r.proto_at_least(1, 1) ? "HTTP/1.1 " : "HTTP/1.0 ";
    head += std::to_string(status_);
    head += ' ';
    const std::string_view phrase = reason_phrase(status_);
    head += phrase.empty() ? "status code " + std::to_string(status_) : std::string(phrase);
    head += "\r\n";
    for (const auto& e : h.entries()) {
        if (!is_token(e.name))
            continue;
        for (const auto& v : e.values)
            append_field(head, e.name, wire_value(v));
    }
    if (!added.date.empty())
        append_field(head, "Date", added.date);
    if (!added.content_length.empty())
        append_field(head, "Content-Length", added.content_length);
    if (!added.content_type.empty())
        append_field(head, "Content-Type", added.content_type);
    if (!added.connection.empty())
        append_field(head, "Connection", added.connection);
    if (!added.transfer_encoding.empty())
        append_field(head, "Transfer-Encoding", added.transfer_encoding);
    head += "\r\n";
    out_->write(head);
}

} // namespace web::http
