#include "web/http/framing.h"

#include "web/http/status.h"
#include "web/http/tokens.h"

namespace web::http {

namespace {

// Steps up to the unread body: the declared length, the HTTP/1.0 keep-alive and the close rules.
Framing keep_alive_rules(const FramingInput& in) {
    Framing f;
    f.close = in.closing;
    f.declared = in.declared;
    const bool has_body = body_allowed_for_status(in.status);

    // The whole body is at hand: declare its length, also 0, so that HTTP/1.0 clients can keep the
    // connection. Not for HEAD when nothing was written: the handler may just have skipped the body.
    if (in.handler_done && !in.has_transfer_encoding && has_body && !in.has_content_length &&
        (!in.head || in.body_at_hand > 0)) {
        f.declared = static_cast<int64_t>(in.body_at_hand);
        f.add_content_length = true;
    }
    const bool has_length = f.declared != -1;

    if (in.wants_keep_alive && (in.head || has_length || !has_body)) {
        if (!in.has_connection)
            f.add_connection = "keep-alive";
    } else if (!in.http11 || in.wants_close) {
        f.close = true;
    }
    if (in.connection == "close" || !in.keep_alives)
        f.close = true;
    // A client that waits for "100 Continue" and did not get its body read: the next bytes on the
    // connection may still be that body.
    if (in.expect_unfinished)
        f.close = true;
    return f;
}

} // namespace

bool needs_drain(const FramingInput& in) {
    return in.body == BodyRest::unread && !in.drained && !keep_alive_rules(in).close;
}

Framing decide_framing(const FramingInput& in) {
    Framing f = keep_alive_rules(in);
    const bool has_body = body_allowed_for_status(in.status);
    bool has_length = f.declared != -1;
    std::string_view connection = in.connection;

    // A body that the handler left unread is read and dropped up to a bound, so that the next request
    // can be read; a larger rest closes the connection.
    if (!f.close) {
        bool too_big = false;
        switch (in.body) {
        case BodyRest::none:
        case BodyRest::closed_whole:
            break;
        case BodyRest::closed_early:
            f.close = true;
            break;
        case BodyRest::too_large:
            too_big = true;
            break;
        case BodyRest::unread:
            if (in.drained == DrainOutcome::more_left)
                too_big = true;
            else if (in.drained == DrainOutcome::failed)
                f.close = true;
            break;
        }
        if (too_big) {
            f.close = true;
            f.body_limit_hit = true;
            f.drop_connection = true;
            connection = {};
            f.add_connection = "close";
        }
    }

    if (has_body) {
        if (!in.has_content_type && !in.has_content_encoding && !in.has_transfer_encoding &&
            in.body_at_hand > 0)
            f.add_content_type = true;
    } else {
        f.drop_content_length = true;
        f.drop_transfer_encoding = true;
        if (in.status == 304)
            f.drop_content_type = true;
    }

    f.add_date = !in.has_date;

    if (has_length && in.has_transfer_encoding) {
        f.drop_content_length = true;
        has_length = false;
    }
    if (in.head || !has_body || has_length) {
        f.drop_transfer_encoding = true;
    } else if (in.http11) {
        f.chunked = true;
        f.add_chunked = true;
        f.drop_transfer_encoding = true;
        f.drop_content_length = true;
    } else {
        // HTTP/1.0 has no chunked coding: the body ends with the connection.
        f.close = true;
        f.drop_transfer_encoding = true;
    }

    if (f.close && (!in.keep_alives || !has_token(connection, "close"))) {
        f.drop_connection = true;
        if (in.http11)
            f.add_connection = "close";
        else if (f.add_connection == "keep-alive")
            f.add_connection = {}; // a response after which the connection closes never announces it
    }
    return f;
}

} // namespace web::http
