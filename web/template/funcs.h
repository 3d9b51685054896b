#pragma once
// The built-in functions of the template language. No other function can be called: a set gets no
// function map of its own.

#include <string_view>
#include <vector>

#include "web/base/error.h"
#include "web/template/value.h"

namespace web::tmpl {

/// and, or, not, len, index, slice, eq, ne, lt, le, gt, ge, print, printf, println, html, js,
/// urlquery, call.
bool is_builtin(std::string_view name);

/// Calls the built-in `name` with its evaluated arguments. "and" and "or", which evaluate their
/// arguments only as far as needed, are the executor's; here they take all arguments at once.
/// On failure the error's text is the function's own message ("index out of range: 3").
Error call_builtin(std::string_view name, const std::vector<Value>& args, Value& result);

} // namespace web::tmpl
