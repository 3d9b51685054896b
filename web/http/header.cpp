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

// Entries ordered by name, and found by a name given as a view.
bool name_before(const Header::Entry& e, std::string_view name) {
    return std::string_view(e.name) < name;
}

bool names_before(const Header::Entry& a, const Header::Entry& b) {
    return a.name < b.name;
}

// Up to this many fields are sorted by insertion: a browser's request head has a dozen or two, and
// std::stable_sort takes a buffer from the heap even for those.
constexpr size_t insertion_sort_limit = 32;

void stable_sort_by_name(Header::Entries& fields) {
    if (fields.size() > insertion_sort_limit) {
        if (!std::is_sorted(fields.begin(), fields.end(), names_before))
            std::stable_sort(fields.begin(), fields.end(), names_before);
        return;
    }
    for (size_t i = 1; i < fields.size(); ++i) {
        if (!names_before(fields[i], fields[i - 1]))
            continue;
        Header::Entry moving = std::move(fields[i]);
        size_t to = i;
        do {
            fields[to] = std::move(fields[to - 1]);
            --to;
        } while (to > 0 && names_before(moving, fields[to - 1]));
        fields[to] = std::move(moving);
    }
}

} // namespace

const Header::Entry* Header::find(std::string_view canonical) const {
    auto it = std::lower_bound(entries_.begin(), entries_.end(), canonical, name_before);
    return it != entries_.end() && it->name == canonical ? &*it : nullptr;
}

Header::Entries::iterator Header::position(std::string_view canonical) {
    // Names that arrive in order go at the end without a search.
    if (entries_.empty() || std::string_view(entries_.back().name) < canonical)
        return entries_.end();
    return std::lower_bound(entries_.begin(), entries_.end(), canonical, name_before);
}

bool Header::holds(Entries::iterator it, std::string_view canonical) const {
    return it != entries_.end() && it->name == canonical;
}

void Header::insert(Entries::iterator at, std::string canonical, std::string value) {
    if (entries_.capacity() == 0) {
        entries_.reserve(8); // an answer's usual fields, in one allocation
        at = entries_.end();
    }
    entries_.insert(at, Entry{std::move(canonical), {}})->values.push_back(std::move(value));
}

// An absent field and an empty first value both give an empty view; has() tells them apart.
std::string_view Header::get(std::string_view name) const {
    const auto* v = values(name);
    return (v && !v->empty()) ? std::string_view((*v)[0]) : std::string_view();
}

const std::vector<std::string>* Header::values(std::string_view name) const {
    // A name already in canonical form is looked up without building a string.
    const Entry* e = already_canonical(name) ? find(name) : find(canonical_header_key(name));
    return e ? &e->values : nullptr;
}

bool Header::has(std::string_view name) const {
    const auto* v = values(name);
    return v && !v->empty();
}

void Header::set(std::string_view name, std::string_view value) {
    std::string canonical = canonical_header_key(name);
    auto it = position(canonical);
    if (!holds(it, canonical)) {
        insert(it, std::move(canonical), std::string(value));
    } else if (it->values.empty()) {
        it->values.emplace_back(value);
    } else {
        // Into the first value's room; the others go after, as the value may lie in one of them.
        it->values[0].assign(value);
        it->values.resize(1);
    }
}

void Header::add(std::string_view name, std::string_view value) {
    add_raw(canonical_header_key(name), std::string(value));
}

void Header::add_raw(std::string name, std::string value) {
    auto it = position(name);
    if (holds(it, name))
        it->values.push_back(std::move(value));
    else
        insert(it, std::move(name), std::move(value));
}

void Header::del(std::string_view name) {
    if (const Entry* e = find(canonical_header_key(name)))
        entries_.erase(entries_.begin() + (e - entries_.data()));
}

void Header::Builder::add(std::string_view name, std::string_view value) {
    add_raw(canonical_header_key(name), std::string(value));
}

void Header::Builder::add_raw(std::string name, std::string value) {
    if (fields_.capacity() == 0)
        fields_.reserve(16); // a browser's request head, in one allocation
    Entry& e = fields_.emplace_back(Entry{std::move(name), {}});
    e.values.push_back(std::move(value));
}

Header Header::Builder::build() {
    Header h;
    h.entries_ = std::move(fields_);
    fields_.clear();
    Entries& e = h.entries_;
    // Stable, so that the values under a name that comes more than once keep their arrival order
    // when the runs of equal names are merged below.
    stable_sort_by_name(e);
    if (e.empty())
        return h;
    auto kept = e.begin();
    for (auto it = kept + 1; it != e.end(); ++it) {
        if (it->name == kept->name) {
            for (auto& v : it->values)
                kept->values.push_back(std::move(v));
        } else if (++kept != it) {
            *kept = std::move(*it);
        }
    }
    e.erase(kept + 1, e.end());
    return h;
}

} // namespace web::http
