#pragma once
// The error text answer: a status with a short plain text, for the failures of file answers and the
// download handler's path refusal.

#include <string_view>

#include "web/http/response_writer.h"

namespace web {

/// Sets "Content-Type: text/plain; charset=utf-8" and "X-Content-Type-Options: nosniff" (replacing
/// earlier values), records the status and writes the text and one line feed in one write. Other
/// headers set earlier (Last-Modified, Content-Range) stay in the answer.
void error_text_answer(http::ResponseWriter& w, std::string_view text, int status);

} // namespace web
