// The listener, the accept loop's failure handling and the error log.

#include "web/http/listener.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <string>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "support/capture_fd.h"
#include "support/raw_client.h"
#include "web/http/accept_delay.h"
#include "web/http/error_log.h"
#include "web/text/mime_sniff.h"

using namespace std::chrono_literals;
using web::http::duration_text;
using web::http::next_accept_delay;

namespace {

// "2006/01/02 15:04:05 " at the start of an error-log entry.
bool starts_with_stamp(std::string_view s) {
    // A 9 stands for any digit and other characters for themselves. The shape is 20 characters
    // long with its closing space, which is why the tests cut the message out with substr(20).
    const std::string_view shape = "9999/99/99 99:99:99 ";
    // The loop below indexes `s` up to the length of the shape, so a shorter text must be turned
    // away first.
    if (s.size() < shape.size())
        return false;
    for (size_t i = 0; i < shape.size(); ++i) {
        // The cast matters because std::isdigit is undefined for a negative char. Only the form is
        // checked: a month of 99 would pass.
        if (shape[i] == '9' ? !std::isdigit(static_cast<unsigned char>(s[i])) : s[i] != shape[i])
            return false;
    }
    return true;
}

// For listeners whose test never gets as far as answering a request.
void dispatch_nothing(web::http::ResponseWriter&, web::http::Request&) {}

} // namespace

// Each delay is made from the one before, starting at zero: eight steps lead from 5ms to 640ms,
// the ninth would be 1280ms and is cut to 1s, and the last two show that it stays there.
TEST(AcceptDelayTest, DoublesFrom5msUpTo1s) {
    std::vector<std::string> seen;
    std::chrono::milliseconds d{0};
    for (int i = 0; i < 11; ++i) {
        d = next_accept_delay(d);
        seen.push_back(duration_text(d));
    }
    EXPECT_EQ(seen, (std::vector<std::string>{"5ms", "10ms", "20ms", "40ms", "80ms", "160ms", "320ms",
                                              "640ms", "1s", "1s", "1s"}));
    // Whole seconds and fractions share one form: trailing zeros go, so 1500ms is "1.5s", but
    // zeros inside the fraction stay, so 1005ms is "1.005s".
    EXPECT_EQ(duration_text(1500ms), "1.5s");
    EXPECT_EQ(duration_text(1005ms), "1.005s");
    // Running out of descriptors or a client that gave up can pass, so accepting goes on. EBADF
    // and EINVAL speak of the listening socket itself, where trying again would not help.
    EXPECT_TRUE(web::http::is_temporary_accept_error(EMFILE));
    EXPECT_TRUE(web::http::is_temporary_accept_error(ECONNABORTED));
    EXPECT_FALSE(web::http::is_temporary_accept_error(EBADF));
    EXPECT_FALSE(web::http::is_temporary_accept_error(EINVAL));
}

// A newline is added only where the entry lacks one, and one inside an entry is kept without a
// second stamp. So three entries make four lines, the last without a time.
TEST(ErrorLogTest, EntriesCarryTheLocalTimeAndOneNewline) {
    testing_support::CapturedFd out;
    // The earlier descriptor is put back before anything is checked, because a failing ASSERT
    // leaves the test at once.
    const int old = web::http::set_error_log_fd(out.fd());
    web::http::log_error("first");
    web::http::log_error("second\n");
    web::http::log_error("multi\nline");
    web::http::set_error_log_fd(old);
    const std::string text = out.text();
    std::vector<std::string> lines;
    for (size_t at = 0; at < text.size();) {
        const size_t nl = text.find('\n', at);
        lines.push_back(text.substr(at, nl - at));
        at = nl + 1;
    }
    // Must stop the test on a mismatch, since the lines are indexed below.
    ASSERT_EQ(lines.size(), 4u) << text;
    // The stamp is tested first: substr(20) throws on a text shorter than that, and the && keeps
    // it from being reached.
    EXPECT_TRUE(starts_with_stamp(lines[0]) && lines[0].substr(20) == "first") << lines[0];
    EXPECT_TRUE(starts_with_stamp(lines[1]) && lines[1].substr(20) == "second") << lines[1];
    EXPECT_TRUE(starts_with_stamp(lines[2]) && lines[2].substr(20) == "multi") << lines[2];
    EXPECT_EQ(lines[3], "line");
}

TEST(ListenTest, ErrorsNameTheOperationAddressAndCall) {
    web::http::Listener first(dispatch_nothing, web::sniff_content_type);
    // Port 0 lets the system pick a free port, which port() then tells. An error converts to true,
    // so ASSERT_FALSE means that listening worked.
    ASSERT_FALSE(first.listen(":0"));
    // `first` goes on holding this port until the test ends, which makes the second bind fail.
    const std::string taken = ":" + std::to_string(first.port());
    web::http::Listener second(dispatch_nothing, web::sniff_content_type);
    const web::Error err = second.listen(taken);
    EXPECT_EQ(err.message(), "listen tcp " + taken + ": bind: address already in use");
    EXPECT_EQ(err.sys_errno(), EADDRINUSE);
    EXPECT_EQ(err.kind(), web::ErrorKind::network);

    web::http::Listener third(dispatch_nothing, web::sniff_content_type);
    // An address without a colon fails while it is being parsed, so the message names no system
    // call.
    EXPECT_EQ(third.listen("8080").message(), "listen tcp 8080: address 8080: missing port in address");
}

