#pragma once
// The whole program served in-process on an ephemeral port, for tests that talk to it over real
// sockets: a fresh working folder with the page template, "editor.md/" and "uploads/", a temporary
// folder of its own (TMPDIR) for the multipart reader, and the access log and panic reports captured.
//
//   class MyTest : public testing_support::LiveEditorTest {};
//   TEST_F(MyTest, X) { RawClient c(port()); ... EXPECT_EQ(access_log(), ...); }

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/bytes.h"
#include "support/capture_fd.h"
#include "support/editor_app.h"
#include "support/temp_dir.h"
#include "web/logger.h"
#include "web/recovery.h"
#include "web/run_mode.h"
#include "web/server.h"

namespace testing_support {

/// The editor's multipart form with one file part of the field "editormd-image-file".
inline std::string upload_form(const std::string& boundary, const std::string& file_name,
                               const std::string& content) {
    return "--" + boundary + "\r\nContent-Disposition: form-data; name=\"editormd-image-file\"; filename=\"" +
           file_name + "\"\r\nContent-Type: application/octet-stream\r\n\r\n" + content + "\r\n--" +
           boundary + "--\r\n";
}

class LiveEditorTest : public ::testing::Test {
protected:
    void SetUp() override {
        web::set_run_mode(web::RunMode::release);
        site_.write("index.html", "<!doctype html><title>editor</title>\n");
        site_.mkdir("editor.md");
        site_.mkdir("uploads");
        ::setenv("TMPDIR", temp_.path().c_str(), 1);
        cwd_ = std::make_unique<WorkingDir>(site_.path());
        server_.use(web::make_logger(console_.fd(), false));
        server_.use(web::make_recovery(console_.fd()));
        editor::build(server_);
        ASSERT_FALSE(server_.listen(":0"));
        thread_ = std::thread([this] { server_.serve(); });
    }
    void TearDown() override {
        server_.shutdown();
        if (thread_.joinable())
            thread_.join();
        cwd_.reset();
        ::unsetenv("TMPDIR");
    }

    int port() const { return server_.port(); }
    /// Everything the access logger and the panic recovery wrote so far.
    std::string access_log() const { return console_.text(); }

    /// Waits, a bounded time, until the temporary folder is empty (it is emptied after the answer).
    bool temp_folder_empties() const {
        for (int i = 0; i < 500; ++i) {
            if (folder_entries(temp_.path()).empty())
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }

    TempDir site_;
    TempDir temp_;
    CapturedFd console_;
    std::unique_ptr<WorkingDir> cwd_;
    web::Server server_;
    std::thread thread_;
};

} // namespace testing_support
