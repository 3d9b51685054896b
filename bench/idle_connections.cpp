// Idle keep-alive connections: the whole program (the editor's build) in a child process on a free
// port, then N connections that each send one GET of a path with no route, read the answer and stay
// open. Prints the server's resident memory before and with the idle connections, the memory per idle
// connection, and its thread count. Raises the soft descriptor limit as far as the hard one allows.
//
// Usage: idle_connections [--connections N] [--rounds R]      (defaults: 10000, 3)
// Each round opens the N connections anew in the same server and closes them after the reading; the
// median of the rounds is printed last.

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "support/app_child.h"
#include "support/editor_app.h"
#include "support/raw_client.h"
#include "web/run_mode.h"
#include "web/server.h"

namespace {

namespace fs = std::filesystem;
using testing_support::AppChild;
using testing_support::RawClient;
using testing_support::start_app_child;

// VmRSS (bytes) and Threads of a process.
std::pair<long, long> status_of(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    long rss = 0, threads = 0;
    while (std::getline(in, line)) {
        if (line.rfind("VmRSS:", 0) == 0)
            rss = std::atol(line.c_str() + 6) * 1024;
        if (line.rfind("Threads:", 0) == 0)
            threads = std::atol(line.c_str() + 8);
    }
    return {rss, threads};
}

bool one_request(RawClient& c) {
    if (!c.send("GET /missing HTTP/1.1\r\nHost: bench\r\n\r\n"))
        return false;
    auto a = c.read_answer();
    return a && a->status == 404;
}

} // namespace

int main(int argc, char** argv) {
    size_t connections = 10000;
    int rounds = 3;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--connections") == 0)
            connections = std::strtoul(argv[i + 1], nullptr, 10);
        else if (std::strcmp(argv[i], "--rounds") == 0)
            rounds = std::atoi(argv[i + 1]);
    }
    rlimit lim{};
    ::getrlimit(RLIMIT_NOFILE, &lim);
    // The clients here and the server in its child hold one descriptor per connection each.
    const rlim_t want = connections + 1024;
    if (lim.rlim_cur < want) {
        lim.rlim_cur = lim.rlim_max == RLIM_INFINITY ? want : std::min(want, lim.rlim_max);
        ::setrlimit(RLIMIT_NOFILE, &lim);
    }
    if (lim.rlim_cur < want) {
        connections = lim.rlim_cur - 1024;
        std::printf("descriptor limit %lu: %zu connections\n", static_cast<unsigned long>(lim.rlim_cur),
                    connections);
    }

    char tmpl[] = "/tmp/idle-bench-XXXXXX";
    const fs::path site = ::mkdtemp(tmpl);
    fs::create_directories(site / "editor.md");
    fs::create_directories(site / "uploads");
    std::ofstream(site / "index.html") << "<p>bench</p>\n";
    const AppChild server = start_app_child(site, "idle_connections");

    std::vector<double> per_connection;
    for (int round = 1; round <= rounds; ++round) {
        {
            RawClient warm(server.port);
            if (!one_request(warm)) {
                std::fprintf(stderr, "idle_connections: no answer\n");
                return 1;
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        const auto [rss_before, threads_before] = status_of(server.pid);
        std::vector<std::unique_ptr<RawClient>> clients;
        clients.reserve(connections);
        for (size_t i = 0; i < connections; ++i) {
            clients.push_back(std::make_unique<RawClient>(server.port));
            if (!clients.back()->connected() || !one_request(*clients.back())) {
                std::fprintf(stderr, "idle_connections: connection %zu failed\n", i);
                return 1;
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        const auto [rss_idle, threads_idle] = status_of(server.pid);
        RawClient fresh(server.port);
        const bool answered = one_request(fresh);
        const double per = static_cast<double>(rss_idle - rss_before) / static_cast<double>(connections);
        per_connection.push_back(per);
        std::printf("round %d: %zu idle connections: resident %.1f MiB before, %.1f MiB with them: "
                    "%.2f KiB per idle connection; threads %ld before, %ld with them; a new client %s\n",
                    round, connections, rss_before / 1048576.0, rss_idle / 1048576.0, per / 1024.0,
                    threads_before, threads_idle, answered ? "is answered" : "got NO answer");
        std::fflush(stdout);
        clients.clear();
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
    std::sort(per_connection.begin(), per_connection.end());
    std::printf("median: %.2f KiB per idle connection (goal: at most 4 KiB)\n",
                per_connection[per_connection.size() / 2] / 1024.0);
    ::kill(server.pid, SIGKILL);
    ::waitpid(server.pid, nullptr, 0);
    std::error_code ec;
    fs::remove_all(site, ec);
    return 0;
}
