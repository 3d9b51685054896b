/*
 * Works out the address text for a request from its peer address and its forwarding headers.
 * client_ip() splits and parses the peer first; when that succeeds and the peer lies in a trusted
 * network, the headers are tried in order, and the peer's own address is the fallback. Addresses
 * are compared in one 16-byte form, so IPv4 and IPv6 share the same network test. The splitting
 * and trimming helpers return views into the caller's text, which must outlive them; the final
 * result is an owned string.
 */
#include "web/client_ip.h"

#include <algorithm>
#include <vector>

#include "web/text/ascii.h"
#include "web/text/utf8.h"

namespace web {

namespace {

using text::is_digit;

/// Unicode White_Space characters.
bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
           c == 0x3000;
}

// Trims by whole UTF-8 characters, since white space such as U+3000 takes three bytes. Bytes that
// do not decode end the trimming and stay in the result.
std::string_view trim_space(std::string_view s) {
    while (!s.empty()) {
        const auto rune = text::decode_rune(s);
        if (!rune || !is_white_space(rune->code_point))
            break;
        s.remove_prefix(rune->length);
    }
    while (!s.empty()) {
        // Find the start of the last sequence: step back over continuation bytes (at most three).
        size_t start = s.size() - 1;
        while (start > 0 && s.size() - start < 4 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80)
            --start;
        const auto rune = text::decode_rune(s.substr(start));
        // The decoded character must end exactly where the text ends. For the bytes 20 80 the step
        // back stops at the space, whose length 1 does not reach the end at 2, so the stray byte
        // is kept.
        if (!rune || start + rune->length != s.size() || !is_white_space(rune->code_point))
            break;
        s.remove_suffix(rune->length);
    }
    return s;
}

/// Dotted decimal: exactly four fields of one to three digits, 0 to 255, no leading zero.
bool parse_ipv4(std::string_view s, uint8_t* out) {
    for (int field = 0; field < 4; ++field) {
        if (field > 0) {
            if (s.empty() || s.front() != '.')
                return false;
            s.remove_prefix(1);
        }
        size_t n = 0;
        unsigned value = 0;
        while (n < s.size() && is_digit(s[n])) {
            // The test runs when a second digit follows a zero, so "0" passes and "01" does not.
            if (n == 1 && s[0] == '0')
                return false; // leading zero
            value = value * 10 + unsigned(s[n] - '0');
            if (++n > 3 || value > 255)
                return false;
        }
        if (n == 0)
            return false;
        out[field] = static_cast<uint8_t>(value);
        s.remove_prefix(n);
    }
    return s.empty();
}

// Fills the bytes from the front, two per group, and remembers where "::" stood; the groups after
// it are moved to the end once their number is known. On failure the output may be partly filled
// and must be dropped, as parse_ip() does.
bool parse_ipv6(std::string_view s, std::array<uint8_t, 16>& bytes) {
    int ellipsis = -1; // byte index where "::" stands
    size_t i = 0;      // bytes filled
    size_t pos = 0;
    // The loop expects a group at each turn, so a leading "::" has to be taken off first. The text
    // "::" alone then skips the loop and becomes sixteen zero bytes.
    if (s.substr(0, 2) == "::") {
        ellipsis = 0;
        pos = 2;
    }
    while (i < 16 && pos < s.size()) {
        size_t n = 0;
        unsigned value = 0;
        while (pos + n < s.size() && text::hex_value(s[pos + n]) >= 0) {
            value = value * 16 + unsigned(text::hex_value(s[pos + n]));
            if (++n > 4)
                return false;
        }
        if (n == 0)
            return false;
        // The digits just read as hex were really the first decimal field, so the tail is parsed
        // again from pos. The check on i comes first because parse_ipv4() writes four bytes: with
        // i at 14 they would run past the array.
        if (pos + n < s.size() && s[pos + n] == '.') {
            // A dotted IPv4 tail fills the last 32 bits and ends the text.
            if (i + 4 > 16 || !parse_ipv4(s.substr(pos), &bytes[i]))
                return false;
            i += 4;
            pos = s.size();
            break;
        }
        bytes[i++] = static_cast<uint8_t>(value >> 8);
        bytes[i++] = static_cast<uint8_t>(value);
        pos += n;
        if (pos == s.size())
            break;
        // A colon may not be the last character, so "1:" fails. "1::" passes, because its first
        // colon is followed by another, and the loop then ends with the text used up.
        if (s[pos] != ':' || pos + 1 == s.size())
            return false;
        ++pos;
        if (s[pos] == ':') {
            if (ellipsis >= 0)
                return false;
            ellipsis = static_cast<int>(i);
            ++pos;
        }
    }
    // Text is left over when sixteen bytes are full but more follows, as with a ninth group.
    if (pos != s.size())
        return false;
    if (i < 16) {
        if (ellipsis < 0)
            return false;
        // For "1::2", i is 4, the ellipsis is at 2 and the gap is 12: bytes 2 and 3 move to 14 and
        // 15, and bytes 2 to 13 become zero. The copy runs backwards because a tail longer than
        // the gap overlaps its new place.
        const size_t gap = 16 - i;
        for (size_t j = i; j-- > static_cast<size_t>(ellipsis);)
            bytes[j + gap] = bytes[j];
        std::fill(bytes.begin() + ellipsis, bytes.begin() + ellipsis + static_cast<long>(gap), 0);
    } else if (ellipsis >= 0) {
        return false; // "::" must stand for at least one zero group
    }
    return true;
}

// The prefix counts bits of the 16-byte form, so an IPv4 prefix needs 96 added to it.
struct Network {
    std::array<uint8_t, 16> base;
    int prefix_bits;
};

// 0.0.0.0/0 (held IPv4-mapped, so its prefix covers the 96 mapping bits) and ::/0.
const Network trusted_proxies[] = {
    {{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 0, 0, 0, 0}, 96},
    {{}, 0},
};

// Compares the whole bytes of the prefix, then the leading bits of the next one. A prefix of 96
// compares twelve bytes and no bits; 100 would add the mask 0xf0; 0 compares nothing and matches
// every address.
bool contains(const Network& net, const IpAddress& ip) {
    const auto whole = static_cast<size_t>(net.prefix_bits / 8);
    if (!std::equal(net.base.begin(), net.base.begin() + static_cast<long>(whole), ip.bytes.begin()))
        return false;
    // Skipping a zero rest also keeps a 128-bit prefix from reading byte 16, which does not exist.
    if (const int rest = net.prefix_bits % 8) {
        const int mask = (0xff << (8 - rest)) & 0xff;
        if ((net.base[whole] & mask) != (ip.bytes[whole] & mask))
            return false;
    }
    return true;
}

/// The client address that a forwarding header gives, walking its pieces from the last to the first.
std::optional<std::string> from_forwarded(std::string_view value) {
    std::vector<std::string_view> pieces;
    for (size_t begin = 0;;) {
        const size_t comma = value.find(',', begin);
        // Empty pieces are kept, so a trailing comma leaves an empty last piece, which does not
        // parse and makes the header give nothing.
        pieces.push_back(value.substr(begin, comma == std::string_view::npos ? comma : comma - begin));
        if (comma == std::string_view::npos)
            break;
        begin = comma + 1;
    }
    for (size_t i = pieces.size(); i-- > 0;) {
        const std::string_view piece = trim_space(pieces[i]);
        const auto ip = parse_ip(piece);
        if (!ip)
            return std::nullopt;
        if (i == 0 || !is_trusted_proxy(*ip))
            return std::string(piece);
    }
    return std::nullopt; // not reached: the first piece always ends the walk
}

} // namespace

