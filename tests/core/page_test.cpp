// The page template: loading it at start-up, the fixed and the reloading page renderer, and GET "/"
// of the whole program, in-process and on the wire.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <thread>

#include <unistd.h>

#include "support/app_fixture.h"
#include "support/capture_fd.h"
#include "support/raw_client.h"
#include "support/temp_dir.h"
#include "web/base/panic.h"
#include "web/page.h"
#include "web/run_mode.h"
#include "web/server.h"

namespace {

using testing_support::AppAnswer;
using testing_support::AppTest;
using testing_support::TempDir;
using testing_support::WorkingDir;

// The message of the panic that loading raises, or "" when it loads.
std::string load_failure(web::Server& server, const char* pattern = "./index.html") {
    // Just a web::Panic is turned into text; another kind of exception passes through and fails
    // the test by itself.
    try {
        web::load_html_glob(server, pattern);
    } catch (const web::Panic& p) {
        return p.error().message();
    }
    return "";
}

// Standard output of f, taken from fd 1 while it runs.
template <class F> std::string captured_stdout(F f) {
    // Works on the descriptor and not on the stdio stream, so direct writes to fd 1 are caught
    // too. The real output is kept in a duplicate and put back before the text is read.
    testing_support::CapturedFd cap;
    int saved = ::dup(1);
    ::dup2(cap.fd(), 1);
    f();
    ::dup2(saved, 1);
    ::close(saved);
    return cap.text();
}

class PageLoadTest : public ::testing::Test {
protected:
    void SetUp() override {
        web::set_run_mode(web::RunMode::release);
        // The patterns are relative ("./index.html"), so each test works inside its own temporary
        // folder.
        cwd_ = std::make_unique<WorkingDir>(dir_.path());
    }
    void TearDown() override {
        // Leaves the temporary folder before dir_ removes it. The mode is then put back because
        // some tests switch to debug.
        cwd_.reset();
        web::set_run_mode(web::RunMode::release);
    }
    TempDir dir_;
    // Declared after dir_, since it needs that folder to exist and must be destroyed first.
    std::unique_ptr<WorkingDir> cwd_;
    web::Server server_;
};

TEST_F(PageLoadTest, StartUpFailures) {
    struct Case {
        const char* label;
        const char* content; // nullptr: no file
        const char* error;
    } cases[] = {
        {"missing file", nullptr, "template: pattern matches no files: `./index.html`"},
        {"unclosed action", "<p>\n{{.Title", "template: index.html:2: unclosed action"},
        {"markup inside an action", "<p>\n{{.Title</p>\n",
         "template: index.html:2: bad character U+003C '<'"},
        {"unclosed if", "{{if .A}}\n<p>x</p>\n", "template: index.html:3: unexpected EOF"},
        {"unknown function", "{{upper .Title}}", "template: index.html:1: function \"upper\" not defined"},
        {"defined twice", "{{define \"a\"}}1{{end}}{{define \"a\"}}2{{end}}",
         "template: index.html:1: multiple definition of template \"a\""},
        {"unexpected end", "a\n\n{{end}}", "template: index.html:3: unexpected {{end}}"},
    };
    for (const auto& c : cases) {
        // Removes the file of the previous row, which the row without content depends on.
        std::filesystem::remove(dir_ / "index.html");
        if (c.content)
            dir_.write("index.html", c.content);
        EXPECT_EQ(load_failure(server_), c.error) << c.label;
        EXPECT_EQ(server_.page_renderer(), nullptr) << c.label;
    }
}

TEST_F(PageLoadTest, FolderOfThatNameFailsToRead) {
    // A folder matches the pattern and can be opened; the failure comes at the read, and the
    // message says so.
    dir_.mkdir("index.html");
    EXPECT_EQ(load_failure(server_), "read ./index.html: is a directory");
}

TEST_F(PageLoadTest, UnreadableFileFailsToOpen) {
    // Permission bits don't stop root, so the open below would succeed and the test would fail for
    // no reason.
    if (::geteuid() == 0)
        GTEST_SKIP() << "root reads every file";
    dir_.write("index.html", "x");
    std::filesystem::permissions(dir_ / "index.html", std::filesystem::perms::none);
    EXPECT_EQ(load_failure(server_), "open ./index.html: permission denied");
}

TEST_F(PageLoadTest, DanglingSymbolicLinkMatchesAndFailsToOpen) {
    // The link itself matches the pattern although its target doesn't exist. The error is
    // therefore the one from open and not "matches no files".
    std::filesystem::create_symlink(dir_ / "nowhere.html", dir_ / "index.html");
    EXPECT_EQ(load_failure(server_), "open ./index.html: no such file or directory");
}

TEST_F(PageLoadTest, WildcardPatternsNameTemplatesByFile) {
    // The files load together under one pattern, and a.html also defines a template "x" inside
    // itself.
    dir_.write("a.html", "A{{define \"x\"}}X{{end}}");
    dir_.write("b.html", "B");
    ASSERT_EQ(load_failure(server_, "./*.html"), "");
    ASSERT_NE(server_.page_renderer(), nullptr);
    EXPECT_EQ(load_failure(server_, "./*.txt"), "template: pattern matches no files: `./*.txt`");
}

TEST_F(PageLoadTest, DebugModePrintsTheTemplateList) {
    web::set_run_mode(web::RunMode::debug);
    // Four names result from one file: the nameless root, "body" from the block, "head" from the
    // define, and the file's own name. They are printed in sorted order.
    dir_.write("index.html", "{{define \"head\"}}h{{end}}{{block \"body\" .}}b{{end}}");
    std::string out = captured_stdout([&] { EXPECT_EQ(load_failure(server_), ""); });
    EXPECT_EQ(out,
              "[editor-debug] Loaded HTML Templates (4): \n\t- \n\t- body\n\t- head\n\t- index.html\n\n");
    // Debug mode installs the renderer that reads the files again; release mode, tested below,
    // installs the fixed one.
    EXPECT_NE(dynamic_cast<web::ReloadingPageRenderer*>(server_.page_renderer()), nullptr);
}

TEST_F(PageLoadTest, ReleaseModePrintsNothing) {
    dir_.write("index.html", "<p>x</p>");
    std::string out = captured_stdout([&] { EXPECT_EQ(load_failure(server_), ""); });
    EXPECT_EQ(out, "");
    EXPECT_NE(dynamic_cast<web::FixedPageRenderer*>(server_.page_renderer()), nullptr);
}

TEST_F(PageLoadTest, ReloadingRendererPanicsWhenTheFileIsGone) {
    // The renderer is made before the file exists, which works because it reads nothing until
    // make_html() is called. Each call loads afresh, so removing the file makes the next one
    // panic.
    web::ReloadingPageRenderer renderer("./index.html", {});
    dir_.write("index.html", "ok");
    EXPECT_NE(renderer.make_html("index.html", {}), nullptr);
    std::filesystem::remove(dir_ / "index.html");
    try {
        renderer.make_html("index.html", {});
        ADD_FAILURE() << "no panic";
    } catch (const web::Panic& p) {
        EXPECT_EQ(p.error().message(), "template: pattern matches no files: `./index.html`");
    }
}

// ---- GET "/" of the whole program ----

class PageAppTest : public AppTest {
protected:
    // Replaces the fixture's server with one built on the given page. The file and the mode must
    // be in place before build(), which loads the page and picks the renderer by the current mode.
    void start(web::RunMode mode, const std::string& page) {
        server_.reset();
        dir_.write("index.html", page);
        web::set_run_mode(mode);
        server_ = web::Server::create_default();
        editor::build(*server_);
    }
    void TearDown() override {
        // The fixture's own clean-up has to be called by hand, because this override hides it.
        AppTest::TearDown();
        web::set_run_mode(web::RunMode::release);
    }
};

TEST_F(PageAppTest, PageAnswer) {
    // A missing key prints nothing in the page. The condition and the range in the request are
    // ignored: the answer is the whole page with status 200, and it carries no validators for a
    // later conditional request.
    start(web::RunMode::release, "<p>{{.Missing}}page</p>\n");
    AppAnswer a = request("GET", "/?x=1",
                          {{"If-Modified-Since", "Mon, 02 Jan 2006 15:04:05 GMT"}, {"Range", "bytes=0-1"}});
    EXPECT_EQ(a.status, 200);
    EXPECT_EQ(a.get("Content-Type"), "text/html; charset=utf-8");
    EXPECT_EQ(a.body, "<p>page</p>\n");
    EXPECT_FALSE(a.has("Last-Modified"));
    EXPECT_FALSE(a.has("ETag"));
    EXPECT_FALSE(a.has("Cache-Control"));
}

TEST_F(PageAppTest, EmptyPage) {
    start(web::RunMode::release, "");
    AppAnswer a = request("GET", "/");
    EXPECT_EQ(a.status, 200);
    EXPECT_EQ(a.get("Content-Type"), "text/html; charset=utf-8");
    EXPECT_EQ(a.body, "");
}

TEST_F(PageAppTest, EscapingFailureAnswersAnEmptyPageEveryTime) {
    // This template parses, so start-up succeeds; escaping fails later, when the page is rendered.
    // By then the status and the content type are settled, which leaves a 200 with an empty body.
    start(web::RunMode::release, "<p {{.}}>");
    std::string log = captured_stdout([&] {
        // Asked twice to show that the failure is reported for each request and not just for the
        // first.
        for (int i = 0; i < 2; ++i) {
            AppAnswer a = request("GET", "/");
            EXPECT_EQ(a.status, 200);
            EXPECT_EQ(a.get("Content-Type"), "text/html; charset=utf-8");
            EXPECT_EQ(a.body, "");
        }
    });
    // The error stands under each access-log line.
    const std::string line = "\nError #01: template: index.html:1: {{.}} appears in an attribute name, where "
                             "no escaping is safe\n";
    // The second search starts one character after the first hit, so the test needs two separate
    // entries in the log.
    size_t first = log.find(line);
    ASSERT_NE(first, std::string::npos) << log;
    EXPECT_NE(log.find(line, first + 1), std::string::npos) << log;
}

TEST_F(PageAppTest, EscapingFailureIsRecordedOnTheRequest) {
    dir_.write("index.html", "<p {{.}}>");
    // Parsing alone reports no error for this template; the fault shows when the answer is
    // rendered.
    web::tmpl::SetResult parsed = web::tmpl::parse_files("./index.html");
    ASSERT_FALSE(parsed.err);
    web::HtmlAnswer answer(parsed.set, "index.html", web::tmpl::from_data_map({}));
    // A context made by hand gives access to the error list, which an answer from the whole
    // program doesn't expose.
    web::Context ctx(*server_, server_->page_renderer_slot(), 1);
    testing_support::FakeWriter w;
    web::http::Request req;
    ctx.reset(&w, &req);
    ctx.render(200, answer);
    ASSERT_EQ(ctx.errors.size(), 1u);
    EXPECT_EQ(
        ctx.errors_text(),
        "Error #01: template: index.html:1: {{.}} appears in an attribute name, where no escaping is safe\n");
    EXPECT_TRUE(ctx.is_aborted());
    EXPECT_EQ(w.body, "");
}

TEST_F(PageAppTest, ReleaseKeepsThePageOfStartUp) {
    start(web::RunMode::release, "<p>old</p>");
    EXPECT_EQ(request("GET", "/").body, "<p>old</p>");
    // Neither the change nor the removal below has an effect, because release mode answers from
    // the templates parsed at start-up.
    dir_.write("index.html", "<p>new</p>");
    EXPECT_EQ(request("GET", "/").body, "<p>old</p>");
    std::filesystem::remove(dir_ / "index.html");
    AppAnswer a = request("GET", "/");
    EXPECT_EQ(a.status, 200);
    EXPECT_EQ(a.body, "<p>old</p>");
}

TEST_F(PageAppTest, DebugReadsTheFileForEveryAnswer) {
    // Debug mode prints while the server is built, so start-up is captured to keep the test output
    // quiet.
    captured_stdout([&] { start(web::RunMode::debug, "<p>old</p>"); });
    std::string out = captured_stdout([&] {
        EXPECT_EQ(request("GET", "/").body, "<p>old</p>");
        dir_.write("index.html", "<p>new</p>");
        EXPECT_EQ(request("GET", "/").body, "<p>new</p>");
        // Loading now panics inside the request. The client gets a 500 without a body, and the
        // server goes on: once the file is back the page works again without a restart.
        std::filesystem::remove(dir_ / "index.html");
        AppAnswer gone = request("GET", "/");
        EXPECT_EQ(gone.status, 500);
        EXPECT_EQ(gone.body, "");
        // The other routes keep working.
        EXPECT_EQ(request("GET", "/uploads/none.png").status, 200);
        dir_.write("index.html", "<p>back</p>");
        AppAnswer back = request("GET", "/");
        EXPECT_EQ(back.status, 200);
        EXPECT_EQ(back.body, "<p>back</p>");
    });
}

TEST_F(PageAppTest, HeadAndPostOfTheRootDoNotTouchThePage) {
    captured_stdout([&] { start(web::RunMode::debug, "<p>x</p>"); });
    // With the file gone, a request that reached the page would answer 500 as in the test above.
    // The 404 therefore shows that these methods never get to the renderer.
    std::filesystem::remove(dir_ / "index.html");
    captured_stdout([&] {
        EXPECT_EQ(request("HEAD", "/").status, 404);
        EXPECT_EQ(request("POST", "/").status, 404);
    });
}

TEST_F(PageAppTest, LongPageGoesOutChunkedWhileItIsProduced) {
    std::string body;
    // The 200 rows take 5090 bytes, 23 each plus the digits of the number, and the table tags
    // bring the page to 5107.
    for (int i = 0; i < 200; ++i)
        body += "<tr><td>row " + std::to_string(i) + "</td></tr>\n";
    start(web::RunMode::release, "<table>\n" + body + "</table>\n");
    // Port 0 lets the system choose a free one. Listening before the thread starts means that
    // port() is known and that a client can connect even if serve() isn't running yet.
    ASSERT_FALSE(server_->listen(":0"));
    std::thread serving([this] { server_->serve(); });
    {
        testing_support::RawClient c(server_->port());
        c.send("GET / HTTP/1.1\r\nHost: localhost\r\n\r\n");
        auto a = c.read_answer();
        ASSERT_TRUE(a);
        EXPECT_EQ(a->status, 200);
        EXPECT_EQ(a->get("Transfer-Encoding"), "chunked");
        EXPECT_EQ(a->get("Content-Type"), "text/html; charset=utf-8");
        EXPECT_EQ(a->body, "<table>\n" + body + "</table>\n");
        // The second request uses the same connection, so it works only if the chunked body was
        // ended properly and the connection was kept open.
        c.send("GET / HTTP/1.1\r\nHost: localhost\r\n\r\n");
        auto again = c.read_answer();
        ASSERT_TRUE(again);
        EXPECT_EQ(again->body, a->body);
    }
    // The client has already gone out of scope and closed its connection. shutdown() makes serve()
    // return, and without that join() would wait for ever.
    server_->shutdown();
    serving.join();
}

} // namespace
