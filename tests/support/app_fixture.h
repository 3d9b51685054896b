#pragma once
// The whole program in-process: a fresh working folder (with the page template, "editor.md/" and
// "uploads/"), the server built by editor::build, and requests handed to its dispatcher as the
// connection layer would hand them. Answers are recorded as the connection answer saw them.

#include <gtest/gtest.h>

#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "support/editor_app.h"
#include "support/fake_writer.h"
#include "support/temp_dir.h"
#include "web/http/request.h"
#include "web/run_mode.h"
#include "web/server.h"
#include "web/text/url.h"

namespace testing_support {

/// A request body with no bytes.
class NoBody : public web::http::BodyReader {
public:
    web::ReadResult read(std::span<char>) override { return {0, web::Error::eof()}; }
    void close() override {}
};

struct AppAnswer {
    int status = 0;
    web::http::Header header;
    std::string body;

    std::string get(const char* name) const { return std::string(header.get(name)); }
    bool has(const char* name) const { return header.values(name) != nullptr; }
};

class AppTest : public ::testing::Test {
protected:
    void SetUp() override {
        web::set_run_mode(web::RunMode::release);
        dir_.write("index.html", "<!doctype html><title>editor</title>\n");
        dir_.mkdir("editor.md");
        dir_.mkdir("uploads");
        cwd_ = std::make_unique<WorkingDir>(dir_.path());
        server_ = web::Server::create_default();
        editor::build(*server_);
    }
    void TearDown() override {
        server_.reset();
        cwd_.reset();
    }

    /// Dispatches a request for a target as sent ("/public/a%2Fb.js?v=1").
    AppAnswer request(const std::string& method, const std::string& target,
                      std::vector<std::pair<std::string, std::string>> fields = {}) {
        web::http::Request req;
        req.method = method;
        req.target = target;
        size_t q = target.find('?');
        std::string raw_path = target.substr(0, q);
        if (q != std::string::npos) {
            req.url.raw_query = target.substr(q + 1);
            req.url.force_query = true;
        }
        req.url.path = web::text::percent_decode(raw_path).value_or(raw_path);
        if (!web::text::is_default_path_encoding(req.url.path, raw_path))
            req.url.raw_path = raw_path;
        req.host = "localhost";
        req.remote_addr = "127.0.0.1:40000";
        for (auto& [k, v] : fields)
            req.header.add(k, v);
        NoBody body;
        req.body = &body;
        FakeWriter w;
        server_->dispatch(w, req);
        return {w.status(), w.sent_header(), w.body};
    }

    TempDir dir_;
    std::unique_ptr<WorkingDir> cwd_;
    std::unique_ptr<web::Server> server_;
};

} // namespace testing_support
