#pragma once
// The escapers that contextual escaping puts behind an action's pipeline. Each takes the value
// that the pipeline produced (or the text of the escaper before it) and gives the text that is
// safe to write in its context. The escaper pass decides which ones an action gets.

#include <string>
#include <string_view>

namespace web::tmpl {

class Value;

enum class Escaper {
    html,           ///< HTML text, RCDATA and quoted attribute values: & < > " ' + and NUL
    attr_unquoted,  ///< unquoted attribute values: as html, and also white space, "=" and "`"
    comment,        ///< inside comments: the value is dropped
    url_filter,     ///< the start of a URL: a scheme other than http, https or mailto gives "#ZgotmplZ"
    url_normalizer, ///< inside a URL: percent-encodes what may not stand there, keeps valid escapes
    url_escaper,    ///< inside a query or fragment: percent-encodes all but the unreserved bytes
    srcset,         ///< a srcset attribute: filters and normalises each URL of the list
    js_value,       ///< JavaScript expression position: the value as a JavaScript literal
    js_string,      ///< inside a JavaScript string literal
    js_regexp,      ///< inside a JavaScript regular expression literal
    css_value,      ///< CSS property values: anything but plain tokens gives "ZgotmplZ"
    css_string,     ///< inside a CSS string or url(): CSS hex escapes
};

/// The replacement for values that a filter refuses.
inline constexpr std::string_view filter_failsafe = "ZgotmplZ";

/// The name of an escaper as the escaped tree's debug text shows it ("html", "url_filter", ...).
std::string_view escaper_name(Escaper e);

/// Runs one escaper over a value. Texts are used as they are, nothing as the empty text, and other
/// values in their default text form; js_value instead renders each kind as its JavaScript literal.
std::string apply_escaper(Escaper e, const Value& v);

/// The escapers over text, for tests and for the functions html, js and urlquery.
std::string escape_html(std::string_view s);
std::string escape_js_string(std::string_view s);
std::string escape_query(std::string_view s);

} // namespace web::tmpl
