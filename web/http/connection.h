#pragma once
// One accepted connection and the loop that serves its requests, strictly one after another: read a
// head, answer a head that cannot be served, handle the Expect field, give the request to the
// dispatcher (or answer "OPTIONS *" itself), end the request, and keep the connection open or close it.
// Runs on the connection's own thread and owns the socket, its pooled reader and writer buffers and
// everything of the request in progress.

#include <chrono>
#include <functional>
#include <string>

#include "web/http/server.h"
#include "web/http/socket.h"

namespace web::http {

/// What the server gives each connection. Only read while connections run.
struct ConnectionSettings {
    const DispatchFn* dispatch = nullptr;
    /// False once the server shuts down: answers then close their connection.
    std::function<bool()> keep_alives = [] { return true; };
    /// Waits the given time, or less when the server shuts down.
    std::function<void(std::chrono::milliseconds)> linger = [](std::chrono::milliseconds) {};
};

/// The wait between shutting the sending side and closing, after an answer to a request whose body
/// was left unread (RFC 9112 section 9.6: the peer reads the answer before a reset can reach it).
inline constexpr std::chrono::milliseconds close_linger{500};

class Connection {
public:
    Connection(UniqueFd fd, const ConnectionSettings& settings, std::string peer = {});
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    /// Serves requests until the connection ends; the socket closes when the Connection does.
    void serve();

    const std::string& peer_addr() const { return socket_.peer_addr(); }

private:
    void serve_requests();
    void close_write_and_wait();

    Socket socket_;
    const ConnectionSettings* settings_;
};

} // namespace web::http
