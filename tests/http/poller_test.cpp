// Connections that wait for their next request head hold no thread: idle keep-alive connections and
// heads that come in slowly wait with the poller, and a worker takes a connection only once its head
// is whole. Heads split across reads, and pipelined requests across the edge between waiting and
// serving, are served in order and byte for byte as when they arrive at once. A request that waits
// holds up no other connection of its epoll instance.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "support/raw_client.h"
#include "support/serving_listener.h"
#include "web/http/error_log.h"
#include "web/http/listener.h"
#include "web/text/mime_sniff.h"

using namespace std::chrono_literals;
using testing_support::RawClient;
using web::http::Request;
using web::http::ResponseWriter;

namespace {

size_t thread_count() {
    size_t n = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/task"))
        ++n;
    return n;
}

// Raises the soft descriptor limit to at least `want`; false when the hard limit is lower.
bool allow_descriptors(rlim_t want) {
    rlimit lim{};
    if (::getrlimit(RLIMIT_NOFILE, &lim) != 0)
        return false;
    if (lim.rlim_cur >= want)
        return true;
    if (lim.rlim_max != RLIM_INFINITY && lim.rlim_max < want)
        return false;
    lim.rlim_cur = want;
    return ::setrlimit(RLIMIT_NOFILE, &lim) == 0;
}

// Answers "METHOD PATH BODY" with the body read whole, so that every answer tells which request it was.
void echo(ResponseWriter& w, Request& r) {
    std::string body;
    char buf[512];
    for (;;) {
        const web::ReadResult got =
            r.body ? r.body->read({buf, sizeof buf}) : web::ReadResult{0, web::Error::eof()};
        body.append(buf, got.n);
        if (got.err)
            break;
    }
    w.write(r.method + " " + r.url.path + " " + body);
}

class PollerTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(server_.start()); }

    std::unique_ptr<RawClient> connect() { return server_.connect(); }

    // The bodies of the answers to a request sequence sent whole, on one connection.
    std::vector<std::string> answers_at_once(const std::string& bytes, size_t answers) {
        auto c = connect();
        c->send(bytes);
        std::vector<std::string> got;
        for (size_t i = 0; i < answers; ++i) {
            auto a = c->read_answer();
            got.push_back(a ? testing_support::mask_date(a->raw) : "<no answer>");
        }
        return got;
    }

    testing_support::ServingListener server_{echo, web::sniff_content_type};
};

TEST_F(PollerTest, IdleKeepAliveConnectionsHoldNoThreads) {
    constexpr size_t idle = 2000;
    if (!allow_descriptors(2 * idle + 256))
        GTEST_SKIP() << "the descriptor limit is too low for " << idle << " connections";
    const size_t before = thread_count();
    std::vector<std::unique_ptr<RawClient>> clients;
    clients.reserve(idle);
    // Each connection sends one GET, reads its answer and stays open.
    for (size_t i = 0; i < idle; ++i) {
        clients.push_back(connect());
        ASSERT_TRUE(clients.back()->send("GET /idle HTTP/1.1\r\nHost: x\r\n\r\n"));
        auto a = clients.back()->read_answer();
        ASSERT_TRUE(a) << "connection " << i;
        ASSERT_EQ(a->body, "GET /idle ");
    }
    const size_t during = thread_count();
    EXPECT_LE(during, before + 40) << "threads before " << before << ", with " << idle << " idle connections "
                                   << during;

    auto fresh = connect();
    fresh->send("GET /fresh HTTP/1.1\r\nHost: x\r\n\r\n");
    auto a = fresh->read_answer();
    ASSERT_TRUE(a);
    EXPECT_EQ(a->body, "GET /fresh ");
    // The idle ones still serve.
    for (size_t k : {size_t{0}, idle / 2, idle - 1}) {
        clients[k]->send("GET /again HTTP/1.1\r\nHost: x\r\n\r\n");
        auto b = clients[k]->read_answer();
        ASSERT_TRUE(b) << k;
        EXPECT_EQ(b->body, "GET /again ");
    }
}

// Heads that arrive one byte every 50 ms start no thread while they come in; once whole, each is
// answered.
TEST_F(PollerTest, SlowHeadsHoldNoThreadUntilWhole) {
    constexpr size_t slow = 20;
    // One request first, so that a worker exists already.
    EXPECT_EQ(answers_at_once("GET /warm HTTP/1.1\r\nHost: x\r\n\r\n", 1).at(0),
              "HTTP/1.1 200 OK\r\nDate: *\r\nContent-Length: 10\r\nContent-Type: text/plain; "
              "charset=utf-8\r\n\r\nGET /warm ");
    const size_t before = thread_count();
    std::vector<std::unique_ptr<RawClient>> clients;
    for (size_t i = 0; i < slow; ++i)
        clients.push_back(connect());
    const std::string head = "GET /slow HTTP/1.1\r\nHost: x\r\n\r\n";
    size_t most = 0;
    for (size_t at = 0; at < head.size(); ++at) {
        for (auto& c : clients)
            ASSERT_TRUE(c->send(head.substr(at, 1)));
        std::this_thread::sleep_for(50ms);
        if (at + 1 < head.size()) {
            most = std::max(most, thread_count());
            for (auto& c : clients)
                ASSERT_TRUE(c->pending().empty());
        }
    }
    EXPECT_LE(most, before) << "threads started while the heads came in";
    for (size_t i = 0; i < slow; ++i) {
        auto a = clients[i]->read_answer();
        ASSERT_TRUE(a) << i;
        EXPECT_EQ(a->body, "GET /slow ");
    }
}

