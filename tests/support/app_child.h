#pragma once
// The editor program, built in-process, served by a forked child on an ephemeral port in release
// mode with its access log sent nowhere: for the benchmarks that watch the server as a process of
// its own (its memory, its threads). The child is killed when its parent ends.

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "support/editor_app.h"
#include "web/run_mode.h"
#include "web/server.h"

namespace testing_support {

struct AppChild {
    pid_t pid = -1;
    int port = 0;
};

/// Starts the child in `site`. With `tmp_folder`, the child's TMPDIR; with `stderr_file`, where its
/// standard error goes. When the child does not start, `who` names the program in the message on
/// standard error and the process exits with status 2.
inline AppChild start_app_child(const std::filesystem::path& site, const char* who,
                                const std::filesystem::path& tmp_folder = {},
                                const std::filesystem::path& stderr_file = {}) {
    int fds[2];
    if (::pipe(fds) != 0)
        std::exit(2);
    AppChild c;
    c.pid = ::fork();
    if (c.pid == 0) {
        ::close(fds[0]);
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::chdir(site.c_str()) != 0)
            ::_exit(2);
        if (!tmp_folder.empty())
            ::setenv("TMPDIR", tmp_folder.c_str(), 1);
        const int null_fd = ::open("/dev/null", O_WRONLY);
        ::dup2(null_fd, 1);
        if (!stderr_file.empty()) {
            const int err_fd = ::open(stderr_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            ::dup2(err_fd, 2);
        }
        web::set_run_mode(web::RunMode::release);
        auto server = web::Server::create_default();
        editor::build(*server);
        if (server->listen(":0"))
            ::_exit(3);
        const int port = server->port();
        if (::write(fds[1], &port, sizeof port) != sizeof port)
            ::_exit(4);
        ::close(fds[1]);
        server->serve();
        ::_exit(0);
    }
    ::close(fds[1]);
    if (::read(fds[0], &c.port, sizeof c.port) != sizeof c.port) {
        std::fprintf(stderr, "%s: the server did not start\n", who);
        std::exit(2);
    }
    ::close(fds[0]);
    return c;
}

} // namespace testing_support
