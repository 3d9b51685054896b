// The request-head parser on any bytes.
//
// Invariants: a complete head is never longer than the input, and is found at the same length however
// the input is split; the outcome (complete, need more, or the same refusal) does not depend on the
// split; a parsed request has no Host field, canonical field names, a body framing that agrees with
// its fields, and a refusal has an answer that starts with the status line.
//
// Largest meaningful input: a head at the connection's limit (1 MiB and the 4 KiB that the reader
// may fetch ahead), with many fields in any order; a little slack beyond it.
// max_len: 1114112
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "web/http/header.h"
#include "web/http/request_parser.h"

namespace {

using web::http::RequestHeadParser;

void check(bool ok) {
    if (!ok)
        std::abort();
}

RequestHeadParser::Result parse_in_pieces(std::string_view in, size_t piece) {
    RequestHeadParser p;
    for (size_t end = piece; end < in.size(); end += piece) {
        auto r = p.parse(in.substr(0, end));
        if (r.state != RequestHeadParser::State::need_more)
            return r;
    }
    return p.parse(in);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view in(reinterpret_cast<const char*>(data), size);

    RequestHeadParser whole;
    const auto r = whole.parse(in);
    if (r.state == RequestHeadParser::State::complete) {
        check(r.consumed > 0 && r.consumed <= in.size());
        check(in[r.consumed - 1] == '\n');
        const auto head = whole.take();
        const auto& req = head.request;
        check(!req.header.has("Host"));
        check(!req.header.has("Transfer-Encoding"));
        check(req.proto_major >= 1 && req.proto_major <= 2);
        check(head.chunked == (req.content_length == -1) || head.preface);
        check(req.content_length >= -1);
        check(!head.chunked || !req.header.has("Content-Length"));
        for (const auto& e : req.header.entries()) {
            check(web::http::is_token(e.name));
            check(web::http::canonical_header_key(e.name) == e.name);
        }
    } else if (r.state == RequestHeadParser::State::failed) {
        const std::string answer = web::http::malformed_request_response(r.failure);
        check(answer.rfind("HTTP/1.1 ", 0) == 0);
    }

    // The same outcome fed in pieces (the piece size taken from the input) and byte by byte.
    const size_t piece = size > 0 ? 1 + data[0] % 16 : 1;
    for (size_t p : {piece, size_t{1}}) {
        const auto s = parse_in_pieces(in, p);
        check(s.state == r.state);
        check(s.consumed == r.consumed);
        check(s.failure == r.failure);
    }
    return 0;
}
