#include "web/text/quote.h"

#include <cstdint>

#include <utf8proc.h>

#include "web/text/utf8.h"

namespace web::text {

size_t char_count(std::string_view s) {
    size_t count = 0;
    for (size_t i = 0; i < s.size(); ++count) {
        if (static_cast<unsigned char>(s[i]) < 0x80) { // ASCII: one character, one byte
            ++i;
            continue;
        }
        const auto rune = decode_rune(s.substr(i));
        i += rune ? rune->length : 1;
    }
    return count;
}

bool is_printable(char32_t code_point) {
    if (code_point == U' ')
        return true;
    switch (utf8proc_category(static_cast<utf8proc_int32_t>(code_point))) {
    case UTF8PROC_CATEGORY_LU:
    case UTF8PROC_CATEGORY_LL:
    case UTF8PROC_CATEGORY_LT:
    case UTF8PROC_CATEGORY_LM:
    case UTF8PROC_CATEGORY_LO:
    case UTF8PROC_CATEGORY_MN:
    case UTF8PROC_CATEGORY_MC:
    case UTF8PROC_CATEGORY_ME:
    case UTF8PROC_CATEGORY_ND:
    case UTF8PROC_CATEGORY_NL:
    case UTF8PROC_CATEGORY_NO:
    case UTF8PROC_CATEGORY_PC:
    case UTF8PROC_CATEGORY_PD:
    case UTF8PROC_CATEGORY_PS:
    case UTF8PROC_CATEGORY_PE:
    case UTF8PROC_CATEGORY_PI:
    case UTF8PROC_CATEGORY_PF:
    case UTF8PROC_CATEGORY_PO:
    case UTF8PROC_CATEGORY_SM:
    case UTF8PROC_CATEGORY_SC:
    case UTF8PROC_CATEGORY_SK:
    case UTF8PROC_CATEGORY_SO:
        return true;
    default: // separators other than the ASCII space, controls, format, surrogates, private, unassigned
        return false;
    }
}

namespace {

constexpr char hex_digits[] = "0123456789abcdef";

// Writes exactly the given number of digits, highest first, padding with zeros: 0x200B with 4
// digits uses shifts 12, 8, 4 and 0 and gives "200b". Bits above that width are dropped, so
// callers pick a width that holds the value.
void append_hex(std::string& out, const char* prefix, uint32_t value, int digits) {
    out += prefix;
    for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4)
        out += hex_digits[(value >> shift) & 0xF];
}

} // namespace

std::string quote(std::string_view s) {
    std::string out;
    out.reserve(s.size() + 2);
    out += '"';
    for (size_t i = 0; i < s.size();) {
        // Printable ASCII, the common case, goes as it is (quote and backslash escaped).
        if (const auto b = static_cast<unsigned char>(s[i]); b >= 0x20 && b < 0x7f) {
            if (b == '"' || b == '\\')
                out += '\\';
            out += static_cast<char>(b);
            ++i;
            continue;
        }
        const auto rune = decode_rune(s.substr(i));
        if (!rune) {
            append_hex(out, "\\x", static_cast<unsigned char>(s[i]), 2);
            ++i;
            continue;
        }
        const char32_t cp = rune->code_point;
        if (cp == U'"' || cp == U'\\') {
            out += '\\';
            out += static_cast<char>(cp);
        } else if (is_printable(cp)) {
            out.append(s.substr(i, rune->length));
        } else {
            switch (cp) {
            case U'\a':
                out += "\\a";
                break;
            case U'\b':
                out += "\\b";
                break;
            case U'\f':
                out += "\\f";
                break;
            case U'\n':
                out += "\\n";
                break;
            case U'\r':
                out += "\\r";
                break;
            case U'\t':
                out += "\\t";
                break;
            case U'\v':
                out += "\\v";
                break;
            default:
                if (cp < 0x20 || cp == 0x7F)
                    append_hex(out, "\\x", cp, 2);
                else if (cp < 0x10000)
                    append_hex(out, "\\u", cp, 4);
                else
                    append_hex(out, "\\U", cp, 8);
            }
        }
        i += rune->length;
    }
    out += '"';
    return out;
}

} // namespace web::text
