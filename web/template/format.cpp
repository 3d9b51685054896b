/*
 * Renders values as text: side by side, as a line, or laid out by a format string. For a format
 * string each directive is read into a Spec, format_value picks a formatter by the value's kind,
 * and that builds the characters and pads them to the width. Lists and maps recurse with the same
 * Spec. Mistakes in a format don't fail the call; they show in the output as a note that starts
 * with "%!".
 */
#include "web/template/format.h"

#include <cmath>
#include <cstdio>

#include "web/text/utf8.h"

namespace web::tmpl {

namespace {

// One parsed directive. -1 in width or prec means that none was given, which differs from 0: for
// the value zero "%.0d" prints no digits and "%d" prints 0.
struct Spec {
    bool plus = false;
    bool minus = false;
    bool sharp = false;
    bool space = false;
    bool zero = false;
    int width = -1;
    int prec = -1;
    char verb = 'v';
};

// Counts characters by skipping the UTF-8 continuation bytes (10xxxxxx), so "é" with its two bytes
// counts as 1 towards a width.
size_t rune_count(std::string_view s) {
    size_t n = 0;
    for (char c : s) {
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80)
            ++n;
    }
    return n;
}

// Pads s to the width with blanks (on the right with "-").
void pad(std::string& out, std::string_view s, const Spec& spec) {
    size_t n = rune_count(s);
    size_t w = spec.width < 0 ? 0 : static_cast<size_t>(spec.width);
    if (n >= w) {
        out.append(s);
    } else if (spec.minus) {
        out.append(s);
        out.append(w - n, ' ');
    } else {
        out.append(w - n, ' ');
        out.append(s);
    }
}

// Pads a number, with zeros after its sign and prefix when the "0" flag asks for them.
void pad_number(std::string& out, std::string_view sign_prefix, std::string_view digits, const Spec& spec,
                bool zero_ok) {
    size_t n = sign_prefix.size() + digits.size();
    size_t w = spec.width < 0 ? 0 : static_cast<size_t>(spec.width);
    // "%06d" of -42 has three characters and gets three zeros after the sign: -00042. With "-" the
    // filling is blanks on the right, since zeros there would change the number.
    if (spec.zero && zero_ok && !spec.minus && n < w) {
        out.append(sign_prefix);
        out.append(w - n, '0');
        out.append(digits);
        return;
    }
    std::string s(sign_prefix);
    s.append(digits);
    pad(out, s, spec);
}

// Writes the note for a verb that doesn't suit the value's kind, such as %!d(<nil>) for nothing;
// other values show their kind and text. Width and flags are not applied.
void bad_verb(std::string& out, const Value& v, char verb) {
    out.append("%!");
    out.push_back(verb);
    out.push_back('(');
    if (v.is_nothing()) {
        out.append("<nil>");
    } else {
        out.append(kind_name(v.kind()));
        out.push_back('=');
        append_text(out, v);
    }
    out.push_back(')');
}

void format_int(std::string& out, int64_t v, const Spec& spec) {
    // Negated as unsigned, because -v would overflow for the smallest int64_t; this way it gives
    // 2^63.
    uint64_t u = v < 0 ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
    std::string sign = v < 0 ? "-" : spec.plus ? "+" : spec.space ? " " : "";
    std::string digits;
    std::string prefix;
    switch (spec.verb) {
    case 'c': {
        std::string s;
        text::append_utf8(s, static_cast<uint32_t>(v < 0 || v > 0x10FFFF ? 0xFFFD : v));
        pad(out, s, spec);
        return;
    }
    case 'q': {
        std::string s;
        text::append_utf8(s, static_cast<uint32_t>(v < 0 || v > 0x10FFFF ? 0xFFFD : v));
        std::string q = quote_text(s);
        // quote_text leaves a single quote alone, but between single quotes it needs a backslash,
        // so 39 gives '\''. The two lines below then swap the outer double quotes for single ones.
        if (q == "\"'\"")
            q = "\"\\'\"";
        q.front() = '\'';
        q.back() = '\'';
        pad(out, q, spec);
        return;
    }
    case 'U': {
        char buf[32];
        std::snprintf(buf, sizeof buf, "U+%04llX", static_cast<unsigned long long>(u));
        std::string s = buf;
        if (spec.sharp && v >= 0 && v <= 0x10FFFF) {
            s += " '";
            text::append_utf8(s, static_cast<uint32_t>(v));
            s += "'";
        }
        pad(out, s, spec);
        return;
    }
    default:
        break;
    }
    int base = 10;
    bool upper = false;
    switch (spec.verb) {
    case 'x':
        base = 16;
        break;
    case 'X':
        base = 16;
        upper = true;
        break;
    case 'o':
        base = 8;
        break;
    case 'O':
        base = 8;
        prefix = "0o";
        break;
    case 'b':
        base = 2;
        break;
    default:
        break;
    }
    const char* table = upper ? "0123456789ABCDEF" : "0123456789abcdef";
    // Digits come out lowest first, so each goes in at the front. The loop runs at least once, so
    // 0 gives "0".
    do {
        digits.insert(digits.begin(), table[u % static_cast<unsigned>(base)]);
        u /= static_cast<unsigned>(base);
    } while (u != 0);
    // For integers the precision is the least number of digits: "%.5d" of 42 gives 00042.
    if (spec.prec >= 0) {
        if (spec.prec == 0 && v == 0)
            digits.clear();
        while (digits.size() < static_cast<size_t>(spec.prec))
            digits.insert(digits.begin(), '0');
    }
    if (spec.sharp) {
        if (base == 16)
            prefix = upper ? "0X" : "0x";
        // The octal 0 is added only when no zero leads already: "%#o" and "%#.3o" of 8 both give
        // 010. The O verb keeps its own 0o.
        if (base == 8 && prefix.empty() && (digits.empty() || digits[0] != '0'))
            prefix = "0";
        if (base == 2)
            prefix = "0b";
    }
    // A precision turns zero filling off: "%06.3d" of 42 gives three blanks and 042. The prefix
    // goes along with the sign so that the zeros follow both: "%#08x" of 255 gives 0x0000ff.
    pad_number(out, sign + prefix, digits, spec, spec.prec < 0);
}

void format_float(std::string& out, double d, const Spec& spec) {
    char verb = spec.verb == 'v' ? 'g' : spec.verb;
    // NaN and the infinities go through pad, not pad_number, so the "0" flag fills with blanks
    // here. Positive infinity has its plus sign even without a flag.
    if (std::isnan(d) || std::isinf(d)) {
        std::string s;
        if (std::isnan(d))
            s = spec.plus ? "+NaN" : spec.space ? " NaN" : "NaN";
        else
            s = d < 0 ? "-Inf" : spec.space && !spec.plus ? " Inf" : "+Inf";
        pad(out, s, spec);
        return;
    }
    std::string body;
    // Without a precision, g takes the default text form of the value; the branch below would
    // round it to six significant digits.
    if ((verb == 'g' || verb == 'G') && spec.prec < 0) {
        append_text(body, Value(d));
        if (verb == 'G') {
            for (char& c : body) {
                if (c == 'e')
                    c = 'E';
            }
        }
    } else {
        char fmt[16];
        std::snprintf(fmt, sizeof fmt, "%%%s.*%c", spec.sharp ? "#" : "", verb);
        char buf[512];
        int prec = spec.prec < 0 ? 6 : spec.prec;
        if (prec > 400)
            prec = 400;
        std::snprintf(buf, sizeof buf, fmt, prec, d);
        body = buf;
    }
    std::string sign;
    // The sign is taken off so that pad_number can put zeros after it: "%08.2f" of -3.14159 gives
    // -0003.14. Reading it from the text also keeps a printed sign on negative zero, for which d <
    // 0 is false.
    if (!body.empty() && body[0] == '-') {
        sign = "-";
        body.erase(0, 1);
    } else if (spec.plus) {
        sign = "+";
    } else if (spec.space) {
        sign = " ";
    }
    pad_number(out, sign, body, spec, true);
}

void format_text(std::string& out, const std::string& s, const Spec& spec) {
    switch (spec.verb) {
    case 'v':
    case 's': {
        if (spec.prec >= 0) {
            // The precision counts characters.
            size_t n = 0, i = 0;
            // Each turn steps over a first byte and its continuation bytes, so no character is
            // cut: "%.2s" of "héllo" takes three bytes, "hé".
            while (i < s.size() && n < static_cast<size_t>(spec.prec)) {
                ++i;
                while (i < s.size() && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80)
                    ++i;
                ++n;
            }
            pad(out, std::string_view(s).substr(0, i), spec);
        } else {
            pad(out, s, spec);
        }
        return;
    }
    case 'q':
        // Backquotes are used only where nothing needs an escape: quote_text must give the text
        // back unchanged, and a backquote inside would end it early.
        if (spec.sharp && s.find('`') == std::string::npos && quote_text(s) == "\"" + s + "\"") {
            pad(out, "`" + s + "`", spec);
        } else {
            pad(out, quote_text(s), spec);
        }
        return;
    case 'x':
    case 'X': {
        const char* table = spec.verb == 'X' ? "0123456789ABCDEF" : "0123456789abcdef";
        std::string h;
        // There is one prefix for the whole text and none for empty text. Each byte then gives two
        // digits: "%x" of "hi" gives 6869.
        if (spec.sharp && !s.empty())
            h = spec.verb == 'X' ? "0X" : "0x";
        for (char c : s) {
            auto u = static_cast<unsigned char>(c);
            h.push_back(table[u >> 4]);
            h.push_back(table[u & 15]);
        }
        pad(out, h, spec);
        return;
    }
    default:
        break;
    }
    bad_verb(out, Value(s), spec.verb);
}

void format_value(std::string& out, const Value& v, const Spec& spec) {
    switch (v.kind()) {
    case Value::Kind::nothing:
        if (spec.verb == 'v')
            pad(out, "<nil>", spec);
        else
            bad_verb(out, v, spec.verb);
        return;
    case Value::Kind::boolean:
        if (spec.verb == 'v' || spec.verb == 't')
            pad(out, v.as_bool() ? "true" : "false", spec);
        else
            bad_verb(out, v, spec.verb);
        return;
    case Value::Kind::integer:
        switch (spec.verb) {
        case 'v':
        case 'd':
        case 'x':
        case 'X':
        case 'o':
        case 'O':
        case 'b':
        case 'c':
        case 'q':
        case 'U': {
            Spec s = spec;
            if (s.verb == 'v')
                s.verb = 'd';
            format_int(out, v.as_int(), s);
            return;
        }
        default:
            bad_verb(out, v, spec.verb);
            return;
        }
    case Value::Kind::floating:
        // Numbers are not converted to suit a verb: %d of a floating value and %f of an integer
        // both give a note.
        switch (spec.verb) {
        case 'v':
        case 'e':
        case 'E':
        case 'f':
        case 'F':
        case 'g':
        case 'G':
            format_float(out, v.as_float(), spec);
            return;
        default:
            bad_verb(out, v, spec.verb);
            return;
        }
    case Value::Kind::text:
        // "%#v" quotes text. The "#" is cleared because with the q verb it would ask for
        // backquotes.
        if (spec.verb == 'v' && spec.sharp) {
            Spec s = spec;
            s.verb = 'q';
            s.sharp = false;
            format_text(out, v.as_text(), s);
        } else {
            format_text(out, v.as_text(), spec);
        }
        return;
    // The Spec applies to each element, not to the list as a whole: "%03d" of a list of 1 and 2
    // gives [001 002].
    case Value::Kind::list: {
        out.push_back('[');
        bool first = true;
        for (const auto& e : v.as_list()) {
            if (!first)
                out.push_back(' ');
            first = false;
            format_value(out, e, spec);
        }
        out.push_back(']');
        return;
    }
    case Value::Kind::map: {
        out.append("map[");
        bool first = true;
        for (const auto& [k, e] : v.as_map()) {
            if (!first)
                out.push_back(' ');
            first = false;
            // Keys get the same verb as the elements, so a verb that suits only the elements gives
            // a note for each key.
            format_value(out, Value(k), spec);
            out.push_back(':');
            format_value(out, e, spec);
        }
        out.push_back(']');
        return;
    }
    }
}

// Rejects control characters and a few that are invisible or break lines: the soft hyphen, the
// line and paragraph separators and the byte order mark. Everything else passes, assigned or not.
bool is_printable(uint32_t cp) {
    if (cp < 0x20 || cp == 0x7F)
        return false;
    if (cp >= 0x80 && cp < 0xA0)
        return false;
    if (cp == 0xAD || cp == 0x2028 || cp == 0x2029 || cp == 0xFEFF)
        return false;
    return true;
}

} // namespace

