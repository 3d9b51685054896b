#pragma once
// The request-head parser (RFC 9112 sections 2 to 6): request line, target, header fields, and the
// framing that the head announces. It is pure: it reads a borrowed buffer, resumes where the previous
// call stopped, and copies what it keeps into the Request it builds, so no view into the buffer
// outlives a call.

#include <cstddef>
#include <string>
#include <string_view>

#include "web/http/header.h"
#include "web/http/request.h"

namespace web::http {

/// Bytes of a request head (request line and header fields) that a connection accepts ...
inline constexpr size_t max_head_bytes = 1 << 20;
/// ... plus what its buffered reader may fetch ahead; the reader stops fetching at the sum.
inline constexpr size_t head_read_limit = max_head_bytes + 4096;

/// Why a head is refused. Each kind has its own response (malformed_request_response).
enum class HeadFailure {
    none,
    too_large,                     ///< 431: not complete within head_read_limit (the reader tells)
    unsupported_transfer_encoding, ///< 501: a Transfer-Encoding other than one "chunked"
    unsupported_version,           ///< 505 "unsupported protocol version"
    missing_host,                  ///< 400 "missing required Host header"
    malformed_host,                ///< 400 "malformed Host header"
    invalid_header_name,           ///< 400 "invalid header name"
    invalid_header_value,          ///< 400 "invalid header value"
    bad_request,                   ///< 400 without a text: any other fault of syntax
};

/// The bytes that the connection writes for a refused head: status line, Content-Type
/// "text/plain; charset=utf-8", "Connection: close", empty line, body. No Date, no Content-Length.
std::string malformed_request_response(HeadFailure failure);

/// A head as the connection needs it: the request and what the head says about framing and keep-alive.
struct ParsedHead {
    Request request;
    bool chunked = false;          ///< the body is chunked (request.content_length is -1)
    bool preface = false;          ///< the HTTP/2 connection preface ("PRI * HTTP/2.0", no fields)
    bool wants_close = false;      ///< HTTP/1.0 without "keep-alive", a "close" token, or the preface
    bool wants_keep_alive = false; ///< HTTP/1.0 with the "keep-alive" token in its Connection field
    /// Framing that another parser in front of us may have read differently: a chunked body that also
    /// came with Content-Length (dropped), or Transfer-Encoding on HTTP/1.0 (ignored). The connection
    /// closes after the response (RFC 9112 sections 6.1 and 6.3).
    bool ambiguous_framing = false;
};

class RequestHeadParser {
public:
    enum class State { need_more, complete, failed };

    struct Result {
        State state = State::need_more;
        /// complete: the length of the head, its empty line included (never more than the input).
        size_t consumed = 0;
        /// failed: the kind of refusal.
        HeadFailure failure = HeadFailure::none;
        /// failed: what exactly was wrong ("malformed HTTP version \"HTTP/x\""); never sent to clients.
        std::string detail;
    };

    /// Parses what `buf` holds of the head. `buf` is every byte received so far for this head: each
    /// call passes the previous call's bytes as its prefix, with more appended. A line feed alone ends
    /// a line as well as CR LF. Faults in lines already complete are reported at once (failed), without
    /// waiting for the rest of the head. After complete or failed the result no longer changes.
    ///
    /// Header fields: names keep their bytes (canonical form when they are tokens, Header::add); values
    /// lose the blanks and tabs around them. A line that begins with a blank or tab continues the field
    /// before it (obsolete line folding, RFC 9112 section 5.2): it is joined to that value with one
    /// blank. Such a line right after the request line is refused (RFC 9112 section 2.2).
    Result parse(std::string_view buf);

    /// True once the request line has been read whole. A connection that ends after that gets the plain
    /// 400 response; one that ends before it gets none.
    bool request_line_complete() const { return phase_ != Phase::request_line; }

    /// The head, once parse() said complete. Moves it out; call once.
    ParsedHead take() { return std::move(head_); }

private:
    enum class Phase { request_line, fields, done };

    Result fail(HeadFailure f, std::string detail);
    bool parse_request_line(std::string_view line, std::string& detail);
    void add_pending_field();
    Result finish(size_t consumed);

    Phase phase_ = Phase::request_line;
    size_t line_start_ = 0; ///< start of the line not yet parsed
    size_t scan_from_ = 0;  ///< where the search for its line feed resumes
    bool have_pending_ = false;
    std::string pending_; ///< the field line being built ("Name: value", folded lines joined)
    /// The fields read so far. A head may hold tens of thousands of names in any order, so they are
    /// sorted once, when the head is complete, rather than each put in its place as it comes.
    Header::Builder fields_;
    ParsedHead head_;
    Result result_;
};

/// Parses a request target (RFC 9112 section 3.2) into the URL: "*", an origin-form path with its
/// query, an absolute URL, or (for CONNECT) an authority. The path is percent-decoded once; raw_path
/// is kept only when the decoding is not the default escaping of the decoded path. False for a target
/// with a control character, a bad "%" escape in the path or the host, or any other form.
bool parse_request_target(std::string_view method, std::string_view target, Url& url, std::string& detail);

/// True when every byte of a Host value can stand in a host name, an address or a port.
bool valid_host_value(std::string_view host);

} // namespace web::http
