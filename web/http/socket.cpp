#include "web/http/socket.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <sys/sendfile.h>
#include <sys/uio.h>
#include <unistd.h>

#include "web/http/wait_hook.h"

namespace web::http {

std::string errno_text(int err) {
    char buf[256];
    // The GNU strerror_r returns the text, which may or may not be placed in buf.
    std::string text = ::strerror_r(err, buf, sizeof buf);
    // "Connection reset by peer" -> "connection reset by peer"; leave words in capitals alone.
    if (text.size() >= 2 && text[0] >= 'A' && text[0] <= 'Z' && !(text[1] >= 'A' && text[1] <= 'Z'))
        text[0] = static_cast<char>(text[0] - 'A' + 'a');
    return text;
}

Error net_error(std::string_view op, std::string_view addr, std::string_view syscall, int err) {
    std::string msg(op);
    msg += " tcp ";
    msg += addr;
    msg += ": ";
    msg += syscall;
    msg += ": ";
    msg += errno_text(err);
    return Error(std::move(msg), err, ErrorKind::network);
}

// An unknown family or a length too short for its family gives an empty string, which the Socket
// constructor takes as "peer not known".
std::string sockaddr_text(const sockaddr* sa, socklen_t len) {
    char host[INET6_ADDRSTRLEN] = "";
    if (sa->sa_family == AF_INET && len >= static_cast<socklen_t>(sizeof(sockaddr_in))) {
        const auto* in = reinterpret_cast<const sockaddr_in*>(sa);
        ::inet_ntop(AF_INET, &in->sin_addr, host, sizeof host);
        return std::string(host) + ":" + std::to_string(ntohs(in->sin_port));
    }
    if (sa->sa_family == AF_INET6 && len >= static_cast<socklen_t>(sizeof(sockaddr_in6))) {
        const auto* in6 = reinterpret_cast<const sockaddr_in6*>(sa);
        const std::string port = std::to_string(ntohs(in6->sin6_port));
        // A mapped address is ::ffff:a.b.c.d, so the IPv4 part is the last 4 of its 16 bytes, from
        // offset 12.
        if (IN6_IS_ADDR_V4MAPPED(&in6->sin6_addr)) {
            ::inet_ntop(AF_INET, in6->sin6_addr.s6_addr + 12, host, sizeof host);
            return std::string(host) + ":" + port;
        }
        ::inet_ntop(AF_INET6, &in6->sin6_addr, host, sizeof host);
        return "[" + std::string(host) + "]:" + port;
    }
    return "";
}

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
    if (this != &other)
        reset(other.release());
    return *this;
}

// The old descriptor is closed before the new one is stored, so fd must not be the one already
// held.
void UniqueFd::reset(int fd) {
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = fd;
}

Socket::Socket(UniqueFd fd, std::string peer) : fd_(std::move(fd)), peer_(std::move(peer)) {
    sockaddr_storage a{};
    socklen_t len = sizeof a;
    if (::getsockname(fd_.get(), reinterpret_cast<sockaddr*>(&a), &len) == 0)
        local_ = sockaddr_text(reinterpret_cast<sockaddr*>(&a), len);
    if (!peer_.empty())
        return;
    // getsockname() has overwritten len with the size of the local address; getpeername() needs
    // the full capacity again.
    len = sizeof a;
    if (::getpeername(fd_.get(), reinterpret_cast<sockaddr*>(&a), &len) == 0)
        peer_ = sockaddr_text(reinterpret_cast<sockaddr*>(&a), len);
}

Error Socket::failure(std::string_view op, int err) const {
    return net_error(op, local_ + "->" + peer_, op, err);
}

namespace {

// A call that may wait is first tried without waiting (MSG_DONTWAIT in `try_flags`) while this thread
// has a wait hook armed. When the try would have waited, the hook runs and the call is made again,
// waiting: true, with try_flags cleared.
int first_try_flags() {
    return wait_hook_armed() ? MSG_DONTWAIT : 0;
}

bool would_have_waited(int& try_flags) {
    if (try_flags == 0 || (errno != EAGAIN && errno != EWOULDBLOCK))
        return false;
    before_wait();
    try_flags = 0;
    return true;
}

} // namespace

