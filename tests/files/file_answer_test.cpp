// File answers over a real folder: redirects, folders, listings, failures, content types,
// Last-Modified, conditional requests, byte ranges and HEAD. The answer goes through the Request
// context's answer writer to a recording connection answer.

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "support/fake_writer.h"
#include "support/temp_dir.h"
#include "web/context.h"
#include "web/files/file_answer.h"
#include "web/files/ranges.h"

namespace {

using testing_support::FakeWriter;
using testing_support::TempDir;
using web::FolderSource;
using web::http::Header;

using Fields = std::vector<std::pair<std::string, std::string>>;

constexpr time_t file_time = 1700000000; // Tue, 14 Nov 2023 22:13:20 GMT
// The same second as file_time in header form; the two must be changed together.
const char* const file_date = "Tue, 14 Nov 2023 22:13:20 GMT";

// A connection answer that also remembers the largest single write.
class PieceWriter : public FakeWriter {
public:
    // Notes the size before passing the bytes on, so a test can check that a large file was not
    // sent in one write.
    web::WriteResult write(std::string_view bytes) override {
        largest = std::max(largest, bytes.size());
        ++writes;
        return FakeWriter::write(bytes);
    }
    size_t largest = 0;
    size_t writes = 0;
};

// A connection answer with a kernel path that takes at most `limit` bytes of a file, read from the
// descriptor's offset as the kernel would, then stops short as at a failure.
class KernelWriter : public FakeWriter {
public:
    explicit KernelWriter(int64_t limit) : limit_(limit) {}
    // The limit is a budget for the whole connection, not for one call. With a limit of 40000 and
    // 100001 bytes asked for, the first call returns 40000 and a further call returns 0, which
    // leaves 60001 bytes to be copied.
    int64_t send_file(int fd, int64_t count) override {
        // Body bytes cannot precede the header, so an answer without a status gets a 200 first, as
        // with an ordinary write.
        if (!status())
            write_header(200);
        int64_t n = std::min(count, limit_);
        std::string bytes(static_cast<size_t>(n), '\0');
        // read moves the descriptor's offset, so whoever copies the rest continues at the first
        // byte not yet sent.
        n = ::read(fd, bytes.data(), bytes.size());
        if (n < 0)
            return 0;
        body.append(bytes.data(), static_cast<size_t>(n));
        limit_ -= n;
        return n;
    }

private:
    // Bytes that may still be sent this way; it shrinks with each call.
    int64_t limit_;
};

// What the connection received, kept by value so that it outlives the writer and the connection of
// the request.
struct Answer {
    int status = 0;
    Header header;
    std::string body;
    size_t largest_write = 0;

    // An absent field reads as "", so a test that must tell absent from empty uses has().
    std::string get(const char* name) const { return std::string(header.get(name)); }
    bool has(const char* name) const { return header.values(name) != nullptr; }
};

// One request, filled by position in the tests: path, fields, method, query. The query comes
// without its "?".
struct Ask {
    std::string path;
    Fields fields = {};
    std::string method = "GET";
    std::string query = "";
};

class FileAnswerTest : public ::testing::Test {
protected:
    // Builds the same small folder for each test. "page" and "notes" have no extension, so their
    // type must come from their content, and in "ten" each digit equals its offset, so the body of
    // a range can be read off its numbers.
    void SetUp() override {
        dir_.write("a.css", "body{}");
        dir_.write("logo.PNG", "\x89PNG\r\n\x1a\n");
        dir_.write("page", "  <html><body>hi</body></html>");
        dir_.write("notes", "");
        dir_.write("ten", "0123456789");
        dir_.write("INDEX.HTML", "upper");
        dir_.write("secret.txt", "secret");
        dir_.write("withindex/index.html", "<h1>hi</h1>");
        dir_.write("sub/b.txt", "b");
        // This name and the next three hold characters that a listing must escape in the link, in
        // the text or in both.
        dir_.write("sub/a?b", "");
        dir_.write("sub/x<y", "");
        dir_.write("sub/c:d", "");
        dir_.write("sub/it's \"q\" & more", "");
        dir_.mkdir("sub/dir");
        dir_.write("epoch.txt", "old");
        // Half a second is added to the whole second, which header dates cannot express. The
        // conditional tests rely on this fraction being ignored.
        for (const char* name : {"a.css", "logo.PNG", "page", "notes", "ten", "INDEX.HTML", "secret.txt",
                                 "withindex/index.html", "sub/b.txt"}) {
            dir_.set_mtime(name, file_time, 500000000);
        }
        // A modification time of zero stands for an unknown time; the file gets no Last-Modified.
        dir_.set_mtime("epoch.txt", 0, 0);
        // Folder times are set last, because creating an entry in a folder changes the folder's
        // own time.
        dir_.set_mtime("sub", file_time);
        // Differs from the index file's time, so a test can tell which of the two an answer
        // reports.
        dir_.set_mtime("withindex", file_time - 100);
    }

