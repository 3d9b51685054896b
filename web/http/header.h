#pragma once
// A set of HTTP header fields: names in canonical form ("Content-Type"), each with its values in order.
// Entries are kept sorted by name in byte order, which is the order in which they go on the wire.
// They sit in one flat vector: a request or an answer holds a dozen fields or so, and a vector costs
// one allocation for all of them where a tree costs one per field, and a binary search over it walks
// memory that is already in cache. A name that sorts last is appended without moving anything; one
// that sorts earlier moves the entries after it, a few small moves for an answer's handful of fields.
// Heads that come from outside (the request head, the header block of a form part), where a sender
// picks the order of thousands of names, are collected with Header::Builder and sorted once instead.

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
        std::string name;                ///< canonical form; the key of the entry
        std::vector<std::string> values; ///< in the order added
    };
    using Entries = std::vector<Entry>;

    /// Collects fields in the order they arrive, unsorted, and makes a Header of them at the end with
    /// one sort: O(n log n) for n fields in any order. The Header is the one that adding the same
    /// fields one by one gives: same names, and under each name its values in arrival order, also
    /// when a name comes back after others.
    class Builder {
    public:
        /// As Header::add: the name in canonical form.
        void add(std::string_view name, std::string_view value);
        /// As Header::add_raw: the name as it stands.
        void add_raw(std::string name, std::string value);
        /// The fields collected so far as a Header. Leaves the builder empty.
        Header build();

    private:
        Entries fields_; ///< one value each, in arrival order
    };

    /// First value under the name, or the empty text. Like the pointer that values() gives, it points
    /// into the set and lasts until the set next changes.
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
    /// Where the entry of the name is, or where it would go.
    Entries::iterator position(std::string_view canonical);
    bool holds(Entries::iterator it, std::string_view canonical) const;
    /// A new entry with one value, at the position that position() gave.
    void insert(Entries::iterator at, std::string canonical, std::string value);

    Entries entries_;
};

} // namespace web::http
