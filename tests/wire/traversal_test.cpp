// Hostile names against the folders that the program serves and writes, over the wire (so the
// request-head parser's decoding runs too): nothing is read or written outside "editor.md" and
// "uploads" except through a symbolic link that the folder's owner placed inside them.

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>

#include "support/live_editor.h"
#include "support/raw_client.h"

using testing_support::file_bytes;
using testing_support::RawClient;
using testing_support::TempDir;
using testing_support::upload_form;

namespace {

namespace fs = std::filesystem;

const std::string root_secret = "ROOT-SECRET";    // the working folder's own file
const std::string far_secret = "FAR-AWAY-SECRET"; // a file in a folder of its own elsewhere
const std::string inside = "INSIDE";              // editor.md/secret.txt
const std::string stored = "STORED";              // uploads/a.txt

struct Expect {
    int status;
    std::string body;
};
const Expect bare_404{404, ""}; // the mounts' answer to a name they cannot open
const Expect not_found_text{404, "404 page not found\n"};
const Expect no_route{404, "404 page not found"};
const Expect internal{500, "500 Internal Server Error\n"};
const Expect path_refusal{400, "invalid URL path\n"};
const Expect not_found_reply{200, "{\"error\":\"File not found\"}"};

// Every regular file below a folder (links not followed), with its bytes.
std::map<std::string, std::string> snapshot(const std::string& dir) {
    std::map<std::string, std::string> files;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(dir, ec); it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        if (it->is_regular_file() && !it->is_symlink())
            files[it->path().string()] = file_bytes(it->path().string());
    }
    return files;
}

class TraversalTest : public testing_support::LiveEditorTest {
protected:
    void SetUp() override {
        LiveEditorTest::SetUp();
        site_.write("secret.txt", root_secret);
        site_.write("editor.md/secret.txt", inside);
        site_.write("editor.md/sub/page.txt", "page");
        site_.write("editor.md/con", "a file named like a device");
        site_.write("uploads/a.txt", stored);
        site_.write("uploads/con", "a file named like a device");
        far_.write("far.txt", far_secret);
        // Links that the owner of each folder placed there on purpose.
        fs::create_symlink(site_ / "secret.txt", site_ / "editor.md/link-out");
        fs::create_symlink(far_.path(), site_ / "editor.md/dir-link");
        fs::create_symlink(far_ / "far.txt", site_ / "uploads/link-out");
    }

    Expect get(const std::string& target) {
        RawClient c(port());
        EXPECT_TRUE(c.send("GET " + target + " HTTP/1.1\r\nHost: x\r\n\r\n"));
        auto a = c.read_answer();
        if (!a)
            return {0, "<no answer>"};
        return {a->status, a->body};
    }

    Expect upload(const std::string& disposition_params, const std::string& content) {
        const std::string body = "--B\r\nContent-Disposition: form-data; name=\"editormd-image-file\"; " +
                                 disposition_params + "\r\n\r\n" + content + "\r\n--B--\r\n";
        RawClient c(port());
        EXPECT_TRUE(
            c.send("POST /upload HTTP/1.1\r\nHost: x\r\nContent-Type: multipart/form-data; boundary=B\r\n"
                   "Content-Length: " +
                   std::to_string(body.size()) + "\r\n\r\n" + body));
        auto a = c.read_answer();
        if (!a)
            return {0, "<no answer>"};
        return {a->status, a->body};
    }

    TempDir far_;
};

