#include "web/http/connection.h"

#include <optional>
#include <string_view>

#include <boost/stacktrace.hpp>

#include "web/base/panic.h"
#include "web/base/stack_text.h"
#include "web/http/body_reader.h"
#include "web/http/buffer_pool.h"
#include "web/http/buffered_reader.h"
#include "web/http/buffered_writer.h"
#include "web/http/error_log.h"
#include "web/http/request_parser.h"
#include "web/http/response.h"
#include "web/http/tokens.h"

namespace web::http {

namespace {

/// The general answer to "OPTIONS *" reads and drops at most this much of a request body.
constexpr int64_t max_options_body = 4 << 10;
/// A connection's head buffer that grew above this is given back after the request.
constexpr size_t kept_head_capacity = 64 << 10;

// The socket as the connection's writer sees it: it remembers the first failure.
class RecordingSink final : public ByteSink {
public:
    explicit RecordingSink(Socket& s) : socket_(&s) {}
    WriteResult write(std::string_view bytes) override {
        WriteResult r = socket_->write(bytes);
        if (r.err && !failed_)
            failed_ = true;
        return r;
    }
    bool failed() const { return failed_; }

private:
    Socket* socket_;
    bool failed_ = false;
};

// The close watch of one request, without a thread of its own: it is asked, through the request's
// cancel_probe, whether the peer is still there. It watches once the body has been read to its end
// (before that, the bytes on the socket are the body's), and stops when the answer is finished.
struct CloseWatch {
    const Socket* socket = nullptr;
    const RecordingSink* sink = nullptr;
    bool watching = false;
    bool stopped = false;
    bool cancelled = false;

