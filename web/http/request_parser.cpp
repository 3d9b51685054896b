/*
 * Turns the bytes of a request head into a ParsedHead, or into a refusal with its kind and a
 * detail text. parse() cuts the buffer into lines: the first goes through parse_request_line and
 * parse_request_target, the later ones are gathered in pending_ and passed to the field builder.
 * The empty line leads to finish(), which builds the header and settles host, keep-alive and
 * framing before it checks version, Host and fields. Progress between calls is kept as offsets and
 * a phase, and both outcomes set the phase to done, after which parse() only repeats the stored
 * result.
 */
#include "web/http/request_parser.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>

#include "web/http/header.h"
#include "web/http/status.h"
#include "web/http/tokens.h"
#include "web/text/ascii.h"
#include "web/text/url.h"

namespace web::http {

namespace {

std::string quoted(std::string_view s) {
    return "\"" + std::string(s) + "\"";
}

// "HTTP/1.0", "HTTP/1.1", or "HTTP/" digit "." digit.
bool parse_version(std::string_view v, int& major, int& minor) {
    if (v == "HTTP/1.1") {
        major = 1, minor = 1;
        return true;
    }
    if (v == "HTTP/1.0") {
        major = 1, minor = 0;
        return true;
    }
    // Other versions must parse too, because finish() decides which are served: "HTTP/2.0" gives 2
    // and 0 here and is judged there. "HTTP/1.10" has nine characters and already fails as
    // malformed.
    if (v.size() != 8 || v.substr(0, 5) != "HTTP/" || v[6] != '.')
        return false;
    if (v[5] < '0' || v[5] > '9' || v[7] < '0' || v[7] > '9')
        return false;
    major = v[5] - '0';
    minor = v[7] - '0';
    return true;
}

// RFC 3986 section 3.1: a scheme is a letter followed by letters, digits, "+", "-" and ".", ended by
// ":". Gives the scheme (empty when there is none) and the rest; false for a target that starts
// with ":".
bool split_scheme(std::string_view target, std::string_view& scheme, std::string_view& rest) {
    for (size_t i = 0; i < target.size(); ++i) {
        const auto c = static_cast<unsigned char>(target[i]);
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))
            continue;
        if ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.') {
            if (i == 0)
                break;
            continue;
        }
        if (c == ':') {
            if (i == 0)
                return false;
            scheme = target.substr(0, i);
            rest = target.substr(i + 1);
            return true;
        }
        break;
    }
    scheme = {};
    rest = target;
    return true;
}

// Bytes that may stand unescaped in a host (RFC 3986 section 3.2.2: unreserved and sub-delims, plus
// ":" for the port and "[" "]" for IP literals; "<", ">" and '"' are let through as well, since they
// cannot be escaped in a host either).
bool host_byte_allowed(unsigned char c) {
    // Bytes of 0x80 and above may stand raw, just as unescape_host accepts them escaped. The
    // percent sign is not in the list, as unescape_host handles it before it asks here.
    if (c >= 0x80 || text::is_alnum(static_cast<char>(c)))
        return true;
    switch (c) {
    case '-':
    case '.':
    case '_':
    case '~':
    case '!':
    case '$':
    case '&':
    case '\'':
    case '(':
    case ')':
    case '*':
    case '+':
    case ',':
    case ';':
    case '=':
    case ':':
    case '[':
    case ']':
    case '<':
    case '>':
    case '"':
        return true;
    default:
        return false;
    }
}

