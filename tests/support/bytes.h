#pragma once
// Bodies that tests send: content that no multipart frame can be mistaken for, and the chunked
// transfer coding of a body.

#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>

namespace testing_support {

/// `size` lower-case letters in a sequence that depends on the seed, so that two contents of the same
/// size and different seeds differ, and no CR, LF or "-" appears in either.
inline std::string content_of(size_t size, char seed) {
    std::string s(size, '\0');
    for (size_t i = 0; i < size; ++i)
        s[i] = static_cast<char>('a' + (i * 7 + static_cast<size_t>(seed)) % 26);
    return s;
}

/// The body in the chunked transfer coding, in chunks of at most `piece` bytes (lower-case hex sizes,
/// no extensions), then the last chunk and the empty trailer. An empty body gives the last chunk only.
inline std::string chunked(std::string_view body, size_t piece = SIZE_MAX) {
    std::string out;
    static const char* hex = "0123456789abcdef";
    while (!body.empty()) {
        const size_t n = std::min(piece, body.size());
        std::string size;
        for (size_t v = n; v > 0; v >>= 4)
            size.insert(size.begin(), hex[v & 15]);
        out += size + "\r\n";
        out.append(body.substr(0, n));
        out += "\r\n";
        body.remove_prefix(n);
    }
    return out + "0\r\n\r\n";
}

} // namespace testing_support
