/*
 * Hands readable sockets to their clients through one epoll instance, with an eventfd registered
 * beside them as the stop signal. The data pointer of an event tells the two apart: null for the
 * eventfd, else the client to call. The eventfd is watched without one-shot and is not read here,
 * so a single stop() also ends later waits.
 */
#include "web/http/poller.h"

#include <cerrno>

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace web::http {

Poller::Poller() : epoll_(::epoll_create1(EPOLL_CLOEXEC)), wake_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
    if (!ok()) {
        failure_ = errno;
        return;
    }
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.ptr = nullptr; // the wake-up
    if (::epoll_ctl(epoll_.get(), EPOLL_CTL_ADD, wake_.get(), &ev) != 0) {
        failure_ = errno;
        wake_.reset();
    }
}

Error Poller::control(int op, int fd, Client& client) {
    epoll_event ev{};
    ev.events = EPOLLIN | EPOLLRDHUP | EPOLLONESHOT;
    ev.data.ptr = &client;
    if (::epoll_ctl(epoll_.get(), op, fd, &ev) != 0)
        return Error(op == EPOLL_CTL_ADD ? "epoll_ctl add" : "epoll_ctl mod", errno);
    return {};
}

Error Poller::add(int fd, Client& client) {
    return control(EPOLL_CTL_ADD, fd, client);
}

Error Poller::rearm(int fd, Client& client) {
    return control(EPOLL_CTL_MOD, fd, client);
}

Error Poller::remove(int fd) {
    if (::epoll_ctl(epoll_.get(), EPOLL_CTL_DEL, fd, nullptr) != 0)
        return Error("epoll_ctl del", errno);
    return {};
}

Poller::Result Poller::wait(std::chrono::milliseconds timeout) {
    // Room for one event: a call takes one socket and leaves the others that are ready to other
    // waiters or to the next call.
    epoll_event ev{};
    for (;;) {
        const int n = ::epoll_wait(epoll_.get(), &ev, 1, static_cast<int>(timeout.count()));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return Result::stopped;
        if (n == 0)
            return Result::timeout;
        break;
    }
    if (ev.data.ptr == nullptr) {
        // The wake-up stays readable; one more write makes sure that the next waiter is woken too.
        stop();
        return Result::stopped;
    }
    static_cast<Client*>(ev.data.ptr)->readable();
    return Result::reported;
}

void Poller::stop() {
    const uint64_t one = 1;
    // The write can fail when the counter is full, but the eventfd is then readable already, so
    // the result may be dropped.
    [[maybe_unused]] ssize_t n = ::write(wake_.get(), &one, sizeof one);
}

} // namespace web::http
