/*
 * Writes data maps as JSON by appending to the caller's string. The two append_json overloads call
 * each other: the one for values hands a nested map to the one for maps, which comes back for each
 * member, so the recursion goes as deep as the maps are nested. Keys and text values both pass
 * through append_json_string, where all escaping is done.
 */
#include "web/base/json.h"

#include <charconv>

#include "web/text/utf8.h"

namespace web {

// The map moves into a shared constant object, so copies of this value share it instead of copying
// its members.
JsonValue::JsonValue(DataMap m) : v_(std::make_shared<const DataMap>(std::move(m))) {}

void append_json_string(std::string& out, std::string_view s) {
    static constexpr char hex[] = "0123456789abcdef";
    out.push_back('"');
    size_t i = 0;
    while (i < s.size()) {
        auto c = static_cast<unsigned char>(s[i]);
        if (c < 0x80) {
            switch (c) {
            case '"':
                out.append("\\\"");
                break;
            case '\\':
                out.append("\\\\");
                break;
            case '\t':
                out.append("\\t");
                break;
            case '\n':
                out.append("\\n");
                break;
            case '\r':
                out.append("\\r");
                break;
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
        // Each byte at which no valid sequence begins becomes one U+FFFD.
        const auto rune = text::decode_rune(s.substr(i));
        if (!rune) {
            out.append("\\ufffd");
            ++i;
            continue;
        }
        // JSON allows both raw, but older JavaScript takes them as line ends, even inside a string
        // literal.
        if (rune->code_point == 0x2028 || rune->code_point == 0x2029)
            out.append(rune->code_point == 0x2028 ? "\\u2028" : "\\u2029");
        else
            out.append(s.substr(i, rune->length));
        i += rune->length;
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
        if (!first)
            out.push_back(',');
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
        // The longest value, -9223372036854775808, takes 20 characters, so the conversion cannot
        // run out of room.
        char buf[24];
        auto r = std::to_chars(buf, buf + sizeof buf, *n);
        out.append(buf, r.ptr);
    } else if (const std::string* s = std::get_if<std::string>(&v)) {
        append_json_string(out, *s);
    } else {
        append_json(out, std::get<std::shared_ptr<const DataMap>>(v).get());
    }
}

} // namespace web
