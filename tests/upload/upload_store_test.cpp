// Stored files under ./uploads: the stored-name rule, the host's refusals, replacement in one step,
// and the address and texts of the upload's answers.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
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

class UploadStoreTest : public ::testing::TestWithParam<StoredFile::Method> {
protected:
    void SetUp() override {
        dir_.mkdir("uploads");
        cwd_ = std::make_unique<WorkingDir>(dir_.path());
    }
    void TearDown() override { cwd_.reset(); }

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
    std::unique_ptr<WorkingDir> cwd_;
};

} // namespace

TEST(StoredNameRuleTest, RefusedAndAcceptedNames) {
    struct Case {
        std::string name;
        std::string reason; ///< empty: accepted
    };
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
    ASSERT_FALSE(store("a.png", "short"));
    EXPECT_EQ(file_bytes("uploads/a.png"), "short") << "nothing of the longer earlier contents";
    ASSERT_FALSE(store("empty", ""));
    EXPECT_EQ(file_bytes("uploads/empty"), "");
    EXPECT_EQ(folder_entries("uploads"), (std::vector<std::string>{"a.png", "empty"}))
        << "no hidden file is left";

    struct stat st {};
    ASSERT_EQ(::stat("uploads/a.png", &st), 0);
    mode_t mask = ::umask(0);
    ::umask(mask);
    EXPECT_EQ(st.st_mode & 0777, 0666u & ~mask) << "readable and writable for everyone as far as allowed";
}

TEST_P(UploadStoreTest, FailedCopyKeepsTheEarlierFile) {
    ASSERT_FALSE(store("a.png", "the good one"));
    auto [file, err] = StoredFile::create("a.png", GetParam());
    ASSERT_FALSE(err);
    TextStream broken("half of a new", web::Error("read /tmp/multipart-1: input/output error"));
    EXPECT_EQ(web::upload::copy_into(broken, *file).message(), "read /tmp/multipart-1: input/output error");
    EXPECT_EQ(file_bytes("uploads/a.png"), "the good one") << "while the failed file is still open";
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
    std::string stored = file_bytes("uploads/same.png");
    EXPECT_NE(std::find(bodies.begin(), bodies.end(), stored), bodies.end()) << "one body whole, not a mix";
    EXPECT_EQ(folder_entries("uploads"), std::vector<std::string>{"same.png"});
}

TEST_P(UploadStoreTest, HostRefusals) {
    dir_.mkdir("uploads/folder");
    EXPECT_EQ(StoredFile::create("folder", GetParam()).second.message(),
              "open ./uploads/folder: is a directory");
    EXPECT_EQ(StoredFile::create(std::string(300, 'n'), GetParam()).second.message(),
              "open ./uploads/" + std::string(300, 'n') + ": file name too long");
    EXPECT_EQ(StoredFile::create("..", GetParam()).second.message(), "open ./uploads/..: is a directory");

    if (::geteuid() != 0) { // the superuser may write a read-only file
        ASSERT_FALSE(store("ro.png", "x"));
        ::chmod("uploads/ro.png", 0444);
        EXPECT_EQ(StoredFile::create("ro.png", GetParam()).second.message(),
                  "open ./uploads/ro.png: permission denied");
    }

    std::filesystem::remove_all("uploads");
    EXPECT_EQ(StoredFile::create("a.png", GetParam()).second.message(),
              "open ./uploads/a.png: no such file or directory");
    EXPECT_EQ(StoredFile::create(".", GetParam()).second.message(), "open ./uploads/.: is a directory")
        << "the stored-name rule comes before the folder";
    std::ofstream("uploads") << "a file, not a folder";
    EXPECT_EQ(StoredFile::create("a.png", GetParam()).second.message(),
              "open ./uploads/a.png: not a directory");
}

namespace {

int refusal = 0;
ssize_t refuses(int, off64_t*, int, off64_t*, size_t, unsigned) {
    errno = refusal;
    return -1;
}
int calls = 0;
ssize_t copies_once_then_refuses(int in, off64_t* in_off, int out, off64_t* out_off, size_t len, unsigned f) {
    if (++calls > 1) {
        errno = EINVAL;
        return -1;
    }
    return ::copy_file_range(in, in_off, out, out_off, std::min<size_t>(len, 777), f);
}

} // namespace

// Content in the temporary file is copied by the kernel; wherever the kernel refuses, from the start or
// after some bytes, plain reads and writes take over where it stopped and the stored file is the same.
TEST_P(UploadStoreTest, ContentInTheTemporaryFileIsCopiedWholeWhateverTheKernelCopyDoes) {
    std::string content;
    for (int i = 0; i < 100000; ++i)
        content += static_cast<char>('A' + (i * 7) % 26);
    const std::string before(1234, 'x'), after(567, 'y');

    // A temporary file in another file system, where there is one, makes the kernel refuse for real.
    std::vector<std::string> folders = {dir_.path()};
    struct stat here {
    }, shm{};
    if (::stat("/dev/shm", &shm) == 0 && ::stat(dir_.path().c_str(), &here) == 0 && shm.st_dev != here.st_dev)
        folders.push_back("/dev/shm");

    struct Case {
        const char* label;
        web::KernelCopy copy;
        int refusal;
    };
    const Case cases[] = {
        {"kernel copy", ::copy_file_range, 0}, {"other file system", refuses, EXDEV},
        {"no such call", refuses, ENOSYS},     {"not supported", refuses, EOPNOTSUPP},
        {"invalid argument", refuses, EINVAL}, {"cut short", copies_once_then_refuses, 0},
    };
    for (const std::string& folder : folders) {
        const std::string temp_path = folder + "/multipart-copy-test-" + std::to_string(::getpid());
        {
            std::ofstream f(temp_path, std::ios::binary);
            f << before << content << after;
        }
        for (const Case& c : cases) {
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
                         ::testing::Values(StoredFile::Method::any, StoredFile::Method::hidden_name),
                         [](const auto& instance) {
                             return instance.param == StoredFile::Method::any ? "Any" : "HiddenName";
                         });

TEST(UploadAnswerTest, StoredUrl) {
    char machine[256] = {};
    ::gethostname(machine, sizeof machine - 1);
    struct Case {
        std::string host;
        std::string name;
        std::string url;
    };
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
    EXPECT_EQ(
        web::upload::failure_text("创建文件失败: %v", web::Error("open ./uploads/100%v.png: is a directory")),
        "创建文件失败: open ./uploads/100%v.png: is a directory");
    EXPECT_EQ(std::string_view("上传文件失败: %v").size(), 22u);
}
