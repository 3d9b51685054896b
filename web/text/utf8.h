#pragma once
// UTF-8 as RFC 3629 has it: one code point encoded, one sequence decoded, a whole text checked.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace web::text {

/// A UTF-8 sequence decoded from the front of a text.
struct DecodedRune {
    char32_t code_point;
    size_t length; ///< 1 to 4 bytes
};

/// Decodes the UTF-8 sequence at the start of s. Nothing when no valid sequence begins there: a stray
/// continuation byte, a cut-off sequence, an overlong form, an encoded surrogate or a value above
/// U+10FFFF (RFC 3629 section 3), and for an empty text. NUL is a valid one-byte sequence.
std::optional<DecodedRune> decode_rune(std::string_view s);

/// True when the whole text is a series of valid UTF-8 sequences (decode_rune at each one).
bool is_valid_utf8(std::string_view s);

/// Appends the UTF-8 encoding of a code point, one to four bytes; U+FFFD in place of a surrogate
/// (U+D800 to U+DFFF) or a value above U+10FFFF. U+0000 is encoded as the byte 0.
void append_utf8(std::string& out, char32_t code_point);

} // namespace web::text
