#pragma once
// The connection response: the response to one request as it goes onto the wire. The handler side hands it
// a status (once), the header set and body bytes; it keeps up to 2,048 body bytes in its response
// buffer, and frames the response (RFC 9112 section 6) when that buffer first overflows or when the
// request ends: Content-Length or chunked coding, Date, the sniffed Content-Type, Connection.
//
// One per request, owned by the connection task; it borrows the request, its body and the
// connection's buffered writer for the length of the request.

#include <cstdint>
#include <string>
#include <string_view>

#include "web/base/error.h"
#include "web/http/body_reader.h"
#include "web/http/buffered_writer.h"
#include "web/http/dispatch.h"
#include "web/http/header.h"
#include "web/http/request.h"
#include "web/http/response_writer.h"

namespace web::http {

/// Body bytes a response holds before it is framed and sent.
inline constexpr size_t response_buffer_size = 2048;

/// What the response needs of its request, taken when the head was read.
struct ResponseRequest {
    const Request* request = nullptr;
    RequestBody* body = nullptr;                ///< the body as read from the connection
    const ExpectContinueBody* expect = nullptr; ///< set when the request expects 100-continue
    bool wants_close = false;                   ///< see ParsedHead
    bool wants_keep_alive = false;              ///< see ParsedHead
    bool close_after_reply = false;             ///< closing is decided already (the HTTP/2 preface)
    bool keep_alives = true;                    ///< false while the listener shuts down
    SniffFn sniff = nullptr;                    ///< names the type of a body that has none
};

class ConnectionResponse final : public ResponseWriter {
public:
    ConnectionResponse(const ResponseRequest& req, BufferedWriter& out);

    /// The header set; what it holds when the status is set is what goes out. Asked for after that,
    /// it is a copy of what goes out, which the handler may change to no effect.
    Header& header() override;
    /// Sets the status (100 to 999; another code is a programming fault and panics). Later calls
    /// change nothing. A Content-Length of the header set that is a valid number becomes the declared
    /// length; an invalid one is dropped.
    void write_header(int status) override;
    /// Body bytes, status 200 first when no status was set. Refused: for statuses without a body
    /// ("http: request method or response status code does not allow body"), and beyond a declared
    /// length ("http: wrote more than the declared Content-Length"). A response to HEAD counts the bytes
    /// and sends none. Fails with the connection's write failure once the socket has failed.
    WriteResult write(std::string_view bytes) override;
    /// Body bytes from a file by the kernel, only where the head and the bytes on the wire come out as
    /// write() would make them: a declared length that the bytes fit in, more bytes than the answer
    /// buffer holds and nothing buffered, a Content-Type set, not HEAD. Otherwise nothing is sent.
    int64_t send_file(int fd, int64_t count) override;

    /// Allows the interim response "HTTP/1.1 100 Continue" until the handler writes or it is sent.
    void allow_continue() { can_continue_ = true; }
    /// Writes and flushes the interim response when it is still allowed (the body's first read).
    void send_continue();
    /// The body limit was hit before the response was sent: close after it, with "Connection: close".
    void request_too_large();

    /// Ends the response: status 200 when none was set, the response buffer flushed (framing the response if
    /// that has not happened), the last chunk of a chunked body, the connection's writer flushed.
    void finish();

    /// After finish(): whether the connection may serve another request: not when the response closes it,
    /// when a declared length was not met, when a write on the socket failed, or when the request body
    /// was closed early.
    bool reusable() const;
    /// The request body limit was hit (the connection closes after a linger).
    bool body_limit_hit() const { return body_limit_hit_; }
    bool close_after_reply() const { return close_after_reply_; }
    /// The status set, 0 before.
    int status() const { return status_; }
    /// Body bytes the handler wrote (also for HEAD, also refused ones beyond a declared length).
    int64_t written() const { return written_; }

private:
    WriteResult buffer_write(std::string_view bytes);
    Error send_body(std::string_view piece);
    void frame(std::string_view first_bytes);

    ResponseRequest req_;
    BufferedWriter* out_;
    Header header_; ///< the handler's header set; after the status is set, see header_copied_
    Header sent_;   ///< the set taken over from header_ when the status was set
    /// After the status is set, header_ holds nothing until the handler asks for it again (or the
    /// framing is about to drop fields from sent_), when it becomes a copy of sent_.
    bool header_copied_ = false;
    int status_ = 0;
    std::string buf_; ///< the response buffer
    Error err_;       ///< the first failure of sending the buffer on; later writes give it
    int64_t declared_ = -1;
    int64_t written_ = 0;
    bool framed_ = false;
    bool chunking_ = false;
    bool handler_done_ = false;
    bool close_after_reply_ = false;
    bool body_limit_hit_ = false;
    bool can_continue_ = false;
};

} // namespace web::http
