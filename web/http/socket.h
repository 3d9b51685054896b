#pragma once
// Sockets for the connection layer: an owned file descriptor, a connected TCP socket as a byte source
// and sink, and the texts of socket addresses and socket failures.

#include <span>
#include <string>
#include <string_view>

#include <sys/socket.h>

#include "web/base/error.h"
#include "web/http/buffered_reader.h"
#include "web/http/buffered_writer.h"

namespace web::http {

/// The system's description of an errno value, with a lower-case first letter as error texts print
/// it ("address already in use").
std::string errno_text(int err);

/// A failed socket operation: "OP tcp ADDR: SYSCALL: REASON" ("listen tcp :8080: bind: address already
/// in use"), of ErrorKind::network, carrying the errno.
Error net_error(std::string_view op, std::string_view addr, std::string_view syscall, int err);

/// "127.0.0.1:8080" or "[::1]:8080"; an IPv4 address mapped into IPv6 prints as IPv4.
std::string sockaddr_text(const sockaddr* sa, socklen_t len);

/// An owned file descriptor, closed when the object ends.
class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept;
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    ~UniqueFd() { reset(); }

    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    int release() {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }
    void reset(int fd = -1);

private:
    int fd_ = -1;
};

/// A connected TCP socket, owned. Failures read as "read tcp LOCAL->PEER: read: REASON" and
/// "write tcp LOCAL->PEER: write: REASON"; the end of the stream is Error::eof().
class Socket final : public ByteSource, public ByteSink {
public:
    /// `peer` is the peer address as accept() gave it; when empty it is asked of the socket.
    explicit Socket(UniqueFd fd, std::string peer = {});

    ReadResult read(std::span<char> buf) override;
    /// Reads that never wait: where no byte is at hand, read() gives would_block() (no text, EAGAIN).
    void set_reads_wait(bool wait) { read_flags_ = wait ? 0 : MSG_DONTWAIT; }
    static bool would_block(const Error& e) { return e.kind() == ErrorKind::network && e.message().empty(); }
    /// Writes every byte (never raising SIGPIPE), or fails.
    WriteResult write(std::string_view bytes) override;
    WriteResult write_both(std::string_view first, std::string_view second) override;
    /// As write(), the last segment held back for the bytes that follow at once.
    WriteResult write_more(std::string_view bytes) override;
    /// Sends up to `count` bytes of the file from its current offset by sendfile(2), never raising
    /// SIGPIPE; short at the end of the file and on any failure, which it does not report.
    size_t send_file(int fd, size_t count) override;
    /// Ends the sending side; the peer reads the end of the stream.
    void shutdown_write();
    /// True when the peer has closed its side or the socket has failed. Never waits and takes no byte:
    /// bytes that have arrived stay for the next read.
    bool peer_gone() const;

    int fd() const { return fd_.get(); }
    const std::string& local_addr() const { return local_; }
    const std::string& peer_addr() const { return peer_; }

private:
    Error failure(std::string_view op, int err) const;
    WriteResult send_all(std::string_view bytes, int flags);

    UniqueFd fd_;
    int read_flags_ = 0;
    std::string local_;
    std::string peer_;
};

} // namespace web::http
