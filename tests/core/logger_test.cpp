// The access-log entry: its layout, colours and widths; the logger in the chain; the colour decision
// on a real pseudo-terminal.

#include "web/logger.h"

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>

#include <gtest/gtest.h>

#include "support/capture_fd.h"
#include "support/console_text.h"
#include "support/fake_writer.h"
#include "web/run_mode.h"
#include "web/server.h"
#include "web/text/local_time.h"
#include "web/text/quote.h"

namespace {

using testing_support::CapturedFd;
using testing_support::FakeWriter;
using testing_support::mask_console;
using web::AccessLogValues;

// One fixed moment for each entry, so the expected text doesn't depend on when the test runs.
const auto a_time = std::chrono::system_clock::from_time_t(1136239445);

TEST(AccessLogEntryTest, LayoutWithoutColours) {
    // The expected time comes from the same function the entry uses, which keeps the test
    // independent of the machine's time zone.
    const std::string t = web::text::log_time_text(a_time);
    struct Case {
        AccessLogValues v;
        std::string line; // after "[editor] " and the time
        const char* label;
    };
    // Latencies are in nanoseconds: 1500 prints as 1.5 microseconds. In the long row 3723900000000
    // ns is 3723.9 s, that is 1 h, 2 min and 3.9 s, and the fraction is dropped, not rounded.
    // Widths are minimums, so status 5 is padded to three places while 1000 widens its column.
    // They count characters and not bytes, as the micro sign and the accented method show. The
    // path is quoted so that a line feed in it can't split the entry.
    const Case cases[] = {
        {{a_time, 200, 1500, "127.0.0.1", "GET", "/a b?x=%20", ""},
         " | 200 |         1.5\u00b5s |       127.0.0.1 | GET      \"/a b?x=%20\"\n",
         "micro sign is one column"},
        {{a_time, 404, 0, "", "POST", "/", ""},
         " | 404 |            0s |                 | POST     \"/\"\n",
         "empty address: 15 blanks"},
        {{a_time, 200, 999, "::1", "HEAD", "/", ""},
         " | 200 |         999ns |             ::1 | HEAD     \"/\"\n",
         "IPv6 loopback"},
        {{a_time, 5, 3723900000000, "2001:db8:1:2:3:4:5:6", "OPTIONS", "/x", ""},
         " |   5 |        1h2m3s | 2001:db8:1:2:3:4:5:6 | OPTIONS  \"/x\"\n",
         "long values written whole"},
        {{a_time, 1000, 1, "10.0.0.1", "PROPFIND", "/\u4e2d\n\xff", ""},
         " | 1000 |           1ns |        10.0.0.1 | PROPFIND  \"/\u4e2d\\n\\xff\"\n",
         "long method; quoted path"},
        {{a_time, 500, 1234567, "1.2.3.4", "GET", "/", "Error #01: one\nError #02: two\n"},
         " | 500 |    1.234567ms |         1.2.3.4 | GET      \"/\"\nError #01: one\nError #02: two\n",
         "error lines follow"},
        {{a_time, 200, 1, "1.2.3.4", "G\u00c9T", "/", ""},
         " | 200 |           1ns |         1.2.3.4 | G\u00c9T      \"/\"\n",
         "method width in characters"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(web::access_log_entry(c.v, false), "[editor] " + t + c.line) << c.label;
}

TEST(AccessLogEntryTest, LayoutWithColours) {
    const std::string t = web::text::log_time_text(a_time);
    // Colour surrounds the status and the method together with their padding and is reset after
    // each; the time, latency, address and path stay plain.
    EXPECT_EQ(web::access_log_entry({a_time, 404, 1500, "127.0.0.1", "HEAD", "/x", ""}, true),
              "[editor] " + t +
                  " |\x1b[90;43m 404 \x1b[0m|         1.5\u00b5s |       127.0.0.1 |\x1b[97;45m HEAD    "
                  "\x1b[0m \"/x\"\n");
    // A method without a colour of its own, such as lower-case "get", has the reset code in the
    // place of a colour, so the layout stays the same.
    EXPECT_EQ(
        web::access_log_entry({a_time, 200, 1, "", "get", "/", ""}, true),
        "[editor] " + t +
            " |\x1b[97;42m 200 \x1b[0m|           1ns |                 |\x1b[0m get     \x1b[0m \"/\"\n");
}

TEST(AccessLogEntryTest, ColourTables) {
    // The rows sit on the edges of each range. 1xx and 3xx share one colour, and values below 100
    // are coloured like those from 500 up.
    const std::pair<int, const char*> statuses[] = {
        {0, "[97;41m"},   {99, "[97;41m"},  {100, "[90;47m"}, {199, "[90;47m"},
        {200, "[97;42m"}, {299, "[97;42m"}, {301, "[90;47m"}, {399, "[90;47m"},
        {400, "[90;43m"}, {499, "[90;43m"}, {500, "[97;41m"}, {600, "[97;41m"},
    };
    for (const auto& [status, code] : statuses)
        EXPECT_EQ(web::status_colour(status), std::string("\x1b") + code) << status;

    // Names match exactly, with case; anything else, the empty method included, gives the plain
    // reset code.
    const std::pair<const char*, const char*> methods[] = {
        {"GET", "[97;44m"},   {"POST", "[97;46m"}, {"PUT", "[90;43m"},     {"DELETE", "[97;41m"},
        {"PATCH", "[97;42m"}, {"HEAD", "[97;45m"}, {"OPTIONS", "[90;47m"}, {"get", "[0m"},
        {"CONNECT", "[0m"},   {"", "[0m"},
    };
    for (const auto& [method, code] : methods)
        EXPECT_EQ(web::method_colour(method), std::string("\x1b") + code) << method;
}

TEST(AccessLogEntryTest, ColourDecision) {
    // Colour needs both a terminal and a TERM that isn't exactly "dumb". An unset TERM (null), an
    // empty one and "Dumb" don't count as dumb.
    EXPECT_FALSE(web::colours_wanted("dumb", true));
    EXPECT_TRUE(web::colours_wanted(nullptr, true));
    EXPECT_TRUE(web::colours_wanted("xterm-256color", true));
    EXPECT_TRUE(web::colours_wanted("Dumb", true));
    EXPECT_TRUE(web::colours_wanted("", true));
    EXPECT_FALSE(web::colours_wanted(nullptr, false));
    EXPECT_FALSE(web::colours_wanted("xterm", false));
}

web::http::Request make_request(std::string method, std::string path, std::string raw_query = "",
                                std::string peer = "127.0.0.1:51000") {
    web::http::Request r;
    r.method = std::move(method);
    r.url.path = std::move(path);
    r.url.raw_query = std::move(raw_query);
    // Keeps the raw target in step with the parsed parts. The "?" appears just for a non-empty
    // query, so a test that wants a bare "?" sets the target itself.
    r.target = r.url.path + (r.url.raw_query.empty() ? "" : "?" + r.url.raw_query);
    r.remote_addr = std::move(peer);
    return r;
}

class LoggerTest : public ::testing::Test {
protected:
    void SetUp() override {
        web::set_run_mode(web::RunMode::release);
        // The logger writes to a captured file with colours switched off, so the expected lines
        // hold no escape codes. out_ is declared before server_ and is therefore destroyed after
        // the server whose logger uses its descriptor.
        server_.use(web::make_logger(out_.fd(), false));
    }

    std::string run(web::http::Request& r) {
        FakeWriter w;
        server_.dispatch(w, r);
        return out_.text();
    }

    CapturedFd out_;
    web::Server server_;
};

TEST_F(LoggerTest, WholeLineWithoutColours) {
    server_.get("/a b", {"a", [](web::Context& c) { c.string(200, "hi"); }});
    auto r = make_request("GET", "/a b", "x=%20");
    // mask_console replaces the time and the latency, which differ from run to run, with fixed
    // marks; the rest of the line is compared exactly.
    EXPECT_EQ(mask_console(run(r)),
              "[editor] <time> | 200 | <latency> |       127.0.0.1 | GET      \"/a b?x=%20\"\n");
}

TEST_F(LoggerTest, PathIsReadOnEntryAndAnEmptyQueryIsLeftOut) {
    // The handler changes the path while the chain runs, yet the line shows "/x": the logger has
    // to take the path before it calls the next handler.
    server_.get("/x", {"x", [](web::Context& c) { c.request->url.path = "/changed"; }});
    auto r = make_request("GET", "/x");
    r.url.force_query = true; // the target was "/x?"
    r.target = "/x?";
    EXPECT_EQ(mask_console(run(r)),
              "[editor] <time> | 200 | <latency> |       127.0.0.1 | GET      \"/x\"\n");
}

TEST_F(LoggerTest, RecordedErrorsFollowTheLineInTheSameEntry) {
    // Two errors reach the list in order: one recorded directly, and one added by json() when its
    // write fails. Both are printed below the line, and the status stays 200 although the body
    // never arrived.
    server_.get("/fail", {"fail", [](web::Context& c) {
                              c.error(web::Error("first"));
                              c.json(200, web::DataMap{}); // the write fails below
                          }});
    // The peer address loses its brackets and port in the log: "[::1]:9" is shown as "::1".
    auto r = make_request("GET", "/fail", "", "[::1]:9");
    FakeWriter w;
    w.fail_writes = true;
    server_.dispatch(w, r);
    EXPECT_EQ(mask_console(out_.text()),
              "[editor] <time> | 200 | <latency> |             ::1 | GET      \"/fail\"\n"
              "Error #01: first\n"
              "Error #02: write tcp 127.0.0.1:8080->127.0.0.1:4242: write: broken pipe\n");
}

TEST_F(LoggerTest, NoRouteAnswerIsLoggedWith404AndForwardedAddress) {
    auto r = make_request("get", "/nothing");
    // The first address of the list is logged in place of the peer address that make_request sets.
    r.header.add("X-Forwarded-For", "203.0.113.7, 10.0.0.1");
    EXPECT_EQ(mask_console(run(r)),
              "[editor] <time> | 404 | <latency> |     203.0.113.7 | get      \"/nothing\"\n");
}

/// Sets or unsets an environment variable for the life of the object.
class ScopedEnv {
public:
    // The old value is copied into a string at once, because the pointer from getenv may not
    // survive the change that follows. A null value unsets the variable. The name is kept as a
    // pointer, so it must outlive the object; a literal does.
    ScopedEnv(const char* name, const char* value) : name_(name) {
        if (const char* old = std::getenv(name))
            old_ = old;
        if (value)
            ::setenv(name, value, 1);
        else
            ::unsetenv(name);
    }
    ~ScopedEnv() {
        // An empty optional means that the variable wasn't set before, which is different from
        // being set to an empty text.
        if (old_)
            ::setenv(name_, old_->c_str(), 1);
        else
            ::unsetenv(name_);
    }

private:
    const char* name_;
    std::optional<std::string> old_;
};

/// A pseudo-terminal in raw mode (no line-feed translation), closed on destruction.
class Pty {
public:
    // If a step fails the constructor returns early and slave_ stays -1, which ok() reports. The
    // slave can be opened only after grantpt and unlockpt, and O_NOCTTY keeps it from becoming the
    // controlling terminal of the test process.
    Pty() {
        master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0)
            return;
        slave_ = ::open(::ptsname(master_), O_RDWR | O_NOCTTY | O_CLOEXEC);
        // Without raw mode the terminal would turn each "\n" into "\r\n", and the expected text
        // that ends in a line feed would not be found.
        termios t{};
        if (slave_ >= 0 && ::tcgetattr(slave_, &t) == 0) {
            ::cfmakeraw(&t);
            ::tcsetattr(slave_, TCSANOW, &t);
        }
    }
    ~Pty() {
        if (slave_ >= 0)
            ::close(slave_);
        if (master_ >= 0)
            ::close(master_);
    }
    bool ok() const { return slave_ >= 0; }
    int slave() const { return slave_; }

    /// Reads what has arrived, waiting a bounded time for the first bytes.
    std::string read_available() {
        std::string out;
        char buf[4096];
        pollfd p{master_, POLLIN, 0};
        // Waits up to 5 s for the first bytes, then ends after 50 ms of silence. The timeout is
        // needed to stop, because the object keeps the slave open itself and the master therefore
        // sees no end of input.
        for (int timeout = 5000; ::poll(&p, 1, timeout) > 0; timeout = 50) {
            const ssize_t n = ::read(master_, buf, sizeof buf);
            if (n <= 0)
                break;
            out.append(buf, static_cast<size_t>(n));
        }
        return out;
    }

private:
    int master_ = -1;
    int slave_ = -1;
};

/// Points standard output at another file while it lives.
class StdoutTo {
public:
    // Text still buffered is flushed before the descriptor is switched, so it goes to the old
    // output and not into the new file.
    explicit StdoutTo(int fd) : saved_(::dup(STDOUT_FILENO)) {
        std::fflush(stdout);
        ::dup2(fd, STDOUT_FILENO);
    }
    ~StdoutTo() {
        // What was printed during the redirection has to leave the buffer before the old output is
        // put back, or it would appear there.
        std::fflush(stdout);
        ::dup2(saved_, STDOUT_FILENO);
        ::close(saved_);
    }

private:
    int saved_;
};

/// Makes the standard logger while standard output is the given file and TERM has the given value,
/// and logs one HEAD request that no route matches (status 404).
std::string log_one_request(int stdout_fd, const char* term, Pty* pty) {
    web::set_run_mode(web::RunMode::release);
    web::Server server;
    std::string out;
    {
        // Both guards come before make_logger() and last until dispatch() returns, so the colour
        // decision and the log line see the same TERM and the same output. At the end of the block
        // standard output is restored first and then TERM.
        ScopedEnv env("TERM", term);
        StdoutTo redirect(stdout_fd);
        server.use(web::make_logger());
        auto r = make_request("HEAD", "/missing");
        FakeWriter w;
        server.dispatch(w, r);
    }
    // Read after the block, when the guard has flushed standard output. Without a Pty the result
    // is empty and the caller reads its own file.
    if (pty)
        out = pty->read_available();
    return out;
}

TEST(LoggerConsoleTest, ColoursOnATerminalUnlessTermIsDumb) {
    {
        // Each block has its own terminal, so no output is left over from the case before.
        Pty pty;
        ASSERT_TRUE(pty.ok());
        const std::string out = log_one_request(pty.slave(), "xterm", &pty);
        EXPECT_NE(out.find("|\x1b[90;43m 404 \x1b[0m|"), std::string::npos) << out;
        EXPECT_NE(out.find("|\x1b[97;45m HEAD    \x1b[0m \"/missing\"\n"), std::string::npos) << out;
    }
    {
        Pty pty;
        ASSERT_TRUE(pty.ok());
        // An unset TERM still gives colours on a terminal.
        const std::string out = log_one_request(pty.slave(), nullptr, &pty);
        EXPECT_NE(out.find("|\x1b[90;43m 404 \x1b[0m|"), std::string::npos) << out;
    }
    {
        Pty pty;
        ASSERT_TRUE(pty.ok());
        const std::string out = log_one_request(pty.slave(), "dumb", &pty);
        EXPECT_NE(out.find("| 404 |"), std::string::npos) << out;
        // Not one escape byte may appear, which covers the method as well as the status.
        EXPECT_EQ(out.find('\x1b'), std::string::npos) << out;
    }
    {
        // TERM allows colours here, but the output is a regular file, and that alone switches them
        // off.
        CapturedFd file;
        log_one_request(file.fd(), "xterm", nullptr);
        const std::string out = file.text();
        EXPECT_NE(out.find("| 404 |"), std::string::npos) << out;
        EXPECT_NE(out.find("| HEAD     \"/missing\"\n"), std::string::npos) << out;
        EXPECT_EQ(out.find('\x1b'), std::string::npos) << out;
    }
}

} // namespace
