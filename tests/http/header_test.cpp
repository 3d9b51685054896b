#include "web/http/header.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using web::http::canonical_header_key;
using web::http::Header;

namespace {

std::vector<std::string> names(const Header& h) {
    std::vector<std::string> out;
    for (const auto& e : h.entries())
        out.push_back(e.name);
    return out;
}

} // namespace

TEST(HeaderTest, CanonicalKeys) {
    struct Case {
        const char* in;
        const char* out;
    };
    const Case cases[] = {
        {"content-type", "Content-Type"},
        {"CONTENT-TYPE", "Content-Type"},
        {"x-forwarded-for", "X-Forwarded-For"},
        {"host", "Host"},
        {"a--b", "A--B"},
        {"bad name", "bad name"},
        {"", ""},
        {"1abc", "1abc"},
        {"cOnTeNt-tYpE", "Content-Type"},
        // A byte that cannot stand in a name, however late, leaves the whole name as it came.
        {"x-forwarded for", "x-forwarded for"},
        {"accept-\xe9", "accept-\xe9"},
        {"x-a:", "x-a:"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(canonical_header_key(c.in), c.out) << c.in;
}

TEST(HeaderTest, TokenCharactersAreDigitsLettersAndFifteenMarks) {
    const std::string_view marks = "!#$%&'*+-.^_`|~";
    for (int c = 0; c < 256; ++c) {
        const bool expected = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                              (c != 0 && marks.find(static_cast<char>(c)) != std::string_view::npos);
        EXPECT_EQ(web::http::is_token_char(static_cast<unsigned char>(c)), expected) << c;
    }
}

TEST(HeaderTest, SetAddGetDeleteKeepSortedOrder) {
    Header h;
    h.add("x-b", "1");
    h.add("X-B", "2");
    h.set("content-type", "text/plain");
    h.add("Accept", "*/*");
    EXPECT_EQ(names(h), (std::vector<std::string>{"Accept", "Content-Type", "X-B"}));
    EXPECT_EQ(h.get("x-b"), "1");
    EXPECT_EQ(h.values("X-B")->size(), 2u);
    h.set("x-b", "3");
    EXPECT_EQ(h.values("X-B")->size(), 1u);
    h.del("CONTENT-type");
    EXPECT_FALSE(h.has("Content-Type"));
    EXPECT_EQ(h.get("Content-Type"), "");
}

// Whatever order the names arrive in, the set iterates in byte order of the canonical names, keeps
// the values under one name in the order they were added, and finds every name in any letter case.
TEST(HeaderTest, ArrivalOrderDoesNotChangeTheSet) {
    struct Case {
        const char* what;
        std::vector<std::pair<std::string, std::string>> fields;
    };
    const Case cases[] = {
        {"ascending", {{"a-one", "1"}, {"b-two", "2"}, {"c-three", "3"}, {"c-three", "4"}}},
        {"descending", {{"c-three", "3"}, {"c-three", "4"}, {"b-two", "2"}, {"a-one", "1"}}},
        {"interleaved", {{"c-three", "3"}, {"a-one", "1"}, {"C-THREE", "4"}, {"b-two", "2"}}},
        {"raw bytes", {{"b-two", "2"}, {"C-Three", "3"}, {"A-ONE", "1"}, {"c-three", "4"}}},
    };
    for (const auto& c : cases) {
        Header h;
        for (const auto& [name, value] : c.fields)
            h.add(name, value);
        EXPECT_EQ(names(h), (std::vector<std::string>{"A-One", "B-Two", "C-Three"})) << c.what;
        ASSERT_NE(h.values("c-THREE"), nullptr) << c.what;
        EXPECT_EQ(*h.values("c-THREE"), (std::vector<std::string>{"3", "4"})) << c.what;
        EXPECT_EQ(h.get("A-one"), "1") << c.what;
        EXPECT_EQ(h.get("b-Two"), "2") << c.what;
        EXPECT_EQ(h.values("d-four"), nullptr) << c.what;
    }
}

// A name that is not a token is kept as it stands and orders by its bytes beside canonical names.
TEST(HeaderTest, RawNamesOrderByBytes) {
    Header h;
    h.add_raw("b c", "1");
    h.add("a", "2");
    h.add_raw("B c", "3");
    h.add("zz", "4");
    EXPECT_EQ(names(h), (std::vector<std::string>{"A", "B c", "Zz", "b c"}));
    h.del("b c");
    EXPECT_EQ(names(h), (std::vector<std::string>{"A", "B c", "Zz"}));
}
