// Static files and downloads on the wire: the whole program in-process on an ephemeral port, exact
// answers read by a raw client over keep-alive connections.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>

#include "support/app_fixture.h"
#include "support/fixture.h"
#include "support/raw_client.h"
#include "web/files/file_answer.h"
#include "web/files/folder_source.h"

namespace {

using testing_support::RawAnswer;
using testing_support::RawClient;

// Runs the server on its own thread and talks to it over real sockets, so the tests see status
// lines, field order and body framing exactly as a client does. SetUp fills the folders, lets a
// derived class add routes and only then listens and serves; TearDown undoes this in reverse.
// Several tests send a number of requests in one write and read the answers in the same order,
// which also checks that each answer ends exactly where its framing says. The large file's content
// is kept in memory for comparison.
class FileServingWireTest : public testing_support::AppTest {
protected:
    void SetUp() override {
        AppTest::SetUp();
        // Called before the server listens, so that added routes are in place before the first
        // request can arrive.
        add_routes();
        dir_.write("editor.md/css/style.css", std::string(4096, 'a'));
        // Fixed so that Last-Modified is known: 1700000000 is Tue, 14 Nov 2023 22:13:20 GMT, the
        // date that the tests below expect and send.
        dir_.set_mtime("editor.md/css/style.css", 1700000000);
        big_.resize(1 << 20);
        // Fills the file with changing bytes, so that a body read from a slightly wrong offset
        // differs: i = 1 gives 7919 >> 3 = 989, stored as 221, and i = 2 gives 1979, stored as
        // 187.
        for (size_t i = 0; i < big_.size(); ++i)
            big_[i] = static_cast<char>((i * 7919) >> 3);
        dir_.write("editor.md/big.bin", big_);
        dir_.write("uploads/a.png", "\x89PNG\r\n\x1a\n");
        // Port 0 lets the system pick a free port, which the tests ask for with port(). serve()
        // runs until shutdown, hence the thread.
        ASSERT_FALSE(server_->listen(":0"));
        serving_ = std::thread([this] { server_->serve(); });
    }
    void TearDown() override {
        // Shutdown makes serve() return, so the join can end; the base fixture is taken down only
        // after that, since the serving thread uses its server and folder. The thread is not
        // joinable when SetUp stopped before starting it.
        server_->shutdown();
        if (serving_.joinable())
            serving_.join();
        AppTest::TearDown();
    }

    // Builds a request without a body. Each line in fields must bring its own CR LF, since only
    // the blank line that ends the head is added here.
    static std::string get(const std::string& method, const std::string& target,
                           const std::string& fields = "") {
        return method + " " + target + " HTTP/1.1\r\nHost: localhost\r\n" + fields + "\r\n";
    }

    // A hook for derived fixtures that need a route of their own; here there is nothing to add.
    virtual void add_routes() {}

