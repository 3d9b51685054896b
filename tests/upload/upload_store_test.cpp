// Stored files under ./uploads: the stored-name rule, the host's refusals, replacement in one step,
// and the address and texts of the upload's answers.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <optional>
#include <thread>

#include "support/temp_dir.h"
#include "web/upload/upload_answer.h"
#include "web/upload/upload_store.h"

using testing_support::file_bytes;
using testing_support::folder_entries;
using testing_support::TempDir;
using testing_support::WorkingDir;
using web::upload::StoredFile;

namespace {

/// A part stream over a text that fails after it with the given error (none: ends normally).
class TextStream final : public web::multipart::PartStream {
public:
    TextStream(std::string text, web::Error fail_after = {})
        : text_(std::move(text)), fail_(std::move(fail_after)) {}
    web::ReadResult read(std::span<char> buf) override {
        // The end is reported by a call of its own with zero bytes, so the last bytes never arrive
        // together with an error. Further calls repeat the same answer.
        if (pos_ == text_.size())
            return {0, fail_ ? fail_ : web::Error::eof()};
        size_t n = std::min(buf.size(), text_.size() - pos_);
        std::memcpy(buf.data(), text_.data() + pos_, n);
        pos_ += n;
        return {n, {}};
    }
    web::Error close() override { return {}; }

private:
    std::string text_;
    web::Error fail_;
    size_t pos_ = 0;
};

/// Points $TMPDIR at a folder for the life of the object.
class TempFolderSetting {
public:
    explicit TempFolderSetting(const std::string& folder) {
        // The old value is copied into a string, since setenv may invalidate the pointer that
        // getenv returned.
        if (const char* old = std::getenv("TMPDIR"))
            old_ = old;
        ::setenv("TMPDIR", folder.c_str(), 1);
    }
    ~TempFolderSetting() {
        if (old_)
            ::setenv("TMPDIR", old_->c_str(), 1);
        else
            ::unsetenv("TMPDIR");
    }
    TempFolderSetting(const TempFolderSetting&) = delete;
    TempFolderSetting& operator=(const TempFolderSetting&) = delete;

private:
    // Empty when the variable was unset, which differs from being set to an empty text: the
    // destructor then removes the variable.
    std::optional<std::string> old_;
};

// Runs each test once per way of creating the file, with GetParam() handed to create(). Paths such
// as uploads/a.png are relative and rely on the working directory chosen in SetUp().
class UploadStoreTest : public ::testing::TestWithParam<StoredFile::Method> {
protected:
    void SetUp() override {
        dir_.mkdir("uploads");
        dir_.mkdir("tmp");
        tmp_ = std::make_unique<TempFolderSetting>(dir_ / "tmp");
        cwd_ = std::make_unique<WorkingDir>(dir_.path());
    }
    void TearDown() override {
        cwd_.reset();
        EXPECT_EQ(folder_entries(dir_ / "tmp"), std::vector<std::string>{}) << "nothing is left in $TMPDIR";
        tmp_.reset();
    }

    // Goes the whole way of an upload: create, copy, publish. An early return drops the
    // unpublished file with its handle. An empty error means success, which is why callers use
    // ASSERT_FALSE.
    web::Error store(const std::string& name, const std::string& content) {
        auto [file, err] = StoredFile::create(name, GetParam());
        if (err)
            return err;
        TextStream from(content);
        if (web::Error copy_err = web::upload::copy_into(from, *file))
            return copy_err;
        return file->publish();
    }

    TempDir dir_;
    std::unique_ptr<TempFolderSetting> tmp_;
    std::unique_ptr<WorkingDir> cwd_;
};

} // namespace

