/*
 * Checks that a request head parser gives one and the same verdict however its input is cut into
 * reads. The helpers take a raw head, feed growing prefixes of it to a new parser for each way of
 * cutting, and compare the state, the byte count and the failure kind, then hand a whole head to a
 * check supplied by the test. The tests on top are mostly tables of heads with the expected
 * request fields or the expected failure. The last test compares the bytes of the answers that
 * belong to the failure kinds, without parsing anything.
 */
#include "web/http/request_parser.h"

#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "support/feedings.h"

using web::http::HeadFailure;
using web::http::malformed_request_response;
using web::http::ParsedHead;
using web::http::RequestHeadParser;
using State = RequestHeadParser::State;
using testing_support::Feeding;
using testing_support::feedings;
using namespace std::string_literals;

namespace {

// Feeds the bytes to a fresh parser in the pieces given by the cuts (an empty prefix first), the whole
// buffer last.
RequestHeadParser::Result feed(RequestHeadParser& p, std::string_view raw, const std::vector<size_t>& cuts) {
    // The empty prefix must give need_more. Any other state is returned at once, so the caller's
    // own check on the state reports it.
    if (!cuts.empty()) {
        auto r = p.parse(raw.substr(0, 0));
        if (r.state != State::need_more)
            return r;
    }
    // Each call gets the input from its first byte, not just the bytes that are new. For 10 bytes
    // with the single cut 3, the parser sees lengths 0, 3 and 10.
    for (size_t cut : cuts) {
        auto r = p.parse(raw.substr(0, cut));
        // A verdict can come before the last piece: a bad line fails as soon as its end is in the
        // prefix, and a head followed by body bytes completes before those are fed. The parser is
        // not called again after a verdict.
        if (r.state != State::need_more)
            return r;
    }
    // Reached when no prefix was enough for a verdict. Without cuts this is the only call, so the
    // whole input arrives at once.
    return p.parse(raw);
}

// Runs `one` for the input fed whole, split at every byte position, and byte by byte.
void for_each_feeding(
    std::string_view raw,
    const std::function<void(RequestHeadParser&, RequestHeadParser::Result, const std::string&)>& one) {
    for (const Feeding& f : feedings(raw.size())) {
        // A parser keeps its progress between calls, so each feeding needs one of its own.
        RequestHeadParser p;
        one(p, feed(p, raw, f.cuts), f.label);
    }
}

// Expects every feeding to complete with exactly `head_size` bytes consumed, whatever follows the
// head in `raw`. `check` runs once for each feeding, so it must not collect anything across calls.
void expect_parse(std::string_view raw, size_t head_size,
                  const std::function<void(const ParsedHead&)>& check) {
    for_each_feeding(raw, [&](RequestHeadParser& p, RequestHeadParser::Result r, const std::string& how) {
        SCOPED_TRACE(how);
        // Inside the lambda a failed ASSERT leaves only this feeding: take() is then not called on
        // an unfinished parser, and the remaining feedings still run.
        ASSERT_EQ(r.state, State::complete) << r.detail;
        EXPECT_EQ(r.consumed, head_size);
        // The head is a local of this call, so the reference given to `check` must not be kept
        // after it returns.
        ParsedHead h = p.take();
        check(h);
    });
}

// Expects the same failure kind from every feeding. The number of consumed bytes is not compared,
// since the parser may fail on a prefix or on the whole input.
void expect_fail(std::string_view raw, HeadFailure want) {
    for_each_feeding(raw, [&](RequestHeadParser&, RequestHeadParser::Result r, const std::string& how) {
        SCOPED_TRACE(how);
        ASSERT_EQ(r.state, State::failed);
        // Compared as integers so that a mismatch prints two numbers, next to the parser's own
        // detail text.
        EXPECT_EQ(static_cast<int>(r.failure), static_cast<int>(want)) << r.detail;
    });
}

// Puts bytes behind a head that the parser must leave unconsumed; the caller still measures the
// head by its own string.
std::string with_body(std::string head, std::string_view rest) {
    return head + std::string(rest);
}

} // namespace

