#pragma once
// The request as the connection layer hands it to the dispatcher. It is owned by the connection task
// and lives until the end of the request; handlers read it and the body through the Request context.

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "web/base/error.h"
#include "web/http/header.h"

namespace web::http {

/// The parts of a request target that routing and responses need.
struct Url {
    std::string scheme;       ///< "http" for an absolute target, else empty
    std::string host;         ///< host of an absolute target, else empty
    std::string path;         ///< percent-decoded once ("+" stays "+")
    std::string raw_path;     ///< the path as received, when its decoding differs from plain escaping
    std::string raw_query;    ///< text after "?", as received
    bool force_query = false; ///< the target had a "?" (also with an empty query)
};

/// The request body as handlers read it. Owned by the connection task.
class BodyReader {
public:
    virtual ~BodyReader() = default;
    /// Reads up to buf.size() bytes. Error::eof() once the body is done; other errors carry their text
    /// ("unexpected EOF", "http: invalid Read on closed Body", the chunked-framing texts).
    virtual ReadResult read(std::span<char> buf) = 0;
    /// Closes the body; later reads fail.
    virtual void close() = 0;
};

/// Something a handler attaches to its request that must be dropped at the end of the request,
/// after the response has been flushed (the multipart form with its temporary files).
class RequestAttachment {
public:
    virtual ~RequestAttachment() = default;
};

struct Request {
    std::string method;
    std::string target; ///< the request target exactly as received
    Url url;
    std::string proto = "HTTP/1.1";
    int proto_major = 1;
    int proto_minor = 1;
    Header header; ///< every field but Host
    std::string host;
    std::vector<std::string> transfer_encoding; ///< {"chunked"} for a chunked body, else empty
    int64_t content_length = 0;                 ///< -1 when unknown (chunked)
    std::string remote_addr;                    ///< peer "host:port", an IPv6 host in brackets
    BodyReader* body = nullptr;                 ///< never null while a handler runs

    /// Dropped by the connection layer at the end of the request, after the response was flushed.
    std::unique_ptr<RequestAttachment> attachment;

    /// True once the peer has closed the connection or the request was cancelled.
    bool cancelled() const { return cancel_probe ? cancel_probe() : false; }
    /// Set by the connection layer: tests the connection for the close watch when asked.
    std::function<bool()> cancel_probe;

    bool proto_at_least(int major, int minor) const {
        return proto_major > major || (proto_major == major && proto_minor >= minor);
    }
};

} // namespace web::http