TEST(ListenTest, OneSocketTakesIpv4AndIpv6) {
    // The handler answers with the peer's address, so the body shows which family the connection
    // came by.
    web::http::Listener server(
        [](web::http::ResponseWriter& w, web::http::Request& r) { w.write(r.remote_addr); },
        web::sniff_content_type);
    ASSERT_FALSE(server.listen(":0"));
    // serve() blocks, so it runs in its own thread until shutdown() below lets it return and the
    // thread can be joined.
    std::thread serving([&] { server.serve(); });

    testing_support::RawClient v4(server.port());
    ASSERT_TRUE(v4.connected());
    v4.send("GET / HTTP/1.1\r\nHost: x\r\n\r\n");
    auto a = v4.read_answer();
    ASSERT_TRUE(a.has_value());
    // A prefix test, as the client's port after the colon differs from run to run. An IPv4 peer
    // must appear in plain form, not as an IPv6-mapped address.
    EXPECT_EQ(a->body.rfind("127.0.0.1:", 0), 0u) << a->body;

    const int s6 = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // On a host without IPv6 the socket or the connect fails, and this half is skipped rather than
    // failed.
    if (s6 >= 0) {
        sockaddr_in6 addr{};
        addr.sin6_family = AF_INET6;
        addr.sin6_addr = in6addr_loopback;
        addr.sin6_port = htons(static_cast<uint16_t>(server.port()));
        if (::connect(s6, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
            // With Connection: close the server ends the stream after its answer, so the reading
            // loop stops at the end of input instead of waiting out the poll timeout.
            const std::string req = "GET / HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";
            ASSERT_EQ(::send(s6, req.data(), req.size(), MSG_NOSIGNAL), static_cast<ssize_t>(req.size()));
            std::string got;
            char buf[512];
            pollfd p{s6, POLLIN, 0};
            while (::poll(&p, 1, 5000) > 0) {
                const ssize_t n = ::recv(s6, buf, sizeof buf, 0);
                if (n <= 0)
                    break;
                got.append(buf, static_cast<size_t>(n));
            }
            // The blank line ends the head, so this finds the address right at the start of the
            // body.
            EXPECT_NE(got.find("\r\n\r\n[::1]:"), std::string::npos) << got;
        }
        ::close(s6);
    }
    server.shutdown();
    serving.join();
}

// Accepting with no file descriptor left fails again and again; each failure is logged with a delay
// that doubles. Runs in a child process, whose descriptor limit can be lowered safely.
TEST(AcceptLoopTest, TemporaryFailuresAreLoggedWithGrowingDelays) {
    // Carries the child's error log to the parent. Each side closes the end it does not use; if
    // the parent kept the write end, it would never see the end of input when the child dies.
    int log_pipe[2];
    ASSERT_EQ(::pipe(log_pipe), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child leaves by _exit, so it neither returns into the test runner nor runs the parent's
    // exit handlers. If its setup fails, the pipe closes early and the parent fails on the number
    // of lines.
    if (child == 0) {
        ::close(log_pipe[0]);
        web::http::set_error_log_fd(log_pipe[1]);
        web::http::Listener server(dispatch_nothing, web::sniff_content_type);
        if (server.listen(":0"))
            ::_exit(2);
        const int client = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addr.sin_port = htons(static_cast<uint16_t>(server.port()));
        // The kernel completes the connection from the listen backlog before anyone accepts it, so
        // one is already waiting when serve() starts.
        if (::connect(client, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
            ::_exit(3);
        // No descriptor may be made from here on.
        const int lowest_free = ::dup(0);
        ::close(lowest_free);
        // dup returns the lowest free number, and the limit is one above the highest number
        // allowed. If 0 to 8 are in use, dup gives 9, and a limit of 9 makes the next accept fail
        // with EMFILE. Descriptors already open keep working.
        rlimit lim{};
        ::getrlimit(RLIMIT_NOFILE, &lim);
        lim.rlim_cur = static_cast<rlim_t>(lowest_free);
        ::setrlimit(RLIMIT_NOFILE, &lim);
        // Keeps retrying, so the parent ends the child with SIGKILL.
        server.serve();
        ::_exit(0);
    }
    ::close(log_pipe[1]);
    std::string text;
    // The four delays before the fifth line add up to 75ms, so ten seconds is ample even on a slow
    // machine.
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    size_t lines = 0;
    while (lines < 5 && std::chrono::steady_clock::now() < deadline) {
        pollfd p{log_pipe[0], POLLIN, 0};
        if (::poll(&p, 1, 1000) <= 0)
            continue;
        char buf[1024];
        const ssize_t n = ::read(log_pipe[0], buf, sizeof buf);
        if (n <= 0)
            break;
        text.append(buf, static_cast<size_t>(n));
        // Counted anew over the whole text, because one read may bring several lines or end in the
        // middle of one.
        lines = static_cast<size_t>(std::count(text.begin(), text.end(), '\n'));
    }
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    ::close(log_pipe[0]);

    ASSERT_GE(lines, 5u) << text;
    const char* delays[] = {"5ms", "10ms", "20ms", "40ms", "80ms"};
    size_t at = 0;
    for (const char* d : delays) {
        const size_t nl = text.find('\n', at);
        const std::string line = text.substr(at, nl - at);
        at = nl + 1;
        EXPECT_TRUE(starts_with_stamp(line)) << line;
        // The address that follows holds a port chosen at run time, so only the 28 characters
        // before it and the tail after it are compared.
        EXPECT_EQ(line.substr(20, 28), "http: Accept error: accept t") << line;
        const std::string tail = std::string(": accept4: too many open files; retrying in ") + d;
        // The length is compared first, since the unsigned subtraction would wrap around for a
        // line shorter than the tail.
        EXPECT_TRUE(line.size() > tail.size() &&
                    line.compare(line.size() - tail.size(), tail.size(), tail) == 0)
            << line;
    }
}
