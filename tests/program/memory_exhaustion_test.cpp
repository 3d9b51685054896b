// The built program under an address-space limit, with enough connections held open, each with a
// large unfinished request head, to exhaust it: allocations fail inside connections, each failing
// connection is reported and closed, and the process lives on and answers once they are gone. This
// test needs port 8080.

#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "support/child_process.h"
#include "support/program_site.h"
#include "support/raw_client.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing_support::ChildProcess;
using testing_support::port_8080_accepts;
using testing_support::ProgramSite;
using testing_support::RawClient;

const std::string binary = EDITOR_SERVER_BINARY;

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool sanitized_build = true;
#else
constexpr bool sanitized_build = false;
#endif

/// Address space the program may take beyond what it holds once listening.
constexpr rlim_t headroom = 320ull << 20;
/// Connections held, and the unfinished head that each sends (below the 1 MiB head limit): their
/// tasks fit in the headroom, their heads do not.
constexpr int connections = 200;
constexpr size_t head_fill = 900 << 10;

/// The program's address-space size in bytes, from /proc; 0 when it cannot be read.
rlim_t address_space_of(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("VmSize:", 0) == 0)
            return static_cast<rlim_t>(std::stoull(line.substr(7))) << 10;
    }
    return 0;
}

/// One GET / on a fresh connection; its status, or 0 when none came.
int get_index() {
    RawClient c(8080);
    if (!c.connected() || !c.send("GET / HTTP/1.1\r\nHost: localhost:8080\r\n\r\n"))
        return 0;
    auto a = c.read_answer(false, 5000);
    return a ? a->status : 0;
}

TEST(ProgramMemory, ExhaustedAddressSpaceEndsConnectionsNotTheProcess) {
    if (sanitized_build)
        GTEST_SKIP() << "the sanitizer runtime reserves terabytes of address space, so no address-space "
                        "limit can be put on the program";
    ProgramSite site("editor-memory");
    const auto wait_free = std::chrono::steady_clock::now() + 30s;
    while (port_8080_accepts() && std::chrono::steady_clock::now() < wait_free)
        std::this_thread::sleep_for(50ms);
    ChildProcess server(binary, site.path(), {"SERVER_MODE"});
    ASSERT_TRUE(server.wait_stdout("Listening and serving HTTP on :8080\n", 10s)) << server.stderr_text();
    ASSERT_EQ(get_index(), 200);

    const rlim_t in_use = address_space_of(server.pid());
    ASSERT_GT(in_use, 0u);
    const rlimit limit{in_use + headroom, in_use + headroom};
    ASSERT_EQ(::prlimit(server.pid(), RLIMIT_AS, &limit, nullptr), 0) << "prlimit: " << std::strerror(errno);

    // First open the connections, each with the start of a head, so that their tasks exist; then send
    // each most of a head, until the program reports connections that it could not serve for want of
    // memory, or every connection has had its share.
    const std::string start = "GET / HTTP/1.1\r\nHost: localhost:8080\r\nX-Fill: ";
    const std::string fill(head_fill, 'a');
    std::vector<std::unique_ptr<RawClient>> held;
    int refused = 0;
    for (int i = 0; i < connections; ++i) {
        auto c = std::make_unique<RawClient>(8080);
        if (c->connected()) {
            // A send that the program stops reading gives up, so that the test stays bounded.
            const timeval send_limit{5, 0};
            ::setsockopt(c->fd(), SOL_SOCKET, SO_SNDTIMEO, &send_limit, sizeof send_limit);
        }
        if (!c->connected() || !c->send(start))
            ++refused;
        held.push_back(std::move(c));
    }
    const auto until = std::chrono::steady_clock::now() + 30s;
    bool reported = false;
    for (size_t i = 0; i < held.size() && !reported && std::chrono::steady_clock::now() < until; ++i) {
        if (!held[i]->send(fill))
            ++refused; // closed while its head came in
        if (i % 10 == 9)
            reported = server.stderr_text().find("http: panic serving") != std::string::npos;
    }
    // The last heads may still be on their way through the socket buffers.
    while (!reported && std::chrono::steady_clock::now() < until && !server.wait_exit(0ms)) {
        std::this_thread::sleep_for(50ms);
        reported = server.stderr_text().find("http: panic serving") != std::string::npos;
    }
    ASSERT_FALSE(server.wait_exit(0ms).has_value()) << "the program ended:\n" << server.stderr_text();
    EXPECT_TRUE(reported || refused > 0)
        << "the limit was never reached with " << held.size() << " connections";

    held.clear();
    // Once the connections are gone the program answers again. Their threads end in their own time,
    // so the first tries may still find memory short.
    int status = 0;
    const auto answer_until = std::chrono::steady_clock::now() + 20s;
    while (status != 200 && std::chrono::steady_clock::now() < answer_until) {
        status = get_index();
        if (status != 200)
            std::this_thread::sleep_for(200ms);
    }
    EXPECT_EQ(status, 200);
    EXPECT_FALSE(server.wait_exit(0ms).has_value()) << "the program ended:\n" << server.stderr_text();
    const std::string err = server.stderr_text();
    EXPECT_EQ(err.find("terminate called"), std::string::npos) << err;
}

} // namespace
