#include "web/text/ascii.h"

namespace web::text {

bool is_blank(char c) {
    return c == ' ' || c == '\t';
}

bool is_hex_digit(char c) {
    return hex_value(c) >= 0;
}

int hex_value(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

bool has_control(std::string_view s) {
    for (char c : s)
        if (is_control(c))
            return true;
    return false;
}

bool has_control_except_tab(std::string_view s) {
    for (char c : s)
        if (c != '\t' && is_control(c))
            return true;
    return false;
}

std::string_view trim_left_blanks(std::string_view s) {
    while (!s.empty() && is_blank(s.front()))
        s.remove_prefix(1);
    return s;
}

std::string_view trim_blanks(std::string_view s) {
    s = trim_left_blanks(s);
    while (!s.empty() && is_blank(s.back()))
        s.remove_suffix(1);
    return s;
}

std::string_view trim(std::string_view s, std::string_view set) {
    const size_t begin = s.find_first_not_of(set);
    // When every byte is in the set there is nothing to keep. Past this check the search from the
    // end must succeed: for " ab " with a blank as the set, it finds 2, giving length 2.
    if (begin == std::string_view::npos)
        return {};
    return s.substr(begin, s.find_last_not_of(set) - begin + 1);
}

std::string ascii_lower(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        c = ascii_lower(c);
    return out;
}

bool starts_with_ignoring_case(std::string_view s, std::string_view prefix) {
    if (s.size() < prefix.size())
        return false;
    for (size_t i = 0; i < prefix.size(); ++i) {
        if (ascii_lower(s[i]) != ascii_lower(prefix[i]))
            return false;
    }
    return true;
}

} // namespace web::text
