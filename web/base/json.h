#pragma once
// Data maps and their JSON encoding (RFC 8259, compact): members in ascending byte order of their keys,
// "<", ">", "&", U+2028 and U+2029 escaped, each invalid UTF-8 byte replaced by U+FFFD.

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <variant>

namespace web {

class JsonValue;
/// A map from text keys to values; std::string orders its keys byte by byte as unsigned values.
using DataMap = std::map<std::string, JsonValue>;

/// A value of a Data map: nothing, a truth value, an integer, a text or a nested map.
class JsonValue {
public:
    JsonValue() = default;
    JsonValue(std::nullptr_t) {}
    JsonValue(bool b) : v_(b) {}
    JsonValue(int v) : v_(static_cast<int64_t>(v)) {}
    JsonValue(int64_t v) : v_(v) {}
    JsonValue(std::string s) : v_(std::move(s)) {}
    JsonValue(const char* s) : v_(std::string(s)) {}
    JsonValue(DataMap m);

    using Storage = std::variant<std::monostate, bool, int64_t, std::string, std::shared_ptr<const DataMap>>;
    const Storage& storage() const { return v_; }

private:
    Storage v_;
};

/// Appends the JSON text of a value to out.
void append_json(std::string& out, const JsonValue& value);
/// Appends a JSON object for the map (members sorted by key), or "null" for an absent map.
void append_json(std::string& out, const DataMap* map);
/// Appends a JSON string for the bytes of s.
void append_json_string(std::string& out, std::string_view s);

} // namespace web
