// The connection layer on the wire: an in-process server on an ephemeral port with a small dispatcher,
// raw request bytes in, raw answer bytes out.

#include "web/http/listener.h"

#include <atomic>
#include <cctype>
#include <future>
#include <mutex>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "support/bytes.h"
#include "support/capture_fd.h"
#include "support/raw_client.h"
#include "support/serving_listener.h"
#include "web/base/panic.h"
#include "web/http/error_log.h"
#include "web/text/http_date.h"
#include "web/text/mime_sniff.h"

using testing_support::mask_date;
using testing_support::RawClient;
using web::http::Request;
using web::http::ResponseWriter;

namespace {

// Paths of the test dispatcher, each a small handler.
void test_dispatch(ResponseWriter& w, Request& r, std::string& last_write_error) {
    // Only the path is looked at, not the method. So HEAD and GET run the same handler code, and
    // what differs on the wire is the work of the connection layer.
    const std::string& p = r.url.path;
    // Keeps the message of the latest refused write for the caller; handlers carry on after a
    // refusal.
    auto write = [&](std::string_view s) {
        auto res = w.write(s);
        if (res.err)
            last_write_error = res.err.message();
    };
    if (p == "/hello") {
        write("hello");
    } else if (p == "/empty") {
    } else if (p == "/big") {
        // One write larger than the 2,048 bytes that are held back before the head goes out, so
        // the length is not known in time and the answer is chunked on HTTP/1.1.
        write(std::string(3000, 'a'));
    } else if (p == "/big-pieces") {
        // The same 3,000 bytes in small writes, which are gathered: they leave as chunks of 2,048
        // and 952 bytes, 800 and 3b8 in hex.
        for (int i = 0; i < 30; ++i)
            write(std::string(100, 'b'));
    } else if (p == "/close") {
        w.header().set("Connection", "close");
        write("bye");
    } else if (p == "/short") {
        // Declares more than it writes: 5 bytes of the promised 10.
        w.header().set("Content-Length", "10");
        write("hello");
    } else if (p == "/long") {
        // The first write fills the declared length exactly, so the second must be refused.
        w.header().set("Content-Length", "3");
        write("abc");
        write("def");
    } else if (p == "/read") {
        std::string body;
        char buf[1000];
        for (;;) {
            auto res = r.body->read(buf);
            // The bytes are taken before the error is looked at, so that a read which returns data
            // together with its end loses nothing.
            body.append(buf, res.n);
            if (res.err) {
                // The end of the body is the normal way out. Any other failure is put into the
                // answer in brackets, so the test can see from the client's side what the handler
                // met.
                if (!res.err.is_eof())
                    body += "[" + res.err.message() + "]";
                break;
            }
        }
        // The full size but at most 20 bytes of content, which keeps the answer short for large
        // bodies.
        write("got " + std::to_string(body.size()) + ":" + body.substr(0, 20));
    } else if (p == "/noread") {
        write("ok");
    } else if (p == "/fields") {
        // Set out of order and with a value that needs cleaning. On the wire the names are sorted,
        // CR and LF each become a blank and the ends are trimmed, giving "a  b"; the name with a
        // blank in it is dropped.
        w.header().set("X-B", "2");
        w.header().add("A-Header", "1");
        w.header().set("X-Multi", " a\r\nb ");
        w.header().add_raw("Bad Name", "dropped");
        write("x");
    } else if (p == "/late-fields") {
        w.header().set("X-Early", "1");
        w.header().set("Content-Length", "2");
        w.write_header(200);
        // Asked for after the status, the set still holds what goes out; changing it changes nothing.
        const bool kept = w.header().get("X-Early") == "1" && w.header().get("Content-Length") == "2";
        w.header().set("X-Late", "dropped");
        w.header().del("X-Early");
        write(kept ? "ok" : "no");
    } else if (p == "/304") {
        // The type and length are set on purpose: the test expects both to be gone from the 304,
        // while Last-Modified stays.
        w.header().set("Content-Type", "text/css");
        w.header().set("Content-Length", "99");
        w.header().set("Last-Modified", "Sun, 06 Nov 1994 08:49:37 GMT");
        w.write_header(304);
    } else if (p == "/204") {
        w.header().set("Content-Type", "text/css");
        w.write_header(204);
        // A 204 has no body, so this text must not reach the client.
        write("not sent");
    } else if (p == "/typed") {
        w.header().set("Content-Type", "application/json");
        write("{}");
    } else if (p == "/peer") {
        write(r.remote_addr);
    } else if (p == "/throw") {
        // This part is still in the answer buffer when the panic strikes, so the client receives
        // nothing at all.
        write("part");
        web::panic("boom");
    } else {
        w.header().set("Content-Type", "text/plain");
        w.write_header(404);
        write("404 page not found");
    }
}

// Gives each test its own listener around test_dispatch. Handlers run on the server's threads
// while the test body runs on another, so what they share is either atomic or guarded by mutex_.
class WireTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(server_.start()); }

    std::unique_ptr<RawClient> connect() { return server_.connect(); }

    // One request on a new connection; the masked answer.
    std::string answer_to(std::string_view request, bool head = false) {
        auto c = connect();
        c->send(request);
        auto a = c->read_answer(head);
        // A missing answer becomes a text that equals no real answer, so the comparison fails with
        // a readable message instead of reading an empty optional.
        return a ? mask_date(a->raw) : "<no answer>";
    }

    // True when the connection still serves: another request gets its answer.
    static bool still_serves(RawClient& c) {
        if (!c.send("GET /hello HTTP/1.1\r\nHost: x\r\n\r\n"))
            return false;
        auto a = c.read_answer();
        return a && a->body == "hello";
    }

    // Returns a copy made under the lock, since a handler may store a new message at the same
    // time.
    std::string last_write_error() {
        std::lock_guard lock(mutex_);
        return last_write_error_;
    }

    // Counts requests that reach the dispatcher; tests use it to show that a request was answered
    // before that point.
    std::atomic<int> dispatched_{0};
    std::mutex mutex_;
    std::string last_write_error_;
    // Last, so that it stops before what its dispatcher uses goes.
    testing_support::ServingListener server_{[this](ResponseWriter& w, Request& r) {
                                                 ++dispatched_;
                                                 // Each call collects its message in a local string
                                                 // and takes the lock only to store it, so handlers
                                                 // do not wait for each other while they run. An
                                                 // empty message is not stored, so a later request
                                                 // without a failure leaves the earlier message in
                                                 // place.
                                                 std::string err;
                                                 test_dispatch(w, r, err);
                                                 if (!err.empty()) {
                                                     std::lock_guard lock(mutex_);
                                                     last_write_error_ = err;
                                                 }
                                             },
                                             web::sniff_content_type};
};