ReadResult Socket::read(std::span<char> buf) {
    int try_flags = read_flags_ == 0 ? first_try_flags() : 0;
    for (;;) {
        const ssize_t n = ::recv(fd_.get(), buf.data(), buf.size(), read_flags_ | try_flags);
        if (n < 0 && would_have_waited(try_flags))
            continue;
        if (n > 0)
            return {static_cast<size_t>(n), {}};
        if (n == 0)
            return {0, Error::eof()};
        if (errno == EINTR)
            continue;
        if (read_flags_ != 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return {0, Error(std::string(), EAGAIN, ErrorKind::network)};
        return {0, failure("read", errno)};
    }
}

WriteResult Socket::write(std::string_view bytes) {
    return send_all(bytes, MSG_NOSIGNAL);
}

WriteResult Socket::write_more(std::string_view bytes) {
    return send_all(bytes, MSG_NOSIGNAL | MSG_MORE);
}

size_t Socket::send_file(int fd, size_t count) {
    // sendfile(2) has no MSG_NOSIGNAL: SIGPIPE is held back in this thread for the call, and one that
    // the call raised is taken again, so that a peer gone away ends the body like a failed write does.
    sigset_t pipe_only;
    sigemptyset(&pipe_only);
    sigaddset(&pipe_only, SIGPIPE);
    sigset_t before;
    if (::pthread_sigmask(SIG_BLOCK, &pipe_only, &before) != 0)
        return 0;
    // A body this long fills the socket's buffer: the call will most likely wait for the peer.
    before_wait();
    const bool was_blocked = sigismember(&before, SIGPIPE) == 1;
    bool was_pending = false;
    if (was_blocked) {
        sigset_t pending;
        was_pending = ::sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE) == 1;
    }
    // Linux sends at most about 2 GiB per call.
    constexpr size_t max_piece = size_t{1} << 30;
    size_t done = 0;
    bool broken_pipe = false;
    while (done < count) {
        const ssize_t n = ::sendfile(fd_.get(), fd, nullptr, std::min(count - done, max_piece));
        if (n > 0) {
            done += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        broken_pipe = n < 0 && errno == EPIPE;
        break;
    }
    if (broken_pipe && !was_pending) {
        const timespec no_wait{0, 0};
        while (::sigtimedwait(&pipe_only, nullptr, &no_wait) < 0 && errno == EINTR) {
        }
    }
    if (!was_blocked)
        ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
    return done;
}

WriteResult Socket::send_all(std::string_view bytes, int flags) {
    int try_flags = first_try_flags();
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::send(fd_.get(), bytes.data() + done, bytes.size() - done, flags | try_flags);
        if (n < 0) {
            if (errno == EINTR || would_have_waited(try_flags))
                continue;
            return {done, failure("write", errno)};
        }
        done += static_cast<size_t>(n);
    }
    return {done, {}};
}

WriteResult Socket::write_both(std::string_view first, std::string_view second) {
    int try_flags = first_try_flags();
    size_t done = 0;
    const size_t total = first.size() + second.size();
    while (done < first.size()) {
        iovec iov[2] = {{const_cast<char*>(first.data()) + done, first.size() - done},
                        {const_cast<char*>(second.data()), second.size()}};
        msghdr msg{};
        msg.msg_iov = iov;
        msg.msg_iovlen = 2;
        const ssize_t n = ::sendmsg(fd_.get(), &msg, MSG_NOSIGNAL | try_flags);
        if (n < 0) {
            if (errno == EINTR || would_have_waited(try_flags))
                continue;
            return {done, failure("write", errno)};
        }
        done += static_cast<size_t>(n);
    }
    if (done == total)
        return {done, {}};
    WriteResult rest = write(second.substr(done - first.size()));
    return {done + rest.n, rest.err};
}

void Socket::shutdown_write() {
    ::shutdown(fd_.get(), SHUT_WR);
}

bool Socket::peer_gone() const {
    pollfd p{fd_.get(), POLLIN | POLLRDHUP, 0};
    if (::poll(&p, 1, 0) <= 0)
        return false;
    // POLLRDHUP alone is not decisive here: unread bytes may precede the peer's close, and the
    // peek below then still answers false.
    if (p.revents & (POLLERR | POLLHUP | POLLNVAL))
        return true;
    char byte;
    const ssize_t n = ::recv(fd_.get(), &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    if (n > 0)
        return false; // the start of a pipelined request: it stays in the socket
    if (n == 0)
        return true;
    return errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR;
}

} // namespace web::http
