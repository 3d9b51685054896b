// Start-up of the built program: the start-up lines in each run mode, the stop report, the listen error
// line and the exit statuses. These tests need port 8080.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "support/child_process.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing_support::ChildProcess;

// EDITOR_SERVER_BINARY must be defined when this file is compiled, as a string naming the program
// that each test starts.
const std::string binary = EDITOR_SERVER_BINARY;

// Temporary directory handed to one child process. The tests declare it before the ChildProcess,
// so by reverse destruction order the child object goes first and the directory is removed after
// it.
class Folder {
public:
    Folder() {
        // A writable array is required here, because mkdtemp replaces the six X characters in
        // place and returns a pointer to this same buffer. Assigning to path_ copies the text
        // before the buffer goes out of scope.
        char tmpl[] = "/tmp/editor-startup-XXXXXX";
        path_ = ::mkdtemp(tmpl);
    }
    ~Folder() {
        // The error_code overload reports a failed removal through ec instead of throwing, since
        // an exception leaving a destructor would end the test program.
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    const fs::path& path() const { return path_; }
    void write(const std::string& name, const std::string& text) const {
        // The stream is a temporary, so it is flushed and closed at the end of this statement and
        // the file is complete before a child starts. Binary mode keeps the text byte for byte.
        std::ofstream(path_ / name, std::ios::binary) << text;
    }

private:
    fs::path path_;
};

// Holds port 8080 on every address, as another program would.
class PortHolder {
public:
    PortHolder() {
        fd_ = ::socket(AF_INET6, SOCK_STREAM, 0);
        // Both options have to be set before bind. With IPV6_V6ONLY off, the one IPv6 socket also
        // covers the IPv4 addresses. SO_REUSEADDR lets bind succeed while old connections on the
        // port are still in TIME_WAIT.
        int off = 0, on = 1;
        ::setsockopt(fd_, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off);
        ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        sockaddr_in6 a{};
        a.sin6_family = AF_INET6;
        a.sin6_port = htons(8080);
        a.sin6_addr = in6addr_any;
        // Listening matters as well as binding: on Linux, two sockets that both set SO_REUSEADDR
        // may share a port as long as neither listens. ok_ becomes true when both calls succeed.
        ok_ = ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && ::listen(fd_, 4) == 0;
    }
    ~PortHolder() { ::close(fd_); }
    bool ok() const { return ok_; }

private:
    int fd_ = -1;
    bool ok_ = false;
};

// Tells whether a listener answers on the IPv4 loopback address. It cannot tell which process that
// is, so these tests need the port to themselves and must not run in parallel with each other.
bool port_8080_accepts() {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(8080);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::close(fd);
    return ok;
}

bool wait_for_port(std::chrono::milliseconds limit) {
    auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
        if (port_8080_accepts())
            return true;
        std::this_thread::sleep_for(20ms);
    }
    return false;
}

// Starts each debug message, not each line: continuation lines such as " - using env:" come
// without it.
const std::string tag = "[editor-debug] ";

std::string warnings_and_mounts() {
    return tag +
           "[WARNING] Creating the web server with the access logger and the panic recovery already "
           "attached.\n"
           "\n" +
           tag +
           "[WARNING] Running in \"debug\" mode. Switch to \"release\" mode in production.\n"
           " - using env:\texport SERVER_MODE=release\n"
           " - using code:\tweb::set_run_mode(web::RunMode::release)\n"
           "\n" +
           tag + "GET    /public/*filepath         --> staticMount(/public/) (3 handlers)\n" + tag +
           "HEAD   /public/*filepath         --> staticMount(/public/) (3 handlers)\n" + tag +
           "GET    /pub/*filepath            --> staticMount(/pub/) (3 handlers)\n" + tag +
           "HEAD   /pub/*filepath            --> staticMount(/pub/) (3 handlers)\n";
}

// Expected output after the template list. The listening line is printed before the port is bound,
// as the port-taken test shows, so it does not prove that connections are accepted.
std::string routes_and_listening() {
    return tag + "GET    /                         --> showIndex (3 handlers)\n" + tag +
           "GET    /uploads/:filename        --> getUploadedFile (3 handlers)\n" + tag +
           "POST   /upload                   --> uploadImage (3 handlers)\n" + tag +
           "[WARNING] You trusted all proxies, this is NOT safe. We recommend you to set a value.\n"
           "Please check README.md, section \"Behind a reverse proxy\", for details.\n" +
           tag + "Listening and serving HTTP on :8080\n";
}

// The template lines come in no fixed order.
std::string template_list(std::vector<std::string> names) {
    std::string out = tag + "Loaded HTML Templates (" + std::to_string(names.size()) + "): \n";
    for (const auto& n : names)
        out += "\t- " + n + "\n";
    return out + "\n";
}

