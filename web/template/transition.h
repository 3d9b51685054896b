#pragma once
// How the HTML parsing context moves over the literal text of a template: the state machine of
// tags, attributes, scripts, styles, strings and comments, as a browser would read the page.

#include <string>
#include <string_view>

#include "web/template/escape_context.h"

namespace web::tmpl {

/// Runs the context c over a text node's text. Returns the context at its end (an error context,
/// with error_line left 0, when the text is not safe to escape around) and sets `out` to the text
/// to write instead: HTML, JavaScript and CSS comments removed, and each "<" of HTML text that
/// starts no tag, comment or doctype written as "&lt;". `out` equals the text when nothing changed.
EscapeContext escape_text(EscapeContext c, std::string_view text, std::string& out);

/// Replaces the character references of HTML ("&quot;", "&#39;", "&#x3C;", ...) in an attribute
/// value by the characters they stand for; unknown references stay as they are.
std::string decode_entities(std::string_view s);

} // namespace web::tmpl
