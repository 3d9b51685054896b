// Faults around uploads on a live socket: clients that drop the connection in the middle of an upload
// (in memory and on the temporary-file road, with a close and with a reset), and full file systems under
// "uploads" and under the temporary folder (small tmpfs mounts, made when the test runs as root).
// Whatever happens, the server goes on serving, the temporary folder empties, and an earlier stored
// file of the same name stays whole unless a new upload of it completed.

#include <gtest/gtest.h>

#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "support/bytes.h"
#include "support/live_editor.h"
#include "support/raw_client.h"

using testing_support::content_of;
using testing_support::file_bytes;
using testing_support::folder_entries;
using testing_support::RawClient;
using testing_support::upload_form;

namespace {

using namespace std::chrono_literals;

const std::string boundary = "----FaultBoundary7";
const std::string earlier = "the earlier upload of a.png";

// Bounded wait for a condition.
template <typename F> bool eventually(F f, std::chrono::milliseconds limit = 10s) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
        if (f())
            return true;
        std::this_thread::sleep_for(10ms);
    }
    return f();
}

class FaultTest : public testing_support::LiveEditorTest {
protected:
    void SetUp() override {
        LiveEditorTest::SetUp();
        site_.write("uploads/a.png", earlier);
    }
    void TearDown() override {
        LiveEditorTest::TearDown();
        for (const std::string& m : mounts_)
            ::umount2(m.c_str(), MNT_DETACH);
    }

    std::string head(size_t length) const {
        return "POST /upload HTTP/1.1\r\nHost: x\r\nContent-Type: multipart/form-data; boundary=" + boundary +
               "\r\nContent-Length: " + std::to_string(length) + "\r\n\r\n";
    }

    std::optional<testing_support::RawAnswer> upload(const std::string& name, const std::string& content) {
        const std::string body = upload_form(boundary, name, content);
        RawClient c(port());
        if (!c.send(head(body.size()) + body))
            return std::nullopt;
        return c.read_answer(false, 60000);
    }

    bool still_serves() {
        auto a = upload("after.png", "after");
        return a && a->status == 200 && file_bytes(site_ / "uploads/after.png") == "after";
    }

    // Mounts a tmpfs of the given size on the folder; false (the test then skips) when this process
    // may not mount.
    bool mount_small_tmpfs(const std::string& dir, const char* size) {
        if (::geteuid() != 0)
            return false;
        const std::string options = std::string("size=") + size;
        if (::mount("tmpfs", dir.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) != 0)
            return false;
        mounts_.push_back(dir);
        return true;
    }

    std::vector<std::string> mounts_;
};