bool IpAddress::is_ipv4_mapped() const {
    for (size_t i = 0; i < 10; ++i)
        if (bytes[i] != 0)
            return false;
    return bytes[10] == 0xff && bytes[11] == 0xff;
}

std::optional<IpAddress> parse_ip(std::string_view text) {
    IpAddress ip;
    if (text.find(':') == std::string_view::npos) {
        ip.bytes[10] = ip.bytes[11] = 0xff;
        if (!parse_ipv4(text, &ip.bytes[12]))
            return std::nullopt;
        return ip;
    }
    if (!parse_ipv6(text, ip.bytes))
        return std::nullopt;
    return ip;
}

std::string canonical_ip_text(const IpAddress& ip) {
    const auto& b = ip.bytes;
    if (ip.is_ipv4_mapped()) {
        char text[16];
        char* p = text;
        for (size_t i = 12; i < 16; ++i) {
            if (i > 12)
                *p++ = '.';
            const unsigned v = b[i];
            if (v >= 100)
                *p++ = static_cast<char>('0' + v / 100);
            if (v >= 10)
                *p++ = static_cast<char>('0' + v / 10 % 10);
            *p++ = static_cast<char>('0' + v % 10);
        }
        return std::string(text, p);
    }

    unsigned groups[8];
    for (size_t g = 0; g < 8; ++g)
        groups[g] = unsigned(b[2 * g]) << 8 | b[2 * g + 1];

    // RFC 5952 section 4.2: the longest run of two or more zero groups, the first of equal runs.
    int best_start = -1, best_length = 1;
    for (int g = 0; g < 8;) {
        if (groups[g] != 0) {
            ++g;
            continue;
        }
        int end = g;
        while (end < 8 && groups[end] == 0)
            ++end;
        // Starting from length 1 leaves a single zero group alone, and the strict comparison keeps
        // the first of equal runs.
        if (end - g > best_length)
            best_start = g, best_length = end - g;
        g = end;
    }

    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    for (int g = 0; g < 8; ++g) {
        if (g == best_start) {
            out += "::";
            // The loop's own step adds the last one: a run of five from group 2 sets g to 6, and
            // the next group printed is 7.
            g += best_length - 1;
            continue;
        }
        if (!out.empty() && out.back() != ':')
            out += ':';
        bool started = false;
        for (int shift = 12; shift >= 0; shift -= 4) {
            const unsigned d = (groups[g] >> shift) & 0xF;
            // Leading zeros are dropped, but the last digit is always printed, so 0x0db8 gives
            // "db8" and a zero group gives "0".
            if (d != 0 || started || shift == 0) {
                out += digits[d];
                started = true;
            }
        }
    }
    return out;
}

