#pragma once
// The template parser: turns a template's text into parse trees, one for the text itself and one
// for each template that it defines with {{define}} or {{block}}.

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "web/base/error.h"
#include "web/template/node.h"

namespace web::tmpl {

/// Deepest nesting of control structures and parentheses that a template may have.
inline constexpr int max_parse_depth = 100;

struct ParsedTree {
    std::string name;
    std::unique_ptr<ListNode> root;
};

struct ParseResult {
    /// The text's own tree (named `name`) and the trees it defines, in the order in which they were
    /// completed; a definition that only repeats an empty one is left out.
    std::vector<ParsedTree> trees;
    /// "template: NAME:LINE: message" for the first fault; on a fault `trees` is empty.
    Error err;
};

/// Parses text as the template `name`. Only the built-in functions may be called. Faults: an
/// unclosed action or comment, an unexpected {{end}} or {{else}}, an unknown function, an undefined
/// variable, a template defined twice with non-empty bodies, and every malformed action.
ParseResult parse(std::string_view name, std::string_view text, std::string_view left_delim = "{{",
                  std::string_view right_delim = "}}");

/// The value of a quoted ("...") or raw (`...`) string literal as written; false when malformed.
bool unquote(std::string_view quoted, std::string& out);

} // namespace web::tmpl
