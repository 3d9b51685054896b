#pragma once
// One accepted connection and the loop that serves its requests, strictly one after another: read a
// head, answer a head that cannot be served, handle the Expect field, give the request to the
// dispatcher (or answer "OPTIONS *" itself), end the request, and keep the connection open or close it.
//
// The connection lives in two places in turn. While its next head has not fully arrived it is parked
// with the listener's poller, which calls read_head_now() whenever the socket is readable: non-blocking
// reads feed the resumable head parser, and no thread waits for it. Once the head is whole (or refused,
// or the peer has gone) a worker thread calls serve(), which serves that request with blocking reads
// and writes as a plain loop, goes on with the next head when it is already at hand, and otherwise
// tells the caller to park the connection again. Only one thread acts on a connection at a time.

#include <chrono>
#include <exception>
#include <functional>
#include <optional>
#include <string>

#include "web/http/buffer_pool.h"
#include "web/http/buffered_reader.h"
#include "web/http/dispatch.h"
#include "web/http/request_parser.h"
#include "web/http/socket.h"

namespace web::http {

/// What the listener gives each connection. Only read while connections run.
struct ConnectionSettings {
    const DispatchFn* dispatch = nullptr;
    /// Names the Content-Type of a response whose handler set none (none: no Content-Type is added).
    SniffFn sniff = nullptr;
    /// False once the listener shuts down: responses then close their connection.
    std::function<bool()> keep_alives = [] { return true; };
    /// Waits the given time, or less when the listener shuts down.
    std::function<void(std::chrono::milliseconds)> linger = [](std::chrono::milliseconds) {};
};

/// The wait between shutting the sending side and closing, after a response to a request whose body
/// was left unread (RFC 9112 section 9.6: the peer reads the response before a reset can reach it).
inline constexpr std::chrono::milliseconds close_linger{500};

class Connection {
public:
    Connection(UniqueFd fd, const ConnectionSettings& settings, std::string peer = {});
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    enum class Next { wait, serve, close };
    /// Reads what has arrived of the next head without waiting. `serve` when a worker must take over
    /// (the head is whole or refused); `close` when the connection ends without a response (the peer
    /// left before a request line, or the socket failed); `wait` when it waits for more bytes, with
    /// its reader buffer given back when nothing is buffered.
    Next read_head_now();

    /// Serves requests while their heads are at hand. True when the connection waits for its next
    /// head (park it again); false when it has ended (the socket closes when the Connection does).
    bool serve();

    int fd() const { return socket_.fd(); }
    const std::string& peer_addr() const { return socket_.peer_addr(); }

private:
    enum class HeadState { waiting, ready, ended };
    /// What ends the connection instead of a request.
    enum class Ending { quietly, response, too_large };
    enum class Phase { idle, start, parse };

    bool serve_requests();
    /// Reads the next head as far as the socket allows (blocking or not, as the socket reads).
    HeadState read_head();
    HeadState end_with(Ending e, HeadFailure f = HeadFailure::none);
    void finish_ending();
    void park_buffers();
    void close_write_and_wait();

    Socket socket_;
    const ConnectionSettings* settings_;
    std::optional<BufferPool::Lease> read_buffer_;
    BufferedReader in_;
    /// The bytes of a head that came in pieces; empty when the head arrived in one read.
    std::string head_;
    std::optional<RequestHeadParser> parser_;
    RequestHeadParser::Result result_;
    Phase phase_ = Phase::start;
    HeadState state_ = HeadState::waiting;
    Ending ending_ = Ending::quietly;
    HeadFailure ending_failure_ = HeadFailure::none;
    bool last_was_post_ = false;
    /// A failure while the poller read the head; the worker raises it again where failures are caught.
    std::exception_ptr failure_;
};

} // namespace web::http
