// How many epoll instances take connections: at rest the base count; spread over all of them while the
// process's workers are put aside by the scheduler often (and there are connections enough to
// spread); back to the base count when a probe finds the crowd gone, or after a pause in the work.
// Parked connections move to the instances that take connections and are served there as before.

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <memory>
#include <numeric>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/raw_client.h"
#include "support/serving_listener.h"
#include "web/http/active_instances.h"
#include "web/text/mime_sniff.h"

using namespace std::chrono_literals;
using web::http::ActiveInstances;

namespace {

// One stretch of observations, one per millisecond: `switches` involuntary switches and `requests`
// requests in each, with `connections` open. A gap leaves `ms` milliseconds without observations.
struct Stretch {
    int ms;
    uint64_t switches = 0;
    size_t connections = 64;
    size_t expect = 0; ///< the count after the stretch
    bool gap = false;
    uint64_t requests = 100;
};

struct Case {
    const char* name;
    std::vector<Stretch> stretches;
};

// Base 3, all 4. Crowded means more than 500 switches per second and base instance (1.5 per ms),
// with at least 2,000 requests per second and base instance (6 per ms) and 2 connections per instance
// of all (8).
ActiveInstances::Settings test_settings() {
    ActiveInstances::Settings s;
    s.base = 3;
    s.all = 4;
    s.window = 50ms;
    s.settle = 20ms;
    s.probe_after = 1000ms;
    s.probe_most = 4000ms;
    s.crowded_rate = 500;
    s.connections_per_instance = 2;
    s.busy_rate = 2000;
    s.gap = 50ms;
    return s;
}

TEST(ActiveInstancesTest, SpreadsWhileCrowdedAndProbesItsWayBack) {
    const Case cases[] = {
        {"a quiet machine stays at the base count", {{500, 0, 64, 3}}},
        {"switches just under the bound stay at the base count", {{500, 1, 64, 3}}},
        {"one crowded window spreads", {{49, 10, 64, 3}, {11, 10, 64, 4}}},
        {"too few connections to spread", {{300, 10, 7, 3}}},
        {"exactly enough connections spread", {{60, 10, 8, 4}}},
        {"too few requests to spread: slow ones", {{300, 10, 64, 3, false, 5}}},
        {"exactly enough requests spread", {{60, 10, 64, 4, false, 6}}},
        {"a probe that finds the crowd gone stays at the base count",
         {{60, 10, 64, 4}, {980, 10, 64, 4}, {20, 0, 64, 3}, {500, 0, 64, 3}}},
        {"a probe that finds the crowd spreads again, and the next probe waits twice as long",
         {{60, 10, 64, 4},
          {1000, 10, 64, 3},  // t=1060: probing since 1050
          {100, 10, 64, 4},   // the probe's window (1070..1120) was crowded
          {1900, 10, 64, 4},  // t=3060: no probe after one second this time
          {100, 10, 64, 3}}}, // t=3160: the probe at 3120
        {"switches while the connections settle do not count",
         {{60, 10, 64, 4}, {990, 10, 64, 3}, {19, 1000, 64, 3}, {60, 0, 64, 3}}},
        {"a pause in the work starts again at the base count",
         {{60, 10, 64, 4}, {100, 0, 0, 4, true}, {1, 10, 64, 3}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ActiveInstances active(test_settings());
        auto now = ActiveInstances::Clock::time_point{} + 1h;
        ActiveInstances::Sample seen;
        seen.connections = 64;
        EXPECT_EQ(active.observe(now, seen), 3u);
        int at = 0;
        for (const Stretch& s : c.stretches) {
            if (s.gap) {
                now += std::chrono::milliseconds(s.ms);
            } else {
                for (int i = 0; i < s.ms; ++i) {
                    now += 1ms;
                    seen.involuntary_switches += s.switches;
                    seen.requests += s.requests;
                    seen.connections = s.connections;
                    active.observe(now, seen);
                }
            }
            at += s.ms;
            EXPECT_EQ(active.active(), s.expect) << "after " << at << " ms";
        }
    }
}

TEST(ActiveInstancesTest, PinnedCountIgnoresObservations) {
    ActiveInstances active(test_settings());
    active.pin(9);
    EXPECT_EQ(active.active(), 4u) << "at most all";
    active.pin(0);
    EXPECT_EQ(active.active(), 1u) << "at least one";
    auto now = ActiveInstances::Clock::time_point{} + 1h;
    for (uint64_t i = 0; i < 200; ++i)
        active.observe(now += 1ms, {i * 100, i * 100, 64});
    EXPECT_EQ(active.active(), 1u);
}

void echo(web::http::ResponseWriter& w, web::http::Request& r) {
    w.write(r.method + " " + r.url.path);
}

// Connections parked on instances that no longer take connections, or on one that holds more than
// its share, move as they park; requests on them, pipelined ones too, are answered in order.
TEST(ActiveInstancesListenerTest, ParkedConnectionsMoveAndAreServedInOrder) {
    testing_support::ServingListener server(echo, web::sniff_content_type);
    server.listener().pin_active_instances(1);
    ASSERT_TRUE(server.start());
    const size_t all = server.listener().connections_per_instance().size();
    if (all < 2)
        GTEST_SKIP() << "one epoll instance only";

    std::vector<std::unique_ptr<testing_support::RawClient>> clients;
    for (size_t i = 0; i < 4 * all; ++i)
        clients.push_back(server.connect());
    int round = 0;
    // Each client sends two pipelined requests and reads both answers, in order.
    auto exchange = [&] {
        ++round;
        for (size_t i = 0; i < clients.size(); ++i) {
            const std::string a = "/r" + std::to_string(round) + "-" + std::to_string(i);
            ASSERT_TRUE(clients[i]->send("GET " + a + "a HTTP/1.1\r\nHost: x\r\n\r\nGET " + a +
                                         "b HTTP/1.1\r\nHost: x\r\n\r\n"));
        }
        for (size_t i = 0; i < clients.size(); ++i) {
            const std::string a = "/r" + std::to_string(round) + "-" + std::to_string(i);
            for (const char* part : {"a", "b"}) {
                auto answer = clients[i]->read_answer();
                ASSERT_TRUE(answer) << "client " << i << " round " << round;
                EXPECT_EQ(answer->body, "GET " + a + part);
            }
        }
    };
    auto counts = [&] { return server.listener().connections_per_instance(); };
    // The count of an instance is updated as its connection parks, just after the answer's last byte.
    auto settled = [&](auto pred) {
        for (int i = 0; i < 200 && !pred(counts()); ++i)
            std::this_thread::sleep_for(5ms);
        return pred(counts());
    };

    exchange();
    EXPECT_EQ(counts()[0], clients.size()) << "one instance takes every connection";

    server.listener().pin_active_instances(all);
    exchange();
    exchange();
    EXPECT_TRUE(settled([&](const std::vector<size_t>& c) {
        return std::accumulate(c.begin(), c.end(), size_t{0}) == clients.size() &&
               *std::max_element(c.begin(), c.end()) - *std::min_element(c.begin(), c.end()) <= 1;
    })) << "spread within one of each other";

    server.listener().pin_active_instances(1);
    exchange();
    EXPECT_TRUE(settled([&](const std::vector<size_t>& c) { return c[0] == clients.size(); }))
        << "back on the first instance";
    exchange();

    clients.resize(clients.size() / 2);
    EXPECT_TRUE(settled([&](const std::vector<size_t>& c) { return c[0] == clients.size(); }))
        << "closed connections leave the count";
}

} // namespace
