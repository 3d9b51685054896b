// Folder sources: the safe-path rules, opening with its failure kinds, status, entries, and the path
// helpers of the download handler.

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <optional>
#include <string>

#include "support/temp_dir.h"
#include "web/files/folder_source.h"

namespace {

using testing_support::TempDir;
using web::FailureKind;
using web::FileFailure;
using web::FolderSource;

struct SafeCase {
    // A std::string and not a pointer, so that a case can hold a NUL byte in its middle.
    std::string name;
    const char* cleaned; ///< nullptr when refused
};

// An accepted name comes back starting with "/", without empty or "." elements and without a
// trailing slash. ".." removes the element before it and is dropped at the root, so "a/../../.."
// ends as "/". One bad element refuses the whole name, as in "/x/aux/y".
TEST(FolderSourceTest, SafeNames) {
    const SafeCase cases[] = {
        {"", "/"},
        {"/", "/"},
        {"a/b", "/a/b"},
        {"/a/./b//c/", "/a/b/c"},
        {"/../../secret.txt", "/secret.txt"},
        {"//a", "/a"},
        {"../a", "/a"},
        {"a/../../..", "/"},
        {"/x/..y/..", "/x"},
        {"/caf\xC3\xA9.txt", "/caf\xC3\xA9.txt"},
        {"/\xF0\x9F\x98\x80", "/\xF0\x9F\x98\x80"},
        // Device names are refused only as whole elements on this host.
        {"/con.txt", "/con.txt"},
        {"/aux.txt", "/aux.txt"},
        {"/con ", "/con "},
        {"/consoles", "/consoles"},
        {"/com0", "/com0"},
        {"/com10", "/com10"},
        {"/lpt", "/lpt"},
        {"/con", nullptr},
        {"/CON", nullptr},
        {"/Prn", nullptr},
        {"/x/aux/y", nullptr},
        {"/NUL", nullptr},
        {"/com1", nullptr},
        {"/LPT9", nullptr},
        {"/com\xC2\xB9", nullptr},
        {"/lpt\xC2\xB2", nullptr},
        {"/COM\xC2\xB3", nullptr},
        {"/conin$", nullptr},
        {"/CONOUT$", nullptr},
        // Backslash, colon, NUL.
        {"/a\\b", nullptr},
        {"/..\\secret.txt", nullptr},
        {"/c:", nullptr},
        {"/a:b/c", nullptr},
        {std::string("/a\0b", 4), nullptr},
        // Not valid UTF-8: a stray byte, an overlong "/", a surrogate, a cut-off sequence, beyond U+10FFFF.
        {"/\xFF", nullptr},
        {"/\xC0\xAF", nullptr},
        {"/\xED\xA0\x80", nullptr},
        {"/\xE2\x82", nullptr},
        {"/\xF4\x90\x80\x80", nullptr},
    };
    for (const SafeCase& c : cases) {
        std::optional<std::string> got = web::safe_name(c.name);
        if (c.cleaned == nullptr) {
            EXPECT_FALSE(got) << "'" << c.name << "' gave '" << got.value_or("") << "'";
        } else {
            // Must be an ASSERT: the next line reads the value, which an empty optional does not
            // have.
            ASSERT_TRUE(got) << "'" << c.name << "' refused";
            EXPECT_EQ(*got, c.cleaned) << "'" << c.name << "'";
        }
    }
}

// Separates names that lead to nothing (not_exist) from names that are refused or fail in another
// way (other).
TEST(FolderSourceTest, OpenFailureKinds) {
    TempDir dir;
    dir.write("a.css", "body{}");
    dir.write("con", "not a device here"); // present on disk, still refused by name
    dir.write("root.txt", "x");
    // The link points to itself, so following it cannot end and opening it fails.
    std::filesystem::create_symlink("loop", dir / "loop");
    FolderSource src = FolderSource::plain(dir.path());

    struct Case {
        std::string name;
        FailureKind kind;
    };
    const Case cases[] = {
        {"/a.css", FailureKind::none},
        {"/", FailureKind::none},
        {"/missing.js", FailureKind::not_exist},
        {"/missing/x.js", FailureKind::not_exist},
        {"/a.css/x", FailureKind::not_exist}, // a path that runs through a file
        {"/a.css/x/y", FailureKind::not_exist},
        {"/con", FailureKind::other},
        {"/a\\b", FailureKind::other},
        {"/loop", FailureKind::other},
        {"/" + std::string(300, 'x'), FailureKind::other},
    };
    for (const Case& c : cases) {
        // A new object for each case, so that no failure is carried over from the case before.
        FileFailure failure;
        web::OpenItem item = src.open(c.name, failure);
        EXPECT_EQ(failure.kind, c.kind) << c.name << ": " << failure.error.message();
        // An item is open exactly when no failure was reported; the caller never gets both or
        // neither.
        EXPECT_EQ(item.is_open(), c.kind == FailureKind::none) << c.name;
    }

    // ".." never climbs out of the root: the name finds the root's own file.
    dir.write("inner/root.txt", "inner");
    FileFailure failure;
    web::OpenItem item = FolderSource::plain(dir / "inner").open("/../../root.txt", failure);
    ASSERT_FALSE(failure);
    char buf[16];
    // The buffer is not NUL-terminated; the count from read sets the length of the string.
    EXPECT_EQ(std::string(buf, item.read(buf).n), "inner");
}

TEST(FolderSourceTest, AccessDenied) {
    if (::geteuid() == 0)
        GTEST_SKIP() << "permissions do not bind the root user";
    TempDir dir;
    dir.write("locked.txt", "x");
    // Only the file loses its permissions, not its folder, so it can still be removed afterwards.
    std::filesystem::permissions(dir / "locked.txt", std::filesystem::perms::none);
    FileFailure failure;
    FolderSource::plain(dir.path()).open("/locked.txt", failure);
    EXPECT_EQ(failure.kind, FailureKind::access_denied);
}

// ENOTDIR counts as not existing because it arises when a path runs through a file. Codes without
// a kind of their own fall to other, and 0 means no failure.
TEST(FolderSourceTest, ErrnoKinds) {
    EXPECT_EQ(web::failure_kind_of_errno(0), FailureKind::none);
    EXPECT_EQ(web::failure_kind_of_errno(ENOENT), FailureKind::not_exist);
    EXPECT_EQ(web::failure_kind_of_errno(ENOTDIR), FailureKind::not_exist);
    EXPECT_EQ(web::failure_kind_of_errno(EACCES), FailureKind::access_denied);
    EXPECT_EQ(web::failure_kind_of_errno(EPERM), FailureKind::access_denied);
    EXPECT_EQ(web::failure_kind_of_errno(EIO), FailureKind::other);
    EXPECT_EQ(web::failure_kind_of_errno(ELOOP), FailureKind::other);
}

TEST(FolderSourceTest, StatusReadSeekEntries) {
    TempDir dir;
    dir.write("sub/b.txt", "0123456789");
    dir.write("sub/a", "");
    dir.mkdir("sub/dir");
    // The nanoseconds must come back unchanged from status().
    dir.set_mtime("sub/b.txt", 1700000000, 250);

    FileFailure failure;
    // The name has no leading "/" here; it is still taken from the root of the source.
    web::OpenItem file = FolderSource::plain(dir.path()).open("sub/b.txt", failure);
    ASSERT_FALSE(failure);
    web::ItemStatus st = file.status(failure);
    ASSERT_FALSE(failure);
    EXPECT_EQ(st.name, "b.txt");
    EXPECT_EQ(st.size, 10);
    EXPECT_EQ(st.mtime.tv_sec, 1700000000);
    EXPECT_EQ(st.mtime.tv_nsec, 250);
    EXPECT_FALSE(st.is_folder);

    // Smaller than the file but larger than the rest after the seek: from offset 7 of 10 only
    // "789" is left. The end is reported by the following read, not by the short one.
    char buf[4];
    ASSERT_FALSE(file.seek(7));
    web::ReadResult r = file.read(buf);
    EXPECT_EQ(std::string(buf, r.n), "789");
    EXPECT_TRUE(file.read(buf).err.is_eof());

    // The flag affects only entries(): without listings the folder still opens, reports itself as
    // a folder and gives an empty list without an error.
    for (bool lists : {true, false}) {
        FolderSource src{dir.path(), lists};
        web::OpenItem folder = src.open("/sub/", failure);
        ASSERT_FALSE(failure);
        EXPECT_TRUE(folder.status(failure).is_folder);
        web::Error err;
        auto entries = folder.entries(err);
        EXPECT_FALSE(err);
        std::vector<std::string> names;
        for (const auto& e : entries)
            names.push_back(e.name + (e.is_folder ? "/" : ""));
        // A file system returns entries in no fixed order, so they are sorted before the
        // comparison.
        std::sort(names.begin(), names.end());
        if (lists) {
            EXPECT_EQ(names, (std::vector<std::string>{"a", "b.txt", "dir/"}));
        } else {
            EXPECT_TRUE(names.empty());
        }
    }
}

// join_path cleans its result: "." vanishes and a leading "./" goes, while "..." is an ordinary
// name. It does not decode, so "%2E%2E" stays text and is not taken for "..".
TEST(FolderSourceTest, PathHelpers) {
    EXPECT_EQ(web::join_path("uploads", "a.png"), "uploads/a.png");
    EXPECT_EQ(web::join_path("uploads", "."), "uploads");
    EXPECT_EQ(web::join_path("uploads", "..."), "uploads/...");
    EXPECT_EQ(web::join_path("uploads", "%2E%2E"), "uploads/%2E%2E");
    EXPECT_EQ(web::join_path("./editor.md", "/css/a.css"), "editor.md/css/a.css");
    // An empty folder adds no slash, which would turn the relative path into an absolute one.
    EXPECT_EQ(web::join_path("", "x"), "x");
    // Slashes where the two meet count as one, however many there are.
    EXPECT_EQ(web::join_path("editor.md/", "/css/a.css"), "editor.md/css/a.css");
    EXPECT_EQ(web::join_path("editor.md", "//css//a.css/"), "editor.md/css/a.css");
    EXPECT_EQ(web::join_path("a/", "b"), "a/b");
    EXPECT_EQ(web::join_path("/", "/x"), "/x");
    // Unlike safe_name, this does not stop at the start: the first ".." cancels "a" and the second
    // one remains in the result.
    EXPECT_EQ(web::join_path("a", "/../../x"), "../x");

    // The cut is after the last slash, which stays with the folder part, so the two parts put
    // together give the path again.
    EXPECT_EQ(web::split_path("uploads/a.png"),
              std::make_pair(std::string("uploads/"), std::string("a.png")));
    // Without a slash the folder part is empty and the whole path is the name.
    EXPECT_EQ(web::split_path("uploads"), std::make_pair(std::string(""), std::string("uploads")));

    TempDir dir;
    dir.write("f", "x");
    EXPECT_EQ(web::path_status_failure(dir / "f"), FailureKind::none);
    EXPECT_EQ(web::path_status_failure(dir.path()), FailureKind::none);
    EXPECT_EQ(web::path_status_failure(dir / "g"), FailureKind::not_exist);
    // The path runs through the file "f", which counts as not existing, as it does in open().
    EXPECT_EQ(web::path_status_failure(dir / "f/x"), FailureKind::not_exist);
    // An element of 300 characters is longer than the file system allows; this is a failure of its
    // own and not a missing file.
    EXPECT_EQ(web::path_status_failure(dir / std::string(300, 'x')), FailureKind::other);
}

} // namespace