TEST_F(TraversalTest, StaticMountsStayInsideTheirFolder) {
    struct Case {
        const char* label;
        std::string name; ///< after the mount prefix, as sent
        Expect expect;
    };
    const Case cases[] = {
        {"dot-dot", "../secret.txt", {200, inside}},
        {"dot-dot past the root", "../../../../secret.txt", {200, inside}},
        {"dot-dot inside a folder", "sub/../../secret.txt", {200, inside}},
        {"encoded dots", "%2e%2e/secret.txt", {200, inside}},
        {"encoded dots and slash", "..%2f..%2fsecret.txt", {200, inside}},
        {"encoded dots in upper case", "%2E%2E%2F%2E%2E%2Fsecret.txt", {200, inside}},
        {"double-encoded dots", "%252e%252e/secret.txt", bare_404},
        {"double-encoded slash", "..%252fsecret.txt", bare_404},
        {"a backslash", "..\\secret.txt", bare_404},
        {"an encoded backslash", "..%5csecret.txt", bare_404},
        {"backslashes all the way", "%5c..%5c..%5csecret.txt", bare_404},
        {"a NUL byte", "secret.txt%00.png", bare_404},
        {"a NUL alone", "%00", bare_404},
        {"over-long UTF-8 dots", "%c0%ae%c0%ae/secret.txt", bare_404},
        {"over-long UTF-8 slash", "..%c0%afsecret.txt", bare_404},
        {"three-byte over-long dot", "%e0%80%ae%e0%80%ae/secret.txt", bare_404},
        {"a colon", "c:secret.txt", bare_404},
        {"an absolute path", "/etc/passwd", bare_404},
        {"an encoded absolute path", "%2fetc%2fpasswd", bare_404},
        {"a device name that exists as a file", "con", bare_404},
        {"a device name in a folder", "sub/NUL", bare_404},
        {"a device name with a dot", "com1.txt", bare_404},
        {"the folder's own file", "secret.txt", {200, inside}},
        {"the owner's link to a file outside", "link-out", {200, root_secret}},
        {"the owner's link to a folder outside", "dir-link/far.txt", {200, far_secret}},
        {"dot-dot through the owner's folder link", "dir-link/../secret.txt", {200, inside}},
        {"dot-dot after the owner's folder link", "dir-link/%2e%2e/%2e%2e/secret.txt", {200, inside}},
    };
    for (const char* mount : {"/public/", "/pub/"}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(mount) + c.name + " (" + c.label + ")");
            const Expect a = get(mount + c.name);
            EXPECT_EQ(a.status, c.expect.status);
            EXPECT_EQ(a.body, c.expect.body);
        }
    }
    // Outside the mounts, the same names reach no file at all.
    for (const char* target : {"/../secret.txt", "/%2e%2e/secret.txt", "/public/../../index.html"}) {
        SCOPED_TRACE(target);
        const Expect a = get(target);
        EXPECT_EQ(a.body.find("SECRET"), std::string::npos);
        EXPECT_NE(a.status, 200);
    }
}

TEST_F(TraversalTest, DownloadsStayInsideUploads) {
    struct Case {
        const char* label;
        std::string name; ///< after "/uploads/", as sent
        Expect expect;
    };
    const Case cases[] = {
        {"a stored file", "a.txt", {200, stored}},
        {"dot-dot", "..", path_refusal},
        {"encoded dot-dot", "%2e%2e", path_refusal},
        {"encoded dot-dot in upper case", "%2E%2E", path_refusal},
        {"dot-dot then an encoded slash", "..%2fsecret.txt", no_route},
        {"an encoded slash at the end",
         "a.txt%2f",
         {301, "<a href=\"/uploads/a.txt\">Moved Permanently</a>.\n\n"}},
        {"double-encoded dot-dot", "%252e%252e", not_found_reply},
        {"double-encoded dot-dot and slash", "%252e%252e%252fsecret.txt", not_found_reply},
        {"a backslash", "..\\secret.txt", path_refusal},
        {"an encoded backslash", "..%5csecret.txt", path_refusal},
        {"an encoded backslash alone", "%5c", path_refusal},
        {"a NUL byte", "a.txt%00", internal},
        {"a NUL byte before a missing name", "%00secret.txt", internal},
        {"over-long UTF-8 dots", "%c0%ae%c0%ae", not_found_reply},
        {"over-long UTF-8 dots with a slash", "%c0%ae%c0%ae%c0%afsecret.txt", not_found_reply},
        {"three dots", "...", not_found_reply},
        {"a device name that exists as a file", "con", internal},
        {"a device name that does not exist", "aux", not_found_reply},
        {"a colon", "c:secret.txt", not_found_reply},
        {"the owner's link to a file outside", "link-out", {200, far_secret}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("/uploads/") + c.name + " (" + c.label + ")");
        const Expect a = get("/uploads/" + c.name);
        EXPECT_EQ(a.status, c.expect.status);
        EXPECT_EQ(a.body, c.expect.body);
    }
}

