/*
 * Turns template values into text that fits the place where it is written: HTML, attributes, URLs,
 * JavaScript or CSS. One dispatcher takes a value and an escaper, brings the value to text and
 * hands it to a byte or rune scanner for that context; only the JavaScript literal form works on
 * the value itself, since there its kind decides the output. Some routines rewrite offending
 * characters, while the filters refuse the whole value or list entry and put a fixed marker in its
 * place. Results can be fed back in as text, so escapers chain, and the order matters because each
 * one escapes what the one before it produced. Nothing here keeps state between calls.
 */
#include "web/template/escapers.h"

#include <charconv>
#include <cmath>
#include <cstdio>

#include "web/base/json.h"
#include "web/template/value.h"
#include "web/text/ascii.h"
#include "web/text/url.h"
#include "web/text/utf8.h"

namespace web::tmpl {

namespace {

// Indexed by one hex digit's value, so callers mask or shift down to 0..15 first.
constexpr char hex_lower[] = "0123456789abcdef";

using text::is_alnum;

// Nothing prints as no text at all.
std::string text_of(const Value& v) {
    if (v.is_nothing())
        return {};
    return v.kind() == Value::Kind::text ? v.as_text() : to_text(v);
}

// Works byte by byte, so the bytes of multi-byte UTF-8 characters pass through unchanged. It does
// not recognise existing references: "&amp;" comes out as "&amp;amp;", so running it twice over a
// text shows in the page.
std::string html_escape(std::string_view s, bool unquoted) {
    std::string out;
    out.reserve(s.size());
    for (char c : s) {
        switch (c) {
        case '&':
            out.append("&amp;");
            break;
        case '<':
            out.append("&lt;");
            break;
        case '>':
            out.append("&gt;");
            break;
        case '"':
            out.append("&#34;");
            break;
        case '\'':
            out.append("&#39;");
            break;
        // "+" guards against pages read as UTF-7.
        case '+':
            out.append("&#43;");
            break;
        // NUL is replaced by U+FFFD, written as its three UTF-8 bytes, rather than dropped, so the
        // characters around it do not join up.
        case '\0':
            out.append("\xEF\xBF\xBD");
            break;
        default:
            // Without quotes, white space would end the attribute value and let the rest be read
            // as further attributes. "a b" becomes "a&#32;b". The longest reference made here is
            // five characters, which fits the buffer with its terminator.
            if (unquoted && (c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r' ||
                             c == '=' || c == '`')) {
                char buf[8];
                std::snprintf(buf, sizeof buf, "&#%d;", c);
                out.append(buf);
            } else {
                out.push_back(c);
            }
        }
    }
    return out;
}

// Percent-encodes every byte outside the unreserved set (RFC 3986 2.3); when normalizing, the
// reserved characters (2.2) and valid escapes stay as they are. Quotes and parentheses are always
// encoded so that the URL can stand in any attribute or CSS url().
std::string process_url(std::string_view s, bool normalize) {
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size(); ++i) {
        char c = s[i];
        bool keep = false;
        switch (c) {
        case '!':
        case '#':
        case '$':
        case '&':
        case '*':
        case '+':
        case ',':
        case '/':
        case ':':
        case ';':
        case '=':
        case '?':
        case '@':
        case '[':
        case ']':
            // Reserved characters structure a URL, so they stay when a whole URL is normalized.
            // When one component is escaped they are data: "a&b" must not start a new query
            // parameter.
            keep = normalize;
            break;
        case '-':
        case '.':
        case '_':
        case '~':
            keep = true;
            break;
        case '%':
            // A "%" stays only when two hex digits follow it within the text. Normalizing keeps
            // "%20" but turns "100%" into "100%25"; escaping turns "%20" into "%2520", so that it
            // decodes back to the same text.
            keep =
                normalize && i + 2 < s.size() && text::is_hex_digit(s[i + 1]) && text::is_hex_digit(s[i + 2]);
            break;
        default:
            keep = is_alnum(c);
            break;
        }
        if (keep)
            out.push_back(c);
        else
            text::append_percent_encoded(out, static_cast<unsigned char>(c));
    }
    return out;
}

// A URL is safe when it has no scheme or its scheme is http, https or mailto (compared without
// regard to case).
bool is_safe_url(std::string_view s) {
    size_t colon = s.find(':');
    // Without a colon there can be no scheme, so the URL is relative; the empty text passes here
    // too.
    if (colon == std::string_view::npos)
        return true;
    // A colon after "/", "?" or "#" belongs to a path, query or fragment: "a/b:c" is relative and
    // passes.
    if (s.substr(0, colon).find_first_of("/?#") != std::string_view::npos)
        return true;
    std::string scheme;
    for (char c : s.substr(0, colon))
        scheme.push_back(static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c));
    // The match is exact, with no trimming: a scheme with a blank before it, or an empty one as in
    // ":x", is refused.
    return scheme == "http" || scheme == "https" || scheme == "mailto";
}

