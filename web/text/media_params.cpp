#include "web/text/media_params.h"

#include <iterator>
#include <vector>

#include "web/text/ascii.h"
#include "web/text/url.h"

namespace web {

namespace {

bool is_special(char c) {
    switch (c) {
    case '(':
    case ')':
    case '<':
    case '>':
    case '@':
    case ',':
    case ';':
    case ':':
    case '\\':
    case '"':
    case '/':
    case '[':
    case ']':
    case '?':
    case '=':
        return true;
    default:
        return false;
    }
}

/// Takes the longest token from the front of s; empty when s does not begin with one.
std::string_view take_token(std::string_view& s) {
    size_t n = 0;
    while (n < s.size() && is_param_token_char(s[n]))
        ++n;
    std::string_view token = s.substr(0, n);
    s.remove_prefix(n);
    return token;
}

/// Takes a token or a quoted string from the front of s. Nothing when neither stands there.
std::optional<std::string> take_value(std::string_view& s) {
    if (s.empty())
        return std::nullopt;
    if (s.front() != '"') {
        std::string_view token = take_token(s);
        if (token.empty())
            return std::nullopt;
        return std::string(token);
    }
    std::string out;
    for (size_t i = 1; i < s.size(); ++i) {
        char c = s[i];
        if (c == '"') {
            s.remove_prefix(i + 1);
            return out;
        }
        if (c == '\r' || c == '\n')
            return std::nullopt;
        // A backslash escapes only the special characters, so an unescaped Windows path such as
        // "C:\Users\a.png" keeps its separators.
        if (c == '\\' && i + 1 < s.size() && is_special(s[i + 1])) {
            out += s[++i];
            continue;
        }
        out += c;
    }
    return std::nullopt;
}

/// "type" or "type/subtype", both tokens.
bool is_media_type(std::string_view s) {
    std::string_view first = take_token(s);
    if (first.empty())
        return false;
    if (s.empty())
        return true;
    if (s.front() != '/')
        return false;
    s.remove_prefix(1);
    std::string_view second = take_token(s);
    return !second.empty() && s.empty();
}

/// The RFC 2231 charset form: charset "'" language "'" percent-encoded value, for the charsets
/// us-ascii and utf-8 only. The decoded bytes are not checked as UTF-8.
std::optional<std::string> decode_extended(std::string_view v) {
    size_t q1 = v.find('\'');
    if (q1 == std::string_view::npos)
        return std::nullopt;
    size_t q2 = v.find('\'', q1 + 1);
    if (q2 == std::string_view::npos)
        return std::nullopt;
    std::string charset = text::ascii_lower(v.substr(0, q1));
    if (charset != "us-ascii" && charset != "utf-8")
        return std::nullopt;
    return text::percent_decode(v.substr(q2 + 1));
}

/// Merges the RFC 2231 forms of one base name into params.
void merge_extended(const std::string& base, const std::map<std::string, std::string>& pieces,
                    std::map<std::string, std::string>& params) {
    if (auto whole = pieces.find(base + "*"); whole != pieces.end()) {
        if (auto decoded = decode_extended(whole->second))
            params[base] = std::move(*decoded);
        return;
    }
    std::string joined;
    bool any = false;
    for (unsigned n = 0;; ++n) {
        std::string plain = base + "*" + std::to_string(n);
        if (auto it = pieces.find(plain); it != pieces.end()) {
            joined += it->second;
            any = true;
            continue;
        }
        auto it = pieces.find(plain + "*");
        if (it == pieces.end())
            break;
        any = true;
        // A piece that does not decode adds nothing.
        auto decoded = n == 0 ? decode_extended(it->second) : text::percent_decode(it->second);
        if (decoded)
            joined += *decoded;
    }
    if (any)
        params[base] = std::move(joined);
}

} // namespace

bool is_param_token_char(char c) {
    return c > ' ' && c < 0x7f && !is_special(c);
}

std::optional<MediaType> parse_media_type_as_written(std::string_view value) {
    MediaType result;
    size_t semi = value.find(';');
    std::string_view type = text::trim_blanks(value.substr(0, semi));
    if (!is_media_type(type))
        return std::nullopt;
    result.type = text::ascii_lower(type);

    std::string_view rest = semi == std::string_view::npos ? std::string_view() : value.substr(semi);
    for (;;) {
        rest = text::trim_left_blanks(rest);
        if (rest.empty())
            break;
        if (rest.front() != ';')
            return std::nullopt;
        rest = text::trim_left_blanks(rest.substr(1));
        if (rest.empty())
            break; // a trailing ";"
        std::string_view name = take_token(rest);
        if (name.empty())
            return std::nullopt;
        rest = text::trim_left_blanks(rest);
        if (rest.empty() || rest.front() != '=')
            return std::nullopt;
        rest = text::trim_left_blanks(rest.substr(1));
        auto v = take_value(rest);
        if (!v)
            return std::nullopt;
        auto [it, inserted] = result.params.try_emplace(text::ascii_lower(name), *v);
        if (!inserted && it->second != *v)
            return std::nullopt;
    }
    return result;
}

std::optional<MediaType> parse_media_type(std::string_view value) {
    std::optional<MediaType> result = parse_media_type_as_written(value);
    if (!result)
        return std::nullopt;
    // Plain parameters stay; those whose names hold "*" after their first character are RFC 2231
    // forms of the name before it, collected per base name and merged over the plain ones.
    std::map<std::string, std::map<std::string, std::string>> extended;
    for (auto it = result->params.begin(); it != result->params.end();) {
        const auto next = std::next(it);
        if (size_t star = it->first.find('*'); star != std::string::npos && star > 0) {
            std::string base = it->first.substr(0, star);
            extended[base].insert(result->params.extract(it));
        }
        it = next;
    }
    for (const auto& [base, pieces] : extended)
        merge_extended(base, pieces, result->params);
    return result;
}

} // namespace web
