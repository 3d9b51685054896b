#pragma once
// Masks for the parts of console output that vary from run to run (time stamps, latencies, stack
// frames), so that tests compare access-log entries and panic reports byte for byte.

#include <cctype>
#include <string>
#include <string_view>

#include "web/text/quote.h"

namespace testing_support {

namespace console_detail {

inline bool digits_at(std::string_view s, size_t at, size_t n) {
    if (at + n > s.size())
        return false;
    for (size_t i = at; i < at + n; ++i)
        if (!std::isdigit(static_cast<unsigned char>(s[i])))
            return false;
    return true;
}

/// Length of a "YYYY/MM/DD HH:MM:SS" or "YYYY/MM/DD - HH:MM:SS" stamp at the position, or 0.
inline size_t stamp_at(std::string_view s, size_t at) {
    if (!digits_at(s, at, 4) || s.substr(at + 4, 1) != "/" || !digits_at(s, at + 5, 2) ||
        s.substr(at + 7, 1) != "/" || !digits_at(s, at + 8, 2))
        return 0;
    size_t t = at + 10;
    if (s.substr(t, 3) == " - ")
        t += 3;
    else if (s.substr(t, 1) == " ")
        t += 1;
    else
        return 0;
    if (!digits_at(s, t, 2) || s.substr(t + 2, 1) != ":" || !digits_at(s, t + 3, 2) ||
        s.substr(t + 5, 1) != ":" || !digits_at(s, t + 6, 2))
        return 0;
    return t + 8 - at;
}

/// True for the first line of a stack entry: "FILE:LINE (0xHEX)".
inline bool is_frame_line(std::string_view line) {
    const size_t open = line.rfind(" (0x");
    if (open == std::string_view::npos || line.back() != ')')
        return false;
    const size_t colon = line.rfind(':', open);
    if (colon == std::string_view::npos || colon + 1 == open)
        return false;
    for (size_t i = colon + 1; i < open; ++i)
        if (!std::isdigit(static_cast<unsigned char>(line[i])))
            return false;
    for (size_t i = open + 4; i + 1 < line.size(); ++i)
        if (!std::isxdigit(static_cast<unsigned char>(line[i])) ||
            std::isupper(static_cast<unsigned char>(line[i])))
            return false;
    return open + 5 < line.size();
}

} // namespace console_detail

/// Every date-and-time stamp becomes "<time>".
inline std::string mask_times(std::string_view s) {
    std::string out;
    for (size_t i = 0; i < s.size();) {
        if (const size_t n = console_detail::stamp_at(s, i)) {
            out += "<time>";
            i += n;
        } else {
            out += s[i++];
        }
    }
    return out;
}

/// Every run of stack entries (a frame line, optionally followed by a tab-led source line) becomes
/// "<stack>\n".
inline std::string mask_stack(std::string_view s) {
    std::string out;
    bool in_stack = false;
    for (size_t begin = 0; begin < s.size();) {
        size_t end = s.find('\n', begin);
        const bool last = end == std::string_view::npos;
        if (last)
            end = s.size();
        const std::string_view line = s.substr(begin, end - begin);
        const bool frame = console_detail::is_frame_line(line);
        const bool source = in_stack && !line.empty() && line.front() == '\t';
        if (frame || source) {
            if (!in_stack)
                out += "<stack>\n";
            in_stack = true;
        } else {
            in_stack = false;
            out += line;
            if (!last)
                out += '\n';
        }
        begin = end + 1;
    }
    return out;
}

/// In every access-log line, the latency field becomes "<latency>" when it is exactly 13 characters
/// wide; a field of another width is left as it is, so that a comparison shows it.
inline std::string mask_latency(std::string_view s) {
    std::string out;
    for (size_t begin = 0; begin < s.size();) {
        size_t end = s.find('\n', begin);
        if (end == std::string_view::npos)
            end = s.size();
        std::string line(s.substr(begin, end - begin));
        if (line.rfind("[editor] ", 0) == 0) {
            const size_t a = line.find('|', line.find('|') + 1); // the bar after the status
            const size_t b = a == std::string::npos ? a : line.find(" | ", a + 1);
            if (b != std::string::npos && line.compare(a, 2, "| ") == 0 &&
                web::text::char_count(std::string_view(line).substr(a + 2, b - a - 2)) == 13)
                line = line.substr(0, a + 2) + "<latency>" + line.substr(b);
        }
        out += line;
        if (end < s.size())
            out += '\n';
        begin = end + 1;
    }
    return out;
}

/// All three masks.
inline std::string mask_console(std::string_view s) {
    return mask_latency(mask_stack(mask_times(s)));
}

} // namespace testing_support
