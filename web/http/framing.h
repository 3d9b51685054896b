#pragma once
// The framing decision of a response (RFC 9112 sections 6.1 to 6.3, 9.3 and 9.6) as a pure function of
// what it depends on: the status, the request's method, version and wishes, the header set, the body
// bytes at hand and what is left of the request body. The connection response gathers the inputs, reads
// and drops an unread request body when the decision asks for it, and writes the head it describes.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace web::http {

/// What is left of the request body when the response is framed.
enum class BodyRest {
    none,         ///< no body, or one read to its end through 100-continue
    closed_whole, ///< the handler closed it after its end
    closed_early, ///< the handler closed it before its end
    too_large,    ///< unread, with a declared rest of max_post_handler_read bytes or more
    unread,       ///< unread, to be read and dropped up to max_post_handler_read bytes
};

/// The outcome of reading and dropping an unread body.
enum class DrainOutcome { end, more_left, closed, failed };

struct FramingInput {
    int status = 200;
    bool http11 = true; ///< the request's version is 1.1 or above
    bool head = false;  ///< the method is HEAD
    bool handler_done = false;
    size_t body_at_hand = 0; ///< body bytes at hand: the whole body when the handler is done
    int64_t declared = -1;   ///< the declared length, -1 for none

    // The header set.
    bool has_content_length = false;
    bool has_transfer_encoding = false; ///< a Transfer-Encoding field with a non-empty first value
    bool has_content_type = false;
    bool has_content_encoding = false; ///< a non-empty first value
    bool has_date = false;
    bool has_connection = false;
    std::string_view connection; ///< the first Connection value

    // The request.
    bool wants_keep_alive = false;
    bool wants_close = false;
    bool keep_alives = true;        ///< false while the listener shuts down
    bool closing = false;           ///< closing was decided before the framing
    bool expect_unfinished = false; ///< 100-continue was expected and the body was not read to its end
    BodyRest body = BodyRest::none;
    /// Set once the body was read and dropped, when needs_drain() asked for it.
    std::optional<DrainOutcome> drained;
};

struct Framing {
    bool close = false;          ///< close the connection after the response
    bool body_limit_hit = false; ///< close with a linger: the request body was too large to drop
    bool chunked = false;
    int64_t declared = -1; ///< the declared length after the decision

    // Fields dropped from the header set.
    bool drop_content_length = false;
    bool drop_transfer_encoding = false;
    bool drop_content_type = false;
    bool drop_connection = false;

    // Fields added, in this order after the header set's own.
    bool add_date = false;
    bool add_content_length = false; ///< with the value of `declared`
    bool add_content_type = false;   ///< sniffed from the body bytes at hand
    std::string_view add_connection; ///< "keep-alive", "close" or nothing
    bool add_chunked = false;        ///< "Transfer-Encoding: chunked"
};

/// True when the unread request body must be read and dropped before the decision is made; the
/// caller does so and sets `drained`.
bool needs_drain(const FramingInput& in);

/// The framing of the response.
Framing decide_framing(const FramingInput& in);

} // namespace web::http
