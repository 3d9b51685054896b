#pragma once
// A file descriptor for tests to hand to a console writer (access log, panic reports) and read back.
// It is an anonymous in-memory file, so a writer never blocks on it, and it closes itself.

#include <string>

#include <sys/mman.h>
#include <unistd.h>

namespace testing_support {

class CapturedFd {
public:
    CapturedFd() : fd_(::memfd_create("console", MFD_CLOEXEC)) {}
    ~CapturedFd() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    CapturedFd(const CapturedFd&) = delete;
    CapturedFd& operator=(const CapturedFd&) = delete;

    int fd() const { return fd_; }

    /// Everything written so far.
    std::string text() const {
        std::string out;
        char buf[4096];
        for (off_t at = 0;;) {
            const ssize_t n = ::pread(fd_, buf, sizeof buf, at);
            if (n <= 0)
                break;
            out.append(buf, static_cast<size_t>(n));
            at += n;
        }
        return out;
    }

private:
    int fd_;
};

} // namespace testing_support
