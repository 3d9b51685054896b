/*
 * Decodes and encodes single UTF-8 sequences. decode_rune holds all the validity rules, and
 * is_valid_utf8 applies it repeatedly, so the two cannot disagree on what is valid. Decoding
 * reports bad input by returning nothing, whereas append_utf8 substitutes a replacement character
 * and so has no failure result.
 */
#include "web/text/utf8.h"

namespace web::text {

std::optional<DecodedRune> decode_rune(std::string_view s) {
    if (s.empty())
        return std::nullopt;
    const auto b0 = static_cast<unsigned char>(s[0]);
    if (b0 < 0x80)
        return DecodedRune{b0, 1};

    // RFC 3629 section 4: the second byte's range depends on the first, which rules out overlong
    // forms, surrogates and values above U+10FFFF.
    size_t length = 0;
    char32_t cp = 0;
    unsigned char low = 0x80, high = 0xBF;
    // 0xC0 and 0xC1 are left out because they could only begin overlong forms of characters below
    // 0x80.
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        length = 2, cp = b0 & 0x1F;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        length = 3, cp = b0 & 0x0F;
        if (b0 == 0xE0)
            low = 0xA0;
        if (b0 == 0xED)
            high = 0x9F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        length = 4, cp = b0 & 0x07;
        if (b0 == 0xF0)
            low = 0x90;
        if (b0 == 0xF4)
            high = 0x8F;
    } else {
        return std::nullopt;
    }
    // Checked before the loop, which indexes up to length - 1 without further tests.
    if (s.size() < length)
        return std::nullopt;
    for (size_t i = 1; i < length; ++i) {
        const auto b = static_cast<unsigned char>(s[i]);
        if (b < low || b > high)
            return std::nullopt;
        // The narrowed range applies to the second byte only; later bytes may use the full 0x80 to
        // 0xBF.
        low = 0x80, high = 0xBF;
        // Each continuation byte adds six bits: E2 82 AC starts with 0x2, grows to 0x82 and ends
        // as 0x20AC.
        cp = (cp << 6) | (b & 0x3F);
    }
    return DecodedRune{cp, length};
}

bool is_valid_utf8(std::string_view s) {
    while (!s.empty()) {
        const auto rune = decode_rune(s);
        if (!rune)
            return false;
        s.remove_prefix(rune->length);
    }
    return true;
}

void append_utf8(std::string& out, char32_t cp) {
    // The replacement is made before the length is chosen, so a surrogate comes out as the three
    // bytes EF BF BD.
    if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
        cp = 0xFFFD;
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

} // namespace web::text
