// Route matching, trailing-slash redirects and the no-route answer, against the editor's route table.

#include <gtest/gtest.h>

#include "support/fake_writer.h"
#include "web/base/panic.h"
#include "web/run_mode.h"
#include "web/server.h"

namespace {

using testing_support::FakeWriter;

// What one dispatched request produced, seen from the handler and from the client. The texts are
// owned copies, since the FakeWriter they come from is gone when run() returns.
struct Outcome {
    std::string handler; ///< handler that ran, or "" when none
    std::string param;   ///< "key=value" of the first route parameter
    int status = 0;
    std::string location;
    std::string body;
    std::string content_type;
};

class DispatchTest : public ::testing::Test {
protected:
    void SetUp() override {
        web::set_run_mode(web::RunMode::release);
        // Builds a handler that notes its own name and the first route parameter and writes no
        // answer. The 200 in the table below is therefore the default status, not one that a
        // handler chose. The name is captured by value because the handler outlives this call.
        auto record = [this](std::string name) {
            return web::Handler{name, [this, name](web::Context& c) {
                                    ran_ = name;
                                    if (!c.params.empty())
                                        param_ = c.params[0].key + "=" + c.params[0].value;
                                }};
        };
        // GET and HEAD are registered one by one because a GET route doesn't answer HEAD: "/" has
        // GET alone, and HEAD "/" is expected to give 404.
        server_.handle("GET", "/public/*filepath", {record("public")});
        server_.handle("HEAD", "/public/*filepath", {record("public")});
        server_.handle("GET", "/pub/*filepath", {record("pub")});
        server_.handle("HEAD", "/pub/*filepath", {record("pub")});
        server_.handle("GET", "/", {record("showIndex")});
        server_.handle("GET", "/uploads/:filename", {record("getUploadedFile")});
        server_.handle("POST", "/upload", {record("uploadImage")});
    }

    Outcome run(std::string method, std::string path, std::string raw_query = "", bool force_query = false,
                std::string forwarded_prefix = "") {
        // Redirects and 404 answers run no recording handler, so names left from an earlier call
        // would otherwise look like a match.
        ran_.clear();
        param_.clear();
        web::http::Request req;
        req.method = std::move(method);
        req.url.path = std::move(path);
        req.url.raw_query = std::move(raw_query);
        // A non-empty query implies the flag. Setting the flag with an empty query stands for a
        // target that ends in a bare "?".
        req.url.force_query = force_query || !req.url.raw_query.empty();
        if (!forwarded_prefix.empty())
            req.header.add("X-Forwarded-Prefix", forwarded_prefix);
        FakeWriter w;
        server_.dispatch(w, req);
        // dispatch() has returned, so ran_ and param_ hold what the handler noted, or are still
        // empty if none ran.
        return Outcome{ran_,       param_,
                       w.status(), std::string(w.sent_header().get("Location")),
                       w.body,     std::string(w.sent_header().get("Content-Type"))};
    }