// Vertical tab is not in this set, so in a srcset entry it counts as part of the URL and gets
// percent-encoded.
bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r';
}

// Each comma-separated entry is a URL and an optional descriptor ("2x", "100w").
std::string srcset_escape(std::string_view s) {
    std::string out;
    size_t i = 0;
    for (;;) {
        // Every comma separates entries, even one meant as part of a URL. "a.png 1x, javascript:x
        // 2x" gives "a.png 1x, #ZgotmplZ": a refused entry does not affect its neighbours.
        size_t comma = s.find(',', i);
        std::string_view entry =
            s.substr(i, comma == std::string_view::npos ? std::string_view::npos : comma - i);
        // Splits the entry into leading blanks [0, b), the URL [b, e) and the rest, which is empty
        // or starts with a blank. An empty entry leaves all three empty and comes out empty.
        size_t b = 0;
        while (b < entry.size() && is_space(entry[b]))
            ++b;
        size_t e = b;
        while (e < entry.size() && !is_space(entry[e]))
            ++e;
        std::string_view url = entry.substr(b, e - b);
        std::string_view rest = entry.substr(e);
        bool descriptor_ok = true;
        // The descriptor is copied out unencoded, so it may hold nothing but letters, digits,
        // blanks and dots; one other character refuses the whole entry, URL included.
        for (char c : rest) {
            if (!is_alnum(c) && !is_space(c) && c != '.')
                descriptor_ok = false;
        }
        out.append(entry.substr(0, b));
        if (!descriptor_ok || !is_safe_url(url)) {
            out.append("#");
            out.append(filter_failsafe);
        } else {
            out.append(process_url(url, true));
            out.append(rest);
        }
        if (comma == std::string_view::npos)
            break;
        out.push_back(',');
        // At most s.size(), so after a trailing comma the next round sees one empty entry and
        // ends.
        i = comma + 1;
    }
    return out;
}

// Escapes for a JavaScript string or regular expression: quotes, "<", ">" and "&" (so the text can
// close no element and no attribute), the controls, U+2028 and U+2029, and invalid UTF-8.
std::string js_escape(std::string_view s, bool regexp) {
    std::string out;
    out.reserve(s.size());
    size_t i = 0;
    auto hex4 = [&](unsigned v) {
        out.append("\\u");
        for (int shift = 12; shift >= 0; shift -= 4)
            out.push_back(hex_lower[(v >> shift) & 15]);
    };
    while (i < s.size()) {
        const auto rune = text::decode_rune(s.substr(i));
        if (!rune) {
            out.append("\\ufffd");
            ++i;
            continue;
        }
        // Older JavaScript treats these two as line ends, which would break off a string literal.
        // They are multi-byte, so this test has to come before the branch that copies such runes
        // unchanged.
        if (rune->code_point == 0x2028 || rune->code_point == 0x2029) {
            hex4(rune->code_point);
            i += rune->length;
            continue;
        }
        if (rune->length > 1) {
            out.append(s.substr(i, rune->length));
            i += rune->length;
            continue;
        }
        // Only single-byte runes get here. The index moves on before the switch, because its cases
        // continue straight to the next round.
        char c = s[i++];
        switch (c) {
        case '\t':
            out.append("\\t");
            continue;
        case '\n':
            out.append("\\n");
            continue;
        case '\r':
            out.append("\\r");
            continue;
        case '\f':
            out.append("\\f");
            continue;
        case '\\':
            out.append("\\\\");
            continue;
        case '/':
            out.append("\\/");
            continue;
        case '"':
        case '\'':
        case '&':
        case '<':
        case '>':
        case '`':
        case '=':
            hex4(static_cast<unsigned char>(c));
            continue;
        // Both forms stand for a literal plus; the pattern form needs the backslash so that "+" is
        // not read as a quantifier.
        case '+':
            if (regexp)
                out.append("\\+");
            else
                hex4('+');
            continue;
        default:
            break;
        }
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
            // Pattern operators get a backslash so the text matches itself: "a.b" becomes "a\.b".
            // Slash, backslash and plus were dealt with in the switch, and in strings these
            // characters stay as they are.
            hex4(static_cast<unsigned char>(c));
        } else if (regexp && std::string_view("$()*-.?[]^{|}").find(c) != std::string_view::npos) {
            out.push_back('\\');
            out.push_back(c);
        } else {
            out.push_back(c);
        }
    }
    return out;
}