TEST_F(FaultTest, ClientDropsInTheMiddleOfAnUpload) {
    struct Case {
        const char* label;
        size_t size;    ///< the file's content
        size_t sent;    ///< bytes of the body sent before the drop
        bool reset;     ///< drop with a reset instead of a close
        bool wait_temp; ///< wait until the temporary file exists before dropping
    };
    const size_t big = (32u << 20) + (4u << 20);
    const Case cases[] = {
        {"in memory, closed", 1 << 20, 300 << 10, false, false},
        {"in memory, reset", 1 << 20, 300 << 10, true, false},
        {"inside the part's header", 1000, 60, false, false},
        {"temporary file, closed", big, (33u << 20) + 12345, false, true},
        {"temporary file, reset", big, (33u << 20) + 12345, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const std::string body = upload_form(boundary, "a.png", content_of(c.size, 'x'));
        {
            RawClient client(port());
            ASSERT_TRUE(client.send(head(body.size()) + body.substr(0, c.sent)));
            if (c.wait_temp) {
                EXPECT_TRUE(eventually([&] { return !folder_entries(temp_.path()).empty(); }));
            }
            if (c.reset) {
                const linger abort_on_close{1, 0};
                ::setsockopt(client.fd(), SOL_SOCKET, SO_LINGER, &abort_on_close, sizeof abort_on_close);
            }
        } // the client goes: close, or reset
        EXPECT_TRUE(temp_folder_empties());
        EXPECT_TRUE(still_serves());
        EXPECT_EQ(file_bytes(site_ / "uploads/a.png"), earlier);
        EXPECT_EQ(folder_entries(site_ / "uploads"), (std::vector<std::string>{"a.png", "after.png"}));
    }
}

TEST_F(FaultTest, ClientLeavesRightAfterTheWholeForm) {
    // The form was sent whole: the upload completes although nobody reads the answer.
    for (const size_t size : {size_t{1} << 20, (size_t{33} << 20) + 1}) {
        SCOPED_TRACE(size);
        const std::string content = content_of(size, static_cast<char>(size & 7));
        const std::string body = upload_form(boundary, "a.png", content);
        {
            RawClient client(port());
            ASSERT_TRUE(client.send(head(body.size()) + body));
        }
        EXPECT_TRUE(eventually([&] { return file_bytes(site_ / "uploads/a.png") == content; }, 30s));
        EXPECT_TRUE(temp_folder_empties());
        EXPECT_TRUE(still_serves());
    }
}

TEST_F(FaultTest, FullUploadsFolderAnswers500AndKeepsTheEarlierFile) {
    if (!mount_small_tmpfs(site_ / "uploads", "1m"))
        GTEST_SKIP() << "mounting a tmpfs needs root: " << std::strerror(errno);
    site_.write("uploads/a.png", earlier);

    for (const size_t size : {size_t{2} << 20, (size_t{33} << 20) + 7}) {
        SCOPED_TRACE(size);
        auto a = upload("a.png", content_of(size, 'f'));
        ASSERT_TRUE(a);
        EXPECT_EQ(a->status, 500);
        EXPECT_EQ(a->get("Content-Type"), "text/plain; charset=utf-8");
        EXPECT_EQ(a->body, "保存文件失败: write ./uploads/a.png: no space left on device");
        EXPECT_EQ(file_bytes(site_ / "uploads/a.png"), earlier);
        EXPECT_EQ(folder_entries(site_ / "uploads"), std::vector<std::string>{"a.png"});
        EXPECT_TRUE(temp_folder_empties());
    }
    // Small uploads still fit, and replace the earlier file whole.
    auto a = upload("a.png", "small");
    ASSERT_TRUE(a);
    EXPECT_EQ(a->status, 200);
    EXPECT_EQ(file_bytes(site_ / "uploads/a.png"), "small");
}

TEST_F(FaultTest, FullTemporaryFolderAnswers400AndKeepsTheEarlierFile) {
    if (!mount_small_tmpfs(temp_.path(), "1m"))
        GTEST_SKIP() << "mounting a tmpfs needs root: " << std::strerror(errno);

    // The file part goes to the temporary file, which cannot hold it.
    auto a = upload("a.png", content_of((size_t{33} << 20) + 1, 't'));
    ASSERT_TRUE(a);
    EXPECT_EQ(a->status, 400);
    const std::string prefix = "上传文件失败: write " + temp_.path() + "/multipart-";
    EXPECT_EQ(a->body.substr(0, prefix.size()), prefix) << a->body;
    EXPECT_NE(a->body.find(": no space left on device"), std::string::npos) << a->body;
    EXPECT_EQ(file_bytes(site_ / "uploads/a.png"), earlier);
    EXPECT_TRUE(temp_folder_empties());
    EXPECT_TRUE(still_serves());
}

TEST_F(FaultTest, FullFileSystemUnderBothFoldersAnswers500AndKeepsTheEarlierFile) {
    // One small file system holds the temporary folder and, through a bind mount, "uploads": the copy
    // from the temporary file into the stored file stays inside it and runs out of room.
    if (!mount_small_tmpfs(temp_.path(), "80m"))
        GTEST_SKIP() << "mounting a tmpfs needs root: " << std::strerror(errno);
    const std::string shared_uploads = temp_.path() + "/.uploads";
    ASSERT_EQ(::mkdir(shared_uploads.c_str(), 0755), 0);
    const std::string uploads = site_ / "uploads";
    if (::mount(shared_uploads.c_str(), uploads.c_str(), nullptr, MS_BIND, nullptr) != 0)
        GTEST_SKIP() << "bind mounts are refused: " << std::strerror(errno);
    mounts_.push_back(uploads);
    site_.write("uploads/a.png", earlier);
    auto temp_files = [&] {
        auto entries = folder_entries(temp_.path());
        std::erase(entries, ".uploads");
        return entries;
    };

    auto a = upload("a.png", content_of(size_t{45} << 20, 's'));
    ASSERT_TRUE(a);
    EXPECT_EQ(a->status, 500);
    EXPECT_EQ(a->body, "保存文件失败: write ./uploads/a.png: no space left on device");
    EXPECT_EQ(file_bytes(site_ / "uploads/a.png"), earlier);
    EXPECT_EQ(folder_entries(site_ / "uploads"), std::vector<std::string>{"a.png"});
    EXPECT_TRUE(eventually([&] { return temp_files().empty(); }));

    // With room for the temporary file and the stored file, the copy inside the one file system
    // completes.
    const std::string content = content_of((size_t{33} << 20) + 7, 'w');
    a = upload("a.png", content);
    ASSERT_TRUE(a);
    EXPECT_EQ(a->status, 200);
    EXPECT_EQ(file_bytes(site_ / "uploads/a.png"), content);
}

} // namespace