TEST(ProgramStartup, DebugModeLinesInOrder) {
    // A bare name and an empty value must both lead to debug mode.
    for (const char* mode : {"SERVER_MODE", "SERVER_MODE="}) {
        Folder f;
        f.write("index.html", "<p>hello</p>\n");
        ChildProcess p(binary, f.path(), {mode});
        ASSERT_TRUE(p.wait_stdout("Listening and serving HTTP on :8080\n", 10s)) << p.stdout_text();
        // The listening line precedes the bind, so the port is polled separately.
        ASSERT_TRUE(wait_for_port(5s));
        std::string out = p.stdout_text();
        std::string a = warnings_and_mounts() + template_list({"", "index.html"}) + routes_and_listening();
        std::string b = warnings_and_mounts() + template_list({"index.html", ""}) + routes_and_listening();
        // Two names have two possible orders, and either one is accepted while everything around
        // the list stays fixed.
        EXPECT_TRUE(out == a || out == b) << out;
        EXPECT_EQ(p.stderr_text(), "");
    }
}

TEST(ProgramStartup, ReleaseAndTestModesAreSilent) {
    for (const char* mode : {"SERVER_MODE=release", "SERVER_MODE=test"}) {
        Folder f;
        f.write("index.html", "<p>hello</p>\n");
        ChildProcess p(binary, f.path(), {mode});
        // These modes print no line to wait for, so an accepting port is the sign that start-up is
        // over and the output can be checked.
        ASSERT_TRUE(wait_for_port(10s)) << mode;
        EXPECT_EQ(p.stdout_text(), "") << mode;
        EXPECT_EQ(p.stderr_text(), "") << mode;
    }
}

TEST(ProgramStartup, UnknownModeStopsBeforeAnything) {
    for (const char* value : {"Release", "DEBUG", " debug", "prod"}) {
        Folder f; // no index.html: the page file is never read
        ChildProcess p(binary, f.path(), {std::string("SERVER_MODE=") + value});
        auto status = p.wait_exit(10s);
        ASSERT_TRUE(status) << value;
        EXPECT_EQ(*status, 2) << value;
        EXPECT_EQ(p.stdout_text(), "") << value;
        std::string expected =
            std::string("panic: mode unknown: ") + value + " (available mode: debug release test)\n\n";
        EXPECT_EQ(p.stderr_text().substr(0, expected.size()), expected) << value;
        EXPECT_FALSE(port_8080_accepts());
    }
}

TEST(ProgramStartup, MissingPageStopsAfterTheMounts) {
    Folder f;
    // Debug mode is used because its output shows how far start-up got: the mounts are listed, but
    // no template list or route follows.
    ChildProcess p(binary, f.path(), {"SERVER_MODE"});
    auto status = p.wait_exit(10s);
    ASSERT_TRUE(status);
    EXPECT_EQ(*status, 2);
    EXPECT_EQ(p.stdout_text(), warnings_and_mounts());
    std::string err = p.stderr_text();
    // rfind with position 0 can match only at the very start, which makes it a prefix test.
    EXPECT_EQ(err.rfind("panic: ", 0), 0u) << err;
    EXPECT_NE(err.find("pattern matches no files: `./index.html`\n\n"), std::string::npos) << err;
    EXPECT_FALSE(port_8080_accepts());
}

TEST(ProgramStartup, FolderNamedIndexHtmlStops) {
    Folder f;
    // A directory of that name satisfies the file pattern, so start-up fails later, on reading,
    // with a different panic text from that of a missing page.
    fs::create_directory(f.path() / "index.html");
    ChildProcess p(binary, f.path(), {"SERVER_MODE=release"});
    auto status = p.wait_exit(10s);
    ASSERT_TRUE(status);
    EXPECT_EQ(*status, 2);
    EXPECT_EQ(p.stdout_text(), "");
    EXPECT_EQ(p.stderr_text().rfind("panic: read ./index.html: ", 0), 0u) << p.stderr_text();
}

TEST(ProgramStartup, PortTakenEndsWithStatusZero) {
    // The holder outlives both blocks below, so the port is taken in the debug run and in the
    // release run.
    PortHolder holder;
    ASSERT_TRUE(holder.ok());
    {
        Folder f;
        f.write("index.html", "<p>hello</p>\n");
        ChildProcess p(binary, f.path(), {"SERVER_MODE=debug"});
        auto status = p.wait_exit(10s);
        ASSERT_TRUE(status);
        EXPECT_EQ(*status, 0);
        std::string out = p.stdout_text();
        // Only the tail is compared, because the template list before it has no fixed order.
        EXPECT_EQ(out.substr(out.size() - routes_and_listening().size()), routes_and_listening());
        EXPECT_EQ(p.stderr_text(), tag + "[ERROR] listen tcp :8080: bind: address already in use\n");
    }
    {
        Folder f;
        f.write("index.html", "<p>hello</p>\n");
        // In release mode the same failure leaves no trace: both outputs are empty and the status
        // is still zero.
        ChildProcess p(binary, f.path(), {"SERVER_MODE=release"});
        auto status = p.wait_exit(10s);
        ASSERT_TRUE(status);
        EXPECT_EQ(*status, 0);
        EXPECT_EQ(p.stdout_text(), "");
        EXPECT_EQ(p.stderr_text(), "");
    }
}

} // namespace
