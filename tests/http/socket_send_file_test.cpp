// Sending a file's bytes from the socket by the kernel: the count sent, the file offset it leaves,
// and a peer that has gone away, which must end the send without a SIGPIPE reaching the process.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <thread>

#include "support/temp_dir.h"
#include "web/http/socket.h"

namespace {

using web::http::Socket;
using web::http::UniqueFd;

struct Pair {
    Socket ours;
    UniqueFd peer;
};

Pair socket_pair() {
    int fds[2];
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    return {Socket(UniqueFd(fds[0]), "peer"), UniqueFd(fds[1])};
}

std::string read_all(int fd) {
    std::string out;
    char buf[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n <= 0)
            return out;
        out.append(buf, static_cast<size_t>(n));
    }
}

class SocketSendFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        content_.resize(300000);
        for (size_t i = 0; i < content_.size(); ++i)
            content_[i] = static_cast<char>(i * 31 + (i >> 9));
        dir_.write("f.bin", content_);
        file_.reset(::open((dir_.path() + "/f.bin").c_str(), O_RDONLY | O_CLOEXEC));
        ASSERT_TRUE(file_.valid());
    }

    testing_support::TempDir dir_;
    std::string content_;
    UniqueFd file_;
};

TEST_F(SocketSendFileTest, SendsFromTheFileOffsetAndStopsAtTheEnd) {
    const struct {
        off_t start;
        size_t count;
        size_t sent; // what arrives: short past the end of the file
    } cases[] = {
        {0, 300000, 300000}, {1000, 5000, 5000}, {299999, 10, 1}, {300000, 10, 0}, {250000, 100000, 50000},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.start);
        Pair p = socket_pair();
        ASSERT_EQ(::lseek(file_.get(), k.start, SEEK_SET), k.start);
        std::string got;
        std::thread reader([&] { got = read_all(p.peer.get()); });
        EXPECT_EQ(p.ours.send_file(file_.get(), k.count), k.sent);
        p.ours.shutdown_write();
        reader.join();
        EXPECT_TRUE(got == content_.substr(static_cast<size_t>(k.start), k.sent));
        EXPECT_EQ(::lseek(file_.get(), 0, SEEK_CUR), k.start + static_cast<off_t>(k.sent));
    }
}

TEST_F(SocketSendFileTest, APeerGoneEndsTheSendWithoutASignal) {
    // SIGPIPE left at its default would end this test process. Both with SIGPIPE open and with it
    // already held back by the thread, the thread's mask and pending set stay as they were.
    for (bool held_before : {false, true}) {
        SCOPED_TRACE(held_before);
        sigset_t pipe_only, mask_before;
        sigemptyset(&pipe_only);
        sigaddset(&pipe_only, SIGPIPE);
        ASSERT_EQ(::pthread_sigmask(held_before ? SIG_BLOCK : SIG_UNBLOCK, &pipe_only, &mask_before), 0);

        Pair p = socket_pair();
        p.peer.reset();
        ASSERT_EQ(::lseek(file_.get(), 0, SEEK_SET), 0);
        EXPECT_EQ(p.ours.send_file(file_.get(), content_.size()), 0u);
        // The failure is left for the next write, which reports it.
        EXPECT_TRUE(p.ours.write("x").err);

        sigset_t mask_after, pending;
        ASSERT_EQ(::pthread_sigmask(SIG_BLOCK, nullptr, &mask_after), 0);
        EXPECT_EQ(sigismember(&mask_after, SIGPIPE), held_before ? 1 : 0);
        ASSERT_EQ(::sigpending(&pending), 0);
        EXPECT_EQ(sigismember(&pending, SIGPIPE), 0);
        ::pthread_sigmask(SIG_SETMASK, &mask_before, nullptr);
    }
}

} // namespace