TEST(StoredNameRuleTest, RefusedAndAcceptedNames) {
    struct Case {
        std::string name;
        std::string reason; ///< empty: accepted
    };
    // The device name is judged up to the first dot, without regard to case and with blanks before
    // the dot dropped, so Nul.tar.gz and con .png are refused. A leading blank makes another name,
    // and so do COM0 and COM10. The bytes C2 B9 and C2 B3 are superscript digits and count like
    // plain ones; C2 B4 is an accent and passes.
    const Case cases[] = {
        {".", "is a directory"},
        {"..", "is a directory"},
        {"\\", "is a directory"},
        {"ab:c.png", "invalid argument"},
        {std::string("a\0b.png", 7), "invalid argument"},
        {"CON", "invalid argument"},
        {"con.png", "invalid argument"},
        {"Nul.tar.gz", "invalid argument"},
        {"com1.txt", "invalid argument"},
        {"lpt9", "invalid argument"},
        {"LPT\xC2\xB3.png", "invalid argument"},
        {"com\xC2\xB9", "invalid argument"},
        {"CONOUT$", "invalid argument"},
        {"conin$.x", "invalid argument"},
        {"con .png", "invalid argument"},
        {"aux", "invalid argument"},
        {"PRN.", "invalid argument"},
        {"COM0.png", ""},
        {"COM10.png", ""},
        {"console.png", ""},
        {"a.con", ""},
        {"xcon.png", ""},
        {" con.png", ""},
        {"LPT\xC2\xB4.png", ""},
        {"...", ""},
        {".hidden", ""},
        {"a.png", ""},
    };
    for (const auto& c : cases) {
        web::Error err = web::upload::check_stored_name(c.name);
        if (c.reason.empty()) {
            EXPECT_FALSE(err) << c.name << ": " << err.message();
        } else {
            EXPECT_EQ(err.message(), "open ./uploads/" + c.name + ": " + c.reason) << c.name;
        }
    }
}

TEST_P(UploadStoreTest, StoresAndReplacesWhole) {
    ASSERT_FALSE(store("a.png", "a longer first upload"));
    EXPECT_EQ(file_bytes("uploads/a.png"), "a longer first upload");
    // The second body is shorter on purpose: writing over the old file without truncating it would
    // leave the tail of the first.
    ASSERT_FALSE(store("a.png", "short"));
    EXPECT_EQ(file_bytes("uploads/a.png"), "short") << "nothing of the longer earlier contents";
    ASSERT_FALSE(store("empty", ""));
    EXPECT_EQ(file_bytes("uploads/empty"), "");
    EXPECT_EQ(folder_entries("uploads"), (std::vector<std::string>{"a.png", "empty"}))
        << "no hidden file is left";

    struct stat st {};
    ASSERT_EQ(::stat("uploads/a.png", &st), 0);
    // The mask can be read here only by setting it, so it is put back at once. With a mask of 022
    // the expected mode is 0644.
    mode_t mask = ::umask(0);
    ::umask(mask);
    EXPECT_EQ(st.st_mode & 0777, 0666u & ~mask) << "readable and writable for everyone as far as allowed";
}

TEST_P(UploadStoreTest, FailedCopyKeepsTheEarlierFile) {
    ASSERT_FALSE(store("a.png", "the good one"));
    auto [file, err] = StoredFile::create("a.png", GetParam());
    ASSERT_FALSE(err);
    // Hands over 13 bytes before it fails, so the error comes in the middle of the copy and not at
    // its start.
    TextStream broken("half of a new", web::Error("read /tmp/multipart-1: input/output error"));
    EXPECT_EQ(web::upload::copy_into(broken, *file).message(), "read /tmp/multipart-1: input/output error");
    EXPECT_EQ(file_bytes("uploads/a.png"), "the good one") << "while the failed file is still open";
    // Dropping the handle without publish() abandons the upload; the earlier file must survive
    // that too.
    file.reset();
    EXPECT_EQ(file_bytes("uploads/a.png"), "the good one");
    EXPECT_EQ(folder_entries("uploads"), std::vector<std::string>{"a.png"}) << "the failed content is gone";
}

TEST_P(UploadStoreTest, NothingIsVisibleBeforePublishing) {
    auto [file, err] = StoredFile::create("new.png", GetParam());
    ASSERT_FALSE(err);
    ASSERT_FALSE(file->write("content"));
    EXPECT_FALSE(std::filesystem::exists("uploads/new.png"));
    ASSERT_FALSE(file->publish());
    EXPECT_EQ(file_bytes("uploads/new.png"), "content");
}

TEST_P(UploadStoreTest, ConcurrentUploadsOfOneNameLeaveOneWholeBody) {
    constexpr int writers = 8;
    std::vector<std::string> bodies;
    // Bodies differ in both letter and length, 200000 to 200007 bytes, so a mix of two writers or
    // a cut-off body equals none of them.
    for (int i = 0; i < writers; ++i)
        bodies.push_back(std::string(200000 + i, static_cast<char>('a' + i)));
    std::vector<std::thread> threads;
    std::atomic<int> failures{0};
    for (int i = 0; i < writers; ++i) {
        threads.emplace_back([&, i] {
            if (store("same.png", bodies[static_cast<size_t>(i)]))
                ++failures;
        });
    }
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(failures, 0);
    // Which writer comes last depends on timing, so whichever body is found is accepted, as long
    // as it is complete.
    std::string stored = file_bytes("uploads/same.png");
    EXPECT_NE(std::find(bodies.begin(), bodies.end(), stored), bodies.end()) << "one body whole, not a mix";
    EXPECT_EQ(folder_entries("uploads"), std::vector<std::string>{"same.png"});
}