// Every split of a pipelined sequence into two sends, with a pause between them that lets the server
// park the connection: the answers are those of the whole sequence sent at once, in order. The
// sequence holds a POST with a body, the stray line end that may follow a POST, a HEAD and a request
// that closes.
TEST_F(PollerTest, SplitsAcrossWaitingAndServingKeepOrderAndBytes) {
    // Each sequence ends with the request that closes; its answer is the last of the whole.
    const std::string sequences[] = {
        "GET /one HTTP/1.1\r\nHost: x\r\n\r\n"
        "POST /two HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\n\r\nhello\r\n"
        "HEAD /three HTTP/1.1\r\nHost: x\r\n\r\n"
        "GET /end HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n",
        // Chunked body, then an HTTP/1.0 keep-alive request and a folded field.
        "POST /c HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n"
        "GET /k HTTP/1.0\r\nConnection: keep-alive\r\nX-A: one\r\n two\r\n\r\n"
        "GET /end HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n",
    };
    for (const std::string& seq : sequences) {
        auto whole = connect();
        whole->send(seq);
        const std::optional<std::string> expected = whole->read_until_close();
        ASSERT_TRUE(expected);
        ASSERT_NE(expected->find("GET /end "), std::string::npos) << *expected;
        for (size_t split = 1; split < seq.size(); ++split) {
            auto c = connect();
            ASSERT_TRUE(c->send(seq.substr(0, split)));
            std::this_thread::sleep_for(2ms);
            c->send(seq.substr(split));
            const std::optional<std::string> got = c->read_until_close();
            ASSERT_TRUE(got) << "split at " << split;
            EXPECT_EQ(testing_support::mask_date(*got), testing_support::mask_date(*expected))
                << "split at " << split;
        }
    }
}

// A gate that a handler waits at (for at most ten seconds) until the test opens it.
class Gate {
public:
    void wait() {
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, 10s, [this] { return open_; });
    }
    void open() {
        std::lock_guard lock(mutex_);
        open_ = true;
        changed_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool open_ = false;
};

// A request that waits, whether for something in the process, for its body or for room to write its
// answer, never holds up a request of another connection that waits with the same epoll instance: the
// worker that serves it hands the instance's waiting on (the stall watch, or the wait on its socket),
// and the other request is answered while the first one still waits.
TEST(PollerHandOffTest, AWaitingRequestHoldsUpNoOtherConnection) {
    constexpr size_t big = 16 << 20;
    struct Case {
        const char* what;
        std::string request;
        std::function<void(RawClient&, Gate&)> release;
        std::string body; ///< of the first request's answer, once released
    };
    const Case cases[] = {
        {"waits in the handler", "GET /gate HTTP/1.1\r\nHost: x\r\n\r\n",
         [](RawClient&, Gate& g) { g.open(); }, "gate"},
        {"waits for its body", "POST /body HTTP/1.1\r\nHost: x\r\nContent-Length: 4\r\n\r\n",
         [](RawClient& c, Gate&) { ASSERT_TRUE(c.send("body")); }, "POST /body body"},
        {"waits for room to write", "GET /big HTTP/1.1\r\nHost: x\r\n\r\n", [](RawClient&, Gate&) {},
         std::string(big, 'b')},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Gate gate;
        web::http::Listener server(
            [&](ResponseWriter& w, Request& r) {
                if (r.url.path == "/gate") {
                    gate.wait();
                    w.write("gate");
                } else if (r.url.path == "/big") {
                    w.write(std::string(big, 'b'));
                } else {
                    echo(w, r);
                }
            },
            web::sniff_content_type);
        ASSERT_FALSE(server.listen(":0"));
        std::thread serving([&] { server.serve(); });
        struct Stop {
            std::function<void()> fn;
            ~Stop() { fn(); }
        } stop{[&] {
            gate.open();
            server.shutdown();
            serving.join();
        }};
        {
            // Accepted connections go to the epoll instances in turn: the first and the last of these
            // share one.
            const size_t shards = web::http::Listener::epoll_instances();
            std::vector<std::unique_ptr<RawClient>> all;
            for (size_t i = 0; i <= shards; ++i)
                all.push_back(std::make_unique<RawClient>(server.port()));
            RawClient& waiting = *all.front();
            RawClient& other = *all.back();
            ASSERT_TRUE(waiting.send(c.request));
            std::this_thread::sleep_for(100ms); // its worker is in the wait by now
            ASSERT_TRUE(other.send("GET /fast HTTP/1.1\r\nHost: x\r\n\r\n"));
            auto fast = other.read_answer();
            ASSERT_TRUE(fast) << "held up behind the waiting request";
            EXPECT_EQ(fast->body, "GET /fast ");
            c.release(waiting, gate);
            auto first = waiting.read_answer();
            ASSERT_TRUE(first);
            EXPECT_EQ(first->body, c.body);
        }
    }
}