    bool probe() {
        if (cancelled)
            return true;
        if (sink->failed())
            cancelled = true;
        else if (watching && !stopped && socket->peer_gone())
            cancelled = true;
        return cancelled;
    }
};

// The general answer to "OPTIONS *": status 200, "Content-Length: 0"; a body is read up to 4 KiB and
// dropped, and a longer one closes the connection.
void options_answer(ConnectionAnswer& answer, Request& req) {
    answer.header().set("Content-Length", "0");
    if (req.content_length == 0)
        return;
    char buf[1024];
    int64_t total = 0;
    for (;;) {
        const auto want = static_cast<size_t>(std::min<int64_t>(sizeof buf, max_options_body + 1 - total));
        ReadResult r = req.body->read({buf, want});
        total += static_cast<int64_t>(r.n);
        if (total > max_options_body) {
            answer.request_too_large();
            return;
        }
        if (r.err)
            return;
    }
}

// Before a request that follows a POST, old clients may send a stray CR LF (RFC 9112 section 2.2).
void skip_stray_line_ends(BufferedReader& in) {
    in.ensure(4);
    const std::string_view b = in.buffered_bytes();
    size_t n = 0;
    while (n < 4 && n < b.size() && (b[n] == '\r' || b[n] == '\n'))
        ++n;
    in.consume(n);
}

} // namespace

Connection::Connection(UniqueFd fd, const ConnectionSettings& settings, std::string peer)
    : socket_(std::move(fd), std::move(peer)), settings_(&settings) {}

void Connection::close_write_and_wait() {
    socket_.shutdown_write();
    settings_->linger(close_linger);
}

void Connection::serve() {
    try {
        serve_requests();
    } catch (...) {
        // A failure outside the dispatcher (allocation, for one): the connection ends at once.
        log_panic_serving(socket_.peer_addr());
    }
}

void Connection::serve_requests() {
    BufferPool::Lease read_buffer = reader_buffers().take();
    BufferPool::Lease write_buffer = writer_buffers().take();
    RecordingSink sink(socket_);
    BufferedReader in(socket_, read_buffer.span());
    BufferedWriter out(sink, write_buffer.span());
    std::string last_method;
    std::string head;

    for (;;) {
        // The head: at most head_read_limit bytes are fetched for it.
        in.set_limit(static_cast<int64_t>(head_read_limit));
        if (last_method == "POST")
            skip_stray_line_ends(in);
        RequestHeadParser parser;
        RequestHeadParser::Result res;
        head.clear();
        if (head.capacity() > kept_head_capacity)
            head.shrink_to_fit();
        for (;;) {
            if (in.buffered() == 0) {
                if (Error e = in.fill()) {
                    if (in.limit_hit()) {
                        socket_.write(malformed_request_answer(HeadFailure::too_large));
                        close_write_and_wait();
                    } else if (e.is_eof() && parser.request_line_complete()) {
                        socket_.write(malformed_request_answer(HeadFailure::bad_request));
                    }
                    // The peer left before a request line, or the socket failed: no answer.
                    return;
                }
            }
            const std::string_view fresh = in.buffered_bytes();
            const size_t before = head.size();
            head.append(fresh);
            res = parser.parse(head);
            if (res.state == RequestHeadParser::State::complete) {
                in.consume(res.consumed - before);
                break;
            }
            in.consume(fresh.size());
            if (res.state == RequestHeadParser::State::failed) {
                socket_.write(malformed_request_answer(res.failure));
                return;
            }
        }
        in.lift_limit();

        ParsedHead parsed = parser.take();
        Request& req = parsed.request;
        req.remote_addr = socket_.peer_addr();
        last_method = req.method;

        RequestBody body = parsed.chunked ? RequestBody::chunked(in)
                           : req.content_length > 0
                               ? RequestBody::fixed(in, req.content_length, parsed.wants_close)
                               : RequestBody();
        req.body = &body;

        AnswerRequest ar;
        ar.request = &req;
        ar.body = &body;
        ar.wants_close = parsed.wants_close;
        ar.wants_keep_alive = parsed.wants_keep_alive;
        // Closing is decided now for the HTTP/2 preface, and for a chunked body that also carried
        // Content-Length: nothing after it on this connection is read as a request.
        ar.close_after_reply = parsed.preface || parsed.ambiguous_framing;
        ar.keep_alives = settings_->keep_alives();

        // Expect (RFC 9110 section 10.1.1).
        ConnectionAnswer* answer_ptr = nullptr;
        std::optional<ExpectContinueBody> expect_body;
        const std::string_view expect = req.header.get("Expect");
        const bool wants_continue = has_token(expect, "100-continue");
        if (wants_continue && req.proto_at_least(1, 1) && req.content_length != 0) {
            expect_body.emplace(body, [&answer_ptr] { answer_ptr->send_continue(); });
            ar.expect = &*expect_body;
            req.body = &*expect_body;
        }
        ConnectionAnswer answer(ar, out);
        answer_ptr = &answer;
        if (expect_body)
            answer.allow_continue();

        auto end_request = [&](CloseWatch* watch) {
            answer.finish();
            if (watch)
                watch->stopped = true;
            body.close_quietly();
            req.attachment.reset();
        };

        if (!wants_continue && !expect.empty()) {
            // An expectation this server cannot meet: 417, and the request is not served.
            answer.header().set("Connection", "close");
            answer.write_header(417);
            end_request(nullptr);
            return;
        }

        CloseWatch watch{&socket_, &sink};
        body.on_end([&watch] { watch.watching = true; });
        req.cancel_probe = [&watch] { return watch.probe(); };

        if (req.method == "OPTIONS" && req.target == "*") {
            options_answer(answer, req);
        } else {
            try {
                (*settings_->dispatch)(answer, req);
            } catch (...) {
                // The dispatcher's own recovery should have caught it; close at once.
                log_panic_serving(socket_.peer_addr());
                out.flush();
                return;
            }
        }
        watch.cancelled = true; // the request is over: its context ends
        end_request(&watch);

        if (!answer.reusable()) {
            if (answer.body_limit_hit() || body.closed_early())
                close_write_and_wait();
            return;
        }
        if (!settings_->keep_alives())
            return;
        // Idle: wait, without a time limit, for the start of the next request.
        if (in.ensure(4))
            return;
    }
}

} // namespace web::http
