#include "web/http/listener.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <list>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <malloc.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "web/http/accept_delay.h"
#include "web/http/active_instances.h"
#include "web/http/connection.h"
#include "web/http/error_log.h"
#include "web/http/poller.h"
#include "web/http/socket.h"
#include "web/http/stall_watch.h"
#include "web/http/thread.h"
#include "web/http/wait_hook.h"
#include "web/http/worker_pool.h"

namespace web::http {

namespace {

/// Stack of each worker thread: enough for the handlers of this system.
constexpr size_t connection_stack_size = 1 << 20;
/// At most this many epoll instances share the connections.
constexpr size_t max_shards = 64;
/// The stall watch's tick: a worker busy with one request for about this long hands its epoll
/// instance's waiting to another.
constexpr std::chrono::milliseconds stall_tick{1};
/// TCP keep-alive probes after this much silence, and at this interval.
constexpr int keep_alive_seconds = 15;

Error server_closed() {
    return Error("http: Server closed");
}

void set_connection_options(int fd) {
    const int on = 1;
    const int secs = keep_alive_seconds;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    ::setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &secs, sizeof secs);
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &secs, sizeof secs);
}

// Splits "host:port" ("[v6]:port", ":port"). False when there is no port.
bool split_host_port(std::string_view address, std::string& host, std::string& port) {
    const size_t colon = address.rfind(':');
    if (colon == std::string_view::npos)
        return false;
    std::string_view h = address.substr(0, colon);
    if (h.size() >= 2 && h.front() == '[' && h.back() == ']')
        h = h.substr(1, h.size() - 2);
    host = std::string(h);
    port = std::string(address.substr(colon + 1));
    return true;
}

bool parse_port(const std::string& s, int& port) {
    if (s.empty() || s.size() > 5)
        return false;
    port = 0;
    for (char c : s) {
        if (c < '0' || c > '9')
            return false;
        port = port * 10 + (c - '0');
    }
    return port <= 65535;
}

} // namespace

struct Listener::Impl {
    // A share of the connections: the epoll instance they wait on and the workers that wait on it and
    // serve them. Connections are spread over the shares as they are accepted, so that no one epoll
    // instance (with the lock it takes for every wait and every watch) serves all threads.
    struct Shard {
        Poller poller;
        std::unique_ptr<WorkerPool> pool;
        size_t index = 0;
        /// Connections watched by this instance or served by its workers.
        std::atomic<size_t> connections{0};
        /// Requests that its workers took up.
        std::atomic<uint64_t> requests{0};
    };

    // An accepted connection: parked with the poller while its next head comes in, on a worker while
    // a request is served.
    struct Entry final : Poller::Client {
        Entry(Impl& s, Shard& sh, UniqueFd fd, std::string peer)
            : listener(&s), shard(&sh), conn(std::move(fd), s.settings, std::move(peer)) {}
        void readable() override {
            {
                // Waits until the thread that put the watch on has left that call.
                std::lock_guard lock(handover);
            }
            // Reading what has come of a head never waits; serving the request may.
            switch (conn.read_head_now()) {
            case Connection::Next::serve:
                shard->requests.fetch_add(1, std::memory_order_relaxed);
                shard->pool->working();
                listener->serve(*this);
                break;
            case Connection::Next::wait:
                listener->park(*this);
                break;
            case Connection::Next::close:
                listener->drop(*this);
                break;
            }
        }

        Impl* listener;
        Shard* shard;
        Connection conn;
        std::list<Entry>::iterator self;
        /// Held while a watch is put on, and taken when it reports: what epoll orders between the two
        /// threads is then ordered for the thread checker too.
        std::mutex handover;
    };

    DispatchFn dispatch;
    ConnectionSettings settings;
    UniqueFd listener;
    std::string listen_text; ///< the bound address, as accept failures name it
    int port = 0;
    UniqueFd wake_read, wake_write;
    StallWatch stall_watch{stall_tick};
    /// Room for `all` from the start, so that the shards stay put while more are added; the first
    /// `created` exist. Those beyond `base` are made when the count first rises above it.
    std::vector<std::unique_ptr<Shard>> shards;
    std::atomic<size_t> created{0};
    /// How many of the shards should take connections: the first ones.
    ActiveInstances active;
    /// Shards whose workers run, the first ones: those of `base` from serve() on, the others from when
    /// the count first rises above it. Until then the process holds the shards, threads and memory of
    /// `base` only, as when it never spreads.
    std::atomic<size_t> started{0};
    size_t launched = 0;         ///< shards whose pools were started; under start_mutex
    bool spread_refused = false; ///< a pool beyond `base` could not start; under start_mutex
    bool pools_closed = false;   ///< the pools are being joined: none starts any more; under start_mutex
    std::mutex start_mutex;
    size_t next_shard = 0; ///< used by the accept loop only
    std::atomic<bool> pool_started{false};