// The path is decoded while the query stays as sent, which is why the invalid escape %zz passes
// here but fails in a path. Field names match in any letter case, and two lines of one name become
// two values in line order.
TEST(RequestParserTest, OriginFormWithFields) {
    const std::string head = "GET /a%20b/c?x=1&y=%zz HTTP/1.1\r\nHost: example.com:8080\r\n"
                             "user-agent: test\r\nACCEPT: */*\r\nX-Two: 1\r\nx-two: 2\r\n\r\n";
    // The start of a second request follows, so a parser that consumed too much would miss
    // `head.size()`. The joined string is a temporary that lives until expect_parse returns, which
    // keeps the view into it valid.
    expect_parse(with_body(head, "GET / HTTP/1.1\r\n"), head.size(), [](const ParsedHead& h) {
        const auto& r = h.request;
        EXPECT_EQ(r.method, "GET");
        EXPECT_EQ(r.target, "/a%20b/c?x=1&y=%zz");
        EXPECT_EQ(r.url.path, "/a b/c");
        // Empty because encoding "/a b/c" again gives the path that was sent;
        // PathDecodingAndRawPath has the cases where it does not.
        EXPECT_EQ(r.url.raw_path, "");
        EXPECT_EQ(r.url.raw_query, "x=1&y=%zz");
        // True whenever the target has a question mark, even with a query behind it.
        EXPECT_TRUE(r.url.force_query);
        EXPECT_EQ(r.url.scheme, "");
        EXPECT_EQ(r.url.host, "");
        EXPECT_EQ(r.proto, "HTTP/1.1");
        EXPECT_EQ(r.proto_major, 1);
        EXPECT_EQ(r.proto_minor, 1);
        EXPECT_EQ(r.host, "example.com:8080");
        // Host moves out of the field set into `request.host`, so code that looks for it among the
        // fields finds nothing.
        EXPECT_FALSE(r.header.has("Host"));
        EXPECT_EQ(r.header.get("User-Agent"), "test");
        EXPECT_EQ(r.header.get("Accept"), "*/*");
        ASSERT_NE(r.header.values("X-Two"), nullptr);
        EXPECT_EQ(*r.header.values("X-Two"), (std::vector<std::string>{"1", "2"}));
        // Without framing fields the length is 0, a known empty body, and not -1.
        EXPECT_EQ(r.content_length, 0);
        EXPECT_FALSE(h.chunked);
        EXPECT_FALSE(h.wants_close);
        EXPECT_FALSE(h.wants_keep_alive);
        EXPECT_FALSE(h.preface);
    });
}

// Fields come in any order, a name again after others and in another letter case: the request holds
// each name once, in byte order, with its values in the order of the lines. Enough fields that the
// set is not sorted in place.
TEST(RequestParserTest, FieldsInAnyOrderMakeOneSet) {
    std::string head = "GET / HTTP/1.1\r\nx-rep: first\r\n";
    std::vector<std::string> want_names;
    // Counts i from 39 down to 0, so the names go out as 49 to 10, the reverse of their byte
    // order. Inserting each at the front leaves `want_names` ascending, from F-10 to F-49.
    for (int i = 40; i-- > 0;) {
        const std::string name = "F-" + std::to_string(10 + i);
        // Even numbers go out with a small f: i = 39 sends "F-49: 39" and i = 38 sends "f-48: 38".
        // Both must come back with the capital.
        head += (i % 2 ? name : "f-" + std::to_string(10 + i)) + ": " + std::to_string(i) + "\r\n";
        want_names.insert(want_names.begin(), name);
        // Places Host and the second X-Rep value, which is folded, in the middle of the other
        // fields, far from the first and the third X-Rep line.
        if (i == 20)
            head += "Host: h\r\nX-REP: second\r\n  folded\r\n";
    }
    head += "X-Rep:third\r\n\r\n";
    // X sorts behind F, so the one X-Rep entry is last. Host is not expected among the names
    // because it is taken out of the set.
    want_names.push_back("X-Rep");
    expect_parse(head, head.size(), [&](const ParsedHead& h) {
        // Declared inside the check, which runs for each feeding; outside it the names would pile
        // up.
        std::vector<std::string> names;
        for (const auto& e : h.request.header.entries())
            names.push_back(e.name);
        EXPECT_EQ(names, want_names);
        EXPECT_EQ(h.request.host, "h");
        // The name is 10 + i and the value is i, so F-33 must hold 23. This shows that sorting
        // kept names and values together.
        EXPECT_EQ(h.request.header.get("F-33"), "23");
        ASSERT_NE(h.request.header.values("X-Rep"), nullptr);
        // The folded line joins its value with a single blank, and the missing blank after the
        // colon of the third line makes no difference.
        EXPECT_EQ(*h.request.header.values("X-Rep"),
                  (std::vector<std::string>{"first", "second folded", "third"}));
    });
}

