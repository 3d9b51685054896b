/*
 * Runs the template language's built-in functions by name on a list of values. call_builtin
 * compares the name with the known ones in turn, checks the number of arguments and hands the
 * longer work to helpers for indexing, slicing, equality and order. Failures travel as an Error
 * that tests true, while a default-made Error means success, which is why the helpers are called
 * inside an if. The result is written after the checks have passed, so a failed call leaves the
 * caller's value as it was.
 */
#include "web/template/funcs.h"

#include <array>
#include <string>

#include "web/template/escapers.h"
#include "web/template/format.h"

namespace web::tmpl {

namespace {

// Names here and the branches of call_builtin must be kept in step: a name listed without a branch
// would pass is_builtin and then fail as not defined. The array size matters too, since a size
// above the number of entries leaves empty names at the end, and is_builtin would then accept an
// empty name.
constexpr std::array<std::string_view, 19> builtin_names = {
    "and", "or", "not",   "len",    "index",   "slice", "eq", "ne",       "lt",   "le",
    "gt",  "ge", "print", "printf", "println", "html",  "js", "urlquery", "call",
};

// With at_least the text states a lower bound: "index" with 1, 0 and true gives "wrong number of
// args for index: want at least 1 got 0".
Error arity(std::string_view name, size_t want, size_t got, bool at_least = false) {
    return Error("wrong number of args for " + std::string(name) + ": want " + (at_least ? "at least " : "") +
                 std::to_string(want) + " got " + std::to_string(got));
}

// The arguments as one text: a lone text as it is, otherwise as print would write them.
std::string joined_text(const std::vector<Value>& args) {
    if (args.size() == 1 && args[0].kind() == Value::Kind::text)
        return args[0].as_text();
    return format_print(args);
}

// Turns a template value into a checked position in a sequence of length elements. With slicing
// set, a position equal to length is allowed because it can mark the end of a range: for length 3,
// slicing takes 0 to 3 and plain indexing 0 to 2. A float is refused even when it is whole, and
// out is written only on success.
Error index_of(const Value& idx, size_t length, size_t& out, bool slicing) {
    if (idx.kind() != Value::Kind::integer) {
        if (idx.is_nothing())
            return Error("cannot index slice/array with nil");
        return Error("cannot index slice/array with type " + std::string(kind_name(idx.kind())));
    }
    int64_t i = idx.as_int();
    if (i < 0 || static_cast<uint64_t>(i) > length || (!slicing && static_cast<uint64_t>(i) == length)) {
        return Error("index out of range: " + std::to_string(i));
    }
    out = static_cast<size_t>(i);
    return {};
}

// Goes down one level per index, with item as the value reached so far: a list of lists with the
// indexes 1 and 0 gives the first element of the second inner list. Without an index the first
// argument comes back unchanged. A nil reached on the way is an error only if another index
// follows.
Error builtin_index(const std::vector<Value>& args, Value& result) {
    if (args.empty())
        return arity("index", 1, 0, true);
    Value item = args[0];
    for (size_t k = 1; k < args.size(); ++k) {
        const Value& idx = args[k];
        switch (item.kind()) {
        case Value::Kind::nothing:
            return Error("index of untyped nil");
        case Value::Kind::list: {
            size_t i = 0;
            if (Error e = index_of(idx, item.as_list().size(), i, false))
                return e;
            // The element may live inside item, so it is copied out before item is overwritten.
            // The map case does the same.
            Value next = item.as_list()[i];
            item = next;
            break;
        }
        case Value::Kind::text: {
            size_t i = 0;
            if (Error e = index_of(idx, item.as_text().size(), i, false))
                return e;
            // Indexing a text gives the byte's number, not a one-letter text: index "abc" 1 yields
            // 98. The step through unsigned char keeps bytes from 0x80 up positive where char is
            // signed.
            item = Value(static_cast<int64_t>(static_cast<unsigned char>(item.as_text()[i])));
            break;
        }
        case Value::Kind::map: {
            if (idx.kind() != Value::Kind::text) {
                return Error("value has type " + std::string(kind_name(idx.kind())) + "; should be text");
            }
            auto it = item.as_map().find(idx.as_text());
            // A missing key gives nil and no error, so one more index after it ends in "index of
            // untyped nil".
            Value next = it == item.as_map().end() ? Value() : it->second;
            item = next;
            break;
        }
        default:
            return Error("can't index item of type " + std::string(kind_name(item.kind())));
        }
    }
    result = item;
    return {};
}

// Takes a start, an end and, for lists, a third position, all optional. Positions in a text count
// bytes, not characters.
Error builtin_slice(const std::vector<Value>& args, Value& result) {
    if (args.empty())
        return arity("slice", 1, 0, true);
    if (args.size() > 4)
        return Error("too many slice indexes: " + std::to_string(args.size() - 1));
    const Value& item = args[0];
    size_t length = 0;
    switch (item.kind()) {
    case Value::Kind::text:
        if (args.size() == 4)
            return Error("cannot 3-index slice a string");
        length = item.as_text().size();
        break;
    case Value::Kind::list:
        length = item.as_list().size();
        break;
    case Value::Kind::nothing:
        return Error("slice of untyped nil");
    default:
        return Error("can't slice item of type " + std::string(kind_name(item.kind())));
    }
    // The defaults stand in for positions not given: slice x 2 on five elements leaves {2, 5, 5}
    // and takes elements 2 to 4. index_of keeps each given position within the length, so the
    // range is valid once start is known not to exceed end.
    std::array<size_t, 3> idx = {0, length, length};
    for (size_t k = 1; k < args.size(); ++k) {
        if (Error e = index_of(args[k], length, idx[k - 1], true))
            return e;
    }
    if (idx[0] > idx[1])
        return Error("invalid slice index: " + std::to_string(idx[0]) + " > " + std::to_string(idx[1]));
    // The third position must not lie before the second, but it has no effect on the resulting
    // list.
    if (args.size() == 4 && idx[1] > idx[2]) {
        return Error("invalid slice index: " + std::to_string(idx[1]) + " > " + std::to_string(idx[2]));
    }
    if (item.kind() == Value::Kind::text) {
        result = Value(item.as_text().substr(idx[0], idx[1] - idx[0]));
    } else {
        const auto& list = item.as_list();
        result = Value(ValueList(list.begin() + static_cast<std::ptrdiff_t>(idx[0]),
                                 list.begin() + static_cast<std::ptrdiff_t>(idx[1])));
    }
    return {};
}

bool comparable(const Value& v) {
    return v.kind() != Value::Kind::list && v.kind() != Value::Kind::map;
}

// Equality of two values of basic kinds; integers and floats compare by value.
Error equal(const Value& a, const Value& b, bool& out) {
    // This runs before the nil test, so comparing nil with a list is an error and not simply
    // false. The message names the first of the two that cannot be compared.
    if (!comparable(a) || !comparable(b)) {
        return Error("non-comparable type " + std::string(kind_name(comparable(a) ? b.kind() : a.kind())));
    }
    // Nil equals only nil. Against another basic value the answer is false without an error, so
    // this has to come before the test for equal kinds, which would refuse the pair.
    if (a.is_nothing() || b.is_nothing()) {
        out = a.is_nothing() && b.is_nothing();
        return {};
    }
    if (a.is_number() && b.is_number()) {
        // Two integers are compared as integers because a double cannot hold every 64-bit value
        // exactly: 2^53 and 2^53 + 1 would come out equal. Other pairs of numbers go through
        // double, so 1 equals 1.0.
        if (a.kind() == Value::Kind::integer && b.kind() == Value::Kind::integer)
            out = a.as_int() == b.as_int();
        else {
            double x = a.kind() == Value::Kind::integer ? static_cast<double>(a.as_int()) : a.as_float();
            double y = b.kind() == Value::Kind::integer ? static_cast<double>(b.as_int()) : b.as_float();
            out = x == y;
        }
        return {};
    }
    if (a.kind() != b.kind())
        return Error("incompatible types for comparison");
    if (a.kind() == Value::Kind::boolean)
        out = a.as_bool() == b.as_bool();
    else
        out = a.as_text() == b.as_text();
    return {};
}

// Order exists for numbers and texts only; nil and booleans are refused here although equal
// accepts them.
Error less(const Value& a, const Value& b, bool& out) {
    auto ordered = [](const Value& v) { return v.is_number() || v.kind() == Value::Kind::text; };
    if (!ordered(a) || !ordered(b))
        return Error("invalid type for comparison");
    if (a.is_number() && b.is_number()) {
        if (a.kind() == Value::Kind::integer && b.kind() == Value::Kind::integer)
            out = a.as_int() < b.as_int();
        else {
            double x = a.kind() == Value::Kind::integer ? static_cast<double>(a.as_int()) : a.as_float();
            double y = b.kind() == Value::Kind::integer ? static_cast<double>(b.as_int()) : b.as_float();
            out = x < y;
        }
        return {};
    }
    if (a.kind() != b.kind())
        return Error("incompatible types for comparison");
    // Both operands are texts at this point: two numbers have returned above and mixed kinds were
    // refused. The order goes by bytes, so "Z" comes before "a".
    out = a.as_text() < b.as_text();
    return {};
}

} // namespace

bool is_builtin(std::string_view name) {
    for (auto n : builtin_names) {
        if (n == name)
            return true;
    }
    return false;
}

Error call_builtin(std::string_view name, const std::vector<Value>& args, Value& result) {
    if (name == "and" || name == "or") {
        if (args.empty())
            return arity(name, 1, 0, true);
        // This is the truth that settles the answer: true for "or", false for "and". The first
        // argument that has it is returned itself, not as a boolean, so or false "x" gives "x". If
        // none has it, the last argument is the answer.
        bool want = name == "or";
        for (const auto& a : args) {
            if (a.truth() == want) {
                result = a;
                return {};
            }
        }
        result = args.back();
        return {};
    }
    if (name == "not") {
        if (args.size() != 1)
            return arity(name, 1, args.size());
        result = Value(!args[0].truth());
        return {};
    }
    if (name == "len") {
        if (args.size() != 1)
            return arity(name, 1, args.size());
        switch (args[0].kind()) {
        case Value::Kind::text:
            // The length of a text is in bytes, the unit that index and slice use as well.
            result = Value(static_cast<int64_t>(args[0].as_text().size()));
            return {};
        case Value::Kind::list:
            result = Value(static_cast<int64_t>(args[0].as_list().size()));
            return {};
        case Value::Kind::map:
            result = Value(static_cast<int64_t>(args[0].as_map().size()));
            return {};
        case Value::Kind::nothing:
            return Error("len of nil pointer");
        default:
            return Error("len of type " + std::string(kind_name(args[0].kind())));
        }
    }
    if (name == "index")
        return builtin_index(args, result);
    if (name == "slice")
        return builtin_slice(args, result);
    if (name == "eq") {
        if (args.size() < 2)
            return Error("missing argument for comparison");
        // One match between the first argument and the others is enough: eq 3 1 3 is true. The
        // loop goes on after a match, so a later argument that cannot be compared still makes the
        // call fail.
        bool any = false;
        for (size_t k = 1; k < args.size(); ++k) {
            bool eq = false;
            if (Error e = equal(args[0], args[k], eq))
                return e;
            any = any || eq;
        }
        result = Value(any);
        return {};
    }
    if (name == "ne" || name == "lt" || name == "le" || name == "gt" || name == "ge") {
        if (args.size() != 2)
            return arity(name, 2, args.size());
        bool r = false;
        if (name == "ne") {
            if (Error e = equal(args[0], args[1], r))
                return e;
            r = !r;
        } else {
            // The four orders are built from these two results: for 3 and 5 lt is true and eq
            // false, so lt and le hold while gt and ge do not. Once less has accepted the pair,
            // equal cannot refuse it.
            bool lt = false, eq = false;
            if (Error e = less(args[0], args[1], lt))
                return e;
            if (Error e = equal(args[0], args[1], eq))
                return e;
            if (name == "lt")
                r = lt;
            else if (name == "le")
                r = lt || eq;
            else if (name == "gt")
                r = !lt && !eq;
            else
                r = !lt;
        }
        result = Value(r);
        return {};
    }
    if (name == "print") {
        result = Value(format_print(args));
        return {};
    }
    if (name == "println") {
        result = Value(format_println(args));
        return {};
    }
    if (name == "printf") {
        if (args.empty())
            return arity(name, 1, 0, true);
        if (args[0].kind() != Value::Kind::text) {
            return Error("printf: the format is " + std::string(kind_name(args[0].kind())) + ", not text");
        }
        // The format itself is not one of the values to print, so the copy starts at the second
        // argument. The test for an empty list above is what makes begin() + 1 valid.
        result = Value(format_printf(args[0].as_text(), std::vector<Value>(args.begin() + 1, args.end())));
        return {};
    }
    if (name == "html") {
        result = Value(escape_html(joined_text(args)));
        return {};
    }
    if (name == "js") {
        result = Value(escape_js_string(joined_text(args)));
        return {};
    }
    if (name == "urlquery") {
        result = Value(escape_query(joined_text(args)));
        return {};
    }
    if (name == "call") {
        if (args.empty())
            return arity(name, 1, 0, true);
        // Templates get no function values: nothing that data holds can be called.
        if (args[0].is_nothing())
            return Error("call of nil");
        return Error("non-function of type " + std::string(kind_name(args[0].kind())));
    }
    // Reached only when no branch matched, since each branch returns on its own.
    return Error("function \"" + std::string(name) + "\" not defined");
}

} // namespace web::tmpl
