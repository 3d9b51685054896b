#pragma once
// A set of HTTP header fields: names in canonical form ("Content-Type"), each with its values in order.
// Entries are kept sorted by name in byte order, which is the order in which they go on the wire.
// Entries live in a balanced tree, so adding, finding and removing a name costs O(log n) whatever the
// order in which names arrive: a head of many distinct fields parses in time close to linear.

#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace web::http {

/// "content-type" -> "Content-Type": each hyphen-separated word with a capital first letter and the
/// rest in lower case. A name holding a byte that cannot stand in a field name is returned unchanged.
std::string canonical_header_key(std::string_view name);

/// True for a token character of RFC 9110 section 5.6.2.
bool is_token_char(unsigned char c);
/// True when the text is a non-empty token.
bool is_token(std::string_view s);

class Header {
public:
    struct Entry {
        std::string name; ///< canonical form; the key of the entry
        /// Values in the order added. Not part of the ordering, so they may change in place.
        mutable std::vector<std::string> values;
    };
    /// Orders entries by name in byte order, and finds them by a name given as a view.
    struct ByName {
        using is_transparent = void;
        bool operator()(const Entry& a, const Entry& b) const { return a.name < b.name; }
        bool operator()(const Entry& a, std::string_view b) const { return std::string_view(a.name) < b; }
        bool operator()(std::string_view a, const Entry& b) const { return a < std::string_view(b.name); }
    };
    using Entries = std::set<Entry, ByName>;

    /// First value under the name, or the empty text.
    std::string_view get(std::string_view name) const;
    /// All values under the name, or nullptr when there is no entry.
    const std::vector<std::string>* values(std::string_view name) const;
    /// True when the name has at least one value.
    bool has(std::string_view name) const;

    void set(std::string_view name, std::string_view value);
    void add(std::string_view name, std::string_view value);
    void del(std::string_view name);
    void clear() { entries_.clear(); }

    /// Entries sorted by name.
    const Entries& entries() const { return entries_; }
    bool empty() const { return entries_.empty(); }

    /// Adds a value under a name taken as it stands (already canonical, or not canonicalisable).
    void add_raw(std::string name, std::string value);

private:
    const Entry* find(std::string_view canonical) const;
    const Entry& find_or_insert(std::string canonical);

    Entries entries_;
};

} // namespace web::http
