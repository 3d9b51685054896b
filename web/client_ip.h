#pragma once
// The client address of the access log: the peer's IP address, or the address that a forwarding
// proxy put into "X-Forwarded-For" or "X-Real-IP". Every peer is trusted as a proxy (the networks
// 0.0.0.0/0 and ::/0), so a well-formed forwarding header always wins over the peer.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "web/http/request.h"

namespace web {

/// An IP address in its 16-byte form; an IPv4 address is held IPv4-mapped (::ffff:a.b.c.d).
struct IpAddress {
    std::array<uint8_t, 16> bytes{};
    bool is_ipv4_mapped() const;
};

/// Parses an IPv4 address in dotted decimal (exactly four fields 0 to 255, no leading zeros) or an
/// IPv6 address in text form (RFC 4291 section 2.2: "::" for one or more zero groups, an optional
/// dotted IPv4 tail). Nothing for anything else, zones ("%eth0") included.
std::optional<IpAddress> parse_ip(std::string_view text);

/// Dotted decimal for an IPv4 or IPv4-mapped address; otherwise the RFC 5952 form (lower-case hex
/// without leading zeros, "::" for the first longest run of two or more zero groups).
std::string canonical_ip_text(const IpAddress& ip);

struct HostPort {
    std::string_view host; ///< without the brackets of an IPv6 host
    std::string_view port;
};

/// Splits "host:port" or "[host]:port". Nothing when the port separator is missing, when an
/// unbracketed host holds a ":" or when brackets stand where they cannot.
std::optional<HostPort> split_host_port(std::string_view text);

/// True when one of the trusted-proxy networks contains the address.
bool is_trusted_proxy(const IpAddress& ip);

/// The client address of a request, possibly empty:
/// - the peer address (trimmed) must split into host and port and its host must parse as an IP
///   address, else the result is empty and no header is consulted;
/// - then the first "X-Forwarded-For" field, then the first "X-Real-IP" field: split at ",", walked
///   from the last piece to the first, each trimmed; a piece that is no IP address makes the header
///   give nothing; a piece from an untrusted address, or the first piece, is the result, trimmed but
///   otherwise as sent;
/// - else the peer's address in canonical text.
std::string client_ip(const http::Request& request);

} // namespace web