// With the system refusing new threads (a task limit of 0 in a child process, as another user than
// root, whom the limit does not bind), a request whose connection finds no free worker waits for the
// next one instead of being reset, and the error log gets one entry for the refusal.
TEST(PollerThreadLimitTest, ARefusedThreadStartDelaysTheRequestWithoutAReset) {
    int to_child[2], from_child[2], log_pipe[2];
    ASSERT_EQ(::pipe(to_child), 0);
    ASSERT_EQ(::pipe(from_child), 0);
    ASSERT_EQ(::pipe(log_pipe), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        web::http::set_error_log_fd(log_pipe[1]);
        if (::getuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0))
            ::_exit(77);
        web::http::Listener server(echo, web::sniff_content_type);
        if (server.listen(":0"))
            ::_exit(2);
        std::thread serving([&] { server.serve(); });
        int port = server.port();
        if (::write(from_child[1], &port, sizeof port) != sizeof port)
            ::_exit(3);
        char go;
        if (::read(to_child[0], &go, 1) != 1)
            ::_exit(4);
        rlimit none{0, 0};
        if (::setrlimit(RLIMIT_NPROC, &none) != 0)
            ::_exit(5);
        if (::write(from_child[1], &go, 1) != 1)
            ::_exit(6);
        ::pause();
        ::_exit(0);
    }
    ::close(log_pipe[1]);
    ::close(from_child[1]);
    ::close(to_child[0]);
    int port = 0;
    if (::read(from_child[0], &port, sizeof port) != static_cast<ssize_t>(sizeof port)) {
        int status = 0;
        ::waitpid(child, &status, 0);
        if (WIFEXITED(status) && WEXITSTATUS(status) == 77)
            GTEST_SKIP() << "cannot become another user than root";
        FAIL() << "the child server did not start";
    }

    // Accepted connections go to the server's epoll instances in turn: every `shards`-th connection
    // shares the first one's instance and its workers.
    const size_t shards = web::http::Listener::epoll_instances();
    std::vector<std::unique_ptr<RawClient>> all;
    auto open_on_first_share = [&] {
        while (all.size() % shards != 0)
            all.push_back(std::make_unique<RawClient>(port));
        all.push_back(std::make_unique<RawClient>(port));
        return all.back().get();
    };
    const std::string slow = "POST /slow HTTP/1.1\r\nHost: x\r\nContent-Length: 1\r\n\r\n";
    RawClient* a = open_on_first_share();
    ASSERT_TRUE(a->send(slow)); // its worker waits for the body byte
    std::this_thread::sleep_for(200ms);
    char go = 1;
    ASSERT_EQ(::write(to_child[1], &go, 1), 1);
    ASSERT_EQ(::read(from_child[0], &go, 1), 1);

    RawClient* b = open_on_first_share();
    ASSERT_TRUE(b->send(slow)); // taken by the last waiting worker, which can start none behind it
    std::this_thread::sleep_for(200ms);
    RawClient* c = open_on_first_share();
    ASSERT_TRUE(c->send("GET /fast HTTP/1.1\r\nHost: x\r\n\r\n"));
    EXPECT_TRUE(c->stays_open_and_silent(300)) << "answered or reset while every worker was busy";

    ASSERT_TRUE(a->send("a"));
    auto first = a->read_answer();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->body, "POST /slow a");
    auto delayed = c->read_answer();
    ASSERT_TRUE(delayed) << "no answer after a worker became free";
    EXPECT_EQ(delayed->body, "GET /fast ");
    ASSERT_TRUE(b->send("b"));
    auto second = b->read_answer();
    ASSERT_TRUE(second);
    EXPECT_EQ(second->body, "POST /slow b");

    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    std::string log;
    char buf[1024];
    ssize_t n;
    while ((n = ::read(log_pipe[0], buf, sizeof buf)) > 0)
        log.append(buf, static_cast<size_t>(n));
    ::close(log_pipe[0]);
    ::close(to_child[1]);
    ::close(from_child[0]);
    const std::string entry =
        "http: cannot start a worker thread: resource temporarily unavailable; the request "
        "waits for a free worker\n";
    EXPECT_NE(log.find(entry), std::string::npos) << log;
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;
}

} // namespace