    std::string big_;
    std::thread serving_;
};

TEST_F(FileServingWireTest, KeepAliveGetsAndHead) {
    RawClient c(server_->port());
    ASSERT_TRUE(c.connected());
    ASSERT_TRUE(c.send(get("GET", "/public/css/style.css") + get("HEAD", "/pub/css/style.css") +
                       get("GET", "/public/big.bin")));

    std::optional<RawAnswer> css = c.read_answer();
    ASSERT_TRUE(css);
    // The 4,096 body bytes are cut off the raw answer, so that the head can be compared exactly,
    // field order included.
    EXPECT_EQ(testing_support::mask_date(css->raw.substr(0, css->raw.size() - 4096)),
              "HTTP/1.1 200 OK\r\n"
              "Accept-Ranges: bytes\r\n"
              "Content-Length: 4096\r\n"
              "Content-Type: text/css; charset=utf-8\r\n"
              "Last-Modified: Tue, 14 Nov 2023 22:13:20 GMT\r\n"
              "Date: *\r\n"
              "\r\n");
    EXPECT_EQ(css->body, std::string(4096, 'a'));

    // The answer to HEAD announces the length of the file but sends no body; the reader has to be
    // told, or it would take the next answer for the body.
    std::optional<RawAnswer> head = c.read_answer(true);
    ASSERT_TRUE(head);
    EXPECT_EQ(head->status, 200);
    EXPECT_EQ(head->get("Content-Length"), "4096");
    EXPECT_EQ(head->body, "");

    std::optional<RawAnswer> big = c.read_answer();
    ASSERT_TRUE(big);
    EXPECT_EQ(big->status, 200);
    EXPECT_EQ(big->get("Content-Length"), "1048576");
    EXPECT_FALSE(big->has("Transfer-Encoding"));
    // Compared inside EXPECT_TRUE so that a failure does not print a megabyte of binary data.
    EXPECT_TRUE(big->body == big_);
}

TEST_F(FileServingWireTest, MultipleRangesWithARandomBoundary) {
    RawClient c(server_->port());
    // Three forms of range in one field: the first 100 bytes, the last 100, and all from 500,000
    // to the end.
    ASSERT_TRUE(c.send(get("GET", "/public/big.bin", "Range: bytes=0-99,-100,500000-\r\n")));
    std::optional<RawAnswer> a = c.read_answer();
    ASSERT_TRUE(a);
    EXPECT_EQ(a->status, 206);
    const std::string type = a->get("Content-Type");
    const std::string prefix = "multipart/byteranges; boundary=";
    ASSERT_EQ(type.substr(0, prefix.size()), prefix);
    // The boundary differs from answer to answer, so it is read from the Content-Type and then
    // used to check the body.
    const std::string boundary = type.substr(prefix.size());
    EXPECT_EQ(a->get("Content-Length"), std::to_string(a->body.size()));
    // The body opens with two dashes, the boundary and CR LF, 4 bytes more than the boundary; it
    // closes with CR LF, two dashes, the boundary, two dashes and CR LF, 8 bytes more.
    EXPECT_EQ(a->body.substr(0, boundary.size() + 4), "--" + boundary + "\r\n");
    EXPECT_EQ(a->body.substr(a->body.size() - boundary.size() - 8), "\r\n--" + boundary + "--\r\n");
    EXPECT_NE(a->body.find(big_.substr(500000)), std::string::npos);
}

TEST_F(FileServingWireTest, BareAnswersAndReplies) {
    RawClient c(server_->port());
    ASSERT_TRUE(
        c.send(get("GET", "/public/missing.js") + get("GET", "/uploads/missing.png") +
               get("GET", "/public/css/style.css", "If-Modified-Since: Tue, 14 Nov 2023 22:13:20 GMT\r\n") +
               get("GET", "/uploads/..")));

    std::optional<RawAnswer> missing = c.read_answer();
    ASSERT_TRUE(missing);
    EXPECT_EQ(testing_support::mask_date(missing->raw),
              "HTTP/1.1 404 Not Found\r\nDate: *\r\nContent-Length: 0\r\n\r\n");

    // A download of an unknown name is not a 404: it answers 200 with a JSON error, unlike the
    // static mount above.
    std::optional<RawAnswer> reply = c.read_answer();
    ASSERT_TRUE(reply);
    EXPECT_EQ(testing_support::mask_date(reply->raw), "HTTP/1.1 200 OK\r\n"
                                                      "Content-Type: application/json; charset=utf-8\r\n"
                                                      "Date: *\r\n"
                                                      "Content-Length: 26\r\n"
                                                      "\r\n"
                                                      "{\"error\":\"File not found\"}");

    // The date sent equals the file's time to the second, which counts as not modified. A 304 has
    // no body and here no Content-Length either.
    std::optional<RawAnswer> cached = c.read_answer();
    ASSERT_TRUE(cached);
    EXPECT_EQ(testing_support::mask_date(cached->raw), "HTTP/1.1 304 Not Modified\r\n"
                                                       "Last-Modified: Tue, 14 Nov 2023 22:13:20 GMT\r\n"
                                                       "Date: *\r\n"
                                                       "\r\n");

    // A name of two dots is refused with 400 rather than followed to the parent folder.
    std::optional<RawAnswer> refused = c.read_answer();
    ASSERT_TRUE(refused);
    EXPECT_EQ(testing_support::mask_date(refused->raw), "HTTP/1.1 400 Bad Request\r\n"
                                                        "Content-Type: text/plain; charset=utf-8\r\n"
                                                        "X-Content-Type-Options: nosniff\r\n"
                                                        "Date: *\r\n"
                                                        "Content-Length: 17\r\n"
                                                        "\r\n"
                                                        "invalid URL path\n");
}

TEST_F(FileServingWireTest, BrowserRequestForAStyleSheet) {
    const std::string request = testing_support::fixture("browser-get-static.http");
    // An empty fixture would send nothing, and the failure would then show only as an answer that
    // never comes.
    ASSERT_FALSE(request.empty());
    dir_.write("editor.md/css/editormd.min.css", ".editormd{}");

    RawClient c(server_->port());
    ASSERT_TRUE(c.send(request));
    std::optional<RawAnswer> a = c.read_answer();
    ASSERT_TRUE(a);
    EXPECT_EQ(a->status, 200);
    EXPECT_EQ(a->get("Content-Type"), "text/css; charset=utf-8");
    EXPECT_EQ(a->body, ".editormd{}");
}

} // namespace

