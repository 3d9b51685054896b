/*
 * Answers a failure with a short plain text, setting both headers before the status is recorded
 * and the body is written.
 */
#include "web/files/error_text.h"

#include <string>

namespace web {

void error_text_answer(http::ResponseWriter& w, std::string_view text, int status) {
    http::Header& h = w.header();
    h.set("Content-Type", "text/plain; charset=utf-8");
    h.set("X-Content-Type-Options", "nosniff");
    w.write_header(status);
    std::string body;
    body.reserve(text.size() + 1);
    body.append(text);
    body.push_back('\n');
    w.write(body);
}

} // namespace web