    std::mutex mutex;
    std::condition_variable changed;
    std::atomic<bool> stopping{false};
    bool serving = false;
    std::list<Entry> connections; ///< every open connection; guarded by mutex

    void wake() {
        const char byte = 1;
        [[maybe_unused]] ssize_t n = ::write(wake_write.get(), &byte, 1);
    }

    void drain_wake() {
        char buf[64];
        while (::read(wake_read.get(), buf, sizeof buf) > 0) {
        }
    }

    /// Sleeps, returning early when the listener stops.
    void sleep_for(std::chrono::milliseconds d) {
        std::unique_lock lock(mutex);
        changed.wait_for(lock, d, [this] { return stopping.load(); });
    }

    explicit Impl(ActiveInstances::Settings spread) : active(spread), base(spread.base), all(spread.all) {
        shards.reserve(all);
    }

    const size_t base, all;

    /// Makes the next shard; its pool starts later. Under start_mutex once serve() began.
    void add_shard() {
        WorkerPool::Settings workers;
        workers.stack_size = connection_stack_size;
        workers.floor = 1;
        workers.watch = &stall_watch;
        auto shard = std::make_unique<Shard>();
        shard->index = shards.size();
        Shard* sh = shard.get();
        shard->pool = std::make_unique<WorkerPool>(workers, [sh](std::chrono::milliseconds d) {
            switch (sh->poller.wait(d)) {
            case Poller::Result::reported:
                return WorkerPool::Wait::worked;
            case Poller::Result::timeout:
                return WorkerPool::Wait::nothing;
            case Poller::Result::stopped:
                break;
            }
            return WorkerPool::Wait::stop;
        });
        shards.push_back(std::move(shard));
        created.store(shards.size(), std::memory_order_release);
    }

    /// The shards that take connections now: as many as the count asks for, of those that run.
    size_t taking() const {
        return std::max<size_t>(1, std::min(active.active(), started.load(std::memory_order_acquire)));
    }

    /// Starts the pools of the first `n` shards that do not run yet. The count that the accept loop and
    /// the parking see rises only once they all run; where one cannot start, it stays at `base`.
    Error start_pools(size_t n) {
        std::lock_guard lock(start_mutex);
        n = std::min(n, all);
        if (pools_closed || n <= launched || (spread_refused && n > base))
            return {};
        Error failed;
        for (; launched < n; ++launched) {
            try {
                if (launched == shards.size())
                    add_shard();
            } catch (const std::bad_alloc&) {
                failed = Error("http: no memory for an epoll instance");
                break;
            }
            Shard& shard = *shards[launched];
            if (!shard.poller.ok()) {
                failed = Error("http: epoll: " + errno_text(shard.poller.failure()));
                break;
            }
            if (Error e = shard.pool->start()) {
                failed = Error("http: worker thread: " + e.message());
                break;
            }
        }
        if (failed && launched >= base) {
            spread_refused = true;
            return {};
        }
        if (!failed)
            started.store(launched, std::memory_order_release);
        return failed;
    }

    void drop(Entry& e) {
        e.shard->connections.fetch_sub(1, std::memory_order_relaxed);
        std::lock_guard lock(mutex);
        connections.erase(e.self);
    }

    /// The shard that a parked connection should wait on: its own, unless that one no longer takes
    /// connections, or, while the count is not `base`, holds two more than the emptiest shard that
    /// does. At `base` connections stay where the accept loop put them.
    Shard* parking_shard(Shard& own) const {
        const size_t n = taking();
        if (own.index < n && n == base)
            return &own;
        Shard* emptiest = shards[0].get();
        size_t fewest = emptiest->connections.load(std::memory_order_relaxed);
        for (size_t i = 1; i < n; ++i) {
            const size_t c = shards[i]->connections.load(std::memory_order_relaxed);
            if (c < fewest) {
                fewest = c;
                emptiest = shards[i].get();
            }
        }
        if (own.index < n && own.connections.load(std::memory_order_relaxed) < fewest + 2)
            return &own;
        return emptiest;
    }

