// The access logger and the panic recovery on a real connection: a caught panic answers 500 and the
// connection goes on serving; a broken connection is recorded under the access-log line.

#include <sys/socket.h>

#include <atomic>
#include <cerrno>
#include <thread>

#include <gtest/gtest.h>

#include "support/capture_fd.h"
#include "support/console_text.h"
#include "support/raw_client.h"
#include "web/base/panic.h"
#include "web/logger.h"
#include "web/recovery.h"
#include "web/run_mode.h"
#include "web/server.h"

namespace {

using testing_support::CapturedFd;
using testing_support::mask_console;
using testing_support::RawClient;

/// An in-process server on a free port, serving on a thread of its own until destroyed.
class LiveServer {
public:
    explicit LiveServer(int console_fd) {
        server_.use(web::make_logger(console_fd, false));
        server_.use(web::make_recovery(console_fd));
    }
    ~LiveServer() {
        server_.shutdown();
        if (thread_.joinable())
            thread_.join();
    }
    web::Server& server() { return server_; }
    bool start() {
        if (server_.listen(":0"))
            return false;
        thread_ = std::thread([this] { server_.serve(); });
        return true;
    }
    int port() const { return server_.port(); }

private:
    web::Server server_;
    std::thread thread_;
};

TEST(RecoveryServerTest, PanicAnswers500AndTheConnectionServesOn) {
    web::set_run_mode(web::RunMode::release);
    CapturedFd console;
    LiveServer live(console.fd());
    live.server().get("/boom", {"boom", [](web::Context& c) {
                                    c.writer.header().set("X-Before", "kept");
                                    web::panic("boom");
                                }});
    live.server().get("/ok", {"ok", [](web::Context& c) { c.string(200, "ok"); }});
    ASSERT_TRUE(live.start());

    RawClient client(live.port());
    ASSERT_TRUE(client.connected());
    ASSERT_TRUE(client.send("GET /boom?x=1 HTTP/1.1\r\nHost: t\r\nAuthorization: Basic c2VjcmV0\r\n\r\n"));
    auto first = client.read_answer();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->status, 500);
    EXPECT_EQ(first->body, "");
    EXPECT_EQ(first->get("X-Before"), "kept");

    ASSERT_TRUE(client.send("GET /ok HTTP/1.1\r\nHost: t\r\n\r\n"));
    auto second = client.read_answer();
    ASSERT_TRUE(second);
    EXPECT_EQ(second->status, 200);
    EXPECT_EQ(second->body, "ok");

    const std::string out = console.text();
    EXPECT_EQ(mask_console(console.text()),
              "\n\n\x1b[31m<time> [Recovery] <time> panic recovered:\nboom\n<stack>\n\x1b[0m\n"
              "[editor] <time> | 500 | <latency> |       127.0.0.1 | GET      \"/boom?x=1\"\n"
              "[editor] <time> | 200 | <latency> |       127.0.0.1 | GET      \"/ok\"\n");
}

TEST(RecoveryServerTest, BrokenConnectionIsRecordedWithoutA500) {
    web::set_run_mode(web::RunMode::release);
    CapturedFd console;
    LiveServer live(console.fd());
    std::atomic<bool> started{false}, client_gone{false};
    live.server().get("/stream", {"stream", [&](web::Context& c) {
                                      started = true;
                                      while (!client_gone)
                                          std::this_thread::yield();
                                      // Write until the connection reports the reset peer, then fail
                                      // the way a handler that copies a stream does.
                                      const std::string chunk(16384, 'x');
                                      for (int i = 0; i < 4096; ++i) {
                                          web::WriteResult r = c.writer.write(chunk);
                                          if (r.err)
                                              web::panic(r.err);
                                      }
                                  }});
    ASSERT_TRUE(live.start());
    // Lets the handler go on however this test ends, before the server is destroyed.
    struct Release {
        std::atomic<bool>& flag;
        ~Release() { flag = true; }
    } release{client_gone};

    {
        RawClient client(live.port());
        ASSERT_TRUE(client.connected());
        ASSERT_TRUE(client.send("GET /stream HTTP/1.1\r\nHost: t\r\n\r\n"));
        // The client goes while the handler runs.
        for (int i = 0; i < 500 && !started; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        // Close with a reset, so the server's next write fails at once.
        linger l{1, 0};
        ::setsockopt(client.fd(), SOL_SOCKET, SO_LINGER, &l, sizeof l);
    }
    client_gone = true;

    // The entry is written when the request ends; wait a bounded time for it.
    std::string out;
    for (int i = 0; i < 500 && out.find("[editor] ") == std::string::npos; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        out = console.text();
    }
    // The connection's own error text: "write tcp A->B: write: broken pipe" or a reset.
    const size_t at = out.find("Error #01: ");
    ASSERT_NE(at, std::string::npos) << out;
    const std::string message = out.substr(at + 11, out.find('\n', at) - at - 11);
    EXPECT_TRUE(web::is_broken_connection(web::Error(message, 0, web::ErrorKind::network))) << message;
    EXPECT_EQ(mask_console(out),
              "\n\n\x1b[31m<time> " + message +
                  "\nGET /stream HTTP/1.1\r\nHost: t\r\n\r\n\x1b[0m\n"
                  "[editor] <time> | 200 | <latency> |       127.0.0.1 | GET      \"/stream\"\n"
                  "Error #01: " +
                  message + "\n");
    EXPECT_EQ(out.find("Recovery"), std::string::npos) << out;
}

} // namespace
