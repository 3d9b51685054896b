#pragma once
// A raw-bytes HTTP client for end-to-end tests: connects to 127.0.0.1:PORT, sends exact bytes and reads
// exactly one answer (framed by Content-Length, chunked coding or the end of the connection), or every
// byte until the server closes. Every wait is bounded (a few seconds by default), so a server fault
// fails the test instead of hanging it.
//
//   testing_support::RawClient c(port);
//   c.send("GET / HTTP/1.1\r\nHost: x\r\n\r\n");
//   auto a = c.read_answer();            // std::optional<RawAnswer>; nothing on timeout or bad framing
//   EXPECT_EQ(a->status, 200);
//   EXPECT_EQ(testing_support::mask_date(a->raw), "HTTP/1.1 200 OK\r\nDate: *\r\n...");
//
// Bytes that arrive after the first answer (pipelining) stay for the next read_answer().

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace testing_support {

/// One answer as received.
struct RawAnswer {
    std::string raw;         ///< every byte of the answer: status line, header, body as framed on the wire
    std::string status_line; ///< without CR LF
    int status = 0;
    std::vector<std::pair<std::string, std::string>> fields; ///< in wire order, names as sent
    std::string body;                                        ///< the body with any chunked framing removed

    /// First value of a field, compared without regard to case; empty when absent.
    std::string get(std::string_view name) const {
        for (const auto& [n, v] : fields)
            if (equal_fold(n, name))
                return v;
        return {};
    }
    bool has(std::string_view name) const {
        for (const auto& f : fields)
            if (equal_fold(f.first, name))
                return true;
        return false;
    }

    static bool equal_fold(std::string_view a, std::string_view b) {
        if (a.size() != b.size())
            return false;
        for (size_t i = 0; i < a.size(); ++i) {
            char x = a[i], y = b[i];
            if (x >= 'A' && x <= 'Z')
                x = static_cast<char>(x + 32);
            if (y >= 'A' && y <= 'Z')
                y = static_cast<char>(y + 32);
            if (x != y)
                return false;
        }
        return true;
    }
};

/// Replaces the value of every "Date: " field line with "*", so answers compare byte for byte.
inline std::string mask_date(std::string raw) {
    size_t at = 0;
    while ((at = raw.find("\r\nDate: ", at)) != std::string::npos) {
        const size_t start = at + 8;
        const size_t end = raw.find("\r\n", start);
        if (end == std::string::npos)
            break;
        raw.replace(start, end - start, "*");
        at = start;
    }
    return raw;
}

class RawClient {
public:
    static constexpr int default_timeout_ms = 5000;

    /// Connects to 127.0.0.1:port; connected() tells whether that worked.
    explicit RawClient(int port) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd_ < 0)
            return;
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
            ::close(fd_);
            fd_ = -1;
        }
    }
    ~RawClient() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    RawClient(const RawClient&) = delete;
    RawClient& operator=(const RawClient&) = delete;

    bool connected() const { return fd_ >= 0; }
    int fd() const { return fd_; }

    /// Sends all bytes; false when the socket refuses them (the server closed, for instance).
    bool send(std::string_view bytes) {
        while (!bytes.empty()) {
            const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return false;
            bytes.remove_prefix(static_cast<size_t>(n));
        }
        return true;
    }

    /// Ends the sending side (the server then reads the end of the connection).
    void shutdown_write() { ::shutdown(fd_, SHUT_WR); }

    /// Reads one answer. For the answer to a HEAD request pass head_request, so that a Content-Length
    /// is not waited for. Status 1xx answers are returned like any other (call again for the final one).
    /// Nothing when the time runs out, the connection ends inside the head, or the framing is broken.
    std::optional<RawAnswer> read_answer(bool head_request = false, int timeout_ms = default_timeout_ms) {
        const auto deadline = clock::now() + std::chrono::milliseconds(timeout_ms);
        size_t head_end;
        while ((head_end = pending_.find("\r\n\r\n")) == std::string::npos) {
            if (!fill(deadline))
                return std::nullopt;
        }
        RawAnswer a;
        const std::string head = pending_.substr(0, head_end + 2);
        size_t line_end = head.find("\r\n");
        a.status_line = head.substr(0, line_end);
        if (a.status_line.size() < 12 || a.status_line.compare(0, 5, "HTTP/") != 0)
            return std::nullopt;
        a.status = std::atoi(a.status_line.c_str() + 9);
        for (size_t at = line_end + 2; at < head.size();) {
            const size_t e = head.find("\r\n", at);
            const std::string line = head.substr(at, e - at);
            at = e + 2;
            const size_t colon = line.find(':');
            if (colon == std::string::npos)
                return std::nullopt;
            size_t v = colon + 1;
            while (v < line.size() && line[v] == ' ')
                ++v;
            a.fields.emplace_back(line.substr(0, colon), line.substr(v));
        }
        size_t at = head_end + 4;
        const bool no_body =
            head_request || (a.status >= 100 && a.status < 200) || a.status == 204 || a.status == 304;
        if (no_body) {
            // nothing follows the head
        } else if (RawAnswer::equal_fold(a.get("Transfer-Encoding"), "chunked")) {
            for (;;) {
                size_t e;
                while ((e = pending_.find("\r\n", at)) == std::string::npos)
                    if (!fill(deadline))
                        return std::nullopt;
                const std::string size_line = pending_.substr(at, e - at);
                char* stop = nullptr;
                const unsigned long size = std::strtoul(size_line.c_str(), &stop, 16);
                if (stop == size_line.c_str())
                    return std::nullopt;
                at = e + 2;
                if (size == 0) {
                    // trailer fields up to the empty line
                    for (;;) {
                        while ((e = pending_.find("\r\n", at)) == std::string::npos)
                            if (!fill(deadline))
                                return std::nullopt;
                        const bool empty = e == at;
                        at = e + 2;
                        if (empty)
                            break;
                    }
                    break;
                }
                while (pending_.size() < at + size + 2)
                    if (!fill(deadline))
                        return std::nullopt;
                a.body.append(pending_, at, size);
                if (pending_.compare(at + size, 2, "\r\n") != 0)
                    return std::nullopt;
                at += size + 2;
            }
        } else if (a.has("Content-Length")) {
            const size_t n = std::strtoull(a.get("Content-Length").c_str(), nullptr, 10);
            while (pending_.size() < at + n)
                if (!fill(deadline))
                    return std::nullopt;
            a.body = pending_.substr(at, n);
            at += n;
        } else {
            // The body runs until the server closes the connection.
            while (!eof_)
                if (!fill(deadline) && !eof_)
                    return std::nullopt;
            a.body = pending_.substr(at);
            at = pending_.size();
        }
        a.raw = pending_.substr(0, at);
        pending_.erase(0, at);
        return a;
    }

    /// Every byte until the server closes the connection (with what was still pending); nothing when
    /// the time runs out first.
    std::optional<std::string> read_until_close(int timeout_ms = default_timeout_ms) {
        const auto deadline = clock::now() + std::chrono::milliseconds(timeout_ms);
        while (!eof_)
            if (!fill(deadline) && !eof_)
                return std::nullopt;
        return std::exchange(pending_, std::string());
    }

    /// Waits until the server has closed the connection, dropping what arrives; false on time-out.
    bool wait_closed(int timeout_ms = default_timeout_ms) { return read_until_close(timeout_ms).has_value(); }

    /// True when no byte arrives and the connection stays open for the given time (the server is
    /// waiting for the next request).
    bool stays_open_and_silent(int wait_ms) {
        if (!pending_.empty() || eof_)
            return false;
        const auto deadline = clock::now() + std::chrono::milliseconds(wait_ms);
        return !fill(deadline) && !eof_ && pending_.empty();
    }

    /// Bytes received but not yet returned.
    const std::string& pending() const { return pending_; }
    /// True once the server closed the connection (or reset it).
    bool saw_eof() const { return eof_; }

private:
    using clock = std::chrono::steady_clock;

    // Reads what is there, waiting at most until the deadline. False on time-out or end of stream.
    bool fill(clock::time_point deadline) {
        if (eof_)
            return false;
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock::now());
            if (left.count() <= 0)
                return false;
            pollfd p{fd_, POLLIN, 0};
            const int r = ::poll(&p, 1, static_cast<int>(left.count()));
            if (r < 0 && errno == EINTR)
                continue;
            if (r <= 0)
                return false;
            char buf[16384];
            const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) {
                eof_ = true; // end of stream, or a reset
                return false;
            }
            pending_.append(buf, static_cast<size_t>(n));
            return true;
        }
    }

    int fd_ = -1;
    std::string pending_;
    bool eof_ = false;
};

} // namespace testing_support