TEST_P(UploadStoreTest, HostRefusals) {
    dir_.mkdir("uploads/folder");
    // The refusals come from create() itself, so an upload that cannot be stored fails before its
    // body is copied.
    EXPECT_EQ(StoredFile::create("folder", GetParam()).second.message(),
              "open ./uploads/folder: is a directory");
    EXPECT_EQ(StoredFile::create(std::string(300, 'n'), GetParam()).second.message(),
              "open ./uploads/" + std::string(300, 'n') + ": file name too long");
    EXPECT_EQ(StoredFile::create("..", GetParam()).second.message(), "open ./uploads/..: is a directory");

    if (::geteuid() != 0) { // the superuser may write a read-only file
        ASSERT_FALSE(store("ro.png", "x"));
        ::chmod("uploads/ro.png", 0444);
        // Renaming over a read-only file needs write access to the folder alone and would succeed,
        // so this refusal has to come from looking at the target itself.
        EXPECT_EQ(StoredFile::create("ro.png", GetParam()).second.message(),
                  "open ./uploads/ro.png: permission denied");
    }

    std::filesystem::remove_all("uploads");
    EXPECT_EQ(StoredFile::create("a.png", GetParam()).second.message(),
              "open ./uploads/a.png: no such file or directory");
    EXPECT_EQ(StoredFile::create(".", GetParam()).second.message(), "open ./uploads/.: is a directory")
        << "the stored-name rule comes before the folder";
    // The unnamed stream closes at the end of this statement, so a regular file stands at the path
    // when create() runs.
    std::ofstream("uploads") << "a file, not a folder";
    EXPECT_EQ(StoredFile::create("a.png", GetParam()).second.message(),
              "open ./uploads/a.png: not a directory");
}

namespace {

// Set before each case, since refuses() takes the parameters of the kernel call and has none for
// the error to report.
int refusal = 0;
ssize_t refuses(int, off64_t*, int, off64_t*, size_t, unsigned) {
    errno = refusal;
    return -1;
}
// Counts the calls within one copy and is set back to 0 before the next, or later copies would be
// refused from the start.
int calls = 0;
ssize_t copies_once_then_refuses(int in, off64_t* in_off, int out, off64_t* out_off, size_t len, unsigned f) {
    if (++calls > 1) {
        errno = EINVAL;
        return -1;
    }
    // Moves at most 777 bytes for real, so the fallback has to go on at the position reached and
    // not start again at the beginning.
    return ::copy_file_range(in, in_off, out, out_off, std::min<size_t>(len, 777), f);
}

} // namespace