TEST_F(FileServingWireTest, SingleRangesAndHeadOfALargeFile) {
    // Long bodies leave the file by the kernel, short ones through the copy loop; the bytes, the
    // framing and the keep-alive connection are the same either way.
    const int64_t size = static_cast<int64_t>(big_.size());
    // first and last are the bounds expected in Content-Range, both inclusive. A suffix range
    // counts from the end, so -40000 starts at 1,008,576; an end past the file is clipped, so
    // 1048000-2000000 ends at 1,048,575 and gives 576 bytes.
    const struct {
        const char* range;
        int64_t first, last;
    } cases[] = {
        {"bytes=0-", 0, size - 1},
        {"bytes=100-200099", 100, 200099},
        {"bytes=-40000", size - 40000, size - 1},
        {"bytes=1000-1000", 1000, 1000},
        {"bytes=32768-65536", 32768, 65536},
        {"bytes=1048000-2000000", 1048000, size - 1},
    };
    RawClient c(server_->port());
    ASSERT_TRUE(c.connected());
    for (const auto& k : cases) {
        SCOPED_TRACE(k.range);
        const std::string field = std::string("Range: ") + k.range + "\r\n";
        // GET and HEAD go out together with the same range: both must give the same status and
        // fields, and HEAD no body.
        ASSERT_TRUE(c.send(get("GET", "/public/big.bin", field) + get("HEAD", "/public/big.bin", field)));
        const std::string content_range =
            "bytes " + std::to_string(k.first) + "-" + std::to_string(k.last) + "/" + std::to_string(size);
        const std::string length = std::to_string(k.last - k.first + 1);
        std::optional<RawAnswer> a = c.read_answer();
        ASSERT_TRUE(a);
        EXPECT_EQ(a->status, 206);
        EXPECT_EQ(a->get("Content-Range"), content_range);
        EXPECT_EQ(a->get("Content-Length"), length);
        EXPECT_TRUE(a->body ==
                    big_.substr(static_cast<size_t>(k.first), static_cast<size_t>(k.last - k.first + 1)));
        std::optional<RawAnswer> head = c.read_answer(true);
        ASSERT_TRUE(head);
        EXPECT_EQ(head->status, 206);
        EXPECT_EQ(head->get("Content-Range"), content_range);
        EXPECT_EQ(head->get("Content-Length"), length);
        EXPECT_EQ(head->body, "");
    }
    ASSERT_TRUE(c.send(get("HEAD", "/public/big.bin")));
    std::optional<RawAnswer> head = c.read_answer(true);
    ASSERT_TRUE(head);
    EXPECT_EQ(head->status, 200);
    EXPECT_EQ(head->get("Content-Length"), std::to_string(size));
    // Nothing may follow the last HEAD answer; body bytes sent by mistake would show up here.
    EXPECT_TRUE(c.stays_open_and_silent(100));
}