    /// Hands the connection back to the poller until its next head comes in, on another shard's
    /// instance when the connections are to be spread otherwise. Nothing may touch the entry after
    /// the watch is on: the poller may give it to another worker at once.
    void park(Entry& e) {
        bool failed;
        {
            std::lock_guard lock(e.handover);
            Shard* to = stopping ? nullptr : parking_shard(*e.shard);
            if (to == nullptr) {
                failed = true;
            } else if (to == e.shard) {
                failed = static_cast<bool>(e.shard->poller.rearm(e.conn.fd(), e));
            } else {
                // Off the old instance first: it reports nothing more once it has forgotten the socket.
                failed = static_cast<bool>(e.shard->poller.remove(e.conn.fd()));
                if (!failed) {
                    e.shard->connections.fetch_sub(1, std::memory_order_relaxed);
                    to->connections.fetch_add(1, std::memory_order_relaxed);
                    e.shard = to;
                    failed = static_cast<bool>(to->poller.add(e.conn.fd(), e));
                }
            }
        }
        if (failed)
            drop(e);
    }

    /// Serves the connection's requests on this worker. Another worker takes over the waiting on the
    /// poller when this one is about to wait for its socket, or once the stall watch finds it busy.
    void serve(Entry& e) {
        const bool again = e.conn.serve();
        if (again)
            park(e);
        else
            drop(e);
    }

    void start_connection(UniqueFd fd_owner, std::string peer) {
        const int fd = fd_owner.get();
        Entry* entry;
        {
            std::lock_guard lock(mutex);
            if (stopping)
                return;
            // In turn over the shards that take connections now.
            const size_t n = taking();
            if (next_shard >= n)
                next_shard = 0;
            Shard& shard = *shards[next_shard];
            next_shard = (next_shard + 1) % n;
            entry = &connections.emplace_back(*this, shard, std::move(fd_owner), std::move(peer));
            shard.connections.fetch_add(1, std::memory_order_relaxed);
            entry->self = std::prev(connections.end());
        }
        bool failed;
        {
            std::lock_guard lock(entry->handover);
            failed = static_cast<bool>(entry->shard->poller.add(fd, *entry));
        }
        if (failed)
            drop(*entry);
    }
};

namespace {

// Each connection runs on a thread of its own, and glibc gives threads malloc arenas of their own.
// Once a large buffer (the in-memory content of an upload, up to 32 MiB) has been freed, glibc raises
// its mmap threshold to that size; later buffers of that size then come from the arenas, which keep
// the memory when it is freed. With many connections uploading at once the resident memory so climbs
// to gigabytes. A fixed threshold stops the raising: every block of 1 MiB or more is mapped on its own
// and goes back to the system when it is freed.
void return_large_blocks_when_freed() {
#ifdef __GLIBC__
    static std::once_flag once;
    std::call_once(once, [] { ::mallopt(M_MMAP_THRESHOLD, 1 << 20); });
#endif
}

} // namespace

// Each epoll instance has one worker that serves its connections' requests one after another while it
// can. A quarter of the cores is left to the kernel's network work and to other programs: with one
// instance per core, a busy instance's worker that the scheduler puts aside holds up the requests of
// its connections for a whole time slice. When the machine is crowded all the same, the connections
// are spread over one instance per core (active_instances.h).
size_t Listener::epoll_instances() {
    const size_t cores = std::thread::hardware_concurrency();
    return std::clamp<size_t>(cores * 3 / 4, 1, max_shards);
}

namespace {

size_t spread_instances() {
    const size_t cores = std::thread::hardware_concurrency();
    return std::clamp<size_t>(cores, Listener::epoll_instances(), max_shards);
}

ActiveInstances::Settings instance_settings() {
    ActiveInstances::Settings s;
    s.base = Listener::epoll_instances();
    s.all = spread_instances();
    return s;
}

} // namespace