// What goes out when the handler wrote a body but set no type: the type is then sniffed from the
// content. It follows Date, while a type set by the handler comes before it.
const std::string text_plain = "Content-Type: text/plain; charset=utf-8\r\n";

// True when the text has the shape: '9' in the shape stands for any decimal digit, '+' for one or
// more of them; every other byte stands for itself.
bool has_shape(std::string_view text, std::string_view shape) {
    size_t t = 0;
    for (char c : shape) {
        if (c == '9') {
            // The cast matters: isdigit is undefined for negative values, which a plain char above
            // 127 can have.
            if (t >= text.size() || !std::isdigit(static_cast<unsigned char>(text[t])))
                return false;
            ++t;
        } else if (c == '+') {
            if (t >= text.size() || !std::isdigit(static_cast<unsigned char>(text[t])))
                return false;
            // Takes every digit there is, so a '9' or another '+' straight after a '+' could never
            // match.
            while (t < text.size() && std::isdigit(static_cast<unsigned char>(text[t])))
                ++t;
        } else {
            if (t >= text.size() || text[t] != c)
                return false;
            ++t;
        }
    }
    // Text left over after the shape is used up is a mismatch too.
    return t == text.size();
}

} // namespace

TEST_F(WireTest, FramingAndKeepAlive) {
    struct Case {
        const char* label;
        std::string request;
        std::string answer; ///< Date masked
        bool open;          ///< the connection serves another request afterwards
        bool head = false;
    };
    const std::string big(3000, 'a');
    // The answers show a fixed order of fields: first the handler's own, sorted by name, then
    // those the server adds, namely Date, Content-Length, Content-Type, and Connection or
    // Transfer-Encoding. So "Connection: close" stands before Date when the handler set it and at
    // the end when the request asked for it.
    const Case cases[] = {
        {"small answer with its length", "GET /hello HTTP/1.1\r\nHost: x\r\n\r\n",
         "HTTP/1.1 200 OK\r\nDate: *\r\nContent-Length: 5\r\n" + text_plain + "\r\nhello", true},
        {"nothing written", "GET /empty HTTP/1.1\r\nHost: x\r\n\r\n",
         "HTTP/1.1 200 OK\r\nDate: *\r\nContent-Length: 0\r\n\r\n", true},
        {"HEAD with nothing written", "HEAD /empty HTTP/1.1\r\nHost: x\r\n\r\n",
         "HTTP/1.1 200 OK\r\nDate: *\r\n\r\n", true, true},
        {"HEAD keeps the length, drops the body", "HEAD /hello HTTP/1.1\r\nHost: x\r\n\r\n",
         "HTTP/1.1 200 OK\r\nDate: *\r\nContent-Length: 5\r\n" + text_plain + "\r\n", true, true},
        {"large answer chunked on 1.1", "GET /big HTTP/1.1\r\nHost: x\r\n\r\n",
         "HTTP/1.1 200 OK\r\nDate: *\r\n" + text_plain + "Transfer-Encoding: chunked\r\n\r\nbb8\r\n" + big +
             "\r\n0\r\n\r\n",
         true},
        {"pieces go out in 2,048-byte chunks", "GET /big-pieces HTTP/1.1\r\nHost: x\r\n\r\n",
         "HTTP/1.1 200 OK\r\nDate: *\r\n" + text_plain + "Transfer-Encoding: chunked\r\n\r\n800\r\n" +
             std::string(2048, 'b') + "\r\n3b8\r\n" + std::string(952, 'b') + "\r\n0\r\n\r\n",
         true},
        {"HEAD of a large answer", "HEAD /big HTTP/1.1\r\nHost: x\r\n\r\n",
         "HTTP/1.1 200 OK\r\nDate: *\r\n" + text_plain + "\r\n", true, true},
        {"1.0 closes", "GET /hello HTTP/1.0\r\n\r\n",
         "HTTP/1.0 200 OK\r\nDate: *\r\nContent-Length: 5\r\n" + text_plain + "\r\nhello", false},
        {"1.0 keep-alive with a length", "GET /hello HTTP/1.0\r\nConnection: keep-alive\r\n\r\n",
         "HTTP/1.0 200 OK\r\nDate: *\r\nContent-Length: 5\r\n" + text_plain +
             "Connection: keep-alive\r\n\r\nhello",
         true},
        {"1.0 keep-alive HEAD", "HEAD /empty HTTP/1.0\r\nConnection: keep-alive\r\n\r\n",
         "HTTP/1.0 200 OK\r\nDate: *\r\nConnection: keep-alive\r\n\r\n", true, true},
        {"1.0 large answer runs to the close", "GET /big HTTP/1.0\r\nConnection: keep-alive\r\n\r\n",
         "HTTP/1.0 200 OK\r\nDate: *\r\n" + text_plain + "\r\n" + big, false},
        {"1.1 asks to close", "GET /hello HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n",
         "HTTP/1.1 200 OK\r\nDate: *\r\nContent-Length: 5\r\n" + text_plain +
             "Connection: close\r\n\r\nhello",
         false},
        {"handler closes", "GET /close HTTP/1.1\r\nHost: x\r\n\r\n",
         "HTTP/1.1 200 OK\r\nConnection: close\r\nDate: *\r\nContent-Length: 3\r\n" + text_plain + "\r\nbye",
         false},
        {"1.2 is served as 1.1", "GET /hello HTTP/1.2\r\nHost: x\r\n\r\n",
         "HTTP/1.1 200 OK\r\nDate: *\r\nContent-Length: 5\r\n" + text_plain + "\r\nhello", true},
        {"1.0 needs no Host", "GET /empty HTTP/1.0\r\nConnection: keep-alive\r\n\r\n",
         "HTTP/1.0 200 OK\r\nDate: *\r\nContent-Length: 0\r\nConnection: keep-alive\r\n\r\n", true},
        {"header set sorted and cleaned", "GET /fields HTTP/1.1\r\nHost: x\r\n\r\n",
         "HTTP/1.1 200 OK\r\nA-Header: 1\r\nX-B: 2\r\nX-Multi: a  b\r\nDate: *\r\nContent-Length: 1\r\n" +
             text_plain + "\r\nx",
         true},
        {"fields changed after the status stay out", "GET /late-fields HTTP/1.1\r\nHost: x\r\n\r\n",
         "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nX-Early: 1\r\nDate: *\r\n" + text_plain + "\r\nok", true},
        {"a given Content-Type is kept", "GET /typed HTTP/1.1\r\nHost: x\r\n\r\n",
         "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nDate: *\r\nContent-Length: 2\r\n\r\n{}", true},
        {"304 loses length and type", "GET /304 HTTP/1.1\r\nHost: x\r\n\r\n",
         "HTTP/1.1 304 Not Modified\r\nLast-Modified: Sun, 06 Nov 1994 08:49:37 GMT\r\nDate: *\r\n\r\n",
         true},
        {"204 keeps its type, no body", "GET /204 HTTP/1.1\r\nHost: x\r\n\r\n",
         "HTTP/1.1 204 No Content\r\nContent-Type: text/css\r\nDate: *\r\n\r\n", true},
        {"the HTTP/2 preface is dispatched, then closed", "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n",
         "HTTP/1.1 404 Not Found\r\nContent-Type: text/plain\r\nDate: *\r\nContent-Length: 18\r\n"
         "Connection: close\r\n\r\n404 page not found",
         false},
        {"OPTIONS * general answer", "OPTIONS * HTTP/1.1\r\nHost: x\r\n\r\n",
         "HTTP/1.1 200 OK\r\nContent-Length: 0\r\nDate: *\r\n\r\n", true},
        {"OPTIONS * with a small body",
         "OPTIONS * HTTP/1.1\r\nHost: x\r\nContent-Length: 4096\r\n\r\n" + std::string(4096, 'o'),
         "HTTP/1.1 200 OK\r\nContent-Length: 0\r\nDate: *\r\n\r\n", true},
        {"OPTIONS * with a body over 4 KiB",
         "OPTIONS * HTTP/1.1\r\nHost: x\r\nContent-Length: 4097\r\n\r\n" + std::string(4097, 'o'),
         "HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Length: 0\r\nDate: *\r\n\r\n", false},
        {"OPTIONS with a path is dispatched", "OPTIONS / HTTP/1.1\r\nHost: x\r\n\r\n",
         "HTTP/1.1 404 Not Found\r\nContent-Type: text/plain\r\nDate: *\r\nContent-Length: 18\r\n\r\n"
         "404 page not found",
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // A new connection for each case, because some of them end it.
        auto client = connect();
        client->send(c.request);
        auto a = client->read_answer(c.head);
        ASSERT_TRUE(a.has_value());
        EXPECT_EQ(mask_date(a->raw), c.answer);
        // Checked by use: bytes left unread from the request, or sent beyond the answer, would
        // spoil the next exchange even if the socket were still open.
        if (c.open) {
            EXPECT_TRUE(still_serves(*client));
        } else {
            EXPECT_TRUE(client->wait_closed());
        }
    }
}

TEST_F(WireTest, DateIsAnImfFixdate) {
    auto c = connect();
    c->send("GET /hello HTTP/1.1\r\nHost: x\r\n\r\n");
    auto a = c->read_answer();
    ASSERT_TRUE(a.has_value());
    const std::string date = a->get("Date");
    // The fixed form, as in "Sun, 06 Nov 1994 08:49:37 GMT", has 29 characters. Parsing and
    // formatting it again must give the same text, which rules out any other form that the parser
    // might take.
    EXPECT_EQ(date.size(), 29u);
    auto t = web::text::parse_http_date(date);
    ASSERT_TRUE(t.has_value()) << date;
    EXPECT_EQ(web::text::format_http_date(*t), date); // IMF-fixdate, in GMT
}

TEST_F(WireTest, MalformedRequestsGetTheirAnswerAndTheConnectionCloses) {
    struct Case {
        const char* label;
        std::string request;
        std::string status_line;
    };
    // The garbage case sends a single line and no end of the head, so it must be refused on the
    // request line alone, without waiting for more.
    const Case cases[] = {
        {"missing Host", "GET /hello HTTP/1.1\r\n\r\n",
         "HTTP/1.1 400 Bad Request: missing required Host header"},
        {"two Host fields", "GET /hello HTTP/1.1\r\nHost: a\r\nHost: b\r\n\r\n", "HTTP/1.1 400 Bad Request"},
        {"bad Host", "GET /hello HTTP/1.1\r\nHost: a b\r\n\r\n",
         "HTTP/1.1 400 Bad Request: malformed Host header"},
        {"bad field name", "GET /hello HTTP/1.1\r\nHost: a\r\nBad Name: x\r\n\r\n",
         "HTTP/1.1 400 Bad Request: invalid header name"},
        {"bad field value", "GET /hello HTTP/1.1\r\nHost: a\r\nX: a\x01z\r\n\r\n",
         "HTTP/1.1 400 Bad Request: invalid header value"},
        {"unsupported coding", "POST /read HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: gzip, chunked\r\n\r\n",
         "HTTP/1.1 501 Not Implemented"},
        {"HTTP/2.0 request line", "GET /hello HTTP/2.0\r\nHost: a\r\n\r\n",
         "HTTP/1.1 505 HTTP Version Not Supported: unsupported protocol version"},
        {"garbage", "HELLO\r\n", "HTTP/1.1 400 Bad Request"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        auto client = connect();
        client->send(c.request);
        auto all = client->read_until_close();
        ASSERT_TRUE(all.has_value());
        // Only the first line is compared in full, as it carries the detail of each failure; the
        // fields after it are the same for all cases.
        EXPECT_EQ(all->substr(0, all->find("\r\n")), c.status_line);
        EXPECT_NE(all->find("\r\nContent-Type: text/plain; charset=utf-8\r\nConnection: close\r\n\r\n"),
                  std::string::npos);
        // These answers are written without a Date, unlike those that come from a handler.
        EXPECT_EQ(all->find("Date:"), std::string::npos);
    }
    // The whole table must be refused before dispatch. The counter starts at zero because each
    // test has its own fixture.
    EXPECT_EQ(dispatched_.load(), 0);
}

TEST_F(WireTest, TransferEncodingOnHttp10IsIgnored) {
    auto c = connect();
    // On HTTP/1.1 a gzip coding gives 501, as in the table above; here the field is passed over
    // and the 3 bytes are read by Content-Length.
    c->send("POST /read HTTP/1.0\r\nTransfer-Encoding: gzip\r\nContent-Length: 3\r\n\r\nabc");
    auto a = c->read_answer();
    ASSERT_TRUE(a.has_value());
    EXPECT_EQ(a->body, "got 3:abc");
}

TEST_F(WireTest, TransferEncodingOnHttp10ClosesEvenWhenAskedToStayOpen) {
    // Read by its length, but a proxy in front may have framed it by its coding: nothing that follows
    // on this connection may be read as a request.
    auto c = connect();
    // A second request is sent right behind the body. If the connection were kept, as the client
    // asks, it would be answered.
    c->send("POST /read HTTP/1.0\r\nConnection: keep-alive\r\nTransfer-Encoding: chunked\r\n"
            "Content-Length: 3\r\n\r\nabc"
            "GET /hello HTTP/1.0\r\n\r\n");
    auto all = c->read_until_close();
    ASSERT_TRUE(all.has_value());
    EXPECT_NE(all->find("\r\n\r\ngot 3:abc"), std::string::npos) << *all;
    EXPECT_EQ(all->find("Connection:"), std::string::npos) << *all;
    // The search starts at position 1 to pass the first status line, so a hit can only be a second
    // answer.
    EXPECT_EQ(all->find("HTTP/1.0 200 OK", 1), std::string::npos) << "a second answer: " << *all;
}

TEST_F(WireTest, PeerLeavingBeforeTheRequestLineGetsNoAnswer) {
    auto c = connect();
    // The line is cut off in the middle of the version, so there is no complete request to answer,
    // and the server closes without a word.
    c->send("GET /hello HTT");
    c->shutdown_write();
    auto all = c->read_until_close();
    ASSERT_TRUE(all.has_value());
    EXPECT_EQ(*all, "");

    // After the request line, the plain 400.
    auto d = connect();
    // Here the request line is complete and only the blank line that ends the head is missing,
    // which is enough to earn an answer.
    d->send("GET /hello HTTP/1.1\r\nHost: x\r\n");
    d->shutdown_write();
    all = d->read_until_close();
    ASSERT_TRUE(all.has_value());
    EXPECT_EQ(
        *all,
        "HTTP/1.1 400 Bad Request\r\nContent-Type: text/plain; charset=utf-8\r\nConnection: close\r\n\r\n"
        "400 Bad Request");
}

TEST_F(WireTest, HeadOverTheLimitGets431) {
    auto c = connect();
    // The value alone is 1 MiB plus 4,096 bytes, so the head is over the limit whatever the other
    // fields add.
    const std::string request =
        "GET /hello HTTP/1.1\r\nHost: x\r\nX-Big: " + std::string(1'052'672, 'a') + "\r\n\r\n";
    // Sent from another thread, so that the answer can be read meanwhile: the server may stop
    // reading before all is sent, and a blocked send would then keep the test from reaching the
    // read. The result of the send is not checked, as the close may cut it short.
    auto sent = std::async(std::launch::async, [&] { return c->send(request); });
    auto all = c->read_until_close(10000);
    sent.wait();
    ASSERT_TRUE(all.has_value());
    EXPECT_EQ(*all,
              "HTTP/1.1 431 Request Header Fields Too Large\r\nContent-Type: text/plain; charset=utf-8\r\n"
              "Connection: close\r\n\r\n431 Request Header Fields Too Large");

    // A head just within the limit is served.
    auto d = connect();
    d->send("GET /hello HTTP/1.1\r\nHost: x\r\nX-Big: " + std::string(1'000'000, 'a') + "\r\n\r\n");
    auto a = d->read_answer();
    ASSERT_TRUE(a.has_value());
    EXPECT_EQ(a->body, "hello");
}

TEST_F(WireTest, PipelinedRequestsAreAnsweredInOrder) {
    auto c = connect();
    // Four requests in one write, the third with a body followed by a CR LF that belongs to no
    // request.
    c->send("GET /hello HTTP/1.1\r\nHost: x\r\n\r\nGET /empty HTTP/1.1\r\nHost: x\r\n\r\n"
            "POST /read HTTP/1.1\r\nHost: x\r\nContent-Length: 3\r\n\r\nxyz\r\n"
            "GET /hello HTTP/1.1\r\nHost: x\r\n\r\n");
    auto a1 = c->read_answer();
    auto a2 = c->read_answer();
    auto a3 = c->read_answer();
    auto a4 = c->read_answer(); // after a POST, the stray CR LF is skipped
    ASSERT_TRUE(a1 && a2 && a3 && a4);
    EXPECT_EQ(a1->body, "hello");
    EXPECT_EQ(a2->get("Content-Length"), "0");
    EXPECT_EQ(a3->body, "got 3:xyz");
    EXPECT_EQ(a4->body, "hello");
}

TEST_F(WireTest, ChunkedRequestBody) {
    auto c = connect();
    // Two chunks of 3 and 2 bytes; the extension after the semicolon and the trailer field are not
    // part of the body, which is "abcde".
    c->send(
        "POST /read HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n2;x=y\r\nde\r\n0\r\n"
        "Trailer-Field: 1\r\n\r\n");
    auto a = c->read_answer();
    ASSERT_TRUE(a.has_value());
    EXPECT_EQ(a->body, "got 5:abcde");
    // Shows that the trailer was read to its end; what was left of it would be taken for the next
    // request line.
    EXPECT_TRUE(still_serves(*c));

    // A broken chunked body: the handler sees the failure, and the connection closes.
    auto d = connect();
    // The chunk size must be hexadecimal, so "zz" fails at its first byte.
    d->send("POST /read HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n");
    a = d->read_answer();
    ASSERT_TRUE(a.has_value());
    // The handler echoes the size of its text and the first 20 bytes of it: 30 is the error
    // message with its two brackets, cut here after "chu".
    EXPECT_EQ(a->body, "got 30:[invalid byte in chu");
    EXPECT_EQ(a->get("Connection"), "close");
    EXPECT_TRUE(d->wait_closed());
}

TEST_F(WireTest, Expect100Continue) {
    // The interim answer comes with the handler's first read of the body.
    auto c = connect();
    // The body is held back, as a client with this field does. The odd capital shows that the
    // value is compared without regard to case.
    c->send("POST /read HTTP/1.1\r\nHost: x\r\nExpect: 100-Continue\r\nContent-Length: 5\r\n\r\n");
    auto interim = c->read_answer();
    ASSERT_TRUE(interim.has_value());
    // The interim answer is the bare status line, with no Date or other fields; the real answer
    // follows once the body has been sent.
    EXPECT_EQ(interim->raw, "HTTP/1.1 100 Continue\r\n\r\n");
    c->send("hello");
    auto a = c->read_answer();
    ASSERT_TRUE(a.has_value());
    EXPECT_EQ(a->body, "got 5:hello");
    EXPECT_TRUE(still_serves(*c));

    // A handler that never reads: no interim answer, and the connection closes after the answer.
    EXPECT_EQ(
        answer_to("POST /noread HTTP/1.1\r\nHost: x\r\nExpect: 100-continue\r\nContent-Length: 5\r\n\r\n"),
        "HTTP/1.1 200 OK\r\nDate: *\r\nContent-Length: 2\r\n" + text_plain + "Connection: close\r\n\r\nok");

    // Ignored on HTTP/1.0 and without a body.
    EXPECT_EQ(answer_to("GET /hello HTTP/1.1\r\nHost: x\r\nExpect: 100-continue\r\n\r\n"),
              "HTTP/1.1 200 OK\r\nDate: *\r\nContent-Length: 5\r\n" + text_plain + "\r\nhello");
    auto d = connect();
    // The body is sent at once, since an HTTP/1.0 client gets no interim answer; the first thing
    // read must already be the final status.
    d->send("POST /read HTTP/1.0\r\nExpect: 100-continue\r\nContent-Length: 2\r\n\r\nhi");
    a = d->read_answer();
    ASSERT_TRUE(a.has_value());
    EXPECT_EQ(a->status_line, "HTTP/1.0 200 OK");
    EXPECT_EQ(a->body, "got 2:hi");
}

TEST_F(WireTest, OtherExpectationsGet417) {
    const int before = dispatched_.load();
    auto c = connect();
    // The body goes out with the head, yet the answer is final and the connection closes, so "hi"
    // is never taken for a request.
    c->send("POST /read HTTP/1.1\r\nHost: x\r\nExpect: something\r\nContent-Length: 2\r\n\r\nhi");
    auto all = c->read_until_close();
    ASSERT_TRUE(all.has_value());
    EXPECT_EQ(mask_date(*all),
              "HTTP/1.1 417 Expectation Failed\r\nConnection: close\r\nDate: *\r\nContent-Length: 0\r\n\r\n");
    // The refusal comes from the connection layer: the handler is not run at all.
    EXPECT_EQ(dispatched_.load(), before);
}

TEST_F(WireTest, UnreadBodyUpTo256KiBIsDroppedAndTheConnectionStays) {
    struct Case {
        const char* label;
        std::string request;
        bool open;
    };
    // Both builders target a handler that reads nothing, so whatever happens to the body is the
    // server's own doing after the answer.
    auto fixed = [](size_t n) {
        return "POST /noread HTTP/1.1\r\nHost: x\r\nContent-Length: " + std::to_string(n) + "\r\n\r\n" +
               std::string(n, 'p');
    };
    auto chunked = [](size_t n) {
        return "POST /noread HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n" +
               testing_support::chunked(std::string(n, 'p'));
    };
    // The two framings differ at the limit itself. With a declared length, 262,144 bytes already
    // close the connection and 262,143 is the most that is dropped; chunked, 262,144 bytes still
    // pass and one more closes it.
    const Case cases[] = {
        {"fixed, just under 256 KiB", fixed(262'143), true},
        {"fixed, 256 KiB", fixed(262'144), false},
        {"chunked, 256 KiB", chunked(262'144), true},
        {"chunked, over 256 KiB", chunked(262'145), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        auto client = connect();
        // The send runs beside the read, because the answer may come and the connection may close
        // before the whole body has been taken.
        auto sent = std::async(std::launch::async, [&] { return client->send(c.request); });
        auto a = client->read_answer();
        ASSERT_TRUE(a.has_value());
        EXPECT_EQ(a->body, "ok");
        if (c.open) {
            // The rest of the body must be out before the next request is written on the same
            // socket, or the two would mix.
            sent.wait();
            EXPECT_FALSE(a->has("Connection"));
            EXPECT_TRUE(still_serves(*client));
        } else {
            EXPECT_EQ(a->get("Connection"), "close");
            // The server closes without taking the rest, so the send may fail; it is waited for
            // only to end its thread, and its result is not checked.
            EXPECT_TRUE(client->wait_closed());
            sent.wait();
        }
    }
}

TEST_F(WireTest, DeclaredLengthMismatch) {
    // Fewer bytes than declared: the answer goes out as it is, and the connection closes.
    auto c = connect();
    c->send("GET /short HTTP/1.1\r\nHost: x\r\n\r\n");
    // Read to the close, since 10 bytes are announced and only 5 come; the close is what tells the
    // client that the answer is short.
    auto all = c->read_until_close();
    ASSERT_TRUE(all.has_value());
    EXPECT_EQ(mask_date(*all),
              "HTTP/1.1 200 OK\r\nContent-Length: 10\r\nDate: *\r\n" + text_plain + "\r\nhello");

    // More bytes than declared: the write is refused.
    auto d = connect();
    d->send("GET /long HTTP/1.1\r\nHost: x\r\n\r\n");
    all = d->read_until_close();
    ASSERT_TRUE(all.has_value());
    // The refused write leaves no trace in the answer: "abc" fills the declared length and no part
    // of "def" follows.
    EXPECT_EQ(mask_date(*all),
              "HTTP/1.1 200 OK\r\nContent-Length: 3\r\nDate: *\r\n" + text_plain + "\r\nabc");
    // Asked for only after the connection has closed, by which time the handler has returned and
    // its message has been stored.
    EXPECT_EQ(last_write_error(), "http: wrote more than the declared Content-Length");
}

TEST_F(WireTest, PeerAddressIsIpv4WithPort) {
    auto c = connect();
    c->send("GET /peer HTTP/1.1\r\nHost: x\r\n\r\n");
    auto a = c->read_answer();
    ASSERT_TRUE(a.has_value());
    // The port is picked by the client's system and changes from run to run, so only its shape is
    // checked.
    EXPECT_TRUE(has_shape(a->body, "127.0.0.1:+")) << a->body;
}

TEST_F(WireTest, FailureOutOfTheDispatcherIsLoggedAndClosesTheConnection) {
    testing_support::CapturedFd log;
    // The error log is shared by the whole process, so the old descriptor is kept and put back
    // below. That happens before the first ASSERT, which leaves the test at once on failure and
    // would otherwise leave the log pointing at a descriptor that is gone.
    const int old = web::http::set_error_log_fd(log.fd());
    auto c = connect();
    c->send("GET /throw HTTP/1.1\r\nHost: x\r\n\r\n");
    auto all = c->read_until_close();
    web::http::set_error_log_fd(old);
    ASSERT_TRUE(all.has_value());
    EXPECT_EQ(*all, ""); // what the handler wrote was still in the answer buffer
    const std::string text = log.text();
    const size_t first_line = text.find('\n');
    ASSERT_NE(first_line, std::string::npos);
    // The first line has the time, the peer with its port, and the text given to the panic; the
    // digits vary, so it is matched by shape.
    EXPECT_TRUE(has_shape(text.substr(0, first_line + 1),
                          "9999/99/99 99:99:99 http: panic serving 127.0.0.1:+: boom\n"))
        << text;
    EXPECT_GT(text.size(), 60u); // the stack text follows
    EXPECT_EQ(text.back(), '\n');
}

TEST_F(WireTest, ShutdownEndsIdleConnections) {
    auto c = connect();
    // One full exchange first, so that the connection is known to be accepted and is idle between
    // requests when the server stops.
    ASSERT_TRUE(still_serves(*c));
    server_.stop();
    // The client sends nothing more, so the close must come from the server and not wait for
    // another request.
    EXPECT_TRUE(c->wait_closed());
}
