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
};

} // namespace web::http