Listener::Listener(DispatchFn dispatch, SniffFn sniff) : impl_(std::make_unique<Impl>(instance_settings())) {
    return_large_blocks_when_freed();
    impl_->dispatch = std::move(dispatch);
    impl_->settings.dispatch = &impl_->dispatch;
    impl_->settings.sniff = sniff;
    Impl* impl = impl_.get();
    impl_->settings.keep_alives = [impl] { return !impl->stopping.load(); };
    impl_->settings.linger = [impl](std::chrono::milliseconds d) {
        before_wait();
        impl->sleep_for(d);
    };
    for (size_t i = 0; i < impl_->base; ++i)
        impl_->add_shard();
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) == 0) {
        impl_->wake_read.reset(fds[0]);
        impl_->wake_write.reset(fds[1]);
    }
}

Listener::~Listener() {
    shutdown();
    {
        std::unique_lock lock(impl_->mutex);
        impl_->changed.wait(lock, [this] { return !impl_->serving; });
    }
    {
        // The stall watch may start more pools until it stops: none after this.
        std::lock_guard lock(impl_->start_mutex);
        impl_->pools_closed = true;
    }
    // The workers finish what they serve (every socket is shut, so their reads end at once) and end.
    for (auto& shard : impl_->shards)
        shard->poller.stop();
    for (auto& shard : impl_->shards)
        shard->pool->join();
    impl_->stall_watch.stop();
    impl_->connections.clear();
}

Error Listener::listen(std::string_view address) {
    auto fail = [&](std::string_view syscall, int err) { return net_error("listen", address, syscall, err); };
    std::string host, port_text;
    int port = 0;
    if (!split_host_port(address, host, port_text))
        return Error("listen tcp " + std::string(address) + ": address " + std::string(address) +
                         ": missing port in address",
                     0, ErrorKind::network);
    if (!parse_port(port_text, port))
        return Error("listen tcp " + std::string(address) + ": address " + std::string(address) +
                         ": invalid port",
                     0, ErrorKind::network);

    sockaddr_storage addr{};
    socklen_t addr_len = 0;
    int family = AF_INET6;
    if (host.empty()) {
        auto* in6 = reinterpret_cast<sockaddr_in6*>(&addr);
        in6->sin6_family = AF_INET6;
        in6->sin6_addr = in6addr_any;
        in6->sin6_port = htons(static_cast<uint16_t>(port));
        addr_len = sizeof(sockaddr_in6);
    } else {
        addrinfo hints{};
        hints.ai_family = AF_UNSPEC;
        hints.ai_socktype = SOCK_STREAM;
        hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
        addrinfo* found = nullptr;
        if (::getaddrinfo(host.c_str(), port_text.c_str(), &hints, &found) != 0 || !found)
            return Error("listen tcp " + std::string(address) + ": lookup " + host + ": no such host", 0,
                         ErrorKind::network);
        std::memcpy(&addr, found->ai_addr, found->ai_addrlen);
        addr_len = found->ai_addrlen;
        family = found->ai_family;
        ::freeaddrinfo(found);
    }

    UniqueFd fd(::socket(family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!fd.valid() && family == AF_INET6 && host.empty() && errno == EAFNOSUPPORT) {
        // No IPv6 on this system: every IPv4 address instead.
        auto* in = reinterpret_cast<sockaddr_in*>(&addr);
        *in = sockaddr_in{};
        in->sin_family = AF_INET;
        in->sin_addr.s_addr = htonl(INADDR_ANY);
        in->sin_port = htons(static_cast<uint16_t>(port));
        addr_len = sizeof(sockaddr_in);
        family = AF_INET;
        fd.reset(::socket(family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    }
    if (!fd.valid())
        return fail("socket", errno);
    const int on = 1, off = 0;
    if (family == AF_INET6 && host.empty() &&
        ::setsockopt(fd.get(), IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off) != 0)
        return fail("setsockopt", errno);
    if (::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0)
        return fail("setsockopt", errno);
    if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&addr), addr_len) != 0)
        return fail("bind", errno);
    if (::listen(fd.get(), SOMAXCONN) != 0)
        return fail("listen", errno);

    sockaddr_storage bound{};
    socklen_t bound_len = sizeof bound;
    ::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&bound), &bound_len);
    impl_->listen_text = sockaddr_text(reinterpret_cast<sockaddr*>(&bound), bound_len);
    impl_->port = bound.ss_family == AF_INET6 ? ntohs(reinterpret_cast<sockaddr_in6*>(&bound)->sin6_port)
                                              : ntohs(reinterpret_cast<sockaddr_in*>(&bound)->sin_port);
    impl_->listener = std::move(fd);
    return {};
}

