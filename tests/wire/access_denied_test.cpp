// The answers to files and folders that the server may not read: the download route and the file
// answer give "403 Forbidden", a static mount answers 404 with an empty body, as for any file that
// it cannot open. File permissions do not bind the root user, so these tests skip as root; CTest
// runs them once more as an unprivileged user (tests/support/run_unprivileged.sh).

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/app_fixture.h"

namespace {

namespace fs = std::filesystem;
using testing_support::AppAnswer;
using testing_support::AppTest;

class AccessDeniedTest : public AppTest {
protected:
    void SetUp() override {
        if (::geteuid() == 0)
            GTEST_SKIP() << "permissions do not bind the root user; run as another user";
        AppTest::SetUp();
    }
    void TearDown() override {
        // Give the folders back their rights, so that the temporary folder can be removed.
        for (const auto& p : locked_)
            fs::permissions(p, fs::perms::owner_all, fs::perm_options::add);
        AppTest::TearDown();
    }
    void lock(const std::string& name) {
        const std::string p = dir_ / name;
        fs::permissions(p, fs::perms::none);
        locked_.push_back(p);
    }
    std::vector<std::string> locked_;
};

TEST_F(AccessDeniedTest, UnreadablePaths) {
    dir_.write("uploads/locked.png", "\x89PNG\r\n\x1a\nsecret");
    dir_.mkdir("uploads/closed");
    dir_.write("editor.md/locked.js", "secret()");
    dir_.write("editor.md/closed/a.js", "secret()");
    dir_.write("editor.md/open.js", "open()");
    lock("uploads/locked.png");
    lock("uploads/closed");
    lock("editor.md/locked.js");
    lock("editor.md/closed");

    struct Case {
        const char* method;
        const char* target;
        int status;
        const char* body;
        const char* content_type;
    };
    const Case cases[] = {
        // The download route: a stored file that cannot be opened, and a stored folder that cannot
        // be read; both go to the file answer, whose open is refused.
        {"GET", "/uploads/locked.png", 403, "403 Forbidden\n", "text/plain; charset=utf-8"},
        {"GET", "/uploads/closed", 403, "403 Forbidden\n", "text/plain; charset=utf-8"},
        // A static mount tests that the file opens; any failure answers 404 with nothing in it.
        {"GET", "/public/locked.js", 404, "", ""},
        {"GET", "/pub/locked.js", 404, "", ""},
        {"GET", "/public/closed/a.js", 404, "", ""},
        {"HEAD", "/public/closed/a.js", 404, "", ""},
        // What may be read is still served.
        {"GET", "/public/open.js", 200, "open()", "text/javascript; charset=utf-8"},
    };
    for (const auto& c : cases) {
        const std::string label = std::string(c.method) + " " + c.target;
        AppAnswer a = request(c.method, c.target);
        EXPECT_EQ(a.status, c.status) << label;
        EXPECT_EQ(a.body, c.body) << label;
        EXPECT_EQ(a.get("Content-Type"), c.content_type) << label;
        if (c.status == 403) {
            EXPECT_EQ(a.get("X-Content-Type-Options"), "nosniff") << label;
        }
    }
}

} // namespace