    // Serves the request path as the static mounts do: the name is the path itself.
    Answer serve(const Ask& ask, bool redirect = true, bool lists = true) {
        return serve_name(ask, ask.path, redirect, lists);
    }

    // Takes the name to open apart from the request path: the file is found by name, while
    // redirects are built from the path. The connection is declared before the writer that points
    // to it, so it is destroyed after it.
    Answer serve_name(const Ask& ask, const std::string& name, bool redirect = true, bool lists = true) {
        Header request_header;
        for (const auto& [k, v] : ask.fields)
            request_header.add(k, v);
        web::FileRequest r{ask.method, ask.path, ask.query, &request_header};
        PieceWriter connection;
        web::AnswerWriter w;
        w.reset(&connection);
        web::serve_file(w, r, FolderSource{dir_.path(), lists}, name, redirect);
        // A redirect or a 304 writes no body, so the header is sent here explicitly; otherwise the
        // connection might have no status to report.
        w.write_header_now();
        return {connection.status(), connection.sent_header(), connection.body, connection.largest};
    }

    TempDir dir_;
};

// The redirect is decided from the path alone, before anything is opened, so even an index in a
// missing folder answers 301. The relative Location works below any mount prefix.
TEST_F(FileAnswerTest, IndexRedirectComesFirst) {
    for (const char* path : {"/withindex/index.html", "/missing/index.html", "/index.html"}) {
        Answer a = serve({path});
        EXPECT_EQ(a.status, 301) << path;
        EXPECT_EQ(a.get("Location"), "./") << path;
        EXPECT_FALSE(a.has("Content-Type")) << path;
        EXPECT_EQ(a.body, "") << path;
    }
    // The query is carried over as it came, without decoding "%20".
    EXPECT_EQ(serve({"/withindex/index.html", {}, "GET", "v=2&x=%20"}).get("Location"), "./?v=2&x=%20");
    // The test is case-sensitive.
    Answer upper = serve({"/INDEX.HTML"});
    EXPECT_EQ(upper.status, 200);
    EXPECT_EQ(upper.body, "upper");
}

// A folder is served with a trailing "/" and a file without one. The Location is relative to the
// request path: "sub/" seen from "/sub" leads to "/sub/", and "../a.css" seen from "/a.css/" leads
// to "/a.css".
TEST_F(FileAnswerTest, CanonicalPathRedirects) {
    struct Case {
        Ask ask;
        bool redirect;
        int status;
        const char* location;
    };
    const Case cases[] = {
        {{"/sub"}, true, 301, "sub/"},
        {{"/sub", {}, "GET", "v=2"}, true, 301, "sub/?v=2"},
        {{"/a.css/"}, true, 301, "../a.css"},
        {{"/a.css//", {}, "GET", "v=2"}, true, 301, "../a.css?v=2"},
        {{"/sub/"}, true, 200, ""},
        // With the flag clear a folder still needs its "/", but a file is served as asked.
        {{"/sub"}, false, 301, "sub/"},
        {{"/a.css/"}, false, 200, ""},
    };
    for (const Case& c : cases) {
        Answer a = serve(c.ask, c.redirect);
        EXPECT_EQ(a.status, c.status) << c.ask.path << " redirect " << c.redirect;
        EXPECT_EQ(a.get("Location"), c.location) << c.ask.path;
        if (c.status == 301) {
            EXPECT_EQ(a.body, "");
            EXPECT_FALSE(a.has("Content-Type"));
        }
    }
    // The download handler's folder: an empty folder part and the name "." of the request path.
    Answer dot = serve_name({"/uploads/."}, "sub", false);
    EXPECT_EQ(dot.status, 301);
    // The Location comes from the last element of the request path, ".", and not from the name
    // "sub" that was opened.
    EXPECT_EQ(dot.get("Location"), "./");
}

TEST_F(FileAnswerTest, FolderWithIndexAnswersTheIndex) {
    Answer a = serve({"/withindex/"});
    EXPECT_EQ(a.status, 200);
    EXPECT_EQ(a.body, "<h1>hi</h1>");
    EXPECT_EQ(a.get("Content-Type"), "text/html; charset=utf-8");
    EXPECT_EQ(a.get("Last-Modified"), file_date); // the index file's time, not the folder's
}

TEST_F(FileAnswerTest, FolderListing) {
    Answer a = serve({"/sub/"});
    EXPECT_EQ(a.status, 200);
    EXPECT_EQ(a.get("Content-Type"), "text/html; charset=utf-8");
    EXPECT_EQ(a.get("Last-Modified"), file_date);
    // Entries are sorted by name and folders end in "/". A name is percent-encoded in the link but
    // HTML-escaped in the text, so "x<y" becomes "x%3Cy" and "x&lt;y". "c:d" gets a leading "./",
    // because a browser would otherwise read "c:" as a URL scheme.
    EXPECT_EQ(a.body, "<pre>\n"
                      "<a href=\"a%3Fb\">a?b</a>\n"
                      "<a href=\"b.txt\">b.txt</a>\n"
                      "<a href=\"./c:d\">c:d</a>\n"
                      "<a href=\"dir/\">dir/</a>\n"
                      "<a href=\"it%27s%20%22q%22%20&%20more\">it&#39;s &#34;q&#34; &amp; more</a>\n"
                      "<a href=\"x%3Cy\">x&lt;y</a>\n"
                      "</pre>\n");

    // With listings off the folder still answers 200, but with an empty list that names nothing.
    Answer free = serve({"/sub/"}, true, false);
    EXPECT_EQ(free.status, 200);
    EXPECT_EQ(free.body, "<pre>\n</pre>\n");

    // The folder's own time decides, and a date equal to it is enough for a 304. Unlike the 304 of
    // a file, this one carries no Last-Modified.
    for (const char* date : {file_date, "Tue, 14 Nov 2023 22:13:21 GMT"}) {
        Answer not_modified = serve({"/sub/", {{"If-Modified-Since", date}}});
        EXPECT_EQ(not_modified.status, 304) << date;
        EXPECT_FALSE(not_modified.has("Last-Modified"));
        EXPECT_FALSE(not_modified.has("Content-Type"));
        EXPECT_EQ(not_modified.body, "");
    }
    // Only If-Modified-Since applies to folders.
    Answer tagged = serve({"/sub/", {{"If-None-Match", "*"}, {"If-Match", "\"x\""}}});
    EXPECT_EQ(tagged.status, 200);
}

// Something that does not exist answers 404, including a path that runs through a file such as
// "/a.css/x". Names refused by the path rules, and an element too long for the file system, answer
// 500.
TEST_F(FileAnswerTest, FailuresAnswerErrorTexts) {
    struct Case {
        std::string path;
        int status;
        const char* body;
    };
    const Case cases[] = {
        {"/missing.js", 404, "404 page not found\n"},
        {"/a.css/x", 404, "404 page not found\n"},
        {"/nothing/here/", 404, "404 page not found\n"},
        {"/con", 500, "500 Internal Server Error\n"},
        {"/x:y", 500, "500 Internal Server Error\n"},
        {"/a\\b", 500, "500 Internal Server Error\n"},
        {"/" + std::string(300, 'x'), 500, "500 Internal Server Error\n"},
    };
    for (const Case& c : cases) {
        Answer a = serve({c.path});
        EXPECT_EQ(a.status, c.status) << c.path;
        EXPECT_EQ(a.body, c.body) << c.path;
        EXPECT_EQ(a.get("Content-Type"), "text/plain; charset=utf-8") << c.path;
        EXPECT_EQ(a.get("X-Content-Type-Options"), "nosniff") << c.path;
    }
    // "/../../secret.txt" stays inside the folder.
    Answer inside = serve({"/../../secret.txt"});
    EXPECT_EQ(inside.status, 200);
    EXPECT_EQ(inside.body, "secret");
}

// The extension decides first; without a known one the type is sniffed from the content. Sniffing
// skips the leading blanks of "page" and takes an empty file for plain text.
TEST_F(FileAnswerTest, ContentTypes) {
    struct Case {
        const char* path;
        const char* type;
        const char* length;
    };
    const Case cases[] = {
        {"/a.css", "text/css; charset=utf-8", "6"},
        {"/logo.PNG", "image/png", "8"},
        {"/page", "text/html; charset=utf-8", "30"},
        {"/notes", "text/plain; charset=utf-8", "0"},
    };
    for (const Case& c : cases) {
        Answer a = serve({c.path});
        EXPECT_EQ(a.status, 200) << c.path;
        EXPECT_EQ(a.get("Content-Type"), c.type) << c.path;
        EXPECT_EQ(a.get("Content-Length"), c.length) << c.path;
        EXPECT_EQ(a.get("Accept-Ranges"), "bytes") << c.path;
        // Files carry no entity tag, which is why a tag in If-Match, If-None-Match or If-Range
        // cannot match in the tests below.
        EXPECT_FALSE(a.has("Etag"));
    }
    // The sniffed file is put back at its start.
    EXPECT_EQ(serve({"/page"}).body, "  <html><body>hi</body></html>");
}

// A 304 keeps Last-Modified but drops the fields that describe a body. For the file dated at the
// epoch both date conditions are ignored, since its time counts as unknown.
TEST_F(FileAnswerTest, LastModifiedAndConditions) {
    struct Case {
        const char* label;
        std::string path;
        Fields fields;
        int status;
        bool has_body;
    };
    const char* later = "Tue, 14 Nov 2023 22:13:21 GMT";
    const char* earlier = "Tue, 14 Nov 2023 22:13:19 GMT";
    // When If-None-Match is present, If-Modified-Since is not consulted: the later date alone
    // gives 304, but next to two unmatched tags the answer is 200.
    const Case cases[] = {
        {"If-Modified-Since later", "/a.css", {{"If-Modified-Since", later}}, 304, false},
        {"If-Modified-Since equal, despite the fraction",
         "/a.css",
         {{"If-Modified-Since", file_date}},
         304,
         false},
        {"If-Modified-Since earlier", "/a.css", {{"If-Modified-Since", earlier}}, 200, true},
        {"If-None-Match tags beat If-Modified-Since",
         "/a.css",
         {{"If-None-Match", "\"a\", \"b\""}, {"If-Modified-Since", later}},
         200,
         true},
        {"If-None-Match star", "/a.css", {{"If-None-Match", "*"}}, 304, false},
        {"If-Match star", "/a.css", {{"If-Match", "*"}}, 200, true},
        {"If-Match tag", "/a.css", {{"If-Match", "\"abc\""}}, 412, false},
        {"If-Unmodified-Since earlier", "/a.css", {{"If-Unmodified-Since", earlier}}, 412, false},
        {"epoch: If-Modified-Since ignored", "/epoch.txt", {{"If-Modified-Since", later}}, 200, true},
        {"epoch: If-Unmodified-Since ignored", "/epoch.txt", {{"If-Unmodified-Since", earlier}}, 200, true},
    };
    for (const Case& c : cases) {
        Answer a = serve({c.path, c.fields});
        EXPECT_EQ(a.status, c.status) << c.label;
        EXPECT_EQ(!a.body.empty(), c.has_body) << c.label;
        if (c.path == "/epoch.txt") {
            EXPECT_FALSE(a.has("Last-Modified")) << c.label;
        } else {
            EXPECT_EQ(a.get("Last-Modified"), file_date) << c.label;
        }
        if (c.status == 304) {
            EXPECT_FALSE(a.has("Content-Type")) << c.label;
            EXPECT_FALSE(a.has("Content-Length")) << c.label;
        }
    }
}

struct RangeCase {
    const char* range;
    int status;
    const char* content_range; ///< "" when absent
    const char* body;
};

// A range that ends past the file is cut, so "8-20" becomes 8-9, and "-3" starts at 10 - 3 = 7.
// Ranges beyond the end are dropped if another one remains, which leaves "20-,0-1" as a single
// plain range. "0-6,3-9" asks for 7 + 7 = 14 bytes, more than the file holds, so the whole file is
// sent instead.
TEST_F(FileAnswerTest, RangesOnTenBytes) {
    const RangeCase cases[] = {
        {"bytes=0-0", 206, "bytes 0-0/10", "0"},
        {"bytes=-3", 206, "bytes 7-9/10", "789"},
        {"bytes=5-", 206, "bytes 5-9/10", "56789"},
        {"bytes=8-20", 206, "bytes 8-9/10", "89"},
        {"bytes=-20", 206, "bytes 0-9/10", "0123456789"},
        {"bytes=20-,0-1", 206, "bytes 0-1/10", "01"},
        {"bytes=0-6,3-9", 200, "", "0123456789"},
        {"bytes=", 200, "", "0123456789"},
        {"bytes=20-", 416, "bytes */10", "invalid range: failed to overlap\n"},
        {"bytes=-0", 416, "bytes */10", "invalid range: failed to overlap\n"},
        {"Bytes=0-1", 416, "", "invalid range\n"},
        {"bytes=1-0", 416, "", "invalid range\n"},
        {"bytes=a-b", 416, "", "invalid range\n"},
        {"bytes=--1", 416, "", "invalid range\n"},
    };
    for (const RangeCase& c : cases) {
        Answer a = serve({"/ten", {{"Range", c.range}}});
        EXPECT_EQ(a.status, c.status) << c.range;
        EXPECT_EQ(a.get("Content-Range"), c.content_range) << c.range;
        EXPECT_EQ(a.body, c.body) << c.range;
        EXPECT_EQ(a.get("Last-Modified"), file_date) << c.range;
        // The body of a 416 is an error text, so its type is plain text whatever the file is.
        if (c.status == 416) {
            EXPECT_EQ(a.get("Content-Type"), "text/plain; charset=utf-8") << c.range;
        } else {
            EXPECT_EQ(a.get("Content-Length"), std::to_string(a.body.size())) << c.range;
        }
    }
}

// No range can overlap an empty file, yet the answer is the empty file with 200 and not a 416.
TEST_F(FileAnswerTest, RangesOnEmptyFile) {
    for (const char* range : {"bytes=5-", "bytes=-5", "bytes=0-", "bytes=-0"}) {
        Answer a = serve({"/notes", {{"Range", range}}});
        EXPECT_EQ(a.status, 200) << range;
        EXPECT_EQ(a.body, "") << range;
        EXPECT_EQ(a.get("Content-Length"), "0") << range;
        EXPECT_FALSE(a.has("Content-Range")) << range;
    }
}

// The range is honoured only if the If-Range value matches the file; otherwise the whole file
// comes with 200. A date has to equal Last-Modified, so one second earlier already fails.
TEST_F(FileAnswerTest, IfRange) {
    Answer tag = serve({"/ten", {{"Range", "bytes=0-1"}, {"If-Range", "\"v1\""}}});
    EXPECT_EQ(tag.status, 200);
    EXPECT_EQ(tag.body, "0123456789");
    Answer date = serve({"/ten", {{"Range", "bytes=0-1"}, {"If-Range", file_date}}});
    EXPECT_EQ(date.status, 206);
    EXPECT_EQ(date.body, "01");
    Answer older = serve({"/ten", {{"Range", "bytes=0-1"}, {"If-Range", "Tue, 14 Nov 2023 22:13:19 GMT"}}});
    EXPECT_EQ(older.status, 200);
}

TEST_F(FileAnswerTest, MultipartByteranges) {
    // The boundary is shared state outside the fixture. Fixing it makes the body predictable byte
    // for byte.
    web::set_boundary_for_test("3d6b6a416f9b5");
    Answer a = serve({"/ten", {{"Range", "bytes=0-1,4-5"}}});
    // Ends the fixed boundary; left in place, it would also appear in the answers further down and
    // in later tests.
    web::set_boundary_for_test("");
    const std::string expected = "--3d6b6a416f9b5\r\n"
                                 "Content-Range: bytes 0-1/10\r\n"
                                 "Content-Type: text/plain; charset=utf-8\r\n"
                                 "\r\n"
                                 "01\r\n"
                                 "--3d6b6a416f9b5\r\n"
                                 "Content-Range: bytes 4-5/10\r\n"
                                 "Content-Type: text/plain; charset=utf-8\r\n"
                                 "\r\n"
                                 "45\r\n"
                                 "--3d6b6a416f9b5--\r\n";
    EXPECT_EQ(a.status, 206);
    EXPECT_EQ(a.get("Content-Type"), "multipart/byteranges; boundary=3d6b6a416f9b5");
    // The length covers the delimiters and part headers as well as the file bytes, so it must be
    // worked out before the first part is sent.
    EXPECT_EQ(a.get("Content-Length"), std::to_string(expected.size()));
    // With several ranges each part names its own; the answer's header must not claim a single
    // one.
    EXPECT_FALSE(a.has("Content-Range"));
    EXPECT_EQ(a.body, expected);

    // A random boundary of 60 hex digits, different per answer.
    Answer b = serve({"/ten", {{"Range", "bytes=0-0,-1"}}});
    Answer c = serve({"/ten", {{"Range", "bytes=0-0,-1"}}});
    std::string type = b.get("Content-Type");
    const std::string prefix = "multipart/byteranges; boundary=";
    // Stops the test on a wrong prefix, because the subtraction below is unsigned and would wrap
    // for a shorter type.
    ASSERT_EQ(type.substr(0, prefix.size()), prefix);
    EXPECT_EQ(type.size() - prefix.size(), 60u);
    EXPECT_NE(type, c.get("Content-Type"));
    EXPECT_EQ(b.get("Content-Length"), std::to_string(b.body.size()));
}

// Covers the whole file, one range and several ranges. The boundary is fixed so that the multipart
// Content-Type of both answers can be equal. Comparing the number of fields as well shows a field
// that only HEAD has.
TEST_F(FileAnswerTest, HeadHasTheHeadersOfGetAndNoBody) {
    for (const Fields& fields :
         {Fields{}, Fields{{"Range", "bytes=2-3"}}, Fields{{"Range", "bytes=0-1,4-5"}}}) {
        web::set_boundary_for_test("fixed");
        Answer get = serve({"/ten", fields});
        Answer head = serve({"/ten", fields, "HEAD"});
        web::set_boundary_for_test("");
        EXPECT_EQ(head.status, get.status);
        EXPECT_EQ(head.header.entries().size(), get.header.entries().size());
        for (const auto& e : get.header.entries())
            EXPECT_EQ(head.get(e.name.c_str()), e.values[0]) << e.name;
        EXPECT_FALSE(get.body.empty());
        EXPECT_EQ(head.body, "");
    }
}

TEST_F(FileAnswerTest, LargeBodyGoesInBoundedPieces) {
    // 307207 bytes are nine pieces of 32 KiB and a shorter last one, so the end of the copy loop
    // is covered too.
    std::string big(300 * 1024 + 7, '\0');
    // The letters repeat every 26 bytes, which does not divide 32 KiB, so a lost, repeated or
    // swapped full piece changes the content.
    for (size_t i = 0; i < big.size(); ++i)
        big[i] = static_cast<char>('a' + i % 26);
    dir_.write("big.txt", big);
    Answer a = serve({"/big.txt"});
    EXPECT_EQ(a.status, 200);
    EXPECT_EQ(a.get("Content-Length"), std::to_string(big.size()));
    // Compared as a condition so that a failure does not print both 300 KiB strings.
    EXPECT_TRUE(a.body == big);
    EXPECT_LE(a.largest_write, 32u * 1024);

    // The second range lies before the first one in the file, so each part has to seek to its own
    // start. Both ends count: 100000-200000 is 100001 bytes.
    Answer part = serve({"/big.txt", {{"Range", "bytes=100000-200000,5-9"}}});
    EXPECT_EQ(part.status, 206);
    EXPECT_EQ(part.get("Content-Length"), std::to_string(part.body.size()));
    EXPECT_NE(part.body.find(big.substr(100000, 100001)), std::string::npos);
    EXPECT_LE(part.largest_write, 32u * 1024);
}

// The connection takes part of the body straight from the descriptor, and the rest must follow by
// ordinary writes without a gap or an overlap.
TEST_F(FileAnswerTest, WhatTheKernelPathLeavesIsCopied) {
    std::string big(300 * 1024 + 7, '\0');
    for (size_t i = 0; i < big.size(); ++i)
        big[i] = static_cast<char>('a' + (i * 7) % 26);
    dir_.write("big.txt", big);
    const struct {
        const char* range; // "" for the whole file
        // The slice of the file that the body must equal.
        size_t first, length;
    } asks[] = {{"", 0, big.size()},
                {"bytes=100000-200000", 100000, 100001},
                {"bytes=-40000", big.size() - 40000, 40000}};
    for (const auto& ask : asks) {
        // In turn the kernel path sends nothing, a single byte, a part, and the whole body. For
        // the last range the limit of 40000 is exactly its length.
        for (int64_t limit : {int64_t{0}, int64_t{1}, int64_t{40000}, int64_t{1} << 30}) {
            SCOPED_TRACE(std::string(ask.range) + " limit " + std::to_string(limit));
            Header request_header;
            if (*ask.range)
                request_header.add("Range", ask.range);
            web::FileRequest r{"GET", "/big.txt", "", &request_header};
            KernelWriter connection(limit);
            web::AnswerWriter w;
            w.reset(&connection);
            web::serve_file(w, r, FolderSource{dir_.path(), true}, "/big.txt", true);
            EXPECT_EQ(connection.status(), *ask.range ? 206 : 200);
            EXPECT_EQ(connection.sent_header().get("Content-Length"), std::to_string(ask.length));
            EXPECT_TRUE(connection.body == big.substr(ask.first, ask.length));
            // The writer's count must include the bytes of both ways, each once.
            EXPECT_EQ(w.size(), static_cast<int64_t>(ask.length));
        }
    }
}

TEST_F(FileAnswerTest, PresetContentTypeIsKept) {
    Header request_header;
    web::FileRequest r{"GET", "/page", "", &request_header};
    FakeWriter connection;
    web::AnswerWriter w;
    w.reset(&connection);
    // Set before the file is served, this wins over the type that would be sniffed from the
    // content, which for this page is HTML.
    w.header().set("Content-Type", "application/x-mine");
    web::serve_file(w, r, FolderSource::plain(dir_.path()), "/page", true);
    EXPECT_EQ(connection.sent_header().get("Content-Type"), "application/x-mine");
    EXPECT_EQ(connection.body, "  <html><body>hi</body></html>");
}

TEST_F(FileAnswerTest, FailedWriteEndsTheBody) {
    Header request_header;
    web::FileRequest r{"GET", "/ten", "", &request_header};
    FakeWriter connection;
    connection.fail_writes = true;
    web::AnswerWriter w;
    w.reset(&connection);
    web::serve_file(w, r, FolderSource::plain(dir_.path()), "/ten", true);
    // The header went out before the first write failed, so the status stays 200 and cannot turn
    // into an error answer.
    EXPECT_EQ(connection.status(), 200);
    EXPECT_EQ(connection.body, "");
}

} // namespace
