#pragma once
// The templates of one set under their names, as the parser, the escaper and the executor share
// them. The set owns every template; a template owns its tree.

#include <map>
#include <memory>
#include <string>

#include "web/template/escape_context.h"
#include "web/template/node.h"

namespace web::tmpl {

struct Template {
    /// The name in the set; a copy made for a call in another context carries that context too.
    std::string name;
    /// The name that the author gave, for messages.
    std::string source_name;
    /// Null for a template that has a name and no content (the unnamed root of a set).
    std::unique_ptr<ListNode> root;
    /// The tree as parsed, kept when escaping changes `root` in place, so that copies for other
    /// contexts start from the author's text.
    std::unique_ptr<ListNode> source;
    /// A copy made by the escaper; not one of the set's own templates.
    bool derived = false;
    /// Escaped: every action has its escapers and every call its target; the tree is final.
    bool escaped = false;
    /// The context at the template's end, once escaped.
    EscapeContext output;
};

using TemplateMap = std::map<std::string, std::shared_ptr<Template>, std::less<>>;

} // namespace web::tmpl
