// Percent-decoding, path escaping and slash-path cleaning on any bytes.
//
// Invariants: an escaped text decodes back to itself and is its own default encoding; a decoded text
// escapes to a form that decodes to it again; a cleaned path is clean (no empty, "." or inner ".."
// element, no trailing "/" but the root), cleaning it again changes nothing, and a rooted path stays
// rooted and never climbs above its root.
//
// Largest meaningful input: a request target of some hundreds of KiB, with thousands of escapes and path
// elements.
//
// max_len: 262144
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "web/text/url.h"

namespace {

void check(bool ok) {
    if (!ok)
        std::abort();
}

void check_clean(std::string_view path) {
    const std::string c = web::text::clean_path(path);
    check(!c.empty());
    check(web::text::clean_path(c) == c);
    const bool rooted = !path.empty() && path[0] == '/';
    check(rooted == (c[0] == '/'));
    if (c == "/" || c == ".")
        return;
    check(c.back() != '/');
    // Elements: ".." only as a leading run of an unrooted path.
    bool leading = !rooted;
    for (size_t at = rooted ? 1 : 0; at <= c.size();) {
        size_t end = c.find('/', at);
        if (end == std::string::npos)
            end = c.size();
        const std::string_view e = std::string_view(c).substr(at, end - at);
        check(!e.empty() && e != ".");
        if (e == "..")
            check(leading);
        else
            leading = false;
        at = end + 1;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);

    const std::string escaped = web::text::escape_path(input);
    check(web::text::percent_decode(escaped) == std::string(input));
    check(web::text::is_default_path_encoding(input, escaped));

    if (const auto decoded = web::text::percent_decode(input)) {
        check(decoded->size() <= size);
        check(web::text::percent_decode(web::text::escape_path(*decoded)) == *decoded);
        check(web::text::is_default_path_encoding(*decoded, input) ==
              (web::text::escape_path(*decoded) == input));
        check_clean(*decoded);
    }
    check_clean(input);
    return 0;
}