// Content in the temporary file is copied by the kernel; wherever the kernel refuses, from the start or
// after some bytes, plain reads and writes take over where it stopped and the stored file is the same.
TEST_P(UploadStoreTest, ContentInTheTemporaryFileIsCopiedWholeWhateverTheKernelCopyDoes) {
    std::string content;
    // Steps of 7 through 26 letters give A, H, O, V, C and so on. As 777 is no multiple of 26,
    // resuming at the wrong place after the short copy breaks the pattern.
    for (int i = 0; i < 100000; ++i)
        content += static_cast<char>('A' + (i * 7) % 26);
    const std::string before(1234, 'x'), after(567, 'y');

    // A temporary file in another file system, where there is one, makes the kernel refuse for real.
    std::vector<std::string> folders = {dir_.path()};
    struct stat here {
    }, shm{};
    // The device numbers tell whether the folders lie in different file systems; if they do not,
    // /dev/shm would add nothing new.
    if (::stat("/dev/shm", &shm) == 0 && ::stat(dir_.path().c_str(), &here) == 0 && shm.st_dev != here.st_dev)
        folders.push_back("/dev/shm");

    struct Case {
        const char* label;
        web::KernelCopy copy;
        int refusal;
    };
    // The refusal is 0 where the copy function does not read it. The other values are errors after
    // which the copy must carry on by plain reads and writes.
    const Case cases[] = {
        {"kernel copy", ::copy_file_range, 0}, {"other file system", refuses, EXDEV},
        {"no such call", refuses, ENOSYS},     {"not supported", refuses, EOPNOTSUPP},
        {"invalid argument", refuses, EINVAL}, {"cut short", copies_once_then_refuses, 0},
    };
    for (const std::string& folder : folders) {
        const std::string temp_path = folder + "/multipart-copy-test-" + std::to_string(::getpid());
        {
            // The inner block closes the stream, so the bytes are in the file before a part opens
            // it.
            std::ofstream f(temp_path, std::ios::binary);
            f << before << content << after;
        }
        for (const Case& c : cases) {
            // A shared part is a slice of the file: offset 1234, size 100000. Alone, it is the
            // whole file of 1234 + 100000 + 567 = 101801 bytes. The two take turns on one stored
            // name, so a publish that changed nothing would leave the other one's content and be
            // noticed.
            for (bool shared : {true, false}) {
                SCOPED_TRACE(std::string(c.label) + (shared ? ", shared" : ", alone") + " in " + folder);
                refusal = c.refusal;
                calls = 0;
                web::multipart::FilePart part;
                part.file_name = "t.bin";
                part.temp_path = temp_path;
                part.shared = shared;
                part.offset = shared ? static_cast<int64_t>(before.size()) : 0;
                part.size = shared ? static_cast<int64_t>(content.size())
                                   : static_cast<int64_t>(before.size() + content.size() + after.size());
                auto opened = web::multipart::open_file_part(part, c.copy);
                ASSERT_FALSE(opened.err) << opened.err.message();
                auto [file, err] = StoredFile::create("t.bin", GetParam());
                ASSERT_FALSE(err) << err.message();
                web::Error copy_err = web::upload::copy_into(*opened.stream, *file);
                ASSERT_FALSE(copy_err) << copy_err.message();
                ASSERT_FALSE(file->publish());
                EXPECT_EQ(file_bytes("uploads/t.bin"), shared ? content : before + content + after);
            }
        }
        ::unlink(temp_path.c_str());
    }
}

INSTANTIATE_TEST_SUITE_P(Methods, UploadStoreTest,
                         ::testing::Values(StoredFile::Method::any, StoredFile::Method::unnamed,
                                           StoredFile::Method::hidden_name),
                         [](const auto& instance) {
                             switch (instance.param) {
                             case StoredFile::Method::any:
                                 return "Any";
                             case StoredFile::Method::unnamed:
                                 return "Unnamed";
                             default:
                                 return "HiddenName";
                             }
                         });

namespace {

/// A default ACL (the binary form of system.posix_acl_default) that gives new files rw for their
/// owner, r for their group and nothing for others, whatever the umask.
bool set_default_acl(const std::string& folder) {
    // Two, two and four bytes leave no padding, and with the four-byte version the whole value is
    // 4 + 3 * 8 = 28 bytes. It goes to the kernel as raw memory, so the layout must stay as it is.
    struct Entry {
        uint16_t tag, perm;
        uint32_t id;
    };
    struct {
        uint32_t version = 2;
        // A file created with 0666 keeps the bits that both sides allow: 7 gives 6, 5 gives 4 and
        // 0 gives 0, so its mode is 0640.
        Entry entries[3] = {{0x01, 7, 0xffffffff}, {0x04, 5, 0xffffffff}, {0x20, 0, 0xffffffff}};
    } acl;
    // Fails where the file system takes no ACL, and the caller then leaves the case out.
    return ::setxattr(folder.c_str(), "system.posix_acl_default", &acl, sizeof acl, 0) == 0;
}

// A new file takes these from its folder and the umask, and a rename carries them along unchanged,
// which is why they are compared.
struct Made {
    mode_t mode;
    gid_t gid;
    bool operator==(const Made&) const = default;
};
std::ostream& operator<<(std::ostream& out, const Made& m) {
    return out << "mode " << std::oct << m.mode << std::dec << ", group " << m.gid;
}
Made made_as(const std::string& path) {
    struct stat st {};
    ::stat(path.c_str(), &st);
    return {st.st_mode & 07777, st.st_gid};
}

} // namespace

