#pragma once
// Contextual escaping: before a template's first execution, walks it and every template that it
// calls, follows the HTML parsing context over their text, and gives each action the escapers that
// its context needs. A template called in a context other than HTML text runs as a copy made for
// that context. Comments are removed from the text.

#include <string_view>

#include "web/base/error.h"
#include "web/template/namespace.h"

namespace web::tmpl {

/// Deepest chain of {{template}} calls that escaping follows.
inline constexpr int max_escape_depth = 100;
/// Deepest nesting of calls and control structures together that escaping follows.
inline constexpr int max_escape_nesting = 1000;

/// Escapes the template `name` of the set (and the templates it calls). On success the trees
/// reached are changed in place, copies for other contexts are added to the set, and all of them
/// are marked escaped. On failure nothing is changed and the error names the template and the line:
/// an action where no escaping is safe, branches that end in different contexts, a template that
/// ends in a context other than HTML text, a call of a template that does not exist.
/// The caller holds the set's lock.
Error escape_template(TemplateMap& set, std::string_view name);

} // namespace web::tmpl
