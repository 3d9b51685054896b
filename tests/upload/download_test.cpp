// GET /uploads/:filename through the program's own route table: stored files, the Not-found reply,
// the path refusal, and the names that the file answer treats specially.

#include <gtest/gtest.h>

#include <filesystem>

#include "support/app_fixture.h"

namespace {

using testing_support::AppAnswer;
using testing_support::AppTest;

const char* const not_found_reply = "{\"error\":\"File not found\"}";

class DownloadTest : public AppTest {
protected:
    void SetUp() override {
        AppTest::SetUp();
        dir_.write("uploads/a.png", "\x89PNG\r\n\x1a\nrest");
        dir_.write("uploads/...", "dots");
        dir_.write("uploads/a..b", "a..b");
        // The name on disk holds literal percent signs, so %252E%252E reaches it after one
        // decoding. A second decoding would turn the name into .. and miss this file.
        dir_.write("uploads/%2E%2E", "encoded dots");
        dir_.write("uploads/100%.txt", "percent");
        // This name and con exist on purpose: missing names of the same kind, such as b:c and nul,
        // get the Not-found reply instead of the 500.
        dir_.write("uploads/a:b", "colon");
        dir_.write("uploads/con", "device name");
        dir_.mkdir("uploads/sub");
    }

    // A missing file is answered with status 200 and a JSON body, so a client can tell it from a
    // stored file by the body and its type, not by the status.
    void expect_not_found_reply(const AppAnswer& a, const std::string& label) {
        EXPECT_EQ(a.status, 200) << label;
        EXPECT_EQ(a.get("Content-Type"), "application/json; charset=utf-8") << label;
        EXPECT_EQ(a.body, not_found_reply) << label;
        EXPECT_EQ(a.body.size(), 26u) << label;
    }
};

TEST_F(DownloadTest, StoredFile) {
    AppAnswer a = request("GET", "/uploads/a.png?guid=1");
    EXPECT_EQ(a.status, 200);
    EXPECT_EQ(a.get("Content-Type"), "image/png");
    EXPECT_EQ(a.body, "\x89PNG\r\n\x1a\nrest");
    EXPECT_EQ(a.get("Accept-Ranges"), "bytes");

    // A suffix range asks for the last four bytes, here the text after the PNG signature.
    AppAnswer range = request("GET", "/uploads/a.png", {{"Range", "bytes=-4"}});
    EXPECT_EQ(range.status, 206);
    EXPECT_EQ(range.body, "rest");
}

TEST_F(DownloadTest, NamesLookedUpAsTheyStand) {
    struct Case {
        const char* target;
        const char* body;
    };
    const Case cases[] = {
        {"/uploads/...", "dots"},
        {"/uploads/a..b", "a..b"},
        {"/uploads/%252E%252E", "encoded dots"}, // decoded once, to %2E%2E
        {"/uploads/100%25.txt", "percent"},
    };
    for (const Case& c : cases) {
        AppAnswer a = request("GET", c.target);
        EXPECT_EQ(a.status, 200) << c.target;
        EXPECT_EQ(a.body, c.body) << c.target;
    }
}

TEST_F(DownloadTest, NotFoundReply) {
    // index.html is absent here and gets this reply; once stored, it redirects, as
    // FoldersAndIndexNames shows.
    for (const char* target : {"/uploads/missing.png", "/uploads/missing.png?x=1", "/uploads/index.html",
                               "/uploads/b:c", "/uploads/nul"}) {
        expect_not_found_reply(request("GET", target), target);
    }
    // With the folder gone, the dot name finds nothing either and no longer redirects.
    std::filesystem::remove_all(dir_ / "uploads");
    for (const char* target : {"/uploads/a.png", "/uploads/."}) {
        expect_not_found_reply(request("GET", target), target);
    }
}

TEST_F(DownloadTest, PathRefusal) {
    // %5C decodes to a backslash, refused at the start, in the middle or alone. Dots are refused
    // as the whole name .., while ... and a..b are served.
    for (const char* target :
         {"/uploads/..", "/uploads/%2E%2E", "/uploads/a%5Cb", "/uploads/..%5Ca.png", "/uploads/%5C"}) {
        AppAnswer a = request("GET", target);
        EXPECT_EQ(a.status, 400) << target;
        EXPECT_EQ(a.body, "invalid URL path\n") << target;
        EXPECT_EQ(a.get("Content-Type"), "text/plain; charset=utf-8") << target;
        EXPECT_EQ(a.get("X-Content-Type-Options"), "nosniff") << target;
    }
}

TEST_F(DownloadTest, FoldersAndIndexNames) {
    AppAnswer dot = request("GET", "/uploads/.");
    EXPECT_EQ(dot.status, 301);
    EXPECT_EQ(dot.get("Location"), "./");

    // The redirect is relative and carries the query along, so sub?x=1 leads to sub/?x=1.
    AppAnswer sub = request("GET", "/uploads/sub?x=1");
    EXPECT_EQ(sub.status, 301);
    EXPECT_EQ(sub.get("Location"), "sub/?x=1");
    EXPECT_EQ(sub.body, "");

    // Stored inside this test, because NotFoundReply needs the name to be absent.
    dir_.write("uploads/index.html", "<p>stored</p>");
    AppAnswer index = request("GET", "/uploads/index.html?v=2");
    EXPECT_EQ(index.status, 301);
    EXPECT_EQ(index.get("Location"), "./?v=2");
}

TEST_F(DownloadTest, NamesThatTheFileAnswerRefuses) {
    // Present on disk, so the status query finds them, but the safe-path rules refuse them.
    for (const char* target : {"/uploads/a:b", "/uploads/con"}) {
        AppAnswer a = request("GET", target);
        EXPECT_EQ(a.status, 500) << target;
        EXPECT_EQ(a.body, "500 Internal Server Error\n") << target;
    }
}

TEST_F(DownloadTest, OnlyGetIsRouted) {
    // The same path answers GET, so this 404 comes from the method.
    EXPECT_EQ(request("HEAD", "/uploads/a.png").status, 404);
    EXPECT_EQ(request("GET", "/uploads/").body, "404 page not found");
    // An encoded slash gives a 404, not the 200 reply of a missing file, so it is not taken for an
    // upload's name.
    EXPECT_EQ(request("GET", "/uploads/a%2Fb").status, 404);
}

} // namespace
