#pragma once
// printf-style formatting of template values, for the built-in functions print, printf and println.

#include <string>
#include <string_view>
#include <vector>

#include "web/template/value.h"

namespace web::tmpl {

/// The values in their default text form, with a blank between two operands when neither is a
/// text.
std::string format_print(const std::vector<Value>& args);

/// The values in their default text form, a blank between every two, and a line feed at the end.
std::string format_println(const std::vector<Value>& args);

/// Formats the values by the format's verbs: "%v" (default form), "%d", "%s", "%q", "%x", "%X",
/// "%o", "%O", "%b", "%c", "%U", "%e", "%E", "%f", "%F", "%g", "%G", "%t" and "%%", with the flags
/// "+", "-", "#", " " and "0", a width and a precision. A verb that does not fit its value gives
/// "%!d(text=abc)", a missing value "%!d(MISSING)", values left over "%!(EXTRA int=1)".
std::string format_printf(std::string_view format, const std::vector<Value>& args);

/// A text quoted with double quotes and backslash escapes (non-printable and invalid bytes as
/// "\x..", "\u....").
std::string quote_text(std::string_view s);

} // namespace web::tmpl
