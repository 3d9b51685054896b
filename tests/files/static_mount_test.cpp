// The static mounts of the editor's files below /public/ and /pub/, through the program's own route
// table: what a client sees for files, folders, refused and missing names and encoded paths.

#include <gtest/gtest.h>

#include "support/app_fixture.h"
#include "web/base/panic.h"
#include "web/files/static_mount.h"
#include "web/run_mode.h"
#include "web/server.h"

namespace {

using testing_support::AppAnswer;
using testing_support::AppTest;

// Lays out a small tree below dir_, which the base class provides: editor.md is the folder that
// both mounts serve, and one file lies beside it, outside the mounts.
class StaticMountTest : public AppTest {
protected:
    void SetUp() override {
        AppTest::SetUp();
        dir_.write("editor.md/css/style.css", "body { color: red; }\n");
        dir_.write("editor.md/app.js", "var a = 1;\n");
        dir_.write("editor.md/a/b.js", "var b = 2;\n");
        dir_.write("editor.md/secret.txt", "inside");
        dir_.write("editor.md/con", "not a device");
        // It has the same name as a file inside the mount but other content, so the body of an
        // answer tells which of the two was read.
        dir_.write("secret.txt", "outside");
        dir_.mkdir("editor.md/empty");
        dir_.set_mtime("editor.md/css/style.css", 1700000000);
        // The folder's time is set last because creating entries in a folder changes its
        // modification time; a write after this line would undo it.
        dir_.set_mtime("editor.md", 1700000000);
    }
};

TEST_F(StaticMountTest, FilesBelowBothMounts) {
    // Both prefixes lead to the same folder, so each expectation has to hold for either one.
    for (const char* target : {"/public/css/style.css", "/pub/css/style.css"}) {
        AppAnswer a = request("GET", target);
        EXPECT_EQ(a.status, 200) << target;
        EXPECT_EQ(a.body, "body { color: red; }\n") << target;
        EXPECT_EQ(a.get("Content-Type"), "text/css; charset=utf-8") << target;
        EXPECT_EQ(a.get("Content-Length"), "21") << target;
        EXPECT_EQ(a.get("Last-Modified"), "Tue, 14 Nov 2023 22:13:20 GMT") << target;
        // Without an entity tag, the modification date is what a client has for checking its copy.
        EXPECT_FALSE(a.has("Etag")) << target;

        // HEAD has to announce the same length and type as GET, 21 bytes here, while sending no
        // content.
        AppAnswer head = request("HEAD", target);
        EXPECT_EQ(head.status, 200) << target;
        EXPECT_EQ(head.body, "") << target;
        EXPECT_EQ(head.get("Content-Length"), "21") << target;
        EXPECT_EQ(head.get("Content-Type"), "text/css; charset=utf-8") << target;
    }
}

// A request target with the parts of the answer a client can see.
struct MountCase {
    const char* target;
    int status;
    const char* location;
    const char* content_type;
    const char* body;
};

TEST_F(StaticMountTest, ClientVisibleTable) {
    // The redirects are relative to the requested address: from /public/css, "css/" leads to
    // /public/css/, and from /public/app.js/, "../app.js" leads back to /public/app.js. Steps
    // upwards stop at the mount's root, so even three of them reach the inner secret.txt. Escapes
    // are decoded in the file part, where %2F acts as a separator and finds a/b.js, but an escape
    // inside the mount's own prefix (%70 is p) does not lead to the file. The name con is answered
    // with 404 although SetUp creates such a file.
    const MountCase cases[] = {
        {"/public/missing.js", 404, "", "", ""},
        {"/public/index.html", 404, "", "", ""}, // the existence test comes before the index redirect
        {"/public/css", 301, "css/", "", ""},
        {"/public/css?v=2", 301, "css/?v=2", "", ""},
        {"/public/app.js/", 301, "../app.js", "", ""},
        {"/public/", 404, "", "text/html; charset=utf-8", "<pre>\n</pre>\n"},
        {"/public/css/", 404, "", "text/html; charset=utf-8", "<pre>\n</pre>\n"},
        {"/public/../secret.txt", 200, "", "text/plain; charset=utf-8", "inside"},
        {"/public/css/../../../secret.txt", 200, "", "text/plain; charset=utf-8", "inside"},
        {"/public/..%5Csecret.txt", 404, "", "", ""},
        {"/public/con", 404, "", "", ""},
        {"/public/a%2Fb.js", 200, "", "text/javascript; charset=utf-8", "var b = 2;\n"},
        {"/%70ublic/app.js", 404, "", "text/plain; charset=utf-8", "404 page not found\n"},
        {"/%70ublic/missing.js", 404, "", "", ""},
        {"/pub/%61pp.js", 200, "", "text/javascript; charset=utf-8", "var a = 1;\n"},
    };
    for (const MountCase& c : cases) {
        AppAnswer a = request("GET", c.target);
        EXPECT_EQ(a.status, c.status) << c.target;
        EXPECT_EQ(a.get("Location"), c.location) << c.target;
        EXPECT_EQ(a.get("Content-Type"), c.content_type) << c.target;
        EXPECT_EQ(a.body, c.body) << c.target;
    }
    // The listing-free folder goes out with its Last-Modified, or 304 when not modified since.
    EXPECT_EQ(request("GET", "/public/").get("Last-Modified"), "Tue, 14 Nov 2023 22:13:20 GMT");
    // The header repeats the folder's exact time, and an equal time counts as not modified.
    AppAnswer not_modified =
        request("GET", "/public/", {{"If-Modified-Since", "Tue, 14 Nov 2023 22:13:20 GMT"}});
    EXPECT_EQ(not_modified.status, 304);
    EXPECT_FALSE(not_modified.has("Last-Modified"));
}

TEST_F(StaticMountTest, FolderIndexFile) {
    // SetUp creates no index file, so the folder's answer changes from the bare page to this
    // content only in this test.
    dir_.write("editor.md/index.html", "<p>editor</p>");
    AppAnswer root = request("GET", "/public/");
    EXPECT_EQ(root.status, 200);
    EXPECT_EQ(root.get("Content-Type"), "text/html; charset=utf-8");
    EXPECT_EQ(root.body, "<p>editor</p>");
    // Asking for the index by name redirects to its folder and keeps the query: from
    // /pub/index.html, "./?x=1" leads to /pub/?x=1.
    AppAnswer named = request("GET", "/pub/index.html?x=1");
    EXPECT_EQ(named.status, 301);
    EXPECT_EQ(named.get("Location"), "./?x=1");
}

TEST_F(StaticMountTest, ConditionalAndRangeRequests) {
    // The file has 11 bytes, so an open range from 4 covers positions 4 to 10, the 7 bytes after
    // "var ".
    AppAnswer range = request("GET", "/public/app.js", {{"Range", "bytes=4-"}});
    EXPECT_EQ(range.status, 206);
    EXPECT_EQ(range.get("Content-Range"), "bytes 4-10/11");
    EXPECT_EQ(range.body, "a = 1;\n");
    AppAnswer cached =
        request("GET", "/public/css/style.css", {{"If-Modified-Since", "Tue, 14 Nov 2023 22:13:20 GMT"}});
    EXPECT_EQ(cached.status, 304);
    EXPECT_EQ(cached.body, "");
}

TEST_F(StaticMountTest, RoutesThatTheMountsDoNotAnswer) {
    // Methods the mounts do not serve get 404 and not 405, even for a file that exists.
    EXPECT_EQ(request("POST", "/public/app.js").status, 404);
    EXPECT_EQ(request("PUT", "/public/app.js").status, 404);
    EXPECT_EQ(request("GET", "/public").status, 301); // the trailing-slash redirect
    // The text has no line break at its end, unlike the 404 page in the table above, so the two
    // answers can be told apart.
    EXPECT_EQ(request("GET", "/pub").body, "404 page not found");
}

TEST_F(StaticMountTest, FolderThatAppearsLater) {
    // The folder goes away after the program has been set up, so the mounts have to cope with its
    // absence on each request.
    std::filesystem::remove_all(dir_ / "editor.md");
    for (const char* target : {"/public/", "/public/app.js", "/pub/app.js"}) {
        AppAnswer a = request("GET", target);
        EXPECT_EQ(a.status, 404) << target;
        EXPECT_EQ(a.body, "") << target;
        EXPECT_FALSE(a.has("Content-Type")) << target;
    }
    // This also creates the folder again. The same running program then serves the file, so
    // neither the folder's absence nor the earlier 404 is remembered.
    dir_.write("editor.md/app.js", "later");
    EXPECT_EQ(request("GET", "/public/app.js").body, "later");
}

TEST(StaticMountRegistrationTest, RefusesParametersInTheMountPath) {
    web::set_run_mode(web::RunMode::release);
    web::Server server;
    // One path has a named parameter and the other a catch-all; both have to be refused at
    // registration, before a request is served. The folder "." exists, so it is the path that
    // causes the refusal.
    for (const char* path : {"files/:name/", "files/*all"}) {
        try {
            web::mount_static(server, path, ".");
            // Reached only if mount_static returns normally. The handler takes Panic alone;
            // another exception type would leave the test and be reported by gtest.
            ADD_FAILURE() << path << " was mounted";
        } catch (const web::Panic& p) {
            EXPECT_STREQ(p.what(), "URL parameters can not be used when serving a static folder");
        }
    }
}

} // namespace