// The result has a double quote at each end even for empty text, and format_int relies on that
// when it replaces the first and last byte.
std::string quote_text(std::string_view s) {
    static constexpr char hex[] = "0123456789abcdef";
    std::string out = "\"";
    size_t i = 0;
    while (i < s.size()) {
        auto c = static_cast<unsigned char>(s[i]);
        if (c < 0x80) {
            ++i;
            // Each continue goes on with the outer while loop, so only the default case reaches
            // the code after the switch.
            switch (c) {
            case '"':
                out.append("\\\"");
                continue;
            case '\\':
                out.append("\\\\");
                continue;
            case '\a':
                out.append("\\a");
                continue;
            case '\b':
                out.append("\\b");
                continue;
            case '\f':
                out.append("\\f");
                continue;
            case '\n':
                out.append("\\n");
                continue;
            case '\r':
                out.append("\\r");
                continue;
            case '\t':
                out.append("\\t");
                continue;
            case '\v':
                out.append("\\v");
                continue;
            default:
                break;
            }
            if (c < 0x20 || c == 0x7F) {
                out.append("\\x");
                out.push_back(hex[c >> 4]);
                out.push_back(hex[c & 15]);
            } else {
                out.push_back(static_cast<char>(c));
            }
            continue;
        }
        const auto rune = text::decode_rune(s.substr(i));
        // A byte that starts no valid character is written as \x and two digits. The scan moves on
        // by that one byte, so valid text after it is still decoded.
        if (!rune) {
            out.append("\\x");
            out.push_back(hex[c >> 4]);
            out.push_back(hex[c & 15]);
            ++i;
            continue;
        }
        const uint32_t cp = rune->code_point;
        const size_t n = rune->length;
        if (is_printable(cp)) {
            out.append(s.substr(i, n));
        } else {
            char buf[16];
            if (cp < 0x10000)
                std::snprintf(buf, sizeof buf, "\\u%04x", cp);
            else
                std::snprintf(buf, sizeof buf, "\\U%08x", cp);
            out.append(buf);
        }
        i += n;
    }
    out.push_back('"');
    return out;
}