// Decodes the "%XX" escapes of a host. Outside an IPv6 zone only bytes of 0x80 and above may be
// escaped (and "%25", the percent sign that introduces a zone); inside a zone any byte may be.
std::optional<std::string> unescape_host(std::string_view s, bool zone) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        const auto c = static_cast<unsigned char>(s[i]);
        if (c == '%') {
            // Both hex digits must lie inside s, so a cut escape such as "%4" at the end is
            // refused before s is read past its end.
            if (i + 2 >= s.size() || !text::is_hex_digit(s[i + 1]) || !text::is_hex_digit(s[i + 2]))
                return std::nullopt;
            const auto decoded = text::percent_decode(s.substr(i, 3));
            if (!decoded)
                return std::nullopt;
            // Outside a zone "%41" is refused, as it hides a plain "A" (0x41), while "%C3" passes.
            // This way an ASCII host has one spelling and cannot smuggle in a delimiter such as
            // "%2F".
            if (!zone && static_cast<unsigned char>((*decoded)[0]) < 0x80 && s.substr(i, 3) != "%25")
                return std::nullopt;
            out += *decoded;
            i += 2;
            continue;
        }
        if (!zone && !host_byte_allowed(c))
            return std::nullopt;
        // A zone skips the host byte list, but a raw control byte is still refused there.
        if (zone && text::is_control(static_cast<char>(c)))
            return std::nullopt;
        out.push_back(static_cast<char>(c));
    }
    return out;
}

