#pragma once
// The HTML parsing context at a point of a template's output: where a browser would be in the page
// (text, inside a tag, in an attribute value of some kind, in a script or a style, in a string or a
// comment of those), as the escaper tracks it while it walks the template.

#include <string>

namespace web::tmpl {

enum class State {
    text,          ///< HTML text
    tag_open,      ///< right after "<" or "</", where an element name may follow
    tag,           ///< inside a tag, where an attribute name may start
    attr_name,     ///< inside an attribute name
    after_name,    ///< after an attribute name, where "=" may follow
    before_value,  ///< after "=", before the value
    html_comment,  ///< inside "<!-- ... -->"
    rcdata,        ///< the text of a title or a textarea
    attr,          ///< an attribute value of no special kind
    url,           ///< a URL attribute value
    srcset,        ///< a srcset attribute value
    js,            ///< JavaScript outside strings, comments and regular expressions
    js_dq_str,     ///< a JavaScript string in double quotes
    js_sq_str,     ///< a JavaScript string in single quotes
    js_template,   ///< a JavaScript template literal
    js_regexp,     ///< a JavaScript regular expression literal
    js_block_cmt,  ///< a JavaScript "/* */" comment
    js_line_cmt,   ///< a JavaScript "//" comment
    css,           ///< CSS outside strings, comments and url()
    css_dq_str,    ///< a CSS string in double quotes
    css_sq_str,    ///< a CSS string in single quotes
    css_dq_url,    ///< url("...")
    css_sq_url,    ///< url('...')
    css_url,       ///< url(...) without quotes
    css_block_cmt, ///< a CSS "/* */" comment
    css_line_cmt,  ///< a CSS "//" comment
    dead,          ///< after {{break}} or {{continue}}: no output reaches here
    error,         ///< escaping failed; see the context's error
};

/// How the attribute value that holds the point ends.
enum class Delim { none, double_quote, single_quote, space_or_tag_end };

/// Where in a URL the point stands: before anything, in the part before "?" or "#", in the query or
/// fragment, or unknown (branches that ended in different parts).
enum class UrlPart { none, pre_query, query_or_frag, unknown };

/// Whether a "/" in JavaScript starts a regular expression or is a division.
enum class JsCtx { regexp, div_op, unknown };

/// The kind of the attribute whose value holds the point.
enum class Attr { none, script, script_type, style, url, srcset };

/// The element whose content is text of another language or RCDATA.
enum class Element { none, script, style, textarea, title };

struct EscapeContext {
    State state = State::text;
    Delim delim = Delim::none;
    UrlPart url_part = UrlPart::none;
    JsCtx js_ctx = JsCtx::regexp;
    Attr attr = Attr::none;
    Element element = Element::none;
    /// For State::error: the message and the line of the template where escaping failed.
    std::string error;
    int error_line = 0;

    bool operator==(const EscapeContext& o) const {
        return state == o.state && delim == o.delim && url_part == o.url_part && js_ctx == o.js_ctx &&
               attr == o.attr && element == o.element && error == o.error;
    }

    /// A short, unique text naming the context; derived template names carry it.
    std::string mangle() const;
};

EscapeContext error_context(int line, std::string message);
/// The context of that state with every other field at its start value.
EscapeContext state_context(State s);

/// The context that a point in c reaches before any text: an attribute name that starts, or an
/// unquoted attribute value that starts.
EscapeContext nudge(EscapeContext c);

/// The context after two branches, one ending in a and one in b; an error context when the two
/// differ in a way that no single escaping can serve. `what` names the branching action for the
/// message ("if", "range", "with").
EscapeContext join(const EscapeContext& a, const EscapeContext& b, int line, std::string_view what);

/// The state at the start of a value of an attribute of that kind.
State attr_start_state(Attr a);

/// True for the comment states (their text and actions print nothing).
bool is_comment_state(State s);
bool is_in_tag(State s);

} // namespace web::tmpl
