#pragma once
// Text put into the HTML that the server writes itself (redirect and listing bodies).

#include <string>
#include <string_view>

namespace web::text {

/// Appends the text with & < > " ' written as "&amp;", "&lt;", "&gt;", "&#34;" and "&#39;", so that it
/// can stand in element content and in a quoted attribute value.
void append_html_escaped(std::string& out, std::string_view s);

/// The text escaped as append_html_escaped does.
std::string html_escape(std::string_view s);

} // namespace web::text
