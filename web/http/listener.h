#pragma once
// The HTTP/1.x connection layer: the listener, the accept loop, the poller on which connections wait
// for their next request head, and the worker threads that serve each connection's requests one after
// another, frame the responses and hand every request they do not answer by themselves to the dispatcher.

#include <cstddef>
#include <memory>
#include <string_view>
#include <vector>

#include "web/base/error.h"
#include "web/http/dispatch.h"

namespace web::http {

class Listener {
public:
    /// Requests go to `dispatch`; `sniff` names the type of a body whose handler set none.
    Listener(DispatchFn dispatch, SniffFn sniff);
    /// Stops accepting, shuts the open connections and waits for their threads.
    ~Listener();
    Listener(const Listener&) = delete;
    Listener& operator=(const Listener&) = delete;

    /// Opens the listener: ":PORT" is every local address, IPv6 and IPv4 on one socket (IPv4 alone
    /// without IPv6); ":0" takes a free port. The error text is "listen tcp ADDR: bind: REASON" and
    /// the like.
    Error listen(std::string_view address);
    /// The bound port, after listen().
    int port() const;
    /// The accept loop; returns only when accepting fails for good (or after shutdown()).
    Error serve();
    /// Makes serve() return; for tests and the destructor.
    void shutdown();

    /// How many epoll instances share the connections at rest: accepted connections go to them in
    /// turn. On a crowded machine they are spread over one instance per core (active_instances.h).
    static size_t epoll_instances();

    /// Fixes how many epoll instances take connections, as a crowded machine would change it; parked
    /// connections move to them as they wait again. For tests.
    void pin_active_instances(size_t n);
    /// The open connections of each epoll instance, for tests.
    std::vector<size_t> connections_per_instance() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace web::http
