/*
 * Appends JSON text to a string that the caller owns, keeping what is already in it. The map and
 * value forms of append_json call each other, so nested maps are written by recursion, and keys
 * and string values both go through append_json_string. That function replaces bytes that are not
 * valid UTF-8 and escapes the characters that matter to HTML and JavaScript.
 */
#include "web/json.h"

#include <charconv>

namespace web {

JsonValue::JsonValue(DataMap m) : v_(std::make_shared<const DataMap>(std::move(m))) {}

namespace {

// Length of the valid UTF-8 sequence that starts at s[i], or 0 when none starts there
// (stray continuation byte, cut-off sequence, overlong form, surrogate, above U+10FFFF).
size_t utf8_sequence_length(std::string_view s, size_t i) {
    auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
    unsigned char c = b(i);
    size_t n = 0;
    // C0 and C1 could only start overlong forms and F5 upwards would pass U+10FFFF, so they fall
    // through to 0 like stray continuation bytes.
    if (c >= 0xC2 && c <= 0xDF) n = 2;
    else if (c >= 0xE0 && c <= 0xEF) n = 3;
    else if (c >= 0xF0 && c <= 0xF4) n = 4;
    else return 0;
    // Must come before the loop, since b() reads without a bounds check.
    if (i + n > s.size()) return 0;
    for (size_t k = 1; k < n; ++k) {
        if ((b(i + k) & 0xC0) != 0x80) return 0;
    }
    unsigned char c1 = b(i + 1);
    if (c == 0xE0 && c1 < 0xA0) return 0; // overlong
    if (c == 0xED && c1 > 0x9F) return 0; // surrogate
    if (c == 0xF0 && c1 < 0x90) return 0; // overlong
    if (c == 0xF4 && c1 > 0x8F) return 0; // above U+10FFFF
    return n;
}

} // namespace

void append_json_string(std::string& out, std::string_view s) {
    static constexpr char hex[] = "0123456789abcdef";
    out.push_back('"');
    size_t i = 0;
    while (i < s.size()) {
        auto c = static_cast<unsigned char>(s[i]);
        if (c < 0x80) {
            switch (c) {
            case '"': out.append("\\\""); break;
            case '\\': out.append("\\\\"); break;
            case '\t': out.append("\\t"); break;
            case '\n': out.append("\\n"); break;
            case '\r': out.append("\\r"); break;
            default:
                if (c < 0x20 || c == '<' || c == '>' || c == '&') {
                    out.append("\\u00");
                    out.push_back(hex[c >> 4]);
                    out.push_back(hex[c & 15]);
                } else {
                    out.push_back(static_cast<char>(c));
                }
            }
            ++i;
            continue;
        }
        size_t n = utf8_sequence_length(s, i);
        // Skips a single byte, so a cut-off E2 82 at the end gives two replacement characters.
        if (n == 0) {
            out.append("\\ufffd");
            ++i;
            continue;
        }
        // U+2028 and U+2029 are E2 80 A8 and E2 80 A9.
        if (n == 3 && c == 0xE2 && static_cast<unsigned char>(s[i + 1]) == 0x80 &&
            (static_cast<unsigned char>(s[i + 2]) & 0xFE) == 0xA8) {
            out.append(static_cast<unsigned char>(s[i + 2]) == 0xA8 ? "\\u2028" : "\\u2029");
        } else {
            out.append(s.substr(i, n));
        }
        i += n;
    }
    out.push_back('"');
}

void append_json(std::string& out, const DataMap* map) {
    if (!map) {
        out.append("null");
        return;
    }
    out.push_back('{');
    bool first = true;
    for (const auto& [key, value] : *map) {
        if (!first) out.push_back(',');
        first = false;
        append_json_string(out, key);
        out.push_back(':');
        append_json(out, value);
    }
    out.push_back('}');
}

void append_json(std::string& out, const JsonValue& value) {
    const auto& v = value.storage();
    if (std::holds_alternative<std::monostate>(v)) {
        out.append("null");
    } else if (const bool* b = std::get_if<bool>(&v)) {
        out.append(*b ? "true" : "false");
    } else if (const int64_t* n = std::get_if<int64_t>(&v)) {
        // The longest value, -9223372036854775808, has 20 characters, so to_chars cannot run out
        // of room.
        char buf[24];
        auto r = std::to_chars(buf, buf + sizeof buf, *n);
        out.append(buf, r.ptr);
    } else if (const std::string* s = std::get_if<std::string>(&v)) {
        append_json_string(out, *s);
    } else {
        // A null map pointer selects the branch of the map form that writes null.
        append_json(out, std::get<std::shared_ptr<const DataMap>>(v).get());
    }
}

} // namespace web