// A float as JavaScript reads it back: plain decimals from 1e-6 up to 1e21, exponent form outside.
void append_js_float(std::string& out, double d) {
    char buf[64];
    double a = std::fabs(d);
    std::to_chars_result res;
    // Zero lies below 1e-6 but must take the plain form, hence the separate test.
    if (a != 0 && (a < 1e-6 || a >= 1e21)) {
        res = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
    } else {
        res = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::fixed);
    }
    std::string s(buf, res.ptr);
    // "1e-07" reads as well as "1e-7"; drop the padding zero.
    size_t e = s.find('e');
    // In "1e-07", e is 1 and s[e + 2] is the padding zero; "1e+21" has a 2 there and stays as it
    // is.
    if (e != std::string::npos && e + 2 < s.size() && s[e + 2] == '0')
        s.erase(e + 2, 1);
    out.append(s);
}

// Appends to out and calls itself for the elements of lists and maps, so nested values become
// nested array and object literals. Commas go before each element but the first, which leaves
// empty containers as "[]" and "{}".
void append_js_literal(std::string& out, const Value& v) {
    switch (v.kind()) {
    case Value::Kind::nothing:
        out.append("null");
        break;
    case Value::Kind::boolean:
        out.append(v.as_bool() ? "true" : "false");
        break;
    case Value::Kind::integer:
        append_text(out, v);
        break;
    case Value::Kind::floating:
        // JSON has no form for NaN and the infinities, so they become null, like a missing value.
        if (std::isfinite(v.as_float()))
            append_js_float(out, v.as_float());
        else
            out.append("null");
        break;
    case Value::Kind::text:
        append_json_string(out, v.as_text());
        break;
    case Value::Kind::list: {
        out.push_back('[');
        bool first = true;
        for (const auto& e : v.as_list()) {
            if (!first)
                out.push_back(',');
            first = false;
            append_js_literal(out, e);
        }
        out.push_back(']');
        break;
    }
    case Value::Kind::map: {
        out.push_back('{');
        bool first = true;
        for (const auto& [k, e] : v.as_map()) {
            if (!first)
                out.push_back(',');
            first = false;
            append_json_string(out, k);
            out.push_back(':');
            append_js_literal(out, e);
        }
        out.push_back('}');
        break;
    }
    }
}

// A value in expression position. Literals that begin or end with a letter or digit get a blank on
// each side, so that they cannot run into the identifiers or keywords around them.
std::string js_value(const Value& v) {
    std::string lit;
    append_js_literal(lit, v);
    auto ident_part = [](char c) { return is_alnum(c) || c == '_' || c == '$'; };
    // Either end is enough: -5 ends in a digit and becomes " -5 ", so "return" directly before 5
    // gives "return 5 ". A quoted text or a list such as [1] gets no blanks.
    if (!lit.empty() && (ident_part(lit.front()) || ident_part(lit.back())))
        return " " + lit + " ";
    return lit;
}

// Allows only what can stand as a CSS property value by itself: no quotes, brackets, escapes or
// other characters that could end a string, a declaration or the style, no "--", and neither
// "expression" nor "moz-binding" in the letters and digits of the value.
std::string css_value(std::string_view s) {
    // Collects only the letters and digits, in lower case, so that punctuation, blanks or capitals
    // cannot hide a refused word: "-Moz-Binding" is gathered as "mozbinding".
    std::string lower;
    for (size_t i = 0; i < s.size(); ++i) {
        char c = s[i];
        switch (c) {
        case '\0':
        case '"':
        case '\'':
        case '(':
        case ')':
        case '/':
        case ';':
        case '@':
        case '[':
        case '\\':
        case ']':
        case '`':
        case '{':
        case '}':
        case '<':
        case '>':
            return std::string(filter_failsafe);
        case '-':
            if (i > 0 && s[i - 1] == '-')
                return std::string(filter_failsafe);
            break;
        default:
            break;
        }
        // The cast matters where char is signed: UTF-8 bytes from 0x80 up would be negative there
        // and be taken for control characters. Tabs and line feeds are refused here.
        if (static_cast<unsigned char>(c) < 0x20)
            return std::string(filter_failsafe);
        if (is_alnum(c))
            lower.push_back(static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c));
    }
    if (lower.find("expression") != std::string::npos || lower.find("mozbinding") != std::string::npos) {
        return std::string(filter_failsafe);
    }
    // A value that passes is returned unchanged; it is never repaired in part.
    return std::string(s);
}