// Where the content is written while the upload runs, and what the stored file ends up as: a hidden
// name in $TMPDIR only where a file made there and renamed is the same as one made in ./uploads; the
// stored file always has the mode and group of a file made in ./uploads. The cases run in order on one
// thread, each changing the folders of the one before, so that an answer kept for the folders is
// asked again when they change.
TEST(StoredFileRoadTest, TheTemporaryFolderStandsInOnlyWhereTheStoredFileIsTheSame) {
    TempDir dir;
    dir.mkdir("uploads");
    dir.mkdir("tmp");
    WorkingDir cwd(dir.path());
    const bool root = ::geteuid() == 0;
    struct stat here {
    }, shm{};
    const bool other_file_system =
        ::stat("/dev/shm", &shm) == 0 && ::stat(dir.path().c_str(), &here) == 0 && shm.st_dev != here.st_dev;

    struct Case {
        const char* label;
        std::function<bool()> change; ///< false: not possible here, the case is left out
        std::string temp;             ///< $TMPDIR
        bool in_temp;                 ///< the content is written in $TMPDIR
    };
    const std::string tmp = dir / "tmp";
    // A set-group-id folder, mode 02777, passes its own group to new files, and a rename does not
    // change that group. So the bit on either folder alone can make a file from $TMPDIR differ.
    // Changes may lean on earlier ones: removing the ACL fails, and is left out, where setting it
    // failed.
    const Case cases[] = {
        {"plain folders", [] { return true; }, tmp, true},
        {"the same again", [] { return true; }, tmp + "/", true},
        {"$TMPDIR missing", [] { return true; }, dir / "none", false},
        {"$TMPDIR a file", [&] { return std::ofstream(dir / "file").good(); }, dir / "file", false},
        {"$TMPDIR in another file system", [&] { return other_file_system; }, "/dev/shm", false},
        {"./uploads hands out its group",
         [&] { return root && ::chown("uploads", 0, 4242) == 0 && ::chmod("uploads", 02777) == 0; }, tmp,
         false},
        {"no more", [] { return ::chmod("uploads", 0777) == 0; }, tmp, true},
        {"$TMPDIR hands out its group", [&] { return ::chmod(tmp.c_str(), 02777) == 0; }, tmp, false},
        {"neither", [&] { return ::chmod(tmp.c_str(), 0777) == 0; }, tmp, true},
        {"./uploads has a default ACL", [] { return set_default_acl("uploads"); }, tmp, false},
        {"no more ACL", [] { return ::removexattr("uploads", "system.posix_acl_default") == 0; }, tmp, true},
        {"$TMPDIR has a default ACL", [&] { return set_default_acl(tmp); }, tmp, false},
    };
    // Counts the cases that ran, not those left out, so n - 1 files are already stored when case n
    // is checked.
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        if (!c.change()) {
            std::cout << "left out: " << c.label << "\n";
            continue;
        }
        TempFolderSetting setting(c.temp);
        // What a file made in ./uploads is.
        const std::string reference = "uploads/reference";
        ::close(::open(reference.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0666));
        // Measured anew in each case, as the changes alter what a new file gets. The reference is
        // removed before the entries are counted.
        const Made expected = made_as(reference);
        ::unlink(reference.c_str());

        const std::string name = "f" + std::to_string(++n) + ".png";
        auto [file, err] = StoredFile::create(name);
        ASSERT_FALSE(err) << err.message();
        ASSERT_FALSE(file->write("content " + name));
        EXPECT_EQ(folder_entries("uploads").size(), static_cast<size_t>(n - 1))
            << "nothing new in ./uploads yet";
        // Lists tmp even where $TMPDIR names another folder; it must then be empty.
        const auto temp_entries = folder_entries(tmp);
        EXPECT_EQ(temp_entries.size(), c.in_temp ? 1u : 0u);
        if (c.in_temp && temp_entries.size() == 1) {
            EXPECT_TRUE(temp_entries[0].starts_with(".uploading-")) << temp_entries[0];
        }
        ASSERT_FALSE(file->publish());
        file.reset();
        EXPECT_EQ(file_bytes("uploads/" + name), "content " + name);
        EXPECT_EQ(made_as("uploads/" + name), expected);
        EXPECT_EQ(folder_entries(tmp), std::vector<std::string>{});
    }
}

