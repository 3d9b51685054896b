/*
 * Escapes text in a single pass over its bytes, so the ampersands it writes are not escaped again.
 * An ampersand already in the input is, even where it begins a character reference.
 */
#include "web/text/html.h"

namespace web::text {

void append_html_escaped(std::string& out, std::string_view s) {
    for (char c : s) {
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += "&#34;";
            break;
        case '\'':
            out += "&#39;";
            break;
        default:
            out.push_back(c);
        }
    }
}

std::string html_escape(std::string_view s) {
    std::string out;
    // Enough for text without special characters; every replacement needs more room than this.
    out.reserve(s.size());
    append_html_escaped(out, s);
    return out;
}

} // namespace web::text
