// Requests that share the server at the same moment, on a live socket: many connections at once,
// and downloads of a stored name while uploads keep replacing it. Run under ThreadSanitizer in CI.

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "support/live_editor.h"
#include "support/raw_client.h"

using testing_support::RawClient;
using testing_support::upload_form;

namespace {

// The two tests here put a live server under many client threads: one sends pairs of pipelined
// requests on 48 connections, the other downloads a stored name while two uploaders keep replacing
// it. The client threads make no test assertions themselves. They count outcomes in atomics, and
// the main thread compares the totals after joining them, so a thread that gives up early shows as
// a count that is too low. The boundary is shared by the multipart body and the Content-Type
// field, which must name the same one.
const std::string boundary = "ConcurrencyBoundary";

// Builds content whose ends are marked, so that a cut or mixed download equals no version:
// version(1000, 'a') is '<', 998 times 'a', then '>'. The size must be at least 1, because front()
// and back() need a character.
std::string version(size_t size, char c) {
    std::string s(size, c);
    s.front() = '<';
    s.back() = '>';
    return s;
}

class ConcurrencyTest : public testing_support::LiveEditorTest {
protected:
    // Content-Length is taken from the finished form, so it counts the multipart framing as well
    // as the file content.
    std::string upload_request(const std::string& name, const std::string& content) const {
        const std::string body = upload_form(boundary, name, content);
        return "POST /upload HTTP/1.1\r\nHost: x\r\nContent-Type: multipart/form-data; boundary=" + boundary +
               "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    }
};

TEST_F(ConcurrencyTest, ManyConnectionsAtOnce) {
    site_.write("editor.md/app.js", std::string(10000, 'j'));
    constexpr int connections = 48;
    constexpr int rounds = 20;
    std::atomic<int> good{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < connections; ++i) {
        // i is captured by value because the loop goes on changing it while the threads run.
        threads.emplace_back([&, i] {
            RawClient c(port());
            // Round r asks for bytes r to r + i, which is i + 1 bytes: connection 47 in round 19
            // asks for 19-66 and expects 48. The file has 10,000 bytes, so no range is clipped.
            for (int r = 0; r < rounds; ++r) {
                // Two requests in one write, answered in order on the same connection.
                if (!c.send("GET /public/app.js HTTP/1.1\r\nHost: x\r\nRange: bytes=" + std::to_string(r) +
                            "-" + std::to_string(r + i) +
                            "\r\n\r\nGET /uploads/none HTTP/1.1\r\nHost: x\r\n\r\n"))
                    return;
                auto range = c.read_answer();
                auto missing = c.read_answer();
                if (range && range->status == 206 &&
                    range->body == std::string(static_cast<size_t>(i) + 1, 'j') && missing &&
                    missing->body == "{\"error\":\"File not found\"}")
                    ++good;
            }
        });
    }
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(good.load(), connections * rounds);
}

TEST_F(ConcurrencyTest, DownloadsDuringUploadsOfTheSameNameSeeOneWholeVersion) {
    // Versions of different sizes, one of them past the memory limit, so it comes from the temporary file.
    const std::vector<std::string> versions = {version(1000, 'a'), version(300000, 'b'),
                                               version((32u << 20) + 10, 'c')};
    {
        // One version is stored before the downloaders start, so that a download never meets a
        // missing file and anything but a whole version counts as torn.
        RawClient c(port());
        ASSERT_TRUE(c.send(upload_request("x.png", versions[0])));
        auto a = c.read_answer(false, 30000);
        ASSERT_TRUE(a);
        ASSERT_EQ(a->status, 200);
    }
    std::atomic<bool> uploading{true};
    std::atomic<int> uploads{0}, downloads{0}, torn{0};
    std::vector<std::thread> uploaders;
    for (int u = 0; u < 2; ++u) {
        uploaders.emplace_back([&, u] {
            RawClient c(port());
            for (int n = 0; n < 6; ++n) {
                // The start is shifted by u: the first uploader sends versions 0, 1, 2, 0, 1, 2
                // and the second 1, 2, 0, 1, 2, 0, so in the same round they send different
                // content.
                if (!c.send(upload_request("x.png", versions[static_cast<size_t>(n + u) % versions.size()])))
                    break;
                auto a = c.read_answer(false, 60000);
                if (!a || a->status != 200)
                    break;
                ++uploads;
            }
        });
    }
    std::vector<std::thread> downloaders;
    for (int d = 0; d < 4; ++d) {
        downloaders.emplace_back([&] {
            RawClient c(port());
            while (uploading) {
                if (!c.send("GET /uploads/x.png HTTP/1.1\r\nHost: x\r\n\r\n"))
                    break;
                auto a = c.read_answer(false, 60000);
                if (!a)
                    break;
                ++downloads;
                bool whole = false;
                for (const auto& v : versions)
                    whole = whole || (a->status == 200 && a->body == v);
                if (!whole)
                    ++torn;
            }
        });
    }
    for (auto& t : uploaders)
        t.join();
    // Cleared only after both uploaders have ended, so the downloaders keep reading through the
    // last replacement.
    uploading = false;
    for (auto& t : downloaders)
        t.join();
    EXPECT_EQ(uploads.load(), 12);
    EXPECT_GT(downloads.load(), 0);
    EXPECT_EQ(torn.load(), 0);
    const std::string stored = testing_support::file_bytes(site_ / "uploads/x.png");
    EXPECT_TRUE(stored == versions[0] || stored == versions[1] || stored == versions[2]);
    EXPECT_TRUE(temp_folder_empties());
}

} // namespace