// A temporary folder that is the stored folder's file system seen through another mount (a bind
// mount) could move no file into ./uploads: the content is written there, and stored whole, new or
// replacing. Run in a child with a mount namespace of its own, where the host allows one.
TEST(StoredFileRoadTest, ATemporaryFolderOnAnotherMountOfTheSameFileSystemStillStores) {
    TempDir dir;
    dir.mkdir("uploads");
    dir.mkdir("tmp");
    dir.mkdir("tmp-mount");
    // The child leaves through _exit(), which skips destructors, so it does not run that of dir
    // while the parent still uses the folder.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The mounts are made private before the bind mount, or it could spread back to the host.
        // Code 77 tells the parent that one of these steps was refused. A rename across two mounts
        // fails with EXDEV even when both show the same device number, so comparing devices is not
        // enough.
        if (::unshare(CLONE_NEWNS) != 0 ||
            ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount((dir / "tmp").c_str(), (dir / "tmp-mount").c_str(), nullptr, MS_BIND, nullptr) != 0) {
            ::_exit(77);
        }
        ::setenv("TMPDIR", (dir / "tmp-mount").c_str(), 1);
        if (::chdir(dir.path().c_str()) != 0)
            ::_exit(1);
        int code = 10;
        std::string big;
        for (int i = 0; i < 300000; ++i)
            big += static_cast<char>('a' + i % 23);
        // The contents go to one name, so the first makes a new file and the others replace it,
        // the last with a much shorter body.
        for (const std::string& content : {std::string("small"), big, std::string("replaced")}) {
            auto [file, err] = StoredFile::create("a.bin");
            // The bind mount shows the same folder, so an upload file made through it would be
            // found under tmp.
            if (err || file->write(content) || !folder_entries(dir / "tmp").empty() || file->publish())
                ::_exit(code);
            file.reset();
            if (file_bytes("uploads/a.bin") != content || folder_entries("uploads").size() != 1 ||
                !folder_entries(dir / "tmp").empty()) {
                ::_exit(code + 1);
            }
            // The codes run in pairs, 10 and 11, 12 and 13, 14 and 15: 13 means that the second
            // content was stored wrong or left a file.
            code += 2;
        }
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 77)
        GTEST_SKIP() << "no mount namespace of its own here";
    EXPECT_EQ(WEXITSTATUS(status), 0)
        << "10 + 2 per content: could not store; + 1: stored wrong or left a file";
}

TEST(UploadAnswerTest, StoredUrl) {
    // One byte less is passed to gethostname, so the zeroed last byte ends the text even if a long
    // name is cut.
    char machine[256] = {};
    ::gethostname(machine, sizeof machine - 1);
    struct Case {
        std::string host;
        std::string name;
        std::string url;
    };
    // A host that is not accepted is replaced by the machine's own name: empty, with a blank or
    // slash, with two colons outside brackets, with an empty or six-digit port, or with an
    // unclosed bracket. In the file name, blank, #, ?, %, tab and DEL are escaped, while &, <, >,
    // +, ;, = and Chinese characters stay.
    const Case cases[] = {
        {"localhost:8080", "a.png", "//localhost:8080/uploads/a.png"},
        {"example.com", "a.png", "//example.com/uploads/a.png"},
        {"127.0.0.1:8080", "a.png", "//127.0.0.1:8080/uploads/a.png"},
        {"[::1]:8080", "a.png", "//[::1]:8080/uploads/a.png"},
        {"[::1]", "a.png", "//[::1]/uploads/a.png"},
        {"", "a.png", "//" + std::string(machine) + "/uploads/a.png"},
        {"bad host", "a.png", "//" + std::string(machine) + "/uploads/a.png"},
        {"a:b:c", "a.png", "//" + std::string(machine) + "/uploads/a.png"},
        {"host:", "a.png", "//" + std::string(machine) + "/uploads/a.png"},
        {"host:123456", "a.png", "//" + std::string(machine) + "/uploads/a.png"},
        {"[::1", "a.png", "//" + std::string(machine) + "/uploads/a.png"},
        {"x/y", "a.png", "//" + std::string(machine) + "/uploads/a.png"},
        {"h", "a b#c?d%e.png", "//h/uploads/a%20b%23c%3Fd%25e.png"},
        {"h", "tab\tdel\x7f.png", "//h/uploads/tab%09del%7F.png"},
        {"h", "图片&<x>+;=.png", "//h/uploads/图片&<x>+;=.png"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(web::upload::stored_url(c.host, c.name), c.url) << c.host << " " << c.name;
}

TEST(UploadAnswerTest, FailureTextIsFormattedOnce) {
    EXPECT_EQ(web::upload::failure_text("上传文件失败: %v", web::Error("http: no such file")),
              "上传文件失败: http: no such file");
    // The error text holds a %v of its own, which must come out as it is: the inserted text is not
    // formatted again.
    EXPECT_EQ(
        web::upload::failure_text("创建文件失败: %v", web::Error("open ./uploads/100%v.png: is a directory")),
        "创建文件失败: open ./uploads/100%v.png: is a directory");
    // Six characters of three bytes and the four bytes of the ending make 22, which holds only if
    // the literal is kept as UTF-8.
    EXPECT_EQ(std::string_view("上传文件失败: %v").size(), 22u);
}
