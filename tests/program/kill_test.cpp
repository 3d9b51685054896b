// The built program killed with SIGKILL while uploads are in flight, and started again in the same
// folder: every stored file in "uploads" is one whole upload (the earlier one or the new one, never a
// mix or a cut), and the program serves them. These tests need port 8080.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

#include "support/bytes.h"
#include "support/child_process.h"
#include "support/program_site.h"
#include "support/raw_client.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing_support::ChildProcess;
using testing_support::content_of;
using testing_support::file_bytes;
using testing_support::port_8080_accepts;
using testing_support::ProgramSite;
using testing_support::RawClient;

const std::string binary = EDITOR_SERVER_BINARY;
const std::string boundary = "----KillBoundary";

std::string upload_request(const std::string& name, const std::string& content) {
    const std::string body = "--" + boundary +
                             "\r\nContent-Disposition: form-data; name=\"editormd-image-file\"; "
                             "filename=\"" +
                             name + "\"\r\nContent-Type: application/octet-stream\r\n\r\n" + content +
                             "\r\n--" + boundary + "--\r\n";
    return "POST /upload HTTP/1.1\r\nHost: localhost:8080\r\nContent-Type: multipart/form-data; boundary=" +
           boundary + "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

class ProgramFaults : public ::testing::Test {
protected:
    // Starts the program and waits until it listens; false when port 8080 stays taken by someone else.
    bool start() {
        const auto until = std::chrono::steady_clock::now() + 30s;
        while (port_8080_accepts() && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(50ms);
        server_ = std::make_unique<ChildProcess>(
            binary, site_.path(),
            std::vector<std::string>{"SERVER_MODE", "TMPDIR=" + (site_.path() / "tmp").string()});
        if (!server_->wait_stdout("Listening and serving HTTP on :8080\n", 10s))
            return false;
        for (int i = 0; i < 250; ++i) {
            if (port_8080_accepts())
                return !server_->wait_exit(0ms).has_value();
            std::this_thread::sleep_for(20ms);
        }
        return false;
    }
    void kill_server() {
        ::kill(server_->pid(), SIGKILL);
        EXPECT_TRUE(server_->wait_exit(5s).has_value());
    }

    // One whole upload, answered 200; the content is then one of the name's complete versions.
    void upload(const std::string& name, const std::string& content) {
        RawClient c(8080);
        ASSERT_TRUE(c.send(upload_request(name, content)));
        auto a = c.read_answer(false, 60000);
        ASSERT_TRUE(a);
        ASSERT_EQ(a->status, 200) << a->body;
        versions_[name].insert(content);
    }

    // Every file of "uploads" is a whole version of its name; hidden leftovers of the store are named.
    void check_stored_files() {
        for (const auto& e : fs::directory_iterator(site_.path() / "uploads")) {
            const std::string name = e.path().filename().string();
            if (name.rfind(".uploading-", 0) == 0) {
                ADD_FAILURE() << "a half-stored file stayed behind: " << name << " (" << e.file_size()
                              << " bytes)";
                continue;
            }
            const std::string bytes = file_bytes(e.path());
            ASSERT_TRUE(versions_.count(name)) << "unexpected file " << name;
            EXPECT_TRUE(versions_[name].count(bytes))
                << name << " holds " << bytes.size() << " bytes that are no whole upload";
        }
        // Each name that was stored whole stays, and the program serves it.
        for (const auto& [name, contents] : versions_) {
            ASSERT_TRUE(fs::exists(site_.path() / "uploads" / name)) << name;
            RawClient c(8080);
            ASSERT_TRUE(c.send("GET /uploads/" + name + " HTTP/1.1\r\nHost: x\r\n\r\n"));
            auto a = c.read_answer(false, 30000);
            ASSERT_TRUE(a);
            EXPECT_EQ(a->status, 200);
            EXPECT_TRUE(contents.count(a->body)) << name;
        }
    }

    ProgramSite site_{"editor-kill"};
    std::unique_ptr<ChildProcess> server_;
    std::map<std::string, std::set<std::string>> versions_; ///< the whole uploads of each name
};

TEST_F(ProgramFaults, KilledDuringUploadsEveryStoredFileIsWhole) {
    ASSERT_TRUE(start()) << "port 8080 is taken";
    upload("a.png", content_of(100 << 10, 'a'));
    upload("small.txt", content_of(1 << 10, 's'));
    upload("big.bin", content_of(34 << 20, 'b'));

    // Rounds: the new upload of a stored name (in memory and on the temporary-file road, so the kill
    // meets reading, copying and storing at different points) next to uploads of new names.
    struct Round {
        size_t size;
        std::chrono::milliseconds after; ///< kill this long after the whole request was sent
        bool cut;                        ///< kill with only half of the request sent
    };
    const Round rounds[] = {
        {40 << 20, 0ms, true}, {40 << 20, 0ms, false}, {40 << 20, 15ms, false}, {40 << 20, 60ms, false},
        {3 << 20, 0ms, false}, {3 << 20, 2ms, false},  {36 << 20, 30ms, false},
    };
    int round_no = 0;
    for (const auto& r : rounds) {
        SCOPED_TRACE("round " + std::to_string(round_no));
        const char seed = static_cast<char>('c' + round_no++);
        const std::string fresh = content_of(r.size, seed);
        const std::string other = "new-" + std::to_string(round_no) + ".bin";
        const std::string other_content = content_of(r.size / 2, static_cast<char>(seed + 1));
        // Either may end up stored whole, or not at all (the new name then does not exist).
        versions_["a.png"].insert(fresh);
        versions_["big.bin"].insert(fresh);

        std::atomic<int> sent{0};
        auto send_one = [&](const std::string& name, const std::string& content) {
            RawClient c(8080);
            const std::string req = upload_request(name, content);
            if (r.cut)
                c.send(std::string_view(req).substr(0, req.size() / 2));
            else
                c.send(req);
            ++sent;
            c.read_answer(false, 30000); // ends when the server dies
        };
        std::vector<std::thread> clients;
        clients.emplace_back(send_one, "a.png", fresh);
        clients.emplace_back(send_one, "big.bin", fresh);
        clients.emplace_back(send_one, other, other_content);
        while (sent.load() < 3)
            std::this_thread::sleep_for(1ms);
        std::this_thread::sleep_for(r.after);
        kill_server();
        for (auto& t : clients)
            t.join();

        if (fs::exists(site_.path() / "uploads" / other))
            versions_[other].insert(other_content);
        ASSERT_TRUE(start()) << "port 8080 is taken";
        check_stored_files();
    }
}

} // namespace
