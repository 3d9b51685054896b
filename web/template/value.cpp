/*
 * Gives template values their truth, their kind names and their default text, and builds them from
 * JSON data. append_text works by recursion: a list or map writes its brackets and calls itself
 * for the elements, all into one output string that is only appended to. from_json and
 * from_data_map call each other in the same way, so nested maps are converted to their full depth.
 * Floats take their own path through append_float, which rearranges the digits that std::to_chars
 * finds.
 */
#include "web/template/value.h"

#include <charconv>
#include <cmath>
#include <cstdio>

namespace web::tmpl {

bool Value::truth() const {
    switch (kind()) {
    case Kind::nothing:
        return false;
    case Kind::boolean:
        return as_bool();
    case Kind::integer:
        return as_int() != 0;
    case Kind::floating:
        // Negative zero compares equal to zero and so is false, while NaN compares unequal to
        // everything and so is true.
        return as_float() != 0;
    case Kind::text:
        return !as_text().empty();
    case Kind::list:
        return !as_list().empty();
    case Kind::map:
        return !as_map().empty();
    }
    return false;
}

std::string_view kind_name(Value::Kind kind) {
    switch (kind) {
    case Value::Kind::nothing:
        return "nothing";
    case Value::Kind::boolean:
        return "bool";
    case Value::Kind::integer:
        return "int";
    case Value::Kind::floating:
        return "float";
    case Value::Kind::text:
        return "text";
    case Value::Kind::list:
        return "list";
    case Value::Kind::map:
        return "map";
    }
    return "?";
}

namespace {

// The shortest decimal form of d: "%e" style when the exponent is below -4 or at least 6 (with at
// least two exponent digits), plain decimals otherwise.
void append_float(std::string& out, double d) {
    // NaN and the infinities have to leave here, since the code below relies on finding digits and
    // an exponent.
    if (std::isnan(d)) {
        out.append("NaN");
        return;
    }
    if (std::isinf(d)) {
        out.append(d > 0 ? "+Inf" : "-Inf");
        return;
    }
    char buf[64];
    // Without a precision argument, to_chars gives the fewest digits that read back as the same
    // double. Thus 1234.5 becomes "1.2345e+03", which is split below into the digits "12345" and
    // the exponent 3.
    auto res = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
    std::string_view sci(buf, static_cast<size_t>(res.ptr - buf));
    bool negative = !sci.empty() && sci[0] == '-';
    if (negative)
        sci.remove_prefix(1);
    size_t e = sci.find('e');
    std::string digits;
    for (char c : sci.substr(0, e)) {
        if (c != '.')
            digits.push_back(c);
    }
    int exp = 0;
    // from_chars accepts a minus sign but no plus sign, so a plus is stepped over: "e+03" gives 3
    // and "e-05" gives -5.
    std::from_chars(sci.data() + e + 1 + (sci[e + 1] == '+' ? 1 : 0), sci.data() + sci.size(), exp);
    if (negative)
        out.push_back('-');
    if (exp < -4 || exp >= 6) {
        out.push_back(digits[0]);
        if (digits.size() > 1) {
            out.push_back('.');
            out.append(digits, 1);
        }
        char ebuf[16];
        // At least two exponent digits are written, and longer exponents keep all of theirs:
        // "1e+06", "1e+100".
        std::snprintf(ebuf, sizeof ebuf, "e%c%02d", exp < 0 ? '-' : '+', exp < 0 ? -exp : exp);
        out.append(ebuf);
        return;
    }
    // For 0.00012 the digits are "12" and the exponent is -4, so three zeros follow the point.
    if (exp < 0) {
        out.append("0.");
        out.append(static_cast<size_t>(-exp - 1), '0');
        out.append(digits);
        return;
    }
    auto int_digits = static_cast<size_t>(exp + 1);
    // 1200.0 has the digits "12" and four integer places, so two zeros are added. No point is
    // written, and the float 2.0 therefore reads the same as the integer 2.
    if (digits.size() <= int_digits) {
        out.append(digits);
        out.append(int_digits - digits.size(), '0');
    } else {
        out.append(digits, 0, int_digits);
        out.push_back('.');
        out.append(digits, int_digits);
    }
}

} // namespace

void append_text(std::string& out, const Value& v) {
    switch (v.kind()) {
    case Value::Kind::nothing:
        out.append("<nil>");
        break;
    case Value::Kind::boolean:
        out.append(v.as_bool() ? "true" : "false");
        break;
    case Value::Kind::integer: {
        // The longest 64-bit integer takes 20 characters with its sign, so the conversion cannot
        // run out of room.
        char buf[24];
        auto res = std::to_chars(buf, buf + sizeof buf, v.as_int());
        out.append(buf, res.ptr);
        break;
    }
    case Value::Kind::floating:
        append_float(out, v.as_float());
        break;
    case Value::Kind::text:
        out.append(v.as_text());
        break;
    case Value::Kind::list: {
        out.push_back('[');
        bool first = true;
        for (const auto& e : v.as_list()) {
            if (!first)
                out.push_back(' ');
            first = false;
            append_text(out, e);
        }
        out.push_back(']');
        break;
    }
    case Value::Kind::map: {
        out.append("map[");
        bool first = true;
        for (const auto& [k, e] : v.as_map()) {
            if (!first)
                out.push_back(' ');
            first = false;
            out.append(k);
            out.push_back(':');
            append_text(out, e);
        }
        out.push_back(']');
        break;
    }
    }
}

std::string to_text(const Value& v) {
    std::string s;
    append_text(s, v);
    return s;
}

Value from_json(const JsonValue& v) {
    const auto& s = v.storage();
    if (std::holds_alternative<bool>(s))
        return Value(std::get<bool>(s));
    if (std::holds_alternative<int64_t>(s))
        return Value(std::get<int64_t>(s));
    if (std::holds_alternative<std::string>(s))
        return Value(std::get<std::string>(s));
    // A null map pointer becomes nothing, as does any stored type that none of these tests
    // matches.
    if (const auto* m = std::get_if<std::shared_ptr<const DataMap>>(&s)) {
        return *m ? from_data_map(**m) : Value();
    }
    return Value();
}

Value from_data_map(const DataMap& map) {
    ValueMap out;
    for (const auto& [k, v] : map)
        out.emplace(k, from_json(v));
    return Value(std::move(out));
}

} // namespace web::tmpl