std::string format_print(const std::vector<Value>& args) {
    std::string out;
    for (size_t i = 0; i < args.size(); ++i) {
        bool is_text = args[i].kind() == Value::Kind::text;
        // A blank goes in only where neither neighbour is text: "a", 1, 2, "b" gives a1 2b.
        if (i > 0 && !is_text && args[i - 1].kind() != Value::Kind::text)
            out.push_back(' ');
        append_text(out, args[i]);
    }
    return out;
}

std::string format_println(const std::vector<Value>& args) {
    std::string out;
    for (size_t i = 0; i < args.size(); ++i) {
        if (i > 0)
            out.push_back(' ');
        append_text(out, args[i]);
    }
    out.push_back('\n');
    return out;
}

std::string format_printf(std::string_view f, const std::vector<Value>& args) {
    std::string out;
    size_t arg = 0;
    size_t i = 0;
    while (i < f.size()) {
        size_t pct = f.find('%', i);
        if (pct == std::string_view::npos) {
            out.append(f.substr(i));
            break;
        }
        out.append(f.substr(i, pct - i));
        i = pct + 1;
        Spec spec;
        // Flags may come in any order and repeat. A 0 here is a flag, so the width in "%05d"
        // starts at the 5.
        for (; i < f.size(); ++i) {
            char c = f[i];
            if (c == '+')
                spec.plus = true;
            else if (c == '-')
                spec.minus = true;
            else if (c == '#')
                spec.sharp = true;
            else if (c == ' ')
                spec.space = true;
            else if (c == '0')
                spec.zero = true;
            else
                break;
        }
        auto read_number = [&](int& into) {
            while (i < f.size() && f[i] >= '0' && f[i] <= '9') {
                // The first digit turns -1 into 0, so a width without digits stays marked as not
                // given.
                if (into < 0)
                    into = 0;
                // The bound keeps the number from overflowing int: the largest result is 999999.
                // Further digits are read but dropped, so 1234567 counts as 123456.
                if (into < 100000)
                    into = into * 10 + (f[i] - '0');
                ++i;
            }
        };
        read_number(spec.width);
        if (i < f.size() && f[i] == '.') {
            ++i;
            spec.prec = 0;
            read_number(spec.prec);
        }
        if (i >= f.size()) {
            out.append("%!(NOVERB)");
            break;
        }
        // The verb is one character, which may be a multi-byte one.
        size_t vlen = 1;
        while (i + vlen < f.size() && (static_cast<unsigned char>(f[i + vlen]) & 0xC0) == 0x80)
            ++vlen;
        std::string_view verb = f.substr(i, vlen);
        i += vlen;
        // "%%" takes no argument, so it is handled before the check for a missing one.
        if (verb == "%") {
            out.push_back('%');
            continue;
        }
        // The loop goes on after a missing argument: "%d %d" with only 1 gives 1 %!d(MISSING).
        if (arg >= args.size()) {
            out.append("%!");
            out.append(verb);
            out.append("(MISSING)");
            continue;
        }
        // spec.verb holds a single char, so a multi-byte verb gets its note here, in the form that
        // bad_verb writes. It uses up its argument as a valid verb does.
        if (vlen != 1) {
            out.append("%!");
            out.append(verb);
            out.push_back('(');
            if (args[arg].is_nothing())
                out.append("<nil>");
            else
                out.append(kind_name(args[arg].kind())).append("=").append(to_text(args[arg]));
            out.push_back(')');
            ++arg;
            continue;
        }
        spec.verb = verb[0];
        format_value(out, args[arg++], spec);
    }
    // Arguments that no directive used are listed at the end: "%d" with 1 and nothing gives
    // 1%!(EXTRA <nil>).
    if (arg < args.size()) {
        out.append("%!(EXTRA ");
        for (size_t k = arg; k < args.size(); ++k) {
            if (k > arg)
                out.append(", ");
            if (args[k].is_nothing()) {
                out.append("<nil>");
            } else {
                out.append(kind_name(args[k].kind()));
                out.push_back('=');
                append_text(out, args[k]);
            }
        }
        out.push_back(')');
    }
    return out;
}

} // namespace web::tmpl