// `raw_path` is filled only when encoding the decoded path again would not give the bytes that
// were sent. A caller that must tell "/a%2Fb" from "/a/b" has to look there, since both have the
// path "/a/b".
TEST(RequestParserTest, PathDecodingAndRawPath) {
    struct Case {
        const char* target;
        const char* path;
        const char* raw_path;
        const char* query;
        bool force;
    };
    // An escaped slash or tilde would not be escaped again, so the sent form is kept. %C3%A9 is
    // what encoding gives, while %c3%a9 differs in letter case and is kept. A number sign starts
    // no fragment here but stays in the path, and a plus stays a plus. Only the first question
    // mark splits off the query.
    const Case cases[] = {
        {"/", "/", "", "", false},
        {"/a+b", "/a+b", "", "", false},
        {"/a%2Fb", "/a/b", "/a%2Fb", "", false},
        {"/%7e", "/~", "/%7e", "", false},
        {"/caf%C3%A9", "/caf\xC3\xA9", "", "", false},
        {"/caf%c3%a9", "/caf\xC3\xA9", "/caf%c3%a9", "", false},
        {"/x?", "/x", "", "", true},
        {"/x?a?b", "/x", "", "a?b", true},
        {"/x#frag", "/x#frag", "/x#frag", "", false},
        {"*", "*", "", "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.target);
        const std::string head = std::string("OPTIONS ") + c.target + " HTTP/1.1\r\nHost: h\r\n\r\n";
        expect_parse(head, head.size(), [&](const ParsedHead& h) {
            EXPECT_EQ(h.request.url.path, c.path);
            EXPECT_EQ(h.request.url.raw_path, c.raw_path);
            EXPECT_EQ(h.request.url.raw_query, c.query);
            EXPECT_EQ(h.request.url.force_query, c.force);
        });
    }
}

// A host in the target wins over the Host field, and the field counts only when the target names
// none. The scheme is lowered, the host keeps its letter case and port, and user information is
// left out of it. The %25 before an IPv6 zone decodes to a plain percent sign. CONNECT takes a
// bare host and port, but a target that starts with a slash is read as a path.
TEST(RequestParserTest, AbsoluteUrlAndAuthorityTargets) {
    struct Case {
        const char* line;
        const char* scheme;
        const char* url_host;
        const char* path;
        // The host the request ends up with, either from the target or "fromfield".
        const char* host;
    };
    const Case cases[] = {
        {"GET HTTP://Example.com:80/x%20y?q HTTP/1.1", "http", "Example.com:80", "/x y", "Example.com:80"},
        {"GET http://user:pw@h/ HTTP/1.1", "http", "h", "/", "h"},
        {"GET http://[::1]:8080/p HTTP/1.1", "http", "[::1]:8080", "/p", "[::1]:8080"},
        {"GET http://[fe80::1%25eth0]/ HTTP/1.1", "http", "[fe80::1%eth0]", "/", "[fe80::1%eth0]"},
        {"GET http://h HTTP/1.1", "http", "h", "", "h"},
        {"GET http:/only/path HTTP/1.1", "http", "", "/only/path", "fromfield"},
        {"GET mailto:x HTTP/1.1", "mailto", "", "", "fromfield"},
        {"CONNECT example.com:443 HTTP/1.1", "", "example.com:443", "", "example.com:443"},
        {"CONNECT /tunnel HTTP/1.1", "", "", "/tunnel", "fromfield"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        // Every head carries the same Host field, so the resulting host shows which source was
        // used.
        const std::string head = std::string(c.line) + "\r\nHost: fromfield\r\n\r\n";
        expect_parse(head, head.size(), [&](const ParsedHead& h) {
            EXPECT_EQ(h.request.url.scheme, c.scheme);
            EXPECT_EQ(h.request.url.host, c.url_host);
            EXPECT_EQ(h.request.url.path, c.path);
            EXPECT_EQ(h.request.host, c.host);
        });
    }
    // CONNECT needs no Host field.
    expect_parse("CONNECT a:1 HTTP/1.1\r\n\r\n", 24,
                 [](const ParsedHead& h) { EXPECT_EQ(h.request.host, "a:1"); });
}

// A bare LF ends a line as CRLF does, and both may be mixed in one head. Blanks around a value are
// dropped but those inside it stay, so "\ta\tb\t" becomes "a\tb".
TEST(RequestParserTest, LineEndsFoldingAndValueBlanks) {
    const std::string head = "POST /u HTTP/1.1\nHost: h\nX-A:   spaced \t \nX-Fold: one\r\n  two\r\n\tthree\n"
                             "X-Empty:\r\nX-Tab:\ta\tb\t\n\n";
    expect_parse(with_body(head, "body"), head.size(), [](const ParsedHead& h) {
        EXPECT_EQ(h.request.header.get("X-A"), "spaced");
        // Each line break goes together with the blanks around it and leaves one blank, be it two
        // spaces or a tab that starts the next line.
        EXPECT_EQ(h.request.header.get("X-Fold"), "one two three");
        // get() returns an empty string for a missing field too; only values() tells an empty
        // field from none.
        EXPECT_TRUE(h.request.header.values("X-Empty") != nullptr);
        EXPECT_EQ(h.request.header.get("X-Empty"), "");
        EXPECT_EQ(h.request.header.get("X-Tab"), "a\tb");
    });
}

// HTTP/1.0 closes unless the client asks for keep-alive, while later 1.x versions stay open unless
// it asks to close. Connection is read as a list of whole tokens in any letter case, so "closed"
// does not count as close. With both tokens on 1.0 both wishes are set, and the code that uses
// them has to decide.
TEST(RequestParserTest, VersionsAndKeepAliveWishes) {
    struct Case {
        const char* head;
        int major;
        int minor;
        bool close;
        bool keep_alive_10;
    };
    const Case cases[] = {
        {"GET / HTTP/1.0\r\n\r\n", 1, 0, true, false},
        {"GET / HTTP/1.0\r\nConnection: Keep-Alive\r\n\r\n", 1, 0, false, true},
        {"GET / HTTP/1.0\r\nConnection: foo, keep-alive\r\n\r\n", 1, 0, false, true},
        {"GET / HTTP/1.0\r\nConnection: keep-alive, close\r\n\r\n", 1, 0, true, true},
        {"GET / HTTP/1.1\r\nHost: h\r\n\r\n", 1, 1, false, false},
        {"GET / HTTP/1.1\r\nHost: h\r\nConnection: CLOSE\r\n\r\n", 1, 1, true, false},
        {"GET / HTTP/1.1\r\nHost: h\r\nConnection: closed\r\n\r\n", 1, 1, false, false},
        {"GET / HTTP/1.2\r\nHost: h\r\n\r\n", 1, 2, false, false},
        {"GET / HTTP/1.9\r\nHost:\r\n\r\n", 1, 9, false, false}, // an empty Host is a Host
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.head);
        expect_parse(c.head, std::string_view(c.head).size(), [&](const ParsedHead& h) {
            EXPECT_EQ(h.request.proto_major, c.major);
            EXPECT_EQ(h.request.proto_minor, c.minor);
            EXPECT_EQ(h.wants_close, c.close);
            EXPECT_EQ(h.wants_keep_alive, c.keep_alive_10);
        });
    }
}

TEST(RequestParserTest, Http2PrefaceOnlyWithoutFields) {
    // The head is 18 bytes: 14 for the request line and 4 for the two line ends. The "SM" part
    // stays unconsumed for whoever takes over the connection.
    expect_parse("PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n", 18, [](const ParsedHead& h) {
        EXPECT_TRUE(h.preface);
        EXPECT_TRUE(h.wants_close);
        // Unlike an ordinary request without framing fields, which has length 0, the preface
        // leaves the length unknown.
        EXPECT_EQ(h.request.content_length, -1);
        EXPECT_EQ(h.request.url.path, "*");
        EXPECT_EQ(h.request.proto, "HTTP/2.0");
    });
    // The version passes with fields too, but then it is no preface and needs its Host.
    const std::string with_host = "PRI * HTTP/2.0\r\nHost: h\r\n\r\n";
    // One field is enough to make it an ordinary request, which no longer asks to close.
    expect_parse(with_host, with_host.size(), [](const ParsedHead& h) {
        EXPECT_FALSE(h.preface);
        EXPECT_FALSE(h.wants_close);
    });
    // Fails for the missing Host and not for the version, so PRI with the target "*" passes the
    // version check even when it is no preface. "PRI / HTTP/2.0" in MalformedHeads does not pass.
    expect_fail("PRI * HTTP/2.0\r\nX: y\r\n\r\n", HeadFailure::missing_host);
}

// A chunked body overrides Content-Length: the length becomes -1 and the field is removed, so two
// lengths that differ do no harm there, though they fail without chunked. Equal repeated lengths
// fold into one value, also when other fields stand between them. The field keeps its text, so
// "007" gives length 7 and still reads "007".
TEST(RequestParserTest, BodyFraming) {
    struct Case {
        const char* head;
        int64_t length;
        bool chunked;
        // The text left in the field set; empty when the field was not sent or was dropped in
        // favour of chunked.
        const char* cl_field;
    };
    const Case cases[] = {
        {"POST / HTTP/1.1\r\nHost: h\r\nContent-Length: 5\r\n\r\n", 5, false, "5"},
        {"POST / HTTP/1.1\r\nHost: h\r\nContent-Length: 007\r\n\r\n", 7, false, "007"},
        {"POST / HTTP/1.1\r\nHost: h\r\nContent-Length: 5\r\nContent-Length: 5\r\n\r\n", 5, false, "5"},
        {"POST / HTTP/1.1\r\ncontent-length: 5\r\nHost: h\r\nContent-Length: 5\r\n\r\n", 5, false, "5"},
        {"POST / HTTP/1.1\r\nHost: h\r\nContent-Length: 9223372036854775807\r\n\r\n", INT64_MAX, false,
         "9223372036854775807"},
        {"POST / HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: Chunked\r\nContent-Length: 5\r\n\r\n", -1, true,
         ""},
        {"POST / HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\nContent-Length: 1\r\nContent-Length: "
         "2\r\n\r\n",
         -1, true, ""},
        // HTTP/1.0 ignores Transfer-Encoding.
        {"POST / HTTP/1.0\r\nTransfer-Encoding: gzip\r\nContent-Length: 3\r\n\r\n", 3, false, "3"},
        {"POST / HTTP/1.0\r\nTransfer-Encoding: chunked\r\n\r\n", 0, false, ""},
        {"POST / HTTP/1.1\r\nHost: h\r\n\r\n", 0, false, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.head);
        expect_parse(c.head, std::string_view(c.head).size(), [&](const ParsedHead& h) {
            EXPECT_EQ(h.request.content_length, c.length);
            EXPECT_EQ(h.chunked, c.chunked);
            // Holds on HTTP/1.0 as well, where the field has no say in the framing but is still
            // taken out of the set.
            EXPECT_FALSE(h.request.header.has("Transfer-Encoding"));
            EXPECT_EQ(h.request.header.get("Content-Length"), c.cl_field);
            // values() gives a null pointer for a missing field, so the count is only taken when
            // the field is there.
            if (h.request.header.has("Content-Length")) {
                EXPECT_EQ(h.request.header.values("Content-Length")->size(), 1u);
            }
            // The coding is stored in lower case, also when it was sent as "Chunked".
            EXPECT_EQ(h.request.transfer_encoding,
                      c.chunked ? std::vector<std::string>{"chunked"} : std::vector<std::string>{});
        });
    }
}

// Many rows stop right after the faulty line, without the blank line that ends a head. They fail
// only if the parser judges a line as soon as it is complete; one that waited would return
// need_more. When adding a row, keep hex digits from following a \x escape directly, as they would
// become part of it.
TEST(RequestParserTest, MalformedHeads) {
    struct Case {
        const char* label;
        // A std::string and not a char pointer, because the row with a NUL in its value would
        // otherwise be cut at that byte.
        std::string raw;
        HeadFailure want;
    };
    using F = HeadFailure;
    // clang-format off
    const Case cases[] = {
        {"no blanks",           "GET\r\n", F::bad_request},
        {"one blank",           "GET /\r\n\r\n", F::bad_request},
        {"two blanks",          "GET  / HTTP/1.1\r\nHost: h\r\n\r\n", F::bad_request},
        {"empty method",        " / HTTP/1.1\r\n", F::bad_request},
        {"method not a token",  "G(T / HTTP/1.1\r\n", F::bad_request},
        {"version blank",       "GET / HTTP/1.1 \r\n", F::bad_request},
        {"version case",        "GET / http/1.1\r\n", F::bad_request},
        {"version short",       "GET / HTTP/1\r\n", F::bad_request},
        {"version long",        "GET / HTTP/1.10\r\n", F::bad_request},
        {"version letters",     "GET / HTTP/a.b\r\n", F::bad_request},
        {"empty target",        "GET  HTTP/1.1\r\n", F::bad_request},
        {"bad escape",          "GET /a%zz HTTP/1.1\r\n", F::bad_request},
        {"cut escape",          "GET /a%2 HTTP/1.1\r\n", F::bad_request},
        {"control in target",   "GET /a\x01 HTTP/1.1\r\n", F::bad_request},
        {"DEL in query",        "GET /a?\x7f HTTP/1.1\r\n", F::bad_request},
        {"relative target",     "GET a/b HTTP/1.1\r\n", F::bad_request},
        {"colon first",         "GET :x HTTP/1.1\r\n", F::bad_request},
        {"bad host byte",       "GET http://a^b/ HTTP/1.1\r\n", F::bad_request},
        {"escaped ASCII host",  "GET http://%41/ HTTP/1.1\r\n", F::bad_request},
        {"bad port",            "GET http://h:8x/ HTTP/1.1\r\n", F::bad_request},
        {"unclosed literal",    "GET http://[::1/ HTTP/1.1\r\n", F::bad_request},
        {"bad userinfo",        "GET http://a{b@h/ HTTP/1.1\r\n", F::bad_request},
        {"CONNECT bad host",    "CONNECT a^b:1 HTTP/1.1\r\n", F::bad_request},
        {"fold first line",     "GET / HTTP/1.1\r\n Host: h\r\n\r\n", F::bad_request},
        {"no colon",            "GET / HTTP/1.1\r\nHost h\r\n", F::bad_request},
        {"empty name",          "GET / HTTP/1.1\r\n: v\r\n", F::bad_request},
        {"two Host fields",     "GET / HTTP/1.1\r\nHost: a\r\nhost: a\r\n\r\n", F::bad_request},
        {"Host fields apart",   "GET / HTTP/1.1\r\nHost: a\r\nX: 1\r\nhOST: a\r\n\r\n", F::bad_request},
        {"CL letters",          "POST / HTTP/1.1\r\nHost: h\r\nContent-Length: abc\r\n\r\n", F::bad_request},
        {"CL negative",         "POST / HTTP/1.1\r\nHost: h\r\nContent-Length: -1\r\n\r\n", F::bad_request},
        {"CL plus",             "POST / HTTP/1.1\r\nHost: h\r\nContent-Length: +1\r\n\r\n", F::bad_request},
        {"CL empty",            "POST / HTTP/1.1\r\nHost: h\r\nContent-Length:\r\n\r\n", F::bad_request},
        {"CL too big",          "POST / HTTP/1.1\r\nHost: h\r\nContent-Length: 9223372036854775808\r\n\r\n", F::bad_request},
        {"CL differ",           "POST / HTTP/1.1\r\nHost: h\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\n", F::bad_request},
        {"CL differ apart",     "POST / HTTP/1.1\r\nContent-Length: 1\r\nHost: h\r\ncontent-length: 2\r\n\r\n", F::bad_request},
        {"CL list",             "POST / HTTP/1.1\r\nHost: h\r\nContent-Length: 1, 1\r\n\r\n", F::bad_request},
        {"TE gzip",             "POST / HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: gzip\r\n\r\n", F::unsupported_transfer_encoding},
        {"TE list",             "POST / HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: gzip, chunked\r\n\r\n", F::unsupported_transfer_encoding},
        {"TE twice",            "POST / HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n\r\n", F::unsupported_transfer_encoding},
        {"TE twice apart",      "POST / HTTP/1.1\r\ntransfer-encoding: chunked\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n", F::unsupported_transfer_encoding},
        {"TE empty",            "POST / HTTP/1.1\r\nHost: h\r\nTransfer-Encoding:\r\n\r\n", F::unsupported_transfer_encoding},
        {"version 2.0",         "GET / HTTP/2.0\r\nHost: h\r\n\r\n", F::unsupported_version},
        {"version 0.9",         "GET / HTTP/0.9\r\n\r\n", F::unsupported_version},
        {"version 3.1",         "GET / HTTP/3.1\r\nHost: h\r\n\r\n", F::unsupported_version},
        {"PRI not preface",     "PRI / HTTP/2.0\r\n\r\n", F::unsupported_version},
        {"no Host",             "GET / HTTP/1.1\r\n\r\n", F::missing_host},
        {"no Host on 1.2",      "GET / HTTP/1.2\r\nX: y\r\n\r\n", F::missing_host},
        {"Host with blank",     "GET / HTTP/1.1\r\nHost: a b\r\n\r\n", F::malformed_host},
        {"Host with slash",     "GET / HTTP/1.1\r\nHost: a/b\r\n\r\n", F::malformed_host},
        {"Host with control",   "GET / HTTP/1.1\r\nHost: a\x01\r\n\r\n", F::malformed_host},
        {"name with blank",     "GET / HTTP/1.1\r\nHost: h\r\nFoo Bar: x\r\n\r\n", F::invalid_header_name},
        {"blank before colon",  "GET / HTTP/1.1\r\nHost: h\r\nFoo : x\r\n\r\n", F::invalid_header_name},
        {"quote in name",       "GET / HTTP/1.1\r\nHost: h\r\nFo\"o: x\r\n\r\n", F::invalid_header_name},
        {"control in name",     "GET / HTTP/1.1\r\nHost: h\r\nFo\x01o: x\r\n\r\n", F::invalid_header_name},
        {"control in value",    "GET / HTTP/1.1\r\nHost: h\r\nX: a\x01z\r\n\r\n", F::invalid_header_value},
        {"CR in value",         "GET / HTTP/1.1\r\nHost: h\r\nX: a\rz\r\n\r\n", F::invalid_header_value},
        {"DEL in value",        "GET / HTTP/1.1\r\nHost: h\r\nX: a\x7fz\r\n\r\n", F::invalid_header_value},
        {"NUL in value",        "GET / HTTP/1.1\r\nHost: h\r\nX: a\0z\r\n\r\n"s, F::invalid_header_value},
        // The order of the checks: framing before the version, the version before Host.
        {"TE before version",   "GET / HTTP/2.0\r\nTransfer-Encoding: gzip\r\n\r\n", F::unsupported_transfer_encoding},
        {"CL before Host",      "GET / HTTP/1.1\r\nContent-Length: x\r\n\r\n", F::bad_request},
        {"version before Host", "GET / HTTP/2.0\r\n\r\n", F::unsupported_version},
        {"Host count first",    "GET / HTTP/1.1\r\nHost: a\r\nHost: b\r\nTransfer-Encoding: x\r\n\r\n", F::bad_request},
    };
    // clang-format on
    for (const auto& c : cases) {
        // Traces the label instead of the input, which may hold control bytes.
        SCOPED_TRACE(c.label);
        expect_fail(c.raw, c.want);
    }
}

// Bad input is refused without waiting for the end of the head. The reverse holds too: a line
// whose end has not come is not judged, and the request line counts as complete only with its line
// end.
TEST(RequestParserTest, FaultsInCompleteLinesAreReportedAtOnce) {
    struct Case {
        const char* raw;
    };
    // None of these has the closing blank line. The faults are in the request line, in a field
    // line, and in a path escape on a line that ends with a bare LF.
    const Case cases[] = {{"BAD\r\n"}, {"GET / HTTP/1.1\r\nnocolon\r\n"}, {"GET /%g HTTP/1.1\n"}};
    for (const auto& c : cases) {
        RequestHeadParser p;
        EXPECT_EQ(p.parse(c.raw).state, State::failed) << c.raw;
    }
    RequestHeadParser p;
    EXPECT_FALSE(p.request_line_complete());
    // The bytes are a valid request line, but more could still follow on it: "HTTP/1.10" starts
    // the same way and is refused.
    EXPECT_EQ(p.parse("GET / HTTP/1.1").state, State::need_more);
    EXPECT_FALSE(p.request_line_complete());
    // Repeats the earlier bytes from another buffer, so the parser cannot rely on the address of
    // what it was given before.
    EXPECT_EQ(p.parse("GET / HTTP/1.1\r\nHost: h\r\n").state, State::need_more);
    EXPECT_TRUE(p.request_line_complete());
}

// The answers carry no Content-Length, so the client finds the end of the body by the close that
// they announce. too_large is not produced by any head in these tests; only its answer is
// compared.
TEST(RequestParserTest, MalformedAnswerBytes) {
    EXPECT_EQ(malformed_request_response(HeadFailure::too_large),
              "HTTP/1.1 431 Request Header Fields Too Large\r\nContent-Type: text/plain; charset=utf-8\r\n"
              "Connection: close\r\n\r\n431 Request Header Fields Too Large");
    // The one answer here whose body is a sentence of its own; the others repeat the status code
    // and text.
    EXPECT_EQ(malformed_request_response(HeadFailure::unsupported_transfer_encoding),
              "HTTP/1.1 501 Not Implemented\r\nContent-Type: text/plain; charset=utf-8\r\n"
              "Connection: close\r\n\r\nUnsupported transfer encoding");
    // The reason goes into the status line as well as into the body, so both change together.
    EXPECT_EQ(malformed_request_response(HeadFailure::unsupported_version),
              "HTTP/1.1 505 HTTP Version Not Supported: unsupported protocol version\r\n"
              "Content-Type: text/plain; charset=utf-8\r\nConnection: close\r\n\r\n"
              "505 HTTP Version Not Supported: unsupported protocol version");
    EXPECT_EQ(malformed_request_response(HeadFailure::missing_host),
              "HTTP/1.1 400 Bad Request: missing required Host header\r\nContent-Type: text/plain; "
              "charset=utf-8\r\n"
              "Connection: close\r\n\r\n400 Bad Request: missing required Host header");
    EXPECT_EQ(malformed_request_response(HeadFailure::bad_request),
              "HTTP/1.1 400 Bad Request\r\nContent-Type: text/plain; charset=utf-8\r\n"
              "Connection: close\r\n\r\n400 Bad Request");
    // These three share the 400 form and differ only in the reason, so the status line and the
    // body are compared without the fields between them.
    for (auto [f, text] : {std::pair{HeadFailure::malformed_host, "malformed Host header"},
                           std::pair{HeadFailure::invalid_header_name, "invalid header name"},
                           std::pair{HeadFailure::invalid_header_value, "invalid header value"}}) {
        const std::string a = malformed_request_response(f);
        EXPECT_EQ(a.substr(0, a.find("\r\n")), std::string("HTTP/1.1 400 Bad Request: ") + text);
        // The first blank line ends the head; adding 4 skips its two line ends to reach the body.
        EXPECT_EQ(a.substr(a.find("\r\n\r\n") + 4), std::string("400 Bad Request: ") + text);
    }
}
