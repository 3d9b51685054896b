#include "web/http/header.h"

#include <algorithm>
#include <array>

namespace web::http {

namespace {

// What a byte is in a field name: not a token character, a lower-case letter, an upper-case letter,
// or another token character. One table lookup per byte on the paths that every field name takes.
enum NameByte : unsigned char { not_token, lower, upper, other_token };

constexpr std::array<unsigned char, 256> name_bytes = [] {
    std::array<unsigned char, 256> t{};
    for (int c = '0'; c <= '9'; ++c)
        t[static_cast<size_t>(c)] = other_token;
    for (int c = 'a'; c <= 'z'; ++c)
        t[static_cast<size_t>(c)] = lower;
    for (int c = 'A'; c <= 'Z'; ++c)
        t[static_cast<size_t>(c)] = upper;
    for (unsigned char c : std::string_view("!#$%&'*+-.^_`|~"))
        t[c] = other_token;
    return t;
}();

} // namespace

bool is_token_char(unsigned char c) {
    return name_bytes[c] != not_token;
}

bool is_token(std::string_view s) {
    if (s.empty())
        return false;
    return std::all_of(s.begin(), s.end(),
                       [](char c) { return is_token_char(static_cast<unsigned char>(c)); });
}

std::string canonical_header_key(std::string_view name) {
    std::string out(name);
    bool upper_next = true;
    for (char& c : out) {
        const unsigned char kind = name_bytes[static_cast<unsigned char>(c)];
        if (kind == not_token)
            return std::string(name);
        if (upper_next && kind == lower)
            c = static_cast<char>(c - 'a' + 'A');
        else if (!upper_next && kind == upper)
            c = static_cast<char>(c - 'A' + 'a');
        upper_next = c == '-';
    }
    return out;
}

namespace {

bool already_canonical(std::string_view name) {
    bool upper_next = true;
    for (char c : name) {
        const unsigned char kind = name_bytes[static_cast<unsigned char>(c)];
        if (kind == not_token)
            return true;
        if (kind == (upper_next ? lower : upper))
            return false;
        upper_next = c == '-';
    }
    return true;
}

} // namespace

const Header::Entry* Header::find(std::string_view canonical) const {
    auto it = entries_.find(canonical);
    return it != entries_.end() ? &*it : nullptr;
}

const Header::Entry& Header::find_or_insert(std::string canonical) {
    // Names that arrive in order, or in reverse order, go at an end without a search.
    if (entries_.empty() || entries_.rbegin()->name < canonical)
        return *entries_.emplace_hint(entries_.end(), Entry{std::move(canonical), {}});
    if (canonical < entries_.begin()->name)
        return *entries_.emplace_hint(entries_.begin(), Entry{std::move(canonical), {}});
    auto it = entries_.lower_bound(std::string_view(canonical));
    if (it != entries_.end() && it->name == canonical)
        return *it;
    // The hint is the entry after the new one, so the insertion itself costs amortised O(1).
    return *entries_.insert(it, Entry{std::move(canonical), {}});
}

std::string_view Header::get(std::string_view name) const {
    const auto* v = values(name);
    return (v && !v->empty()) ? std::string_view((*v)[0]) : std::string_view();
}

const std::vector<std::string>* Header::values(std::string_view name) const {
    const Entry* e = already_canonical(name) ? find(name) : find(canonical_header_key(name));
    return e ? &e->values : nullptr;
}

bool Header::has(std::string_view name) const {
    const auto* v = values(name);
    return v && !v->empty();
}

void Header::set(std::string_view name, std::string_view value) {
    const Entry& e = find_or_insert(canonical_header_key(name));
    e.values.assign(1, std::string(value));
}

void Header::add(std::string_view name, std::string_view value) {
    find_or_insert(canonical_header_key(name)).values.emplace_back(value);
}

void Header::add_raw(std::string name, std::string value) {
    find_or_insert(std::move(name)).values.push_back(std::move(value));
}

void Header::del(std::string_view name) {
    if (auto it = entries_.find(std::string_view(canonical_header_key(name))); it != entries_.end())
        entries_.erase(it);
}

} // namespace web::http
