#pragma once
// The plain HTTP response writer: the status, the header set and the body bytes of one response.
// The connection layer's response implements it; so does the Request context's answer writer, which
// file answers receive.

#include <string_view>

#include "web/base/error.h"
#include "web/http/header.h"

namespace web::http {

class ResponseWriter {
public:
    virtual ~ResponseWriter() = default;
    /// The header set itself, not a copy. Changes after the status was sent are not sent.
    virtual Header& header() = 0;
    /// Sets the status. The connection response sends it at once with the header set as it stands;
    /// the Request context's answer writer records it and sends it with the first body byte or at the
    /// end of the chain. Once the status has gone out, later calls change nothing.
    virtual void write_header(int status) = 0;
    /// Writes body bytes, sending status 200 first when no status was sent.
    virtual WriteResult write(std::string_view bytes) = 0;
    /// Body bytes taken straight from a file: up to `count` bytes from the descriptor's current offset,
    /// which moves past the bytes sent, sent without passing through user space where the writer can.
    /// Gives the count sent. It stops early, reporting nothing, at the end of the file, on any failure,
    /// and where the writer has no such path (then nothing is sent at all): the caller reads and writes
    /// the rest, and so meets and reports whatever stopped it. The default has no such path.
    virtual int64_t send_file(int fd, int64_t count) {
        (void)fd;
        (void)count;
        return 0;
    }
};

} // namespace web::http