// A handler that answers a file which changes after its status was queried: it is cut to a length,
// or grown by bytes, between the status query and the content answer.
class ChangingFileWireTest : public FileServingWireTest {
protected:
    // The item stays open across the change, and the answer is given the size from before it, so
    // the announced length and the file no longer agree.
    void add_routes() override {
        server_->get("/changing", web::Handler{"changing", [this](web::Context& c) {
                                                   web::FileFailure failure;
                                                   web::FolderSource source =
                                                       web::FolderSource::plain(dir_.path() + "/editor.md");
                                                   web::OpenItem item = source.open("changing.bin", failure);
                                                   ASSERT_FALSE(failure);
                                                   web::ItemStatus st = item.status(failure);
                                                   ASSERT_FALSE(failure);
                                                   change_(dir_.path() + "/editor.md/changing.bin");
                                                   web::content_answer(c.writer,
                                                                       web::FileRequest::of(*c.request),
                                                                       st.name, st.mtime, st.size, item);
                                               }});
    }
    // Runs on the server's side, inside the handler. The test must set it before it sends the
    // request, because calling an empty std::function throws.
    std::function<void(const std::string&)> change_;
};

TEST_F(ChangingFileWireTest, ShrunkOrGrownAfterTheStatusQuery) {
    const std::string content = big_.substr(0, 300000);
    // The announced length is 300,000 in each case. A file that has shrunk cannot fill it, so
    // closing the connection is the only way to tell the client; a file that has grown is sent up
    // to the announced length, and the 5,000 new bytes stay out.
    const struct {
        const char* what;
        int64_t cut_to; // -1: not cut
        size_t grown_by;
        size_t body; // bytes the client receives
        bool closed; // the connection ends after the answer
    } cases[] = {
        {"cut below a copy piece", 1000, 0, 1000, true},
        {"cut to nothing", 0, 0, 0, true},
        {"cut above a copy piece", 200000, 0, 200000, true},
        {"grown", -1, 5000, 300000, false},
        {"unchanged", -1, 0, 300000, false},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        // Written anew for each case, since the case before may have cut or grown it.
        dir_.write("editor.md/changing.bin", content);
        change_ = [&k](const std::string& path) {
            if (k.cut_to >= 0)
                std::filesystem::resize_file(path, static_cast<uintmax_t>(k.cut_to));
            if (k.grown_by > 0) {
                std::ofstream out(path, std::ios::app | std::ios::binary);
                out << std::string(k.grown_by, 'x');
            }
        };
        RawClient c(server_->port());
        ASSERT_TRUE(c.connected());
        ASSERT_TRUE(c.send(get("GET", "/changing")));
        if (k.closed) {
            // Read to the close rather than by length: the head still promises 300,000 bytes, and
            // a reader that goes by it would wait for bytes that never come.
            std::optional<std::string> raw = c.read_until_close();
            ASSERT_TRUE(raw);
            const size_t head_end = raw->find("\r\n\r\n");
            ASSERT_NE(head_end, std::string::npos);
            EXPECT_NE(raw->find("Content-Length: 300000\r\n"), std::string::npos);
            EXPECT_TRUE(raw->substr(head_end + 4) == content.substr(0, k.body));
        } else {
            std::optional<RawAnswer> a = c.read_answer();
            ASSERT_TRUE(a);
            EXPECT_EQ(a->get("Content-Length"), "300000");
            EXPECT_TRUE(a->body == content);
            // Bytes beyond the announced length would be taken for the start of the next answer,
            // so the connection must stay silent.
            EXPECT_TRUE(c.stays_open_and_silent(100));
        }
    }
}