    web::Server server_;
    std::string ran_;
    std::string param_;
};

TEST_F(DispatchTest, RouteOutcomes) {
    struct Case {
        const char* method;
        const char* path;
        const char* handler;
        const char* param;
        int status;
        const char* location;
    };
    // A path that differs from a route of the same method by its final slash is redirected, with
    // 301 for GET and 307 for the other methods. Thus POST /upload/ goes to /upload, but GET
    // /upload/ is 404 because that route exists for POST alone. A catch-all accepts an empty rest
    // and reports it as "/", whereas :filename needs at least one character and stops at a slash.
    // GET /pub is 404 while GET /public redirects, although both have catch-all routes; the table
    // holds that difference fixed. Methods and paths compare with case.
    const Case cases[] = {
        {"GET", "/", "showIndex", "", 200, ""},
        {"GET", "/uploads/a.png", "getUploadedFile", "filename=a.png", 200, ""},
        {"GET", "/uploads/a b.png", "getUploadedFile", "filename=a b.png", 200, ""},
        {"POST", "/upload", "uploadImage", "", 200, ""},
        {"GET", "/public/", "public", "filepath=/", 200, ""},
        {"HEAD", "/pub/", "pub", "filepath=/", 200, ""},
        {"HEAD", "/public/css/a.css", "public", "filepath=/css/a.css", 200, ""},
        {"GET", "/public", "", "", 301, "/public/"},
        {"HEAD", "/public", "", "", 307, "/public/"},
        {"GET", "/pub", "", "", 404, ""},
        {"HEAD", "/pub", "", "", 404, ""},
        {"GET", "/uploads/a.png/", "", "", 301, "/uploads/a.png"},
        {"POST", "/upload/", "", "", 307, "/upload"},
        {"GET", "//", "", "", 301, "/"},
        {"GET", "/uploads//", "", "", 301, "/uploads/"},
        {"GET", "/uploads/", "", "", 404, ""},
        {"GET", "/uploads", "", "", 404, ""},
        {"GET", "/uploads/a/b", "", "", 404, ""},
        {"GET", "/upload", "", "", 404, ""},
        {"GET", "/upload/", "", "", 404, ""},
        {"HEAD", "/", "", "", 404, ""},
        {"POST", "/", "", "", 404, ""},
        {"HEAD", "/uploads/a.png", "", "", 404, ""},
        {"GET", "/UPLOADS/a.png", "", "", 404, ""},
        {"GET", "/publicx", "", "", 404, ""},
        {"GET", "/pubx", "", "", 404, ""},
        {"GET", "/index.html", "", "", 404, ""},
        {"PUT", "/upload", "", "", 404, ""},
        {"OPTIONS", "/", "", "", 404, ""},
        {"get", "/", "", "", 404, ""},
        {"CONNECT", "/upload/", "", "", 404, ""},
        {"PRI", "*", "", "", 404, ""},
    };
    for (const auto& c : cases) {
        Outcome o = run(c.method, c.path);
        // Names the method and path in a failure message, since each row goes through the same
        // assertions.
        std::string label = std::string(c.method) + " " + c.path;
        EXPECT_EQ(o.handler, c.handler) << label;
        EXPECT_EQ(o.param, c.param) << label;
        EXPECT_EQ(o.status, c.status) << label;
        EXPECT_EQ(o.location, c.location) << label;
    }
}

TEST_F(DispatchTest, NoRouteAnswerIsPlainText) {
    Outcome o = run("GET", "/pub");
    EXPECT_EQ(o.status, 404);
    // This plain-text type carries no charset, unlike the one Context::string sets.
    EXPECT_EQ(o.content_type, "text/plain");
    EXPECT_EQ(o.body, "404 page not found");
}

TEST_F(DispatchTest, RedirectBodiesAndHeaders) {
    // GET gets a short page with a link to the target, HEAD gets the same Content-Type without the
    // body, and POST gets neither.
    Outcome get = run("GET", "/public");
    EXPECT_EQ(get.content_type, "text/html; charset=utf-8");
    EXPECT_EQ(get.body, "<a href=\"/public/\">Moved Permanently</a>.\n\n");

    Outcome head = run("HEAD", "/public");
    EXPECT_EQ(head.content_type, "text/html; charset=utf-8");
    EXPECT_EQ(head.body, "");

    Outcome post = run("POST", "/upload/");
    EXPECT_EQ(post.status, 307);
    EXPECT_EQ(post.content_type, "");
    EXPECT_EQ(post.body, "");
}

TEST_F(DispatchTest, RedirectTargets) {
    struct Case {
        const char* path;
        const char* query;
        bool force_query;
        const char* prefix;
        const char* location;
    };
    // The flag with an empty query keeps a bare "?" in the target. The path is percent-encoded
    // after its slash is removed: "/uploads/a b/" becomes "/uploads/a b" and then
    // "/uploads/a%20b", and a character of three UTF-8 bytes becomes three escapes. The forwarded
    // prefix is reduced first: "/a.b" loses its dot and gives "/ab", and "//x//y/" has its
    // repeated and final slashes removed and gives "/x/y".
    const Case cases[] = {
        {"/public", "x=1", false, "", "/public/?x=1"},
        {"/public", "", true, "", "/public/?"},
        {"/uploads/a b/", "", false, "", "/uploads/a%20b"},
        {"/public", "", false, "/editor", "/editor/public/"},
        {"/public", "", false, "/a.b", "/ab/public/"},
        {"/public", "", false, "//x//y/", "/x/y/public/"},
        {"/uploads/\xe4\xb8\xad/", "", false, "", "/uploads/%E4%B8%AD"},
        {"/uploads/a\"<b/", "", false, "", "/uploads/a%22%3Cb"},
    };
    for (const auto& c : cases) {
        Outcome o = run("GET", c.path, c.query, c.force_query, c.prefix);
        // The prefix is part of the message because several rows share the path "/public".
        EXPECT_EQ(o.location, c.location) << c.path << " prefix " << c.prefix;
    }
}

TEST_F(DispatchTest, AbsoluteTargetKeepsSchemeAndHost) {
    web::http::Request req;
    req.method = "GET";
    // A request whose URL holds a scheme and a host is redirected to an absolute address, port
    // included, and not to a bare path.
    req.url.scheme = "http";
    req.url.host = "example.com:8080";
    req.url.path = "/public";
    FakeWriter w;
    server_.dispatch(w, req);
    EXPECT_EQ(w.status(), 301);
    EXPECT_EQ(w.sent_header().get("Location"), "http://example.com:8080/public/");
}

TEST(ServerRegistration, RefusesBadRoutes) {
    web::set_run_mode(web::RunMode::release);
    web::Server s;
    auto h = web::Handler{"h", [](web::Context&) {}};
    // Three refusals in turn: a path without a leading slash, an empty method, and a route without
    // handlers.
    EXPECT_THROW(s.handle("GET", "x", {h}), web::Panic);
    EXPECT_THROW(s.handle("", "/x", {h}), web::Panic);
    EXPECT_THROW(s.handle("GET", "/x", {}), web::Panic);
    // This server has no shared handlers, so the chain length is that of the route: 63 is the
    // first length refused and 62 the longest accepted.
    std::vector<web::Handler> many(63, h);
    EXPECT_THROW(s.handle("GET", "/y", many), web::Panic);
    std::vector<web::Handler> most(62, h);
    EXPECT_NO_THROW(s.handle("GET", "/z", most));
}

TEST(ServerRegistration, RouteLinesInDebugMode) {
    web::set_run_mode(web::RunMode::debug);
    web::Server s;
    // Handlers added with use() go in front of the routes registered afterwards, so each route
    // below counts 2 + 1 = 3 handlers.
    s.use(web::Handler{"logger", [](web::Context& c) { c.next(); }});
    s.use(web::Handler{"recovery", [](web::Context& c) { c.next(); }});
    // Capturing starts after the server is built and its shared handlers are added, so the text
    // compared below holds the two registration lines and nothing printed earlier.
    testing::internal::CaptureStdout();
    s.handle("POST", "/upload", {web::Handler{"uploadImage", [](web::Context&) {}}});
    // The path is cleaned before it is registered and printed: "/uploads//x/../:filename" drops
    // the double slash and the "x/.." pair and becomes "/uploads/:filename".
    s.handle("GET", "/uploads//x/../:filename", {web::Handler{"getUploadedFile", [](web::Context&) {}}});
    std::string out = testing::internal::GetCapturedStdout();
    // The run mode is shared by the whole process, so it is put back for the tests that follow.
    web::set_run_mode(web::RunMode::release);
    EXPECT_EQ(out, "[editor-debug] POST   /upload                   --> uploadImage (3 handlers)\n"
                   "[editor-debug] GET    /uploads/:filename        --> getUploadedFile (3 handlers)\n");
}

} // namespace