// CSS hex escapes (CSS Syntax 4.3.7); an escape followed by a hex digit or a blank gets a blank of
// its own, which ends the escape.
std::string css_escape(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size(); ++i) {
        auto u = static_cast<unsigned char>(s[i]);
        bool escape = u < 0x20 || u == 0x7F;
        switch (s[i]) {
        case '"':
        case '&':
        case '\'':
        case '(':
        case ')':
        case '+':
        case '/':
        case ':':
        case ';':
        case '<':
        case '>':
        case '{':
        case '}':
            escape = true;
            break;
        // Doubled rather than hex-escaped, so it needs no closing blank whatever follows.
        case '\\':
            out.append("\\\\");
            continue;
        default:
            break;
        }
        if (!escape) {
            out.push_back(s[i]);
            continue;
        }
        out.push_back('\\');
        // Writes no leading zero: a tab becomes \9 and '<' becomes \3c.
        if (u >= 16)
            out.push_back(hex_lower[u >> 4]);
        out.push_back(hex_lower[u & 15]);
        // CSS takes further hex digits into the escape and swallows one blank after it. "<b"
        // therefore becomes "\3c b", while "<p" needs no blank and gives "\3cp". At the end of the
        // text the blank is added because the template text that follows is not known here.
        if (i + 1 == s.size() || text::is_hex_digit(s[i + 1]) || is_space(s[i + 1]))
            out.push_back(' ');
    }
    return out;
}

} // namespace

std::string_view escaper_name(Escaper e) {
    switch (e) {
    case Escaper::html:
        return "html";
    case Escaper::attr_unquoted:
        return "attr_unquoted";
    case Escaper::comment:
        return "comment";
    case Escaper::url_filter:
        return "url_filter";
    case Escaper::url_normalizer:
        return "url_normalizer";
    case Escaper::url_escaper:
        return "url_escaper";
    case Escaper::srcset:
        return "srcset";
    case Escaper::js_value:
        return "js_value";
    case Escaper::js_string:
        return "js_string";
    case Escaper::js_regexp:
        return "js_regexp";
    case Escaper::css_value:
        return "css_value";
    case Escaper::css_string:
        return "css_string";
    }
    // Reached only for a number that is no enumerator; each enumerator returns from the switch.
    return "?";
}

// In a chain, the first call gets the pipeline's value and later ones the text so far. js_value
// has to see the original value: the integer 5 gives a number, but the text "5" gives a quoted
// string.
std::string apply_escaper(Escaper e, const Value& v) {
    switch (e) {
    case Escaper::html:
        return html_escape(text_of(v), false);
    case Escaper::attr_unquoted:
        return html_escape(text_of(v), true);
    case Escaper::comment:
        return {};
    case Escaper::url_filter: {
        std::string s = text_of(v);
        if (!is_safe_url(s))
            return "#" + std::string(filter_failsafe);
        // The URL is only checked, not encoded, so a normalizer or HTML escaper still has to
        // follow. The marker's "#" makes it a mere fragment, and it passes through url_normalizer
        // and html unchanged.
        return s;
    }
    case Escaper::url_normalizer:
        return process_url(text_of(v), true);
    case Escaper::url_escaper:
        return process_url(text_of(v), false);
    case Escaper::srcset:
        return srcset_escape(text_of(v));
    case Escaper::js_value:
        return js_value(v);
    case Escaper::js_string:
        return js_escape(text_of(v), false);
    case Escaper::js_regexp: {
        std::string s = js_escape(text_of(v), true);
        // An empty pattern would turn "/{{.}}/" into a line comment.
        return s.empty() ? "(?:)" : s;
    }
    case Escaper::css_value:
        return css_value(text_of(v));
    case Escaper::css_string:
        return css_escape(text_of(v));
    }
    return {};
}

// Uses the rules for text and quoted attributes; blanks, "=" and "`" stay, so the result does not
// suit an unquoted attribute.
std::string escape_html(std::string_view s) {
    return html_escape(s, false);
}
// Adds no quotes around the result; the caller's script has to supply them.
std::string escape_js_string(std::string_view s) {
    return js_escape(s, false);
}

// Differs from url_escaper only in the blank: "a b" becomes "a+b" here and "a%20b" there. A
// literal plus is percent-encoded, so the two stay distinct when a form decoder reads the query.
std::string escape_query(std::string_view s) {
    std::string out;
    for (char c : s) {
        if (is_alnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
            out.push_back(c);
        } else if (c == ' ') {
            out.push_back('+');
        } else {
            text::append_percent_encoded(out, static_cast<unsigned char>(c));
        }
    }
    return out;
}

} // namespace web::tmpl
