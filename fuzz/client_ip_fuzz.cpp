// The address parser must accept any bytes without crashing, and an address it accepts must come
// back unchanged from its canonical text; host:port splitting must accept any bytes too.
//
// Largest meaningful input: an X-Forwarded-For list of some hundreds of KiB (one field of a head) holds
// thousands of addresses.
//
// max_len: 262144
#include "web/client_ip.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);

    if (const auto ip = web::parse_ip(input)) {
        const auto again = web::parse_ip(web::canonical_ip_text(*ip));
        if (!again || again->bytes != ip->bytes)
            std::abort();
    }
    if (const auto hp = web::split_host_port(input)) {
        if (hp->host.size() + hp->port.size() >= size)
            std::abort();
    }
    web::http::Request r;
    r.remote_addr = "10.0.0.1:1";
    r.header.add("X-Forwarded-For", input);
    (void)web::client_ip(r);
    return 0;
}
