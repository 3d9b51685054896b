/*
 * Holds the operations on the context value that the escaper carries through a template: starting
 * a name or value, joining the ends of two branches and naming a context. Contexts are plain
 * values, so a changed one is returned as a new copy. join builds on nudge and nudge on
 * attr_start_state, while mangle serves both the names of template copies and the text of join's
 * errors.
 */
#include "web/template/escape_context.h"

#include <string_view>

namespace web::tmpl {

namespace {

std::string_view state_name(State s) {
    switch (s) {
    case State::text:
        return "text";
    case State::tag_open:
        return "tag_open";
    case State::tag:
        return "tag";
    case State::attr_name:
        return "attr_name";
    case State::after_name:
        return "after_name";
    case State::before_value:
        return "before_value";
    case State::html_comment:
        return "html_comment";
    case State::rcdata:
        return "rcdata";
    case State::attr:
        return "attr";
    case State::url:
        return "url";
    case State::srcset:
        return "srcset";
    case State::js:
        return "js";
    case State::js_dq_str:
        return "js_dq_str";
    case State::js_sq_str:
        return "js_sq_str";
    case State::js_template:
        return "js_template";
    case State::js_regexp:
        return "js_regexp";
    case State::js_block_cmt:
        return "js_block_cmt";
    case State::js_line_cmt:
        return "js_line_cmt";
    case State::css:
        return "css";
    case State::css_dq_str:
        return "css_dq_str";
    case State::css_sq_str:
        return "css_sq_str";
    case State::css_dq_url:
        return "css_dq_url";
    case State::css_sq_url:
        return "css_sq_url";
    case State::css_url:
        return "css_url";
    case State::css_block_cmt:
        return "css_block_cmt";
    case State::css_line_cmt:
        return "css_line_cmt";
    case State::dead:
        return "dead";
    case State::error:
        return "error";
    }
    return "?";
}

} // namespace

State attr_start_state(Attr a) {
    switch (a) {
    case Attr::none:
        return State::attr;
    case Attr::script:
        return State::js;
    case Attr::script_type:
        return State::attr;
    case Attr::style:
        return State::css;
    case Attr::url:
        return State::url;
    case Attr::srcset:
        return State::srcset;
    }
    return State::attr;
}

// Appends a part for each enum field that differs from its start value: a double-quoted URL
// attribute before its query gives $ctx_url_dq_path_attrurl. The prefix must stay 5 characters
// long, because messages cut it off with substr(5). The error text is left out.
std::string EscapeContext::mangle() const {
    std::string s = "$ctx_";
    s.append(state_name(state));
    switch (delim) {
    case Delim::none:
        break;
    case Delim::double_quote:
        s.append("_dq");
        break;
    case Delim::single_quote:
        s.append("_sq");
        break;
    case Delim::space_or_tag_end:
        s.append("_unquoted");
        break;
    }
    switch (url_part) {
    case UrlPart::none:
        break;
    case UrlPart::pre_query:
        s.append("_path");
        break;
    case UrlPart::query_or_frag:
        s.append("_query");
        break;
    case UrlPart::unknown:
        s.append("_urlunknown");
        break;
    }
    if (js_ctx == JsCtx::div_op)
        s.append("_divop");
    if (js_ctx == JsCtx::unknown)
        s.append("_jsunknown");
    switch (attr) {
    case Attr::none:
        break;
    case Attr::script:
        s.append("_attrscript");
        break;
    case Attr::script_type:
        s.append("_attrtype");
        break;
    case Attr::style:
        s.append("_attrstyle");
        break;
    case Attr::url:
        s.append("_attrurl");
        break;
    case Attr::srcset:
        s.append("_attrsrcset");
        break;
    }
    switch (element) {
    case Element::none:
        break;
    case Element::script:
        s.append("_script");
        break;
    case Element::style:
        s.append("_style");
        break;
    case Element::textarea:
        s.append("_textarea");
        break;
    case Element::title:
        s.append("_title");
        break;
    }
    return s;
}

EscapeContext error_context(int line, std::string message) {
    EscapeContext c;
    c.state = State::error;
    c.error = std::move(message);
    c.error_line = line;
    return c;
}

EscapeContext state_context(State s) {
    EscapeContext c;
    c.state = s;
    return c;
}

// Leaves a context that is already inside a name or value alone, so a second nudge changes
// nothing; join relies on that to end its recursion.
EscapeContext nudge(EscapeContext c) {
    switch (c.state) {
    case State::tag:
        c.state = State::attr_name;
        break;
    case State::before_value:
        // No quote has been seen, so the value that starts here is unquoted and ends at a space or
        // the end of the tag.
        c.state = attr_start_state(c.attr);
        c.delim = Delim::space_or_tag_end;
        break;
    case State::after_name:
        c.state = State::attr_name;
        break;
    default:
        break;
    }
    return c;
}

EscapeContext join(const EscapeContext& a, const EscapeContext& b, int line, std::string_view what) {
    // Errors win over dead contexts, and a's error over b's, so the first failure is the one
    // reported.
    if (a.state == State::error)
        return a;
    if (b.state == State::error)
        return b;
    if (a.state == State::dead)
        return b;
    if (b.state == State::dead)
        return a;
    if (a == b)
        return a;
    // Giving a copy of a the url_part of b shows whether that is the only difference. If so, the
    // walk can go on, and the unknown part fails only if an action follows in that URL.
    EscapeContext c = a;
    c.url_part = b.url_part;
    if (c == b) {
        c.url_part = UrlPart::unknown;
        return c;
    }
    // The same test for js_ctx: one branch ending in div_op and the other in regexp give unknown.
    c = a;
    c.js_ctx = b.js_ctx;
    if (c == b) {
        c.js_ctx = JsCtx::unknown;
        return c;
    }
    // `<p title={{if .C}}{{.}}{{end}}`: a branch that starts an unquoted value joins one that has
    // not started it yet.
    EscapeContext na = nudge(a), nb = nudge(b);
    // Skipped when nudge changed nothing, as the recursion would then repeat itself. The inner
    // error is discarded, so that the message below names the contexts as the branches left them.
    if (!(na == a && nb == b)) {
        EscapeContext e = join(na, nb, line, what);
        if (e.state != State::error)
            return e;
    }
    return error_context(line, "{{" + std::string(what) + "}} branches end in different contexts: " +
                                   a.mangle().substr(5) + ", " + b.mangle().substr(5));
}

bool is_comment_state(State s) {
    return s == State::html_comment || s == State::js_block_cmt || s == State::js_line_cmt ||
           s == State::css_block_cmt || s == State::css_line_cmt;
}

// Of the value states only attr counts; url, srcset, js and css give false even when they stand in
// an attribute value.
bool is_in_tag(State s) {
    switch (s) {
    case State::tag:
    case State::attr_name:
    case State::after_name:
    case State::before_value:
    case State::attr:
        return true;
    default:
        return false;
    }
}

} // namespace web::tmpl
