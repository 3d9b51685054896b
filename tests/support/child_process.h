#pragma once
// Runs the built program as a child process in a folder of its own, with its standard output and
// standard error going to files. The child is killed and reaped when the object goes.

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace testing_support {

class ChildProcess {
public:
    /// Starts `binary` in `cwd`; `env` holds "NAME=value" entries, or "NAME" alone to unset NAME.
    ChildProcess(const std::string& binary, const std::filesystem::path& cwd,
                 const std::vector<std::string>& env)
        : out_path_(cwd / ".stdout"), err_path_(cwd / ".stderr") {
        pid_ = ::fork();
        if (pid_ == 0) {
            if (::chdir(cwd.c_str()) != 0)
                ::_exit(127);
            int out = ::open(out_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            int err = ::open(err_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            ::dup2(out, 1);
            ::dup2(err, 2);
            for (const auto& e : env) {
                auto eq = e.find('=');
                if (eq == std::string::npos)
                    ::unsetenv(e.c_str());
                else
                    ::setenv(e.substr(0, eq).c_str(), e.substr(eq + 1).c_str(), 1);
            }
            ::execl(binary.c_str(), binary.c_str(), "ignored-argument", static_cast<char*>(nullptr));
            ::_exit(127);
        }
    }
    ~ChildProcess() {
        if (pid_ > 0 && !exit_status_) {
            ::kill(pid_, SIGKILL);
            int st = 0;
            ::waitpid(pid_, &st, 0);
        }
    }
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    /// The exit status once the child has ended within the wait, else nothing.
    std::optional<int> wait_exit(std::chrono::milliseconds limit) {
        auto until = std::chrono::steady_clock::now() + limit;
        while (!exit_status_) {
            int st = 0;
            pid_t r = ::waitpid(pid_, &st, WNOHANG);
            if (r == pid_) {
                exit_status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
                break;
            }
            if (std::chrono::steady_clock::now() > until)
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return exit_status_;
    }

    /// Waits until standard output holds the text; false when the wait ends first.
    bool wait_stdout(const std::string& text, std::chrono::milliseconds limit) {
        auto until = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < until) {
            if (stdout_text().find(text) != std::string::npos)
                return true;
            if (wait_exit(std::chrono::milliseconds(0)))
                return stdout_text().find(text) != std::string::npos;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }

    std::string stdout_text() const { return read_file(out_path_); }
    std::string stderr_text() const { return read_file(err_path_); }
    pid_t pid() const { return pid_; }

private:
    static std::string read_file(const std::filesystem::path& p) {
        std::ifstream in(p, std::ios::binary);
        std::ostringstream s;
        s << in.rdbuf();
        return s.str();
    }

    std::filesystem::path out_path_;
    std::filesystem::path err_path_;
    pid_t pid_ = -1;
    std::optional<int> exit_status_;
};

} // namespace testing_support
