#include "web/http/connection.h"

#include <optional>
#include <string_view>
#include <utility>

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
#include "web/http/wait_hook.h"

namespace web::http {

namespace {

/// The general response to "OPTIONS *" reads and drops at most this much of a request body.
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
    WriteResult write_both(std::string_view first, std::string_view second) override {
        WriteResult r = socket_->write_both(first, second);
        if (r.err && !failed_)
            failed_ = true;
        return r;
    }
    WriteResult write_more(std::string_view bytes) override {
        WriteResult r = socket_->write_more(bytes);
        if (r.err && !failed_)
            failed_ = true;
        return r;
    }
    // A failure here is not recorded: the write that the caller falls back to meets it and is.
    size_t send_file(int fd, size_t count) override { return socket_->send_file(fd, count); }
    bool failed() const { return failed_; }

private:
    Socket* socket_;
    bool failed_ = false;
};

// The close watch of one request, without a thread of its own: it is asked, through the request's
// cancel_probe, whether the peer is still there. It watches once the body has been read to its end
// (before that, the bytes on the socket are the body's), and stops when the response is finished.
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

// The general response to "OPTIONS *": status 200, "Content-Length: 0"; a body is read up to 4 KiB and
// dropped, and a longer one closes the connection.
void options_response(ConnectionResponse& response, Request& req) {
    response.header().set("Content-Length", "0");
    if (req.content_length == 0)
        return;
    char buf[1024];
    int64_t total = 0;
    for (;;) {
        const auto want = static_cast<size_t>(std::min<int64_t>(sizeof buf, max_options_body + 1 - total));
        ReadResult r = req.body->read({buf, want});
        total += static_cast<int64_t>(r.n);
        if (total > max_options_body) {
            response.request_too_large();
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
    : socket_(std::move(fd), std::move(peer)), settings_(&settings), in_(socket_, {}) {}

void Connection::close_write_and_wait() {
    socket_.shutdown_write();
    settings_->linger(close_linger);
}

Connection::Next Connection::read_head_now() {
    try {
        socket_.set_reads_wait(false);
        state_ = read_head();
    } catch (...) {
        // Raised again by serve(), on a worker, where failures outside the dispatcher are reported.
        failure_ = std::current_exception();
        return Next::serve;
    }
    switch (state_) {
    case HeadState::waiting:
        park_buffers();
        return Next::wait;
    case HeadState::ended:
        return ending_ == Ending::quietly ? Next::close : Next::serve;
    case HeadState::ready:
        break;
    }
    return Next::serve;
}

void Connection::park_buffers() {
    if (in_.buffered() == 0 && read_buffer_) {
        in_.set_buffer({});
        read_buffer_.reset();
    }
    if (phase_ == Phase::idle && !head_.empty())
        std::string().swap(head_);
}

Connection::HeadState Connection::end_with(Ending e, HeadFailure f) {
    ending_ = e;
    ending_failure_ = f;
    parser_.reset();
    return HeadState::ended;
}

void Connection::finish_ending() {
    switch (ending_) {
    case Ending::too_large:
        socket_.write(malformed_request_response(HeadFailure::too_large));
        close_write_and_wait();
        break;
    case Ending::response:
        socket_.write(malformed_request_response(ending_failure_));
        break;
    case Ending::quietly:
        // The peer left before a request line, or the socket failed: no response.
        break;
    }
}

Connection::HeadState Connection::read_head() {
    if (!in_.has_buffer()) {
        read_buffer_.emplace(reader_buffers().take());
        in_.set_buffer(read_buffer_->span());
    }
    if (phase_ == Phase::idle) {
        // Idle: wait, without a time limit, for the start of the next request.
        if (Error e = in_.ensure(4))
            return Socket::would_block(e) ? HeadState::waiting : end_with(Ending::quietly);
        phase_ = Phase::start;
    }
    if (phase_ == Phase::start) {
        // The head: at most head_read_limit bytes are fetched for it.
        in_.set_limit(static_cast<int64_t>(head_read_limit));
        if (last_was_post_)
            skip_stray_line_ends(in_);
        parser_.emplace();
        head_.clear();
        if (head_.capacity() > kept_head_capacity)
            head_.shrink_to_fit();
        phase_ = Phase::parse;
    }
    for (;;) {
        if (in_.buffered() == 0) {
            if (Error e = in_.fill()) {
                if (Socket::would_block(e))
                    return HeadState::waiting;
                if (in_.limit_hit())
                    return end_with(Ending::too_large);
                if (e.is_eof() && parser_->request_line_complete())
                    return end_with(Ending::response, HeadFailure::bad_request);
                return end_with(Ending::quietly);
            }
        }
        const std::string_view fresh = in_.buffered_bytes();
        if (head_.empty()) {
            // Most heads arrive whole: parse them where they lie.
            result_ = parser_->parse(fresh);
            if (result_.state == RequestHeadParser::State::complete) {
                in_.consume(result_.consumed);
                break;
            }
            if (result_.state == RequestHeadParser::State::need_more)
                head_.assign(fresh);
        } else {
            const size_t before = head_.size();
            head_.append(fresh);
            result_ = parser_->parse(head_);
            if (result_.state == RequestHeadParser::State::complete) {
                in_.consume(result_.consumed - before);
                break;
            }
        }
        in_.consume(fresh.size());
        if (result_.state == RequestHeadParser::State::failed)
            return end_with(Ending::response, result_.failure);
    }
    in_.lift_limit();
    return HeadState::ready;
}

bool Connection::serve() {
    try {
        return serve_requests();
    } catch (...) {
        // A failure outside the dispatcher (allocation, for one): the connection ends at once.
        log_panic_serving(socket_.peer_addr());
    }
    return false;
}

bool Connection::serve_requests() {
    if (failure_)
        std::rethrow_exception(std::exchange(failure_, nullptr));
    BufferPool::Lease write_buffer = writer_buffers().take();
    RecordingSink sink(socket_);
    BufferedWriter out(sink, write_buffer.span());
    BufferedReader& in = in_;

    for (;;) {
        if (state_ == HeadState::ended) {
            finish_ending();
            return false;
        }
        state_ = HeadState::waiting;
        socket_.set_reads_wait(true);

        ParsedHead parsed = parser_->take();
        parser_.reset();
        Request& req = parsed.request;
        req.remote_addr = socket_.peer_addr();
        last_was_post_ = req.method == "POST";

        RequestBody body = parsed.chunked ? RequestBody::chunked(in)
                           : req.content_length > 0
                               ? RequestBody::fixed(in, req.content_length, parsed.wants_close)
                               : RequestBody();
        req.body = &body;

        ResponseRequest ar;
        ar.request = &req;
        ar.body = &body;
        ar.wants_close = parsed.wants_close;
        ar.wants_keep_alive = parsed.wants_keep_alive;
        // Closing is decided now for the HTTP/2 preface, and for a chunked body that also carried
        // Content-Length: nothing after it on this connection is read as a request.
        ar.close_after_reply = parsed.preface || parsed.ambiguous_framing;
        ar.keep_alives = settings_->keep_alives();
        ar.sniff = settings_->sniff;

        // Expect (RFC 9110 section 10.1.1).
        ConnectionResponse* response_ptr = nullptr;
        std::optional<ExpectContinueBody> expect_body;
        const std::string_view expect = req.header.get("Expect");
        const bool wants_continue = has_token(expect, "100-continue");
        if (wants_continue && req.proto_at_least(1, 1) && req.content_length != 0) {
            expect_body.emplace(body, [&response_ptr] { response_ptr->send_continue(); });
            ar.expect = &*expect_body;
            req.body = &*expect_body;
        }
        ConnectionResponse response(ar, out);
        response_ptr = &response;
        if (expect_body)
            response.allow_continue();

        auto end_request = [&](CloseWatch* watch) {
            response.finish();
            if (watch)
                watch->stopped = true;
            body.close_quietly();
            req.attachment.reset();
        };

        if (!wants_continue && !expect.empty()) {
            // An expectation this server cannot meet: 417, and the request is not served.
            response.header().set("Connection", "close");
            response.write_header(417);
            end_request(nullptr);
            return false;
        }

        CloseWatch watch{&socket_, &sink};
        body.on_end([&watch] { watch.watching = true; });
        req.cancel_probe = [&watch] { return watch.probe(); };

        if (req.method == "OPTIONS" && req.target == "*") {
            options_response(response, req);
        } else {
            try {
                (*settings_->dispatch)(response, req);
            } catch (...) {
                // The dispatcher's own recovery should have caught it; close at once.
                log_panic_serving(socket_.peer_addr());
                out.flush();
                return false;
            }
        }
        watch.cancelled = true; // the request is over: its context ends
        end_request(&watch);

        if (!response.reusable()) {
            if (response.body_limit_hit() || body.closed_early())
                close_write_and_wait();
            return false;
        }
        if (!settings_->keep_alives())
            return false;
        // The next head, when it is buffered already (pipelined). Else a worker that still serves for
        // its epoll instance hands the connection back to it at once: the instance reports the next
        // head as soon as it has come in, to this worker when it is free by then. A worker that has
        // handed its place on tries one read first, which spares the hand-over when the next head is
        // there already.
        phase_ = Phase::idle;
        socket_.set_reads_wait(false);
        if (in_.buffered() == 0 && wait_hook_armed()) {
            park_buffers();
            return true;
        }
        state_ = read_head();
        if (state_ == HeadState::waiting) {
            park_buffers();
            return true;
        }
    }
}

} // namespace web::http
