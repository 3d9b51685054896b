#pragma once
// The poller: one epoll instance on which connections wait, without a thread of their own, until their
// socket is readable. The worker that holds its pool's seat waits on it (for a moment another one as
// well, while the seat changes hands); each readable socket is reported to one of them. Each watch is
// one-shot: it reports once and is then off until the connection is watched again, so only one thread acts on
// a connection at a time.

#include <chrono>
#include <cstddef>

#include "web/base/error.h"
#include "web/http/socket.h"

namespace web::http {

class Poller {
public:
    /// What waits with the poller.
    class Client {
    public:
        /// The socket is readable, has reached its end or has failed. Called on the poller's thread.
        virtual void readable() = 0;

    protected:
        ~Client() = default;
    };

    Poller();
    Poller(const Poller&) = delete;
    Poller& operator=(const Poller&) = delete;

    /// False when the system gave no epoll instance.
    bool ok() const { return epoll_.valid() && wake_.valid(); }
    /// The errno of the failure when not ok().
    int failure() const { return failure_; }

    /// Watches a socket that the poller does not know yet.
    Error add(int fd, Client& client);
    /// Watches a socket again after it was reported.
    Error rearm(int fd, Client& client);
    /// Forgets a socket after it was reported, so that another poller may watch it.
    Error remove(int fd);

    enum class Result { reported, timeout, stopped };
    /// Waits at most `timeout` for one readable socket and reports it (readable(), on the calling
    /// thread). `stopped` once stop() was called, to every waiter.
    Result wait(std::chrono::milliseconds timeout);
    /// Makes every wait end with `stopped`, from now on; callable from any thread.
    void stop();

private:
    Error control(int op, int fd, Client& client);

    UniqueFd epoll_;
    UniqueFd wake_;
    int failure_ = 0;
};

} // namespace web::http
