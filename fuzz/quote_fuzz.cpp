// The quoted text of any bytes is one line of valid UTF-8 between double quotes: no control byte, no
// invalid sequence, and no unescaped double quote inside.
//
// Largest meaningful input: a request path of some hundreds of KiB (a head holds at most 1 MiB).
// max_len: 262144
#include "web/text/quote.h"
#include "web/text/utf8.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const std::string q = web::text::quote(input);
    if (q.size() < 2 || q.front() != '"' || q.back() != '"')
        std::abort();

    const std::string_view inner = std::string_view(q).substr(1, q.size() - 2);
    bool escaped = false;
    for (size_t i = 0; i < inner.size();) {
        const auto rune = web::text::decode_rune(inner.substr(i));
        if (!rune || rune->code_point < 0x20 || rune->code_point == 0x7F)
            std::abort();
        if (rune->code_point == U'"' && !escaped)
            std::abort();
        escaped = !escaped && rune->code_point == U'\\';
        i += rune->length;
    }
    if (escaped)
        std::abort();
    return 0;
}
