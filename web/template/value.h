#pragma once
// The values that templates see: nothing, truth values, integers, floats, texts, lists and maps.
// A Value owns its text; lists and maps are shared and never changed once made, so copying a Value
// is cheap and a value can be read by several executions at once.

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "web/base/json.h"

namespace web::tmpl {

class Value;
using ValueList = std::vector<Value>;
/// Map keys are ordered byte by byte; ranging over a map walks them in that order.
using ValueMap = std::map<std::string, Value, std::less<>>;

class Value {
public:
    enum class Kind { nothing, boolean, integer, floating, text, list, map };

    Value() = default;
    Value(std::nullptr_t) {}
    Value(bool b) : v_(b) {}
    Value(int i) : v_(static_cast<int64_t>(i)) {}
    Value(int64_t i) : v_(i) {}
    Value(double d) : v_(d) {}
    Value(std::string s) : v_(std::move(s)) {}
    Value(std::string_view s) : v_(std::string(s)) {}
    Value(const char* s) : v_(std::string(s)) {}
    Value(ValueList list) : v_(std::make_shared<const ValueList>(std::move(list))) {}
    Value(ValueMap map) : v_(std::make_shared<const ValueMap>(std::move(map))) {}

    Kind kind() const { return static_cast<Kind>(v_.index()); }
    bool is_nothing() const { return kind() == Kind::nothing; }
    bool is_number() const { return kind() == Kind::integer || kind() == Kind::floating; }

    /// Accessors; each may only be called for a value of its kind.
    bool as_bool() const { return std::get<bool>(v_); }
    int64_t as_int() const { return std::get<int64_t>(v_); }
    double as_float() const { return std::get<double>(v_); }
    const std::string& as_text() const { return std::get<std::string>(v_); }
    const ValueList& as_list() const { return *std::get<std::shared_ptr<const ValueList>>(v_); }
    const ValueMap& as_map() const { return *std::get<std::shared_ptr<const ValueMap>>(v_); }

    /// The truth of a value in if, with, and, or, not: false for nothing, false, zero, and an empty
    /// text, list or map; true otherwise.
    bool truth() const;

private:
    std::variant<std::monostate, bool, int64_t, double, std::string, std::shared_ptr<const ValueList>,
                 std::shared_ptr<const ValueMap>>
        v_;
};

/// The name of a kind as error messages print it: "nothing", "bool", "int", "float", "text", "list",
/// "map".
std::string_view kind_name(Value::Kind kind);

/// Appends the default text form of a value: "true"/"false", decimal integers, the shortest float
/// that reads back the same ("1.5", "1e+21"), texts unchanged, lists as "[a b]", maps as
/// "map[k:v]" in key order, and nothing as "<nil>".
void append_text(std::string& out, const Value& v);
std::string to_text(const Value& v);

/// The value of a Data map entry, and of a whole Data map.
Value from_json(const JsonValue& v);
Value from_data_map(const DataMap& map);

} // namespace web::tmpl