// ":" followed by decimal digits, or nothing.
bool valid_optional_port(std::string_view p) {
    if (p.empty())
        return true;
    if (p[0] != ':')
        return false;
    // A colon with no digits after it passes, so "h:" is accepted like "h".
    return std::all_of(p.begin() + 1, p.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Returns the host with its escapes decoded and its port still attached; an empty host is accepted
// and stays empty. The port is checked on the raw text first, because the byte check in
// unescape_host would let letters through after the colon.
std::optional<std::string> parse_host(std::string_view host) {
    if (!host.empty() && host[0] == '[') {
        // The colons inside the brackets belong to the address, so the port is looked for only
        // behind the last "]".
        const size_t close = host.rfind(']');
        if (close == std::string_view::npos)
            return std::nullopt;
        if (!valid_optional_port(host.substr(close + 1)))
            return std::nullopt;
        // RFC 6874: "%25" introduces the zone of an IPv6 literal.
        const size_t zone = host.substr(0, close).find("%25");
        // The three pieces follow different escape rules. For "[fe80::1%25en0]:80" they are
        // "[fe80::1", "%25en0" and "]:80", and the result is "[fe80::1%en0]:80".
        if (zone != std::string_view::npos) {
            auto a = unescape_host(host.substr(0, zone), false);
            auto b = unescape_host(host.substr(zone, close - zone), true);
            auto c = unescape_host(host.substr(close), false);
            if (!a || !b || !c)
                return std::nullopt;
            return *a + *b + *c;
        }
    } else if (const size_t colon = host.rfind(':'); colon != std::string_view::npos) {
        if (!valid_optional_port(host.substr(colon)))
            return std::nullopt;
    }
    return unescape_host(host, false);
}

// userinfo of RFC 3986 section 3.2.1 (the at sign is let through, as the host follows the last one).
bool valid_userinfo(std::string_view s) {
    for (size_t i = 0; i < s.size(); ++i) {
        const auto c = static_cast<unsigned char>(s[i]);
        if (text::is_alnum(static_cast<char>(c)))
            continue;
        switch (c) {
        case '-':
        case '.':
        case '_':
        case ':':
        case '~':
        case '!':
        case '$':
        case '&':
        case '\'':
        case '(':
        case ')':
        case '*':
        case '+':
        case ',':
        case ';':
        case '=':
        case '@':
            continue;
        case '%':
            if (i + 2 >= s.size() || !text::is_hex_digit(s[i + 1]) || !text::is_hex_digit(s[i + 2]))
                return false;
            // The two hex digits need no skipping: the next rounds accept them as alphanumerics.
            continue;
        default:
            return false;
        }
    }
    return true;
}

// Splits at the last at sign, so "a@b@h" has the userinfo "a@b" and the host "h". The userinfo is
// only checked; it is not returned and does not reach the Url.
std::optional<std::string> parse_authority(std::string_view authority) {
    const size_t at = authority.rfind('@');
    if (at == std::string_view::npos)
        return parse_host(authority);
    if (!valid_userinfo(authority.substr(0, at)))
        return std::nullopt;
    return parse_host(authority.substr(at + 1));
}

// Bytes of a Host value: those of a reg-name, an IP literal with its zone, and a port.
constexpr std::array<bool, 256> make_host_value_bytes() {
    std::array<bool, 256> t{};
    for (int c = '0'; c <= '9'; ++c)
        t[c] = true;
    for (int c = 'a'; c <= 'z'; ++c)
        t[c] = true;
    for (int c = 'A'; c <= 'Z'; ++c)
        t[c] = true;
    // The percent sign is in the set so that a zone can be written in a Host value. Unlike the
    // host of a target, a Host value may hold no byte of 0x80 or above. The cast keeps the index
    // from being negative where char is signed.
    for (char c : std::string_view("!$%&'()*+,-.:;=[]_~"))
        t[static_cast<unsigned char>(c)] = true;
    return t;
}
constexpr std::array<bool, 256> host_value_bytes = make_host_value_bytes();

// Content-Length: decimal digits only, at most 2^63 - 1.
std::optional<int64_t> parse_content_length(std::string_view s) {
    if (s.empty())
        return std::nullopt;
    uint64_t n = 0;
    for (char c : s) {
        if (c < '0' || c > '9')
            return std::nullopt;
        const auto d = static_cast<uint64_t>(c - '0');
        // Tests before multiplying, so n never exceeds INT64_MAX. With n = 922337203685477580 a
        // digit 7 gives a limit equal to n and is accepted as exactly 2^63 - 1; a digit 8 lowers
        // the limit by one and is refused.
        if (n > (static_cast<uint64_t>(INT64_MAX) - d) / 10)
            return std::nullopt;
        n = n * 10 + d;
    }
    return static_cast<int64_t>(n);
}

} // namespace

std::string malformed_request_response(HeadFailure failure) {
    // Starts with the line end of the status line and ends with the empty line, so each response
    // is status line, this block, body. No length is announced; closing the connection ends the
    // body.
    static constexpr std::string_view fields =
        "\r\nContent-Type: text/plain; charset=utf-8\r\nConnection: close\r\n\r\n";
    // The same text serves as status line and body, for instance "400 Bad Request: missing
    // required Host header" in both places.
    auto with_text = [](int code, std::string_view text) {
        std::string line =
            std::to_string(code) + " " + std::string(reason_phrase(code)) + ": " + std::string(text);
        return "HTTP/1.1 " + line + std::string(fields) + line;
    };
    switch (failure) {
    case HeadFailure::too_large:
        return "HTTP/1.1 431 Request Header Fields Too Large" + std::string(fields) +
               "431 Request Header Fields Too Large";
    case HeadFailure::unsupported_transfer_encoding:
        return "HTTP/1.1 501 Not Implemented" + std::string(fields) + "Unsupported transfer encoding";
    case HeadFailure::unsupported_version:
        return with_text(505, "unsupported protocol version");
    case HeadFailure::missing_host:
        return with_text(400, "missing required Host header");
    case HeadFailure::malformed_host:
        return with_text(400, "malformed Host header");
    case HeadFailure::invalid_header_name:
        return with_text(400, "invalid header name");
    case HeadFailure::invalid_header_value:
        return with_text(400, "invalid header value");
    case HeadFailure::none:
    case HeadFailure::bad_request:
        // No default label, so that a compiler which checks enum switches can point at a kind
        // added later without a response.
        break;
    }
    return "HTTP/1.1 400 Bad Request" + std::string(fields) + "400 Bad Request";
}

// An empty value passes. The limit to one Host field and the demand for its presence are kept by
// finish().
bool valid_host_value(std::string_view host) {
    return std::all_of(host.begin(), host.end(),
                       [](char c) { return host_value_bytes[static_cast<unsigned char>(c)]; });
}

// Expects a fresh Url: fields are only filled in, never cleared, and after a false return some may
// already be set. On false, detail says why.
bool parse_request_target(std::string_view method, std::string_view target, Url& url, std::string& detail) {
    // Comes first, so that no later branch stores a control byte given raw in the target.
    if (text::has_control(target)) {
        detail = "invalid control character in URL";
        return false;
    }
    if (target.empty()) {
        detail = "empty url";
        return false;
    }
    if (target == "*") {
        url.path = "*";
        return true;
    }
    // CONNECT names an authority (RFC 9112 section 3.2.3), read here as the authority of a URL.
    const bool authority_form = method == "CONNECT" && target[0] != '/';
    std::string with_scheme;
    if (authority_form) {
        with_scheme = "http://" + std::string(target);
        target = with_scheme;
    }

    std::string_view scheme, rest;
    if (!split_scheme(target, scheme, rest)) {
        detail = "missing protocol scheme";
        return false;
    }
    if (const size_t q = rest.find('?'); q != std::string_view::npos) {
        url.force_query = true;
        url.raw_query = std::string(rest.substr(q + 1));
        rest = rest.substr(0, q);
    }
    if (rest.empty() || rest[0] != '/') {
        if (scheme.empty()) {
            detail = "invalid URI for request";
            return false;
        }
        // An absolute URL with an opaque part ("mailto:x"): no host, no path.
        url.scheme = authority_form ? "" : std::string(scheme);
        std::transform(url.scheme.begin(), url.scheme.end(), url.scheme.begin(),
                       [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; });
        return true;
    }
    if (!scheme.empty()) {
        url.scheme = authority_form ? "" : std::string(scheme);
        std::transform(url.scheme.begin(), url.scheme.end(), url.scheme.begin(),
                       [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; });
        // Only a target with a scheme can have an authority here: "//a/b" alone is an origin-form
        // path that begins with two slashes. "http:/x" has a scheme but no authority, so host
        // stays empty and the path is "/x".
        if (rest.substr(0, 2) == "//") {
            std::string_view authority = rest.substr(2);
            rest = {};
            // The authority ends at its first slash, which stays with the path: "//h/a/b" gives
            // "h" and "/a/b". Without a slash the path is empty.
            if (const size_t slash = authority.find('/'); slash != std::string_view::npos) {
                rest = authority.substr(slash);
                authority = authority.substr(0, slash);
            }
            auto host = parse_authority(authority);
            if (!host) {
                detail = "invalid authority " + quoted(authority);
                return false;
            }
            url.host = std::move(*host);
        }
    }
    auto decoded = text::percent_decode(rest);
    if (!decoded) {
        detail = "invalid URL escape in " + quoted(rest);
        return false;
    }
    url.path = std::move(*decoded);
    // Decoding loses which slashes were escaped, as "/a%2Fb" and "/a/b" both become "/a/b";
    // raw_path keeps the difference.
    if (!text::is_default_path_encoding(url.path, rest))
        url.raw_path = std::string(rest);
    return true;
}

// Makes the refusal final: with the phase at done, later parse() calls return this same result
// whatever the buffer holds.
RequestHeadParser::Result RequestHeadParser::fail(HeadFailure f, std::string detail) {
    phase_ = Phase::done;
    result_ = Result{State::failed, 0, f, std::move(detail)};
    return result_;
}

bool RequestHeadParser::parse_request_line(std::string_view line, std::string& detail) {
    Request& r = head_.request;
    const size_t sp1 = line.find(' ');
    // With no first space there is no second one either, and the search must not start from npos +
    // 1, which wraps to 0. Further spaces end up in the version: "GET /a b HTTP/1.1" fails with
    // the version "b HTTP/1.1".
    const size_t sp2 = sp1 == std::string_view::npos ? sp1 : line.find(' ', sp1 + 1);
    if (sp2 == std::string_view::npos) {
        detail = "malformed HTTP request " + quoted(line);
        return false;
    }
    const std::string_view method = line.substr(0, sp1);
    const std::string_view target = line.substr(sp1 + 1, sp2 - sp1 - 1);
    const std::string_view proto = line.substr(sp2 + 1);
    if (!is_token(method)) {
        detail = "invalid method " + quoted(method);
        return false;
    }
    if (!parse_version(proto, r.proto_major, r.proto_minor)) {
        detail = "malformed HTTP version " + quoted(proto);
        return false;
    }
    r.method = std::string(method);
    r.target = std::string(target);
    r.proto = std::string(proto);
    return parse_request_target(method, target, r.url, detail);
}

// Hands the gathered field to the builder; does nothing when none is waiting. It relies on the
// colon that parse() has checked before filling pending_. Trimming waits until here so that folded
// text is covered: "A:" continued by " b" becomes "A: b" and gives the value "b".
void RequestHeadParser::add_pending_field() {
    if (!have_pending_)
        return;
    have_pending_ = false;
    const std::string_view line = pending_;
    const size_t colon = line.find(':');
    fields_.add(line.substr(0, colon), text::trim_blanks(line.substr(colon + 1)));
}

RequestHeadParser::Result RequestHeadParser::parse(std::string_view buf) {
    while (phase_ != Phase::done) {
        const size_t nl = buf.find('\n', scan_from_);
        if (nl == std::string_view::npos) {
            // The bytes seen so far hold no line feed, so the next call searches only what is new.
            // If "GET / HT" came first, the search resumes at 8 while line_start_ stays 0, and the
            // whole line is cut once its line feed arrives.
            scan_from_ = buf.size();
            return Result{};
        }
        std::string_view line = buf.substr(line_start_, nl - line_start_);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        // Both offsets move past the line before it is judged. They are offsets rather than views,
        // so the caller's buffer may move between calls.
        line_start_ = scan_from_ = nl + 1;

        if (phase_ == Phase::request_line) {
            std::string detail;
            if (!parse_request_line(line, detail))
                return fail(HeadFailure::bad_request, std::move(detail));
            phase_ = Phase::fields;
            continue;
        }
        if (line.empty()) {
            // The last field is still waiting, as no later line has ended it, and must be added
            // before finish() builds the header.
            add_pending_field();
            return finish(nl + 1);
        }
        // Tested before the search for a colon, since a continuation may hold a colon of its own
        // or none at all.
        if (line[0] == ' ' || line[0] == '\t') {
            if (!have_pending_)
                return fail(HeadFailure::bad_request, "malformed header initial line " + quoted(line));
            // Obsolete line folding: the continuation joins the value with one blank.
            pending_ += ' ';
            pending_ += text::trim_blanks(line);
            continue;
        }
        // Only a line that is not a continuation proves that the field before it is complete.
        add_pending_field();
        const size_t colon = line.find(':');
        if (colon == std::string_view::npos)
            return fail(HeadFailure::bad_request, "malformed header: missing colon " + quoted(line));
        if (colon == 0)
            return fail(HeadFailure::bad_request, "empty header field name " + quoted(line));
        // Copied, because the buffer may be gone by the time the field is added.
        pending_.assign(line);
        have_pending_ = true;
    }
    return result_;
}

// Runs once, at the empty line; consumed is the offset just behind it, where the body or the next
// request begins. The order of the checks decides the answer to a head with several faults:
// framing is judged before the version, then Host, then the other names and values.
RequestHeadParser::Result RequestHeadParser::finish(size_t consumed) {
    Request& r = head_.request;
    r.header = fields_.build();
    Header& h = r.header;

    // RFC 9112 section 3.2: a request carries one Host field.
    const auto* hosts = h.values("Host");
    if (hosts && hosts->size() > 1)
        return fail(HeadFailure::bad_request, "too many Host headers");
    // The authority of an absolute target wins over the Host field, though that field is still
    // checked below.
    r.host = !r.url.host.empty() ? r.url.host : std::string(h.get("Host"));

    const auto* connection = h.values("Connection");
    const bool close_token = values_have_token(connection, "close");
    if (r.proto_major == 1 && r.proto_minor == 0) {
        head_.wants_keep_alive = values_have_token(connection, "keep-alive");
        // HTTP/1.0 closes unless asked to stay open, and "close" wins when both tokens are
        // present: then both flags are true.
        head_.wants_close = close_token || !head_.wants_keep_alive;
    } else {
        head_.wants_close = close_token;
    }

    // Transfer-Encoding (RFC 9112 section 6.1): HTTP/1.0 requests have it ignored; later versions
    // may carry exactly one field "chunked", which overrides any Content-Length.
    if (const auto* te = h.values("Transfer-Encoding")) {
        // A copy, since the values belong to the field deleted on the next line and are still
        // needed for the checks and the detail text.
        const std::vector<std::string> codings = *te;
        h.del("Transfer-Encoding");
        if (r.proto_at_least(1, 1)) {
            if (codings.size() != 1)
                return fail(HeadFailure::unsupported_transfer_encoding, "too many transfer encodings");
            if (!equal_fold(codings[0], "chunked"))
                return fail(HeadFailure::unsupported_transfer_encoding,
                            "unsupported transfer encoding " + quoted(codings[0]));
            // A message with both is the classic smuggling carrier: it is read as chunked, and
            // the connection closes after its response (RFC 9112 section 6.3).
            head_.ambiguous_framing = h.values("Content-Length") != nullptr;
            h.del("Content-Length");
            head_.chunked = true;
        } else {
            // HTTP/1.0 knows no transfer codings: the field is ignored and the body read by its
            // length, but such framing is suspect, so the connection closes after the response
            // (RFC 9112 section 6.1).
            head_.ambiguous_framing = true;
        }
    }

    // Content-Length (RFC 9110 section 8.6): repeated fields must agree; they are kept as one.
    r.content_length = 0;
    // Depends on the Transfer-Encoding step above, which has already dropped Content-Length for a
    // chunked body. With neither field the length stays 0.
    if (head_.chunked) {
        r.content_length = -1;
        r.transfer_encoding = {"chunked"};
    } else if (const auto* lengths = h.values("Content-Length")) {
        // A string of its own, because h.set below replaces the values it was taken from. The
        // values are compared as text: "5" twice is kept as one "5", while "5" and "05" are
        // refused.
        const std::string first(text::trim_blanks((*lengths)[0]));
        for (const auto& v : *lengths)
            if (text::trim_blanks(v) != first)
                return fail(HeadFailure::bad_request, "multiple Content-Length headers that differ");
        if (lengths->size() > 1)
            h.set("Content-Length", first);
        const auto n = parse_content_length(first);
        if (!n)
            return fail(HeadFailure::bad_request, "bad Content-Length " + quoted(first));
        r.content_length = *n;
    }

    // Computed before the version and Host checks, as the preface has HTTP/2.0 and no Host.
    head_.preface = r.method == "PRI" && h.empty() && r.url.path == "*" && r.proto == "HTTP/2.0";
    if (head_.preface) {
        r.content_length = -1;
        head_.wants_close = true;
    }

    // Every HTTP/1.x is served, so "HTTP/1.7" passes, while "GET / HTTP/2.0" is refused. "PRI *
    // HTTP/2.0" with fields passes this test but is no preface, and so still needs a Host.
    const bool version_served = r.proto_major == 1 || (r.proto_major == 2 && r.proto_minor == 0 &&
                                                       r.method == "PRI" && r.target == "*");
    if (!version_served)
        return fail(HeadFailure::unsupported_version, "unsupported protocol version");
    // Looked up again, since the deletions and the set above changed the header that the earlier
    // pointer refers into.
    hosts = h.values("Host");
    if (r.proto_at_least(1, 1) && !hosts && !head_.preface && r.method != "CONNECT")
        return fail(HeadFailure::missing_host, "missing required Host header");
    if (hosts && hosts->size() == 1 && !valid_host_value((*hosts)[0]))
        return fail(HeadFailure::malformed_host, "malformed Host header");
    // parse() only made sure that a name is not empty. The blank in "X : 1" stays part of the
    // name, which is then no token and is refused here.
    for (const auto& e : h.entries()) {
        if (!is_token(e.name))
            return fail(HeadFailure::invalid_header_name, "invalid header name " + quoted(e.name));
        for (const auto& v : e.values)
            if (text::has_control_except_tab(v))
                return fail(HeadFailure::invalid_header_value, "invalid header value " + quoted(v));
    }
    // Dropped last, as the checks above still need it; r.host already holds its own copy of the
    // host.
    h.del("Host");

    phase_ = Phase::done;
    result_ = Result{State::complete, consumed, HeadFailure::none, {}};
    return result_;
}

} // namespace web::http