std::optional<HostPort> split_host_port(std::string_view text) {
    std::string_view host, port;
    if (!text.empty() && text.front() == '[') {
        const size_t close = text.find(']');
        if (close == std::string_view::npos)
            return std::nullopt;
        if (close + 1 == text.size() || text[close + 1] != ':')
            return std::nullopt;
        // For "[::1]:80" the bracket closes at 4, so the host is the three characters from 1 and
        // the port starts at 6. The port is not checked for digits and may be empty.
        host = text.substr(1, close - 1);
        port = text.substr(close + 2);
        if (host.find('[') != std::string_view::npos)
            return std::nullopt;
    } else {
        const size_t colon = text.rfind(':');
        if (colon == std::string_view::npos)
            return std::nullopt;
        host = text.substr(0, colon);
        port = text.substr(colon + 1);
        // The split is at the last colon, so "::1:80" leaves the host "::1", which is refused
        // because it needs brackets.
        if (host.find_first_of(":[]") != std::string_view::npos)
            return std::nullopt;
    }
    if (port.find_first_of("[]") != std::string_view::npos)
        return std::nullopt;
    return HostPort{host, port};
}

bool is_trusted_proxy(const IpAddress& ip) {
    return std::any_of(std::begin(trusted_proxies), std::end(trusted_proxies),
                       [&](const Network& net) { return contains(net, ip); });
}

std::string client_ip(const http::Request& request) {
    const auto peer = split_host_port(trim_space(request.remote_addr));
    if (!peer)
        return "";
    const auto ip = parse_ip(peer->host);
    if (!ip)
        return "";
    if (is_trusted_proxy(*ip)) {
        // Names in their canonical form, so that the lookup has nothing to convert.
        for (const char* name : {"X-Forwarded-For", "X-Real-Ip"}) {
            const std::string_view value = request.header.get(name);
            if (value.empty())
                continue;
            // A header that gives nothing does not end the search: the next header is tried, then
            // the peer.
            if (auto address = from_forwarded(value))
                return std::move(*address);
        }
    }
    return canonical_ip_text(*ip);
}

} // namespace web