TEST_F(TraversalTest, UploadNamesWriteOnlyIntoUploads) {
    const auto outside_before = snapshot(site_.path());
    const auto far_before = snapshot(far_.path());
    struct Case {
        const char* label;
        std::string params; ///< the Content-Disposition parameters after the field name
        int status;
        std::string stored_as; ///< the file in "uploads" that holds the content; empty when refused
    };
    const Case cases[] = {
        {"dot-dot", "filename=\"../secret.txt\"", 200, "secret.txt"},
        {"dot-dot twice", "filename=\"../../index.html\"", 200, "index.html"},
        {"backslashes", "filename=\"..\\..\\editor.md\\secret.txt\"", 200, "secret.txt"},
        {"an absolute path", "filename=\"/etc/passwd\"", 200, "passwd"},
        {"a Windows path", "filename=\"C:\\Users\\a\\..\\..\\x.png\"", 200, "x.png"},
        {"a drive and a name", "filename=\"C:evil.png\"", 200, "evil.png"},
        {"a share", "filename=\"\\\\host\\share\\y.png\"", 200, "y.png"},
        {"encoded in filename*", "filename*=UTF-8''..%2F..%2Fsecret.txt", 200, "secret.txt"},
        {"encoded backslashes in filename*", "filename*=UTF-8''..%5C..%5Cz.png", 200, "z.png"},
        {"continuations", "filename*0=\"../../\"; filename*1=\"w.png\"", 200, "w.png"},
        {"dot-dot alone", "filename=\"..\"", 500, ""},
        {"dot-dot after a folder", "filename=\"a/..\"", 500, ""},
        {"a drive alone", "filename=\"C:\"", 500, ""},
        // In a quoted string "\\" stands for one backslash, so the header carries four of them.
        {"a host and share alone", "filename=\"\\\\\\\\host\\\\share\"", 500, ""},
        {"only slashes", "filename=\"///\"", 500, ""},
        {"a NUL in filename*", "filename*=UTF-8''a%00b.png", 500, ""},
        {"a device name", "filename=\"con.png\"", 500, ""},
        {"a colon", "filename=\"ab:c.png\"", 500, ""},
        {"a name too long for the file system", "filename=\"" + std::string(300, 'n') + "\"", 500, ""},
        {"the owner's link", "filename=\"link-out\"", 200, "link-out"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const std::string content = std::string("content of ") + c.label;
        const Expect a = upload(c.params, content);
        EXPECT_EQ(a.status, c.status) << a.body;
        if (!c.stored_as.empty()) {
            EXPECT_EQ(file_bytes(site_ / ("uploads/" + c.stored_as)), content);
        }
    }

    // Outside "uploads" nothing changed. The owner's link may have been written through or replaced;
    // either way only what the link names was touched.
    auto outside_after = snapshot(site_.path());
    for (auto it = outside_after.begin(); it != outside_after.end();) {
        if (it->first.rfind(site_ / "uploads/", 0) == 0)
            it = outside_after.erase(it);
        else
            ++it;
    }
    auto expected = outside_before;
    for (auto it = expected.begin(); it != expected.end();) {
        if (it->first.rfind(site_ / "uploads/", 0) == 0)
            it = expected.erase(it);
        else
            ++it;
    }
    EXPECT_EQ(outside_after, expected);
    auto far_after = snapshot(far_.path());
    far_after.erase(far_ / "far.txt");
    auto far_expected = far_before;
    far_expected.erase(far_ / "far.txt");
    EXPECT_EQ(far_after, far_expected);
    // Nothing new appeared next to "uploads" or in the temporary folder.
    EXPECT_EQ(testing_support::folder_entries(site_.path()),
              (std::vector<std::string>{"editor.md", "index.html", "secret.txt", "uploads"}));
    EXPECT_TRUE(temp_folder_empties());
}

} // namespace
