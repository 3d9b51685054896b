// The panic recovery: the request dump and its masking, the report forms, and the recovery in the
// chain (500 answer, header already sent, broken connection, any kind of exception).

#include "web/recovery.h"

#include <cerrno>
#include <new>
#include <stdexcept>

#include <gtest/gtest.h>

#include "support/capture_fd.h"
#include "support/console_text.h"
#include "support/fake_writer.h"
#include "web/base/panic.h"
#include "web/logger.h"
#include "web/run_mode.h"
#include "web/server.h"

namespace {

using testing_support::CapturedFd;
using testing_support::FakeWriter;
using testing_support::mask_console;

// Builds a request by hand as the server would hand it on: "/page?q=1" keeps its whole target for
// the dump and is split at the first '?' into path "/page" and raw query "q=1". Host and header
// stay empty, so a test adds just what it wants to see printed. The version is left at its
// default, which the dumps show as HTTP/1.1.
web::http::Request make_request(std::string method, std::string target) {
    web::http::Request r;
    r.method = std::move(method);
    r.target = target;
    const size_t q = target.find('?');
    // Without a '?' q is npos, and substr(0, npos) takes the whole target as the path.
    r.url.path = target.substr(0, q);
    if (q != std::string::npos)
        r.url.raw_query = target.substr(q + 1);
    // The port is there to be dropped: the expected access-log lines show the bare 127.0.0.1.
    r.remote_addr = "127.0.0.1:51000";
    return r;
}

// Pins the layout of the dump: request line, Host, Transfer-Encoding, then the remaining header
// lines sorted by name, and an empty line at the end. Names come out in canonical case
// ("user-agent" as "User-Agent") and values lose their surrounding blanks and tabs. The Trailer
// entry is added but must not show up in the result.
TEST(RequestDumpTest, WireForm) {
    auto r = make_request("POST", "/upload?a=%20b");
    r.host = "localhost:8080";
    r.proto_major = 1, r.proto_minor = 0;
    r.transfer_encoding = {"gzip", "chunked"};
    r.header.add("user-agent", "test");
    r.header.add("Accept", "  text/html\t");
    r.header.add("X-Two", "one");
    // Differs from the line before only in case, so both values belong to one name; each gets a
    // line of its own, in the order they were added.
    r.header.add("x-two", "two");
    // A line break inside a value must not start a new line in the dump. Each CR and each LF
    // becomes one space, so the pair after "a" gives two spaces and the single ones give one: "a
    // b c d".
    r.header.add("X-Break", "a\r\nb\rc\nd");
    r.header.add("Trailer", "X-Sum");
    r.header.add("Transfer-Encoding", "identity"); // only the request's own codings are listed
    r.header.add("Content-Length", "12");
    EXPECT_EQ(web::request_dump(r), "POST /upload?a=%20b HTTP/1.0\r\n"
                                    "Host: localhost:8080\r\n"
                                    "Transfer-Encoding: gzip,chunked\r\n"
                                    "Accept: text/html\r\n"
                                    "Content-Length: 12\r\n"
                                    "User-Agent: test\r\n"
                                    "X-Break: a  b c d\r\n"
                                    "X-Two: one\r\n"
                                    "X-Two: two\r\n"
                                    "\r\n");
}

TEST(RequestDumpTest, HostLine) {
    struct Case {
        const char* target;
        const char* host;
        bool host_line;
    };
    const Case cases[] = {
        {"/", "example.com", true},
        {"http://example.com/", "example.com", false},
        {"https://example.com/", "example.com", false},
        {"HTTP://example.com/", "example.com", true},
        {"/", "", false},
    };
    for (const auto& c : cases) {
        auto r = make_request("GET", c.target);
        r.host = c.host;
        const std::string dump = web::request_dump(r);
        // The leading line break in the needle makes sure that a header line is found and not text
        // within the target.
        EXPECT_EQ(dump.find("\r\nHost: ") != std::string::npos, c.host_line) << c.target;
        EXPECT_EQ(dump.substr(0, dump.find("\r\n")), std::string("GET ") + c.target + " HTTP/1.1");
    }
}

// Masking works on the finished text and replaces the whole value, even an empty one, with "*".
// The name has to match in full, in canonical case and at the start of a line: "X-Authorization",
// "Authorization2" and a target that contains "Authorization:" all stay as they are.
TEST(RequestDumpTest, Masking) {
    struct Case {
        const char* in;
        const char* out;
    };
    const Case cases[] = {
        {"GET / HTTP/1.1\r\nAuthorization: Basic dXNlcjpwYXNz\r\n\r\n",
         "GET / HTTP/1.1\r\nAuthorization: *\r\n\r\n"},
        {"GET / HTTP/1.1\r\nProxy-Authorization: Bearer t\r\nCookie: s=1; t=2\r\n\r\n",
         "GET / HTTP/1.1\r\nProxy-Authorization: *\r\nCookie: *\r\n\r\n"},
        {"GET / HTTP/1.1\r\nAuthorization:\r\n\r\n", "GET / HTTP/1.1\r\nAuthorization: *\r\n\r\n"},
        {"GET / HTTP/1.1\r\nX-Authorization: keep\r\nAuthorization2: keep\r\n\r\n",
         "GET / HTTP/1.1\r\nX-Authorization: keep\r\nAuthorization2: keep\r\n\r\n"},
        {"GET /Authorization: HTTP/1.1\r\n\r\n", "GET /Authorization: HTTP/1.1\r\n\r\n"},
        {"GET / HTTP/1.1\r\nSet-Cookie: keep\r\nauthorization: lower case is not a dump line\r\n\r\n",
         "GET / HTTP/1.1\r\nSet-Cookie: keep\r\nauthorization: lower case is not a dump line\r\n\r\n"},
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(web::mask_dump(c.in), c.out) << c.in;
}

// Masking alone passes over a lower-case name, so it depends on the dump having put names into
// canonical case first. This runs the two together, as the report does, and shows that repeated
// credentials are masked line by line.
TEST(RequestDumpTest, CredentialsOfARequestAreMaskedWhateverTheirCase) {
    auto r = make_request("GET", "/");
    r.host = "h";
    r.header.add("AUTHORIZATION", "Basic one");
    r.header.add("authorization", "Basic two");
    r.header.add("proxy-authorization", "Basic three");
    r.header.add("cookie", "session=four");
    r.header.add("Accept", "*/*");
    EXPECT_EQ(web::mask_dump(web::request_dump(r)), "GET / HTTP/1.1\r\n"
                                                    "Host: h\r\n"
                                                    "Accept: */*\r\n"
                                                    "Authorization: *\r\n"
                                                    "Authorization: *\r\n"
                                                    "Cookie: *\r\n"
                                                    "Proxy-Authorization: *\r\n"
                                                    "\r\n");
}

// An error counts as a broken connection when its kind is network and its text speaks of a broken
// pipe or a reset by the peer, in upper or lower case. The same text with the generic kind does
// not count, nor does a network timeout, nor an empty error.
TEST(RecoveryReportTest, BrokenConnectionTest) {
    using web::Error;
    using web::ErrorKind;
    struct Case {
        Error err;
        bool broken;
    };
    const Case cases[] = {
        {Error("write tcp 127.0.0.1:8080->127.0.0.1:4242: write: broken pipe", EPIPE, ErrorKind::network),
         true},
        {Error("read tcp [::1]:8080->[::1]:5: read: Connection reset by peer", ECONNRESET,
               ErrorKind::network),
         true},
        {Error("write tcp a->b: write: BROKEN PIPE", EPIPE, ErrorKind::network), true},
        {Error("write tcp a->b: write: connection timed out", ETIMEDOUT, ErrorKind::network), false},
        {Error("broken pipe", EPIPE, ErrorKind::generic), false},
        {Error(), false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(web::is_broken_connection(c.err), c.broken) << c.err.message();
}

// The first flag marks a broken connection, the second asks for the request dump. A broken
// connection gets the dump whatever the second flag says, but neither the "[Recovery]" heading nor
// the stack. Otherwise the flag decides whether the dump stands between the heading and the value.
TEST(RecoveryReportTest, Forms) {
    EXPECT_EQ(web::panic_report(true, true, "T", "write: broken pipe", "DUMP\r\n\r\n", "STACK\n"),
              "write: broken pipe\nDUMP\r\n\r\n\x1b[0m");
    EXPECT_EQ(web::panic_report(true, false, "T", "write: broken pipe", "DUMP\r\n\r\n", "STACK\n"),
              "write: broken pipe\nDUMP\r\n\r\n\x1b[0m");
    EXPECT_EQ(web::panic_report(false, true, "T", "boom", "DUMP\r\n\r\n", "STACK\n"),
              "[Recovery] T panic recovered:\nDUMP\r\n\r\n\nboom\nSTACK\n\x1b[0m");
    EXPECT_EQ(web::panic_report(false, false, "T", "boom", "DUMP\r\n\r\n", "STACK\n"),
              "[Recovery] T panic recovered:\nboom\nSTACK\n\x1b[0m");
}

// Each write gets its own prefix of two line feeds, the colour code and the time. A line feed is
// added only where the text lacks one: "one" ends in the colour reset and gains it, "two\n" is
// left alone. Reports end in that reset, hence the "\x1b[0m\n" in the chain tests below.
TEST(RecoveryReportTest, WriterPrefixAndFinalLineFeed) {
    CapturedFd err;
    web::ReportWriter writer(err.fd());
    writer.write("one\x1b[0m");
    writer.write("two\n");
    EXPECT_EQ(mask_console(err.text()), "\n\n\x1b[31m<time> one\x1b[0m\n\n\n\x1b[31m<time> two\n");
}

/// The chain of the standard server, with both middleware writing to one captured file so that the
/// order of the report and the log line shows.
class RecoveryTest : public ::testing::Test {
protected:
    // The order matters: the logger goes in first and so runs around the recovery. A panic is
    // caught inside it, and when control returns to the logger the status is settled and the
    // report already written, so the log line comes last.
    void SetUp() override {
        server_.use(web::make_logger(console_.fd(), false));
        server_.use(web::make_recovery(console_.fd()));
    }
    // The run mode is set outside the fixture and outlasts a test, so a test that chose debug must
    // not leave it to the next one.
    void TearDown() override { web::set_run_mode(web::RunMode::release); }

    // The handlers have finished when this returns, so the writer and the console can be read
    // straight away.
    void run(web::http::Request& r) { server_.dispatch(writer_, r); }

    // Declared before the server, so it is destroyed after it: the middleware holds this file's
    // descriptor.
    CapturedFd console_;
    web::Server server_;
    FakeWriter writer_;
};

/// Writes a mark to the console file when it goes out of scope, like a file a handler closes.
struct CloseMark {
    // Borrowed from the CapturedFd; the mark writes to it but does not close it.
    int fd;
    ~CloseMark() { (void)::write(fd, "closed\n", 7); }
};

TEST_F(RecoveryTest, PanicInDebugModeAnswers500AndReportsDumpValueAndStack) {
    web::set_run_mode(web::RunMode::debug);
    int fd = console_.fd();
    // Stays false if the panic also ends the rest of the chain, here the second handler of the
    // route.
    bool later_ran = false;
    server_.handle("GET", "/page",
                   {{"page",
                     [fd](web::Context& c) {
                         // Destroyed while the stack unwinds, which happens before the body of the
                         // catching handler runs. That puts "closed" ahead of the report in the
                         // shared file.
                         CloseMark mark{fd};
                         c.writer.header().set("X-Set-Before", "yes");
                         web::panic("template: pattern matches no files: `index.html`");
                     }},
                    {"later", [&](web::Context&) { later_ran = true; }}});
    auto r = make_request("GET", "/page?q=1");
    r.host = "localhost:8080";
    r.header.add("authorization", "Basic c2VjcmV0");
    r.header.add("Cookie", "session=secret");
    r.header.add("User-Agent", "test");
    run(r);

    EXPECT_EQ(writer_.status(), 500);
    EXPECT_EQ(writer_.body, "");
    EXPECT_EQ(writer_.sent_header().get("X-Set-Before"), "yes");
    EXPECT_FALSE(later_ran);

    const std::string out = console_.text();
    // Looks at the raw output, since mask_console rewrites parts of the text before the comparison
    // below.
    EXPECT_EQ(out.find("secret"), std::string::npos) << out;
    // The handler's close ran first, then the report, then the access-log line.
    EXPECT_EQ(mask_console(out),
              "closed\n"
              "\n\n\x1b[31m<time> [Recovery] <time> panic recovered:\n"
              "GET /page?q=1 HTTP/1.1\r\n"
              "Host: localhost:8080\r\n"
              "Authorization: *\r\n"
              "Cookie: *\r\n"
              "User-Agent: test\r\n"
              "\r\n"
              "\n"
              "template: pattern matches no files: `index.html`\n"
              "<stack>\n"
              "\x1b[0m\n"
              "[editor] <time> | 500 | <latency> |       127.0.0.1 | GET      \"/page?q=1\"\n");
    // The stack begins where the panic was raised and shows this test's handler with its source line.
    EXPECT_NE(out.find("\tweb::panic: "), std::string::npos) << out;
    EXPECT_NE(out.find("recovery_test.cpp:"), std::string::npos) << out;
    // The needle is the handler's call exactly as it stands in the source above, so changing that
    // call or breaking it over two lines means changing this text as well.
    EXPECT_NE(out.find("web::panic(\"template: pattern matches no files: `index.html`\");\n"),
              std::string::npos)
        << out;
}

TEST_F(RecoveryTest, PanicInReleaseModeReportsNoDump) {
    web::set_run_mode(web::RunMode::release);
    server_.get("/page", {"page", [](web::Context&) { web::panic("template gone"); }});
    auto r = make_request("GET", "/page");
    r.header.add("Authorization", "Basic c2VjcmV0");
    run(r);

    EXPECT_EQ(writer_.status(), 500);
    const std::string out = console_.text();
    EXPECT_EQ(mask_console(out),
              "\n\n\x1b[31m<time> [Recovery] <time> panic recovered:\n"
              "template gone\n"
              "<stack>\n"
              "\x1b[0m\n"
              "[editor] <time> | 500 | <latency> |       127.0.0.1 | GET      \"/page\"\n");
    // Not even the masked header name may appear, because release mode leaves out the whole dump.
    EXPECT_EQ(out.find("Authorization"), std::string::npos) << out;
}

// What the report prints depends on what was thrown: the what() text for standard exceptions, the
// type's name for a value without a text, such as the int. The "/nil" route throws nothing itself;
// passing an empty error to c.error is what raises the panic there.
TEST_F(RecoveryTest, EveryKindOfExceptionIsCaught) {
    web::set_run_mode(web::RunMode::release);
    server_.get("/std", {"std", [](web::Context&) { throw std::runtime_error("out of range: 7"); }});
    server_.get("/int", {"int", [](web::Context&) { throw 42; }});
    server_.get("/nil", {"nil", [](web::Context& c) { c.error(web::Error()); }});
    server_.get("/alloc", {"alloc", [](web::Context&) { throw std::bad_alloc(); }});
    struct Case {
        const char* path;
        const char* value;
    };
    const Case cases[] = {
        {"/std", "out of range: 7"},
        {"/int", "exception of type int"},
        {"/nil", "err is nil"},
        {"/alloc", "std::bad_alloc"},
    };
    for (const auto& c : cases) {
        // A fresh writer for each request keeps one answer's status from passing for the next
        // one's. The console is shared, so the reports pile up and are searched after the loop.
        FakeWriter w;
        auto r = make_request("GET", c.path);
        server_.dispatch(w, r);
        EXPECT_EQ(w.status(), 500) << c.path;
        EXPECT_EQ(w.body, "") << c.path;
    }
    const std::string out = console_.text();
    for (const auto& c : cases)
        EXPECT_NE(out.find(std::string(" panic recovered:\n") + c.value + "\n"), std::string::npos) << out;
}

// Once the header and part of the body are out, the status can no longer become 500. The client
// keeps the 201 and the partial body, while the report is still written and the log line shows
// 201.
TEST_F(RecoveryTest, PanicAfterTheHeaderWasSentKeepsTheStatus) {
    web::set_run_mode(web::RunMode::release);
    server_.get("/partial", {"partial", [](web::Context& c) {
                                 c.writer.write_header(201);
                                 c.writer.write("partial");
                                 throw std::logic_error("late");
                             }});
    auto r = make_request("GET", "/partial");
    run(r);
    EXPECT_EQ(writer_.status(), 201);
    EXPECT_EQ(writer_.body, "partial");
    const std::string out = console_.text();
    EXPECT_NE(out.find(" panic recovered:\nlate\n"), std::string::npos) << out;
    EXPECT_NE(out.find("| 201 |"), std::string::npos) << out;
}

TEST_F(RecoveryTest, BrokenConnectionIsRecordedAndAnswersNothingOfItsOwn) {
    for (web::RunMode mode : {web::RunMode::debug, web::RunMode::release}) {
        web::set_run_mode(mode);
        // Each mode gets a console and server of its own, so the exact comparison sees one
        // request's output. The same text is expected both times, as this form of report does not
        // depend on the run mode.
        CapturedFd console;
        web::Server server;
        server.use(web::make_logger(console.fd(), false));
        server.use(web::make_recovery(console.fd()));
        server.post("/upload",
                    {"upload", [](web::Context& c) {
                         // No body follows, unlike in the "/partial" test, so a recovery that
                         // answered 500 here could still change the status and would be noticed.
                         c.writer.write_header(202);
                         web::panic(web::Error("write tcp 127.0.0.1:8080->127.0.0.1:4242: write: broken pipe",
                                               EPIPE, web::ErrorKind::network));
                     }});
        auto r = make_request("POST", "/upload");
        r.host = "h";
        r.header.add("Authorization", "Bearer secret");
        FakeWriter w;
        server.dispatch(w, r);

        // No 500: the header goes out at the end of the chain with the status the handler recorded.
        EXPECT_EQ(w.status(), 202);
        EXPECT_EQ(mask_console(console.text()),
                  "\n\n\x1b[31m<time> write tcp 127.0.0.1:8080->127.0.0.1:4242: write: broken pipe\n"
                  "POST /upload HTTP/1.1\r\nHost: h\r\nAuthorization: *\r\n\r\n"
                  "\x1b[0m\n"
                  "[editor] <time> | 202 | <latency> |       127.0.0.1 | POST     \"/upload\"\n"
                  "Error #01: write tcp 127.0.0.1:8080->127.0.0.1:4242: write: broken pipe\n");
    }
}

// Without a panic the recovery must leave no trace in either the answer or the console.
TEST_F(RecoveryTest, AChainWithoutPanicIsUntouched) {
    web::set_run_mode(web::RunMode::release);
    server_.get("/ok", {"ok", [](web::Context& c) { c.string(200, "fine"); }});
    auto r = make_request("GET", "/ok");
    run(r);
    EXPECT_EQ(writer_.status(), 200);
    EXPECT_EQ(writer_.body, "fine");
    const std::string out = console_.text();
    EXPECT_EQ(out.find("Recovery"), std::string::npos) << out;
    // rfind with position 0 can match only at the very start, so this asserts that nothing, not
    // even a report prefix, comes before the log line.
    EXPECT_EQ(out.rfind("[editor] ", 0), 0u) << out;
}

} // namespace
