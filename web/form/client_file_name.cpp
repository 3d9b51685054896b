#include "web/form/client_file_name.h"

namespace web {

namespace {

bool is_separator(char c) {
    return c == '/' || c == '\\';
}

char upper(char c) {
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

/// True when s begins with prefix, letters compared without regard to case and a separator in the
/// prefix matching either separator, and the prefix is followed by a separator or by the end.
bool has_prefix_fold(std::string_view s, std::string_view prefix) {
    if (s.size() < prefix.size())
        return false;
    for (size_t i = 0; i < prefix.size(); ++i) {
        if (is_separator(prefix[i]) ? !is_separator(s[i]) : upper(prefix[i]) != upper(s[i]))
            return false;
    }
    return s.size() == prefix.size() || is_separator(s[prefix.size()]);
}

/// Length of "host\share" and what stands before it: up to the second separator from start on.
size_t host_and_share_length(std::string_view s, size_t start) {
    int separators = 0;
    for (size_t i = start; i < s.size(); ++i) {
        if (is_separator(s[i]) && ++separators == 2)
            return i;
    }
    return s.size();
}

/// Length of the volume name at the start of s (0 when there is none).
size_t volume_name_length(std::string_view s) {
    if (s.size() >= 2 && s[1] == ':')
        return 2; // a drive; any byte counts as its letter
    if (s.empty() || !is_separator(s[0]))
        return 0;
    if (has_prefix_fold(s, "\\\\.\\UNC"))
        return host_and_share_length(s, 8);
    if (has_prefix_fold(s, "\\\\.") || has_prefix_fold(s, "\\\\?") || has_prefix_fold(s, "\\??")) {
        // The device prefix and the element after it.
        if (s.size() == 3)
            return 3;
        for (size_t i = 4; i < s.size(); ++i) {
            if (is_separator(s[i]))
                return i;
        }
        return s.size();
    }
    if (s.size() >= 2 && is_separator(s[1]))
        return host_and_share_length(s, 2);
    return 0;
}

} // namespace

std::string reduce_client_file_name(std::string_view name) {
    while (!name.empty() && is_separator(name.back()))
        name.remove_suffix(1);
    name.remove_prefix(volume_name_length(name));
    for (size_t i = name.size(); i > 0; --i) {
        if (is_separator(name[i - 1])) {
            name.remove_prefix(i);
            break;
        }
    }
    if (name.empty())
        return "\\";
    return std::string(name);
}

} // namespace web
