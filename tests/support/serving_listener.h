#pragma once
// A listener on an ephemeral port of 127.0.0.1's host, its accept loop on a thread of its own, for tests
// that speak to it over sockets. Shut down and joined when it goes.
//
//   testing_support::ServingListener server(dispatch, web::sniff_content_type);
//   ASSERT_TRUE(server.start());
//   auto client = server.connect();

#include <memory>
#include <thread>
#include <utility>

#include <gtest/gtest.h>

#include "support/raw_client.h"
#include "web/http/listener.h"

namespace testing_support {

class ServingListener {
public:
    ServingListener(web::http::DispatchFn dispatch, web::http::SniffFn sniff)
        : listener_(std::move(dispatch), sniff) {}
    ~ServingListener() { stop(); }
    ServingListener(const ServingListener&) = delete;
    ServingListener& operator=(const ServingListener&) = delete;

    /// Listens on ":0" and serves; false when it cannot listen.
    bool start() {
        if (listener_.listen(":0") || listener_.port() <= 0)
            return false;
        thread_ = std::thread([this] { listener_.serve(); });
        return true;
    }
    /// Shuts the listener down and waits for its accept loop; nothing the second time.
    void stop() {
        if (!thread_.joinable())
            return;
        listener_.shutdown();
        thread_.join();
    }

    web::http::Listener& listener() { return listener_; }
    int port() const { return listener_.port(); }
    /// A new connection to it (a test failure when it cannot connect).
    std::unique_ptr<RawClient> connect() const {
        auto c = std::make_unique<RawClient>(port());
        EXPECT_TRUE(c->connected());
        return c;
    }

private:
    web::http::Listener listener_;
    std::thread thread_;
};

} // namespace testing_support
