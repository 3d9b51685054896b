/*
 * Finds whole tokens in header field values by testing the offsets of a value in place, without
 * splitting it or allocating memory.
 */
#include "web/http/tokens.h"

#include "web/text/ascii.h"

namespace web::http {

namespace {
bool is_boundary(char c) {
    return c == ' ' || c == ',' || c == '\t';
}
} // namespace

bool equal_fold(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (text::ascii_lower(a[i]) != text::ascii_lower(b[i]))
            return false;
    return true;
}

bool has_token(std::string_view value, std::string_view token) {
    // An empty token could otherwise match next to a boundary, so it counts as not held.
    if (token.empty() || token.size() > value.size())
        return false;
    for (size_t at = 0; at + token.size() <= value.size(); ++at) {
        if (at > 0 && !is_boundary(value[at - 1]))
            continue;
        // Token "upgrade" in "keep-alive, Upgrade" matches at 12: value[11] is a blank and end is
        // 19, the value's size.
        const size_t end = at + token.size();
        if (end != value.size() && !is_boundary(value[end]))
            continue;
        if (equal_fold(value.substr(at, token.size()), token))
            return true;
    }
    return false;
}

bool values_have_token(const std::vector<std::string>* values, std::string_view token) {
    if (!values)
        return false;
    for (const auto& v : *values)
        if (has_token(v, token))
            return true;
    return false;
}

} // namespace web::http
