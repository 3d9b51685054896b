#include "web/http/poller.h"

#include <cerrno>

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace web::http {

namespace {
constexpr int max_events = 128;
} // namespace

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

void Poller::run() {
    epoll_event events[max_events];
    for (;;) {
        const int n = ::epoll_wait(epoll_.get(), events, max_events, -1);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        bool stopped = false;
        for (int i = 0; i < n; ++i) {
            if (events[i].data.ptr == nullptr)
                stopped = true;
            else
                static_cast<Client*>(events[i].data.ptr)->readable();
        }
        if (stopped)
            return;
    }
}

void Poller::stop() {
    const uint64_t one = 1;
    [[maybe_unused]] ssize_t n = ::write(wake_.get(), &one, sizeof one);
}

} // namespace web::http