int Listener::port() const {
    return impl_->port;
}

Error Listener::serve() {
    Impl& s = *impl_;
    if (!s.listener.valid())
        return Error("http: no listener; call listen first");
    Error result;
    {
        std::lock_guard lock(s.mutex);
        if (s.stopping)
            return server_closed();
        s.serving = true;
    }
    if (!s.pool_started) {
        result = s.start_pools(std::max(s.base, s.active.active()));
        if (!result) {
            Error e = s.stall_watch.start([&s] {
                bool busy = false;
                ActiveInstances::Sample seen;
                seen.involuntary_switches = ActiveInstances::involuntary_switches();
                const size_t n = s.created.load(std::memory_order_acquire);
                for (size_t i = 0; i < n; ++i) {
                    Impl::Shard& shard = *s.shards[i];
                    busy = shard.pool->watch() || busy;
                    seen.requests += shard.requests.load(std::memory_order_relaxed);
                    seen.connections += shard.connections.load(std::memory_order_relaxed);
                }
                const size_t wanted = s.active.observe(ActiveInstances::Clock::now(), seen);
                if (wanted > s.started.load(std::memory_order_relaxed))
                    (void)s.start_pools(wanted);
                return busy;
            });
            if (e)
                result = Error("http: stall watch thread: " + e.message());
        }
        s.pool_started = !result;
    }
    std::chrono::milliseconds delay{0};
    for (;;) {
        if (result)
            break;
        pollfd fds[2] = {{s.listener.get(), POLLIN, 0}, {s.wake_read.get(), POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            result = net_error("accept", s.listen_text, "poll", errno);
            break;
        }
        if (fds[1].revents)
            s.drain_wake();
        if (s.stopping) {
            result = server_closed();
            break;
        }
        if (!fds[0].revents)
            continue;
        // The peer comes from accept itself: asking the socket later fails once the client has reset.
        sockaddr_storage peer{};
        socklen_t peer_len = sizeof peer;
        const int fd =
            ::accept4(s.listener.get(), reinterpret_cast<sockaddr*>(&peer), &peer_len, SOCK_CLOEXEC);
        if (fd < 0) {
            const int err = errno;
            if (err == EAGAIN || err == EWOULDBLOCK || err == EINTR)
                continue;
            Error e = net_error("accept", s.listen_text, "accept4", err);
            if (!is_temporary_accept_error(err)) {
                result = e;
                break;
            }
            delay = next_accept_delay(delay);
            try {
                log_error("http: Accept error: " + e.message() + "; retrying in " + duration_text(delay));
            } catch (...) {
                // No memory for the entry's text: the retry goes on without it.
            }
            s.sleep_for(delay);
            continue;
        }
        delay = std::chrono::milliseconds{0};
        UniqueFd conn(fd);
        set_connection_options(fd);
        try {
            s.start_connection(std::move(conn), sockaddr_text(reinterpret_cast<sockaddr*>(&peer), peer_len));
        } catch (...) {
            // Out of memory for this connection's state: it closes without a response, the others go on.
        }
    }
    {
        std::lock_guard lock(s.mutex);
        s.serving = false;
    }
    s.changed.notify_all();
    return result;
}

void Listener::pin_active_instances(size_t n) {
    impl_->active.pin(n);
    if (impl_->pool_started)
        (void)impl_->start_pools(n);
}

std::vector<size_t> Listener::connections_per_instance() const {
    // One count for each instance that may take connections; those not made yet hold none.
    std::vector<size_t> out(impl_->all, 0);
    const size_t n = impl_->created.load(std::memory_order_acquire);
    for (size_t i = 0; i < n; ++i)
        out[i] = impl_->shards[i]->connections.load(std::memory_order_relaxed);
    return out;
}

void Listener::shutdown() {
    Impl& s = *impl_;
    {
        std::lock_guard lock(s.mutex);
        s.stopping = true;
        for (auto& c : s.connections)
            ::shutdown(c.conn.fd(), SHUT_RDWR);
    }
    s.changed.notify_all();
    s.wake();
}

} // namespace web::http
