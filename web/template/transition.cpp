/*
 * Follows template text through HTML, JavaScript, CSS and URLs, so that the context at the end of
 * each piece is known. escape_text loops over a piece: context_after_text finds where an element
 * or attribute value ends, and transition picks the t_ function for the current state. Each step
 * returns the next context and the number of bytes it used. The context is the only thing carried
 * from step to step and from piece to piece. On the way escape_text writes the text out again,
 * without comments and with stray "<" escaped.
 */
#include "web/template/transition.h"

#include <algorithm>
#include <array>
#include <utility>

#include "web/text/ascii.h"
#include "web/text/utf8.h"

namespace web::tmpl {

namespace {

using Step = std::pair<EscapeContext, size_t>;
constexpr size_t npos = std::string_view::npos;

using text::ascii_lower;
using text::is_alnum;
using text::is_alpha;
using text::is_ascii_white_space;
using text::is_digit;
using text::starts_with_ignoring_case;

// Quotes a piece of template text for an error message, cut to 32 bytes.
std::string quote(std::string_view s) {
    // The cut to 32 bytes comes before escaping, so the quoted result can be longer than that.
    std::string out = "\"";
    for (char c : s.substr(0, 32)) {
        if (c == '"' || c == '\\')
            out.push_back('\\');
        if (c == '\n') {
            out.append("\\n");
            continue;
        }
        out.push_back(c);
    }
    out.push_back('"');
    return out;
}

// The length npos is no real length: callers must test for State::error before they add it to a
// position, as escape_text and context_after_text do.
Step fail(std::string message) {
    return {error_context(0, std::move(message)), npos};
}

size_t eat_space(std::string_view s, size_t i) {
    while (i < s.size() && is_ascii_white_space(s[i]))
        ++i;
    return i;
}

// Names the elements whose content is not read as ordinary HTML. Any other name gives
// Element::none, which content_state maps to plain text.
Element element_by_name(std::string_view name) {
    std::string n = ascii_lower(name);
    if (n == "script")
        return Element::script;
    if (n == "style")
        return Element::style;
    if (n == "textarea")
        return Element::textarea;
    if (n == "title")
        return Element::title;
    return Element::none;
}

// The reverse of element_by_name, used to look for the end tag. An element added to one of the two
// must be added to the other and to content_state.
std::string_view element_name(Element e) {
    switch (e) {
    case Element::script:
        return "script";
    case Element::style:
        return "style";
    case Element::textarea:
        return "textarea";
    case Element::title:
        return "title";
    case Element::none:
        break;
    }
    return "";
}

State content_state(Element e) {
    switch (e) {
    case Element::script:
        return State::js;
    case Element::style:
        return State::css;
    case Element::textarea:
    case Element::title:
        return State::rcdata;
    case Element::none:
        break;
    }
    return State::text;
}

// An element name: letters and digits, with single "-" or ":" between them.
size_t eat_tag_name(std::string_view s, size_t i) {
    // Returns i itself when no name starts there, which is how t_text tells "a < b" from a tag. A
    // "-" or ":" counts only with a letter or digit after it: "my-tag" is taken whole, but "a-"
    // ends after "a".
    if (i == s.size() || !is_alpha(s[i]))
        return i;
    size_t j = i + 1;
    while (j < s.size()) {
        if (is_alnum(s[j])) {
            ++j;
        } else if ((s[j] == ':' || s[j] == '-') && j + 1 < s.size() && is_alnum(s[j + 1])) {
            j += 2;
        } else {
            break;
        }
    }
    return j;
}

// The end of an attribute name, or npos (with the message set) for a character that no
// well-formed template puts into one.
size_t eat_attr_name(std::string_view s, size_t i, std::string& message) {
    // A "/" is not special here, so in "<br/>" the slash is read as an attribute name of its own,
    // without a value, and the ">" after it ends the tag.
    for (size_t j = i; j < s.size(); ++j) {
        switch (s[j]) {
        case ' ':
        case '\t':
        case '\n':
        case '\f':
        case '\r':
        case '=':
        case '>':
            return j;
        case '\'':
        case '"':
        case '<':
            message = quote(s.substr(j, 1)) + " in attribute name: " + quote(s.substr(i));
            return npos;
        default:
            break;
        }
    }
    return s.size();
}

Attr attr_kind(std::string_view raw_name, Element element) {
    std::string name = ascii_lower(raw_name);
    // This test needs the element as well as the name: the type of a script decides later, in
    // context_after_text, whether its content is read as JavaScript.
    if (element == Element::script && name == "type")
        return Attr::script_type;
    // The prefix is dropped and the rest judged like a normal name: "data-src" counts as "src" and
    // gives Attr::url. A name space prefix goes the same way, so "svg:href" counts as "href".
    if (name.starts_with("data-")) {
        name.erase(0, 5);
    } else if (size_t colon = name.find(':'); colon != std::string::npos) {
        if (name.substr(0, colon) == "xmlns")
            return Attr::url;
        name.erase(0, colon + 1);
    }
    static constexpr std::array<std::string_view, 17> url_attrs = {
        "action", "archive",  "background", "cite",   "classid", "codebase", "data",   "formaction", "href",
        "icon",   "longdesc", "manifest",   "poster", "profile", "src",      "usemap", "xmlns"};
    for (auto u : url_attrs) {
        if (name == u)
            return Attr::url;
    }
    if (name == "srcset")
        return Attr::srcset;
    if (name == "style")
        return Attr::style;
    // Plain attributes whose names the rules below would misread.
    if (name == "srclang" || name == "srcdoc")
        return Attr::none;
    // The order matters from here on: exact names come first, then the "on" prefix of event
    // handlers, and last the guess that a name containing "src", "uri" or "url" holds a URL.
    if (name.starts_with("on"))
        return Attr::script;
    if (name.find("src") != std::string::npos || name.find("uri") != std::string::npos ||
        name.find("url") != std::string::npos) {
        return Attr::url;
    }
    return Attr::none;
}

// The script types that browsers run as JavaScript (or read as JSON data).
bool is_js_type(std::string_view mime) {
    std::string t = ascii_lower(mime);
    // Parameters, case and outer white space do not count: "Text/JavaScript ; charset=utf-8" is
    // compared as "text/javascript".
    if (size_t semi = t.find(';'); semi != std::string::npos)
        t.erase(semi);
    while (!t.empty() && is_ascii_white_space(t.back()))
        t.pop_back();
    size_t b = 0;
    while (b < t.size() && is_ascii_white_space(t[b]))
        ++b;
    t.erase(0, b);
    static constexpr std::array<std::string_view, 20> types = {
        "",
        "application/ecmascript",
        "application/javascript",
        "application/json",
        "application/ld+json",
        "application/x-ecmascript",
        "application/x-javascript",
        "module",
        "text/ecmascript",
        "text/javascript",
        "text/javascript1.0",
        "text/javascript1.1",
        "text/javascript1.2",
        "text/javascript1.3",
        "text/javascript1.4",
        "text/javascript1.5",
        "text/jscript",
        "text/livescript",
        "text/x-ecmascript",
        "text/x-javascript",
    };
    for (auto x : types) {
        if (t == x)
            return true;
    }
    return false;
}

// Where "</name" followed by a tag-ending character starts (case-insensitive), or npos.
size_t index_tag_end(std::string_view s, std::string_view name) {
    size_t from = 0;
    for (;;) {
        size_t i = s.find("</", from);
        if (i == npos)
            return npos;
        size_t j = i + 2;
        // The name must be followed by one of the listed characters within s, so "</scripts>" does
        // not end a script, and neither does "</script" at the very end of the text.
        if (starts_with_ignoring_case(s.substr(j), name) && j + name.size() < s.size() &&
            std::string_view("> \t\n\f/").find(s[j + name.size()]) != npos) {
            return i;
        }
        from = i + 2;
    }
}

Step t_text(EscapeContext c, std::string_view s) {
    size_t k = 0;
    for (;;) {
        size_t i = s.find('<', k);
        if (i == npos)
            return {c, s.size()};
        // A "<" or "</" at the end of the piece may or may not begin a tag. State::tag_open leaves
        // that to escape_text, which decides by the first character of the next piece.
        if (i + 1 == s.size())
            return {state_context(State::tag_open), s.size()};
        if (s.substr(i).starts_with("<!--"))
            return {state_context(State::html_comment), i + 4};
        size_t j = i + 1;
        bool end_tag = false;
        if (s[j] == '/') {
            if (j + 1 == s.size())
                return {state_context(State::tag_open), s.size()};
            end_tag = true;
            ++j;
        }
        size_t e = eat_tag_name(s, j);
        if (e != j) {
            EscapeContext n;
            n.state = State::tag;
            // An end tag gets no element, so that the ">" of "</script>" leads back to plain text
            // and not into JavaScript again.
            n.element = end_tag ? Element::none : element_by_name(s.substr(j, e - j));
            return {n, e};
        }
        // No name follows, so this "<" is plain text and the search goes on behind it.
        k = j;
    }
}

Step t_tag(EscapeContext c, std::string_view s) {
    size_t i = eat_space(s, 0);
    if (i == s.size())
        return {c, s.size()};
    // The element is kept along with its content state, because context_after_text needs it to
    // find the matching end tag.
    if (s[i] == '>') {
        EscapeContext n;
        n.state = content_state(c.element);
        n.element = c.element;
        return {n, i + 1};
    }
    std::string message;
    size_t j = eat_attr_name(s, i, message);
    if (j == npos)
        return fail(message);
    // White space and ">" are handled above and quotes and "<" have failed already, so only a "="
    // without a name before it gets here.
    if (j == i)
        return fail("expected space, attribute name, or end of tag, but got " + quote(s.substr(i)));
    EscapeContext n;
    // A name that reaches the end of the piece may go on in the next one, so it stays open in
    // State::attr_name and t_attr_name looks for its end.
    n.state = j == s.size() ? State::attr_name : State::after_name;
    n.element = c.element;
    n.attr = attr_kind(s.substr(i, j - i), c.element);
    return {n, j};
}

Step t_attr_name(EscapeContext c, std::string_view s) {
    std::string message;
    size_t j = eat_attr_name(s, 0, message);
    if (j == npos)
        return fail(message);
    if (j != s.size())
        c.state = State::after_name;
    return {c, j};
}

Step t_after_name(EscapeContext c, std::string_view s) {
    size_t i = eat_space(s, 0);
    if (i == s.size())
        return {c, s.size()};
    if (s[i] != '=') {
        // The tag's end, or the next attribute after one without a value.
        c.state = State::tag;
        // The character is not consumed, since t_tag has to see it: either the ">" or the first
        // letter of the next attribute.
        return {c, i};
    }
    c.state = State::before_value;
    return {c, i + 1};
}

Step t_before_value(EscapeContext c, std::string_view s) {
    size_t i = eat_space(s, 0);
    if (i == s.size())
        return {c, s.size()};
    Delim d = Delim::space_or_tag_end;
    if (s[i] == '"') {
        d = Delim::double_quote;
        ++i;
    } else if (s[i] == '\'') {
        d = Delim::single_quote;
        ++i;
    }
    // An opening quote has been consumed, but the first character of an unquoted value has not. In
    // "<a href=>" that character is ">", and context_after_text then ends the empty value with a
    // step of length 0.
    c.state = attr_start_state(c.attr);
    c.delim = d;
    return {c, i};
}

Step t_html_comment(EscapeContext c, std::string_view s) {
    size_t i = s.find("-->");
    if (i == npos)
        return {c, s.size()};
    return {EscapeContext{}, i + 3};
}

Step t_url(EscapeContext c, std::string_view s) {
    // The part only moves forward: "/a/" gives pre_query, a later "?q=" gives query_or_frag, and
    // nothing here leads back. White space alone leaves an unstarted URL unstarted. All of s is
    // used, because the end of the value is found by the callers.
    if (s.find_first_of("#?") != npos) {
        c.url_part = UrlPart::query_or_frag;
    } else if (eat_space(s, 0) != s.size() && c.url_part == UrlPart::none) {
        c.url_part = UrlPart::pre_query;
    }
    return {c, s.size()};
}

bool is_js_ident_part(char c) {
    // Bytes from 0x80 up belong to multi-byte UTF-8 characters and count as part of a name, so
    // nothing has to be decoded.
    return is_alnum(c) || c == '_' || c == '$' || static_cast<unsigned char>(c) >= 0x80;
}

// Whether a "/" after the code s starts a regular expression or is a division, by the last token
// of s (ECMAScript 7.7 punctuators and the keywords after which an expression starts).
JsCtx next_js_ctx(std::string_view s, JsCtx preceding) {
    while (!s.empty() && (is_ascii_white_space(s.back()) || s.back() == '\v'))
        s.remove_suffix(1);
    if (s.empty())
        return preceding;
    char c = s.back();
    size_t n = s.size();
    switch (c) {
    case '+':
    case '-': {
        // "x++ /" divides, "x + /" starts a regular expression; "---" reads as "-- -".
        size_t start = n - 1;
        while (start > 0 && s[start - 1] == c)
            --start;
        // An odd run ends in a single operator that still needs an operand, as in "x - /re/"; an
        // even run reads as "++" or "--" after a value.
        return (n - start) % 2 == 1 ? JsCtx::regexp : JsCtx::div_op;
    }
    case '.':
        // "1." is a finished number, so a "/" after it divides.
        return n > 1 && is_digit(s[n - 2]) ? JsCtx::div_op : JsCtx::regexp;
    case ',':
    case '<':
    case '>':
    case '=':
    case '*':
    case '%':
    case '&':
    case '|':
    case '^':
    case '?':
    case '!':
    case '~':
    case '(':
    case '[':
    case ':':
    case ';':
    case '{':
    case '}':
        return JsCtx::regexp;
    default:
        break;
    }
    // Takes the trailing name or number. After "return" a regular expression starts, after "total"
    // a "/" divides. For ")" or "]" the word is empty and matches no keyword, so "(a + b) / 2" is
    // a division too.
    size_t j = n;
    while (j > 0 && is_js_ident_part(s[j - 1]))
        --j;
    static constexpr std::array<std::string_view, 14> keywords = {
        "break", "case",       "continue", "delete", "do",  "else",   "finally",
        "in",    "instanceof", "return",   "throw",  "try", "typeof", "void"};
    std::string_view word = s.substr(j);
    for (auto k : keywords) {
        if (word == k)
            return JsCtx::regexp;
    }
    return JsCtx::div_op;
}

Step t_js(EscapeContext c, std::string_view s) {
    size_t i = s.find_first_of("\"'`/<");
    // A "<" matters only as the start of "<!--"; as a comparison or shift it is skipped.
    while (i != npos && s[i] == '<' && !s.substr(i).starts_with("<!--"))
        i = s.find_first_of("\"'`/<", i + 1);
    if (i == npos) {
        c.js_ctx = next_js_ctx(s, c.js_ctx);
        return {c, s.size()};
    }
    // The code before the special character must be judged first, because the "/" case below
    // depends on it. The result also stays in the context through a comment, as the comment
    // functions change only the state.
    c.js_ctx = next_js_ctx(s.substr(0, i), c.js_ctx);
    switch (s[i]) {
    case '"':
        c.state = State::js_dq_str;
        break;
    case '\'':
        c.state = State::js_sq_str;
        break;
    case '`':
        c.state = State::js_template;
        break;
    case '<':
        // "<!--" opens a comment to the end of the line, as "//" does.
        c.state = State::js_line_cmt;
        return {c, i + 4};
    case '/':
        if (i + 1 < s.size() && s[i + 1] == '/') {
            c.state = State::js_line_cmt;
            return {c, i + 2};
        }
        if (i + 1 < s.size() && s[i + 1] == '*') {
            c.state = State::js_block_cmt;
            return {c, i + 2};
        }
        // After a division sign an operand is due, so the context turns to regexp. In "a / b / c"
        // the "a" gives div_op, the first "/" sets regexp, "b" gives div_op again, and the second
        // "/" is a division as well. If neither case is certain, the template is refused.
        if (c.js_ctx == JsCtx::regexp) {
            c.state = State::js_regexp;
        } else if (c.js_ctx == JsCtx::div_op) {
            c.js_ctx = JsCtx::regexp;
        } else {
            return fail("'/' could start a division or a regular expression: " + quote(s.substr(i)));
        }
        break;
    default:
        break;
    }
    return {c, i + 1};
}

// Strings, template literals and regular expressions, up to their closing delimiter.
Step t_js_delimited(EscapeContext c, std::string_view s) {
    std::string_view specials = "\\\"";
    if (c.state == State::js_sq_str)
        specials = "\\'";
    if (c.state == State::js_template)
        specials = "\\`";
    // Only a regular expression has brackets among its specials, so in_charset stays false for
    // strings and template literals.
    if (c.state == State::js_regexp)
        specials = "\\/[]";
    bool in_charset = false;
    size_t k = 0;
    for (;;) {
        size_t i = s.find_first_of(specials, k);
        if (i == npos)
            break;
        switch (s[i]) {
        case '\\':
            // Steps over the escaped character, so that an escaped quote does not close the
            // string. A backslash at the end of the piece fails, since it would act on whatever
            // comes next.
            ++i;
            if (i == s.size()) {
                return fail("unfinished escape sequence in JS string: " + quote(s));
            }
            break;
        case '[':
            in_charset = true;
            break;
        case ']':
            in_charset = false;
            break;
        default:
            // The closing quote, back quote or slash ("/" inside a character class does not close).
            if (!in_charset) {
                // The closed literal is a value, so a "/" after it divides. In "[/]/.test(s)" the
                // first slash lies inside the class and is passed over, and the second one, at
                // index 3, closes the expression.
                c.state = State::js;
                c.js_ctx = JsCtx::div_op;
                return {c, i + 1};
            }
        }
        k = i + 1;
    }
    // The context has no place for in_charset, so a class left open at the end of the piece could
    // not be followed into the next one.
    if (in_charset)
        return fail("unfinished JS regexp charset: " + quote(s));
    return {c, s.size()};
}

Step t_block_comment(EscapeContext c, std::string_view s) {
    size_t i = s.find("*/");
    if (i == npos)
        return {c, s.size()};
    c.state = c.state == State::js_block_cmt ? State::js : State::css;
    return {c, i + 2};
}

Step t_line_comment(EscapeContext c, std::string_view s) {
    bool js = c.state == State::js_line_cmt;
    size_t i = s.find_first_of(js ? "\n\r" : "\n\f\r");
    // npos is the largest size_t, so a line end that was not found never wins the minimum.
    if (js) {
        // U+2028 and U+2029 end JavaScript lines too.
        i = std::min({i, s.find("\xE2\x80\xA8"), s.find("\xE2\x80\xA9")});
    }
    if (i == npos)
        return {c, s.size()};
    c.state = js ? State::js : State::css;
    // The line end belongs to the code after the comment.
    return {c, i};
}

bool ends_with_css_keyword(std::string_view s, std::string_view kw) {
    if (s.size() < kw.size() || !starts_with_ignoring_case(s.substr(s.size() - kw.size()), kw))
        return false;
    if (s.size() == kw.size())
        return true;
    // The character before must not be part of a name: "curl(" is not taken for "url(", while
    // ":url(" and "URL(" are.
    char before = s[s.size() - kw.size() - 1];
    return !(is_alnum(before) || before == '-' || before == '_' ||
             static_cast<unsigned char>(before) >= 0x80);
}

// CSS strings are read as URLs too: they are one in "background: '/a.png'", and the escapers make
// them safe for the other uses (font names, generated content, selectors).
Step t_css(EscapeContext c, std::string_view s) {
    size_t k = 0;
    for (;;) {
        size_t i = s.find_first_of("(\"'/", k);
        if (i == npos)
            return {c, s.size()};
        switch (s[i]) {
        case '(': {
            // White space between the word and "(" is ignored. Other parentheses, as in "rgb(",
            // fall through and the search goes on.
            std::string_view before = s.substr(0, i);
            while (!before.empty() && is_ascii_white_space(before.back()))
                before.remove_suffix(1);
            if (ends_with_css_keyword(before, "url")) {
                size_t j = eat_space(s, i + 1);
                if (j < s.size() && s[j] == '"') {
                    c.state = State::css_dq_url;
                    ++j;
                } else if (j < s.size() && s[j] == '\'') {
                    c.state = State::css_sq_url;
                    ++j;
                } else {
                    c.state = State::css_url;
                }
                return {c, j};
            }
            break;
        }
        case '/':
            if (i + 1 < s.size() && s[i + 1] == '/') {
                c.state = State::css_line_cmt;
                return {c, i + 2};
            }
            if (i + 1 < s.size() && s[i + 1] == '*') {
                c.state = State::css_block_cmt;
                return {c, i + 2};
            }
            // A single slash, as in "12px/1.5", is plain CSS.
            break;
        case '"':
            c.state = State::css_dq_str;
            return {c, i + 1};
        case '\'':
            c.state = State::css_sq_str;
            return {c, i + 1};
        default:
            break;
        }
        k = i + 1;
    }
}

Step t_css_string(EscapeContext c, std::string_view s) {
    std::string_view end_and_escape = "\\\"";
    if (c.state == State::css_sq_str || c.state == State::css_sq_url)
        end_and_escape = "\\'";
    // An unquoted url() ends at white space or ")".
    if (c.state == State::css_url)
        end_and_escape = "\\\t\n\f\r )";
    size_t k = 0;
    for (;;) {
        size_t i = s.find_first_of(end_and_escape, k);
        if (i == npos) {
            // No end in this piece, so the rest goes to t_url, which notes how far the URL has
            // come for the next piece. The sum k + n is the full length of s.
            auto [c1, n] = t_url(c, s.substr(k));
            return {c1, k + n};
        }
        if (s[i] == '\\') {
            ++i;
            if (i == s.size())
                return fail("unfinished escape sequence in CSS string: " + quote(s));
        } else {
            c.state = State::css;
            return {c, i + 1};
        }
        // The text up to and including the escaped character is fed to t_url, so a "?" or "#"
        // before an escape is not lost when the search moves on.
        c = t_url(c, s.substr(0, i + 1)).first;
        k = i + 1;
    }
}

Step transition(EscapeContext c, std::string_view s) {
    switch (c.state) {
    case State::text:
        return t_text(c, s);
    case State::tag:
        return t_tag(c, s);
    case State::attr_name:
        return t_attr_name(c, s);
    case State::after_name:
        return t_after_name(c, s);
    case State::before_value:
        return t_before_value(c, s);
    case State::html_comment:
        return t_html_comment(c, s);
    case State::url:
    case State::srcset:
        return t_url(c, s);
    case State::js:
        return t_js(c, s);
    case State::js_dq_str:
    case State::js_sq_str:
    case State::js_template:
    case State::js_regexp:
        return t_js_delimited(c, s);
    case State::js_block_cmt:
    case State::css_block_cmt:
        return t_block_comment(c, s);
    case State::js_line_cmt:
    case State::css_line_cmt:
        return t_line_comment(c, s);
    case State::css:
        return t_css(c, s);
    case State::css_dq_str:
    case State::css_sq_str:
    case State::css_dq_url:
    case State::css_sq_url:
    case State::css_url:
        return t_css_string(c, s);
    // These states have no inner structure to follow, so the whole text is used and the context
    // stays. Their ends are found outside: by the end tag search or the delimiter search in
    // context_after_text, and for tag_open by escape_text.
    case State::rcdata:
    case State::attr:
    case State::tag_open:
    case State::dead:
    case State::error:
        break;
    }
    return {c, s.size()};
}

Step context_after_text(EscapeContext c, std::string_view s) {
    if (c.delim == Delim::none) {
        // Inside an element the end tag outranks the inner language, as in HTML: "</script>" ends
        // a script even within a string. For "x = 1;</script>" the first call passes only the 6
        // bytes before the tag to t_js, and the next call finds the tag at 0 and returns to HTML
        // text.
        if (c.element != Element::none && !is_in_tag(c.state)) {
            size_t i = index_tag_end(s, element_name(c.element));
            // The element ends here; its end tag is read as HTML text.
            if (i == 0)
                return {EscapeContext{}, 0};
            if (i != npos)
                return transition(c, s.substr(0, i));
        }
        return transition(c, s);
    }
    // The end is looked for in the raw text, before references are decoded, so "&quot;" does not
    // end a double-quoted value.
    size_t i = c.delim == Delim::double_quote   ? s.find('"')
               : c.delim == Delim::single_quote ? s.find('\'')
                                                : s.find_first_of(" \t\n\f\r>");
    if (i == npos)
        i = s.size();
    if (c.delim == Delim::space_or_tag_end) {
        // Browsers disagree on where such a value ends (HTML 13.2.5.38).
        size_t j = s.substr(0, i).find_first_of("\"'<=`");
        if (j != npos) {
            return fail(quote(s.substr(j, 1)) + " in unquoted attribute value: " + quote(s.substr(0, i)));
        }
    }
    if (i == s.size()) {
        // The value goes on past this text: follow it in its own language, references decoded, so
        // that onclick="f(&quot;a&quot;)" reads as a call with a string.
        std::string u = decode_entities(s);
        std::string_view rest = u;
        while (!rest.empty()) {
            auto [c1, n] = transition(c, rest);
            if (c1.state == State::error)
                return {c1, npos};
            // A step of length 0 is fine as long as the context changes; without either, the loop
            // would never end.
            if (n == 0 && c1 == c)
                break;
            c = c1;
            rest.remove_prefix(n);
        }
        // The lengths in the loop count decoded bytes and do not fit s, so the whole raw piece is
        // reported as used.
        return {c, s.size()};
    }
    // The value ends within this piece, so its inner state no longer matters and it is not
    // followed at all. Only the type of a script still has an effect, on how the content is read.
    Element element = c.element;
    if (c.state == State::attr && element == Element::script && c.attr == Attr::script_type &&
        !is_js_type(decode_entities(s.substr(0, i)))) {
        // <script type="text/template">: the content is no script.
        element = Element::none;
    }
    // A closing quote is consumed, but the white space or ">" after an unquoted value is left for
    // t_tag, which needs the ">" to end the tag.
    if (c.delim != Delim::space_or_tag_end)
        ++i;
    EscapeContext n;
    n.state = State::tag;
    n.element = element;
    return {n, i};
}

size_t comment_opener_length(std::string_view s, size_t end) {
    return end >= 4 && s.substr(end - 4, 4) == "<!--" ? 4 : 2;
}

} // namespace

EscapeContext escape_text(EscapeContext c, std::string_view s, std::string& out) {
    out.clear();
    // The piece before ended in "<" or "</" and an action stands in between. In "<{{.}}div" the
    // action would sit inside the tag's opening, so it is refused. With any other first character
    // the "<" was plain text, and the piece is read as such.
    if (c.state == State::tag_open && !s.empty()) {
        char ch = s[0];
        if (is_alpha(ch) || ch == '/' || ch == '!' || ch == '?') {
            return error_context(0, "a tag's \"<\" and its name are split by an action: " + quote(s));
        }
        c = EscapeContext{};
    }
    // Everything in s before written has been copied to out or dropped. Unchanged stretches are
    // copied only when something has to be altered or left out.
    size_t written = 0;
    size_t i = 0;
    while (i < s.size()) {
        auto [c1, n] = context_after_text(c, s.substr(i));
        if (c1.state == State::error)
            return c1;
        size_t i1 = i + n;
        if (c.state == State::text || c.state == State::rcdata) {
            size_t end = i1;
            // A change of state means that the last "<" before i1 opened the tag or comment and
            // must stay. In "a < b<i" i1 is 7 and that "<" is at 5, so only the one at 2 becomes
            // "&lt;". In a title or textarea the state holds up to the end tag, so every "<" there
            // is checked.
            if (c1.state != c.state) {
                for (size_t j = i1; j > i; --j) {
                    if (s[j - 1] == '<') {
                        end = j - 1;
                        break;
                    }
                }
            }
            for (size_t j = i; j < end; ++j) {
                if (s[j] == '<' && !starts_with_ignoring_case(s.substr(j), "<!doctype")) {
                    out.append(s.substr(written, j - written));
                    out.append("&lt;");
                    written = j + 1;
                }
            }
        } else if (is_comment_state(c.state) && c.delim == Delim::none) {
            // Comments are dropped; a block comment still separates the code around it.
            if (c.state == State::js_block_cmt) {
                // A line break inside the comment is kept, because JavaScript may end a statement
                // there. Comments in attribute values have a delim and stay in the output as
                // written.
                out.push_back(s.substr(i, i1 - i).find_first_of("\n\r") != npos ? '\n' : ' ');
            } else if (c.state == State::css_block_cmt) {
                out.push_back(' ');
            }
            written = i1;
        }
        if (c1.state != c.state && is_comment_state(c1.state) && c1.delim == Delim::none) {
            // Copies the code before the opener and skips the opener. For "x = 1; // note" i1 is 9
            // and start is 7, so "x = 1; " is written. The next step drops the comment itself, and
            // t_line_comment leaves the line break to the code.
            size_t start = i1 - comment_opener_length(s, i1);
            out.append(s.substr(written, start - written));
            written = i1;
        }
        if (i1 == i && c1 == c)
            break; // no progress; cannot happen with the transitions above
        c = c1;
        i = i1;
    }
    if (written == 0) {
        out.assign(s);
        return c;
    }
    // When the piece ends inside a comment, the rest belongs to it and is dropped. The returned
    // state makes the next piece go on dropping up to the comment's end.
    if (!(is_comment_state(c.state) && c.delim == Delim::none))
        out.append(s.substr(written));
    return c;
}

std::string decode_entities(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    size_t i = 0;
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 9> named = {{
        {"quot", "\""},
        {"amp", "&"},
        {"lt", "<"},
        {"gt", ">"},
        {"apos", "'"},
        {"nbsp", "\xC2\xA0"},
        {"sol", "/"},
        {"lpar", "("},
        {"rpar", ")"},
    }};
    while (i < s.size()) {
        if (s[i] != '&') {
            out.push_back(s[i++]);
            continue;
        }
        size_t semi = s.find(';', i);
        // Only a ";" at most 10 bytes after the "&" is considered. Text that matches no reference
        // is copied as it stands, starting with the "&".
        if (semi != npos && semi - i <= 10) {
            std::string_view ref = s.substr(i + 1, semi - i - 1);
            if (ref.size() >= 2 && ref[0] == '#') {
                bool hex = ref[1] == 'x' || ref[1] == 'X';
                std::string_view digits = ref.substr(hex ? 2 : 1);
                uint32_t cp = 0;
                bool ok = !digits.empty();
                for (char d : digits) {
                    int v = hex ? text::hex_value(d) : is_digit(d) ? d - '0' : -1;
                    // The test comes before the multiplication, so cp is at most 0x10FFFF there,
                    // and 16 times that plus a digit still fits in 32 bits. For "&#39;" cp goes
                    // from 0 to 3 to 39, which is the single quote.
                    if (v < 0 || cp > 0x10FFFF) {
                        ok = false;
                        break;
                    }
                    cp = cp * (hex ? 16 : 10) + static_cast<uint32_t>(v);
                }
                if (ok) {
                    // A reference to U+0000 reads as U+FFFD, as it does in an HTML parser.
                    text::append_utf8(out, cp == 0 ? 0xFFFD : cp);
                    i = semi + 1;
                    continue;
                }
            }
            bool found = false;
            for (const auto& [name, value] : named) {
                if (ref == name) {
                    out.append(value);
                    found = true;
                    break;
                }
            }
            if (found) {
                i = semi + 1;
                continue;
            }
        }
        out.push_back(s[i++]);
    }
    return out;
}

} // namespace web::tmpl
