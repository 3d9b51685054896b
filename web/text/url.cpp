#include "web/text/url.h"

#include <vector>

#include "web/text/ascii.h"

namespace web::text {

namespace {

constexpr char upper_hex[] = "0123456789ABCDEF";

bool stays_in_path(unsigned char c) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))
        return true;
    switch (c) {
    case '-':
    case '_':
    case '.':
    case '~':
    case '$':
    case '&':
    case '+':
    case ',':
    case '/':
    case ':':
    case ';':
    case '=':
    case '@':
        return true;
    default:
        return false;
    }
}

} // namespace

std::optional<std::string> percent_decode(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] != '%') {
            out.push_back(s[i]);
            continue;
        }
        if (i + 2 >= s.size())
            return std::nullopt;
        int hi = hex_value(s[i + 1]);
        int lo = hex_value(s[i + 2]);
        if (hi < 0 || lo < 0)
            return std::nullopt;
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
    }
    return out;
}

void append_percent_encoded(std::string& out, unsigned char byte) {
    out.push_back('%');
    out.push_back(upper_hex[byte >> 4]);
    out.push_back(upper_hex[byte & 15]);
}

std::string percent_encode(std::string_view s, bool (*stays)(unsigned char)) {
    std::string out;
    out.reserve(s.size());
    for (char ch : s) {
        const auto c = static_cast<unsigned char>(ch);
        if (stays(c))
            out.push_back(ch);
        else
            append_percent_encoded(out, c);
    }
    return out;
}

std::string escape_path(std::string_view path) {
    return percent_encode(path, stays_in_path);
}

bool is_default_path_encoding(std::string_view decoded, std::string_view raw) {
    // Compared byte by byte as the escaped form would come out, without building it.
    size_t at = 0;
    for (char ch : decoded) {
        const auto c = static_cast<unsigned char>(ch);
        if (stays_in_path(c)) {
            if (at >= raw.size() || raw[at] != ch)
                return false;
            ++at;
            continue;
        }
        if (at + 3 > raw.size() || raw[at] != '%' || raw[at + 1] != upper_hex[c >> 4] ||
            raw[at + 2] != upper_hex[c & 15])
            return false;
        at += 3;
    }
    return at == raw.size();
}

namespace {

/// True when cleaning would give the path back unchanged: "/" alone, or elements that are neither
/// empty, "." nor "..", with no slash at the end.
bool already_clean(std::string_view path) {
    if (path == "/")
        return true;
    size_t i = path.front() == '/' ? 1 : 0;
    while (true) {
        size_t j = path.find('/', i);
        if (j == std::string_view::npos)
            j = path.size();
        const std::string_view elem = path.substr(i, j - i);
        if (elem.empty() || elem == "." || elem == "..")
            return false;
        if (j == path.size())
            return true;
        i = j + 1;
    }
}

} // namespace

std::string clean_path(std::string_view path) {
    if (path.empty())
        return ".";
    if (already_clean(path))
        return std::string(path);
    const bool rooted = path.front() == '/';
    std::vector<std::string_view> parts;
    size_t dotdot_floor = 0; // leading ".." of a relative path that cannot be resolved
    size_t i = 0;
    while (i < path.size()) {
        size_t j = path.find('/', i);
        if (j == std::string_view::npos)
            j = path.size();
        std::string_view elem = path.substr(i, j - i);
        i = j + 1;
        if (elem.empty() || elem == ".")
            continue;
        if (elem == "..") {
            if (parts.size() > dotdot_floor) {
                parts.pop_back();
            } else if (!rooted) {
                parts.push_back(elem);
                ++dotdot_floor;
            }
            continue;
        }
        parts.push_back(elem);
    }
    std::string out;
    if (rooted)
        out.push_back('/');
    for (size_t k = 0; k < parts.size(); ++k) {
        if (k)
            out.push_back('/');
        out.append(parts[k]);
    }
    if (out.empty())
        return ".";
    return out;
}

} // namespace web::text
