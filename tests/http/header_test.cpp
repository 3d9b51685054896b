#include "web/http/header.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <string>
#include <utility>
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

namespace {

using Fields = std::vector<std::pair<std::string, std::string>>;
using Set = std::vector<std::pair<std::string, std::vector<std::string>>>;

Set contents(const Header& h) {
    Set out;
    for (const auto& e : h.entries())
        out.emplace_back(e.name, e.values);
    return out;
}

// What a set of these fields holds, worked out apart from Header: canonical names in byte order, the
// values under each in arrival order.
Set model_of(const Fields& fields) {
    std::map<std::string, std::vector<std::string>> m;
    for (const auto& [name, value] : fields)
        m[canonical_header_key(name)].push_back(value);
    return Set(m.begin(), m.end());
}

Header built(const Fields& fields) {
    Header::Builder b;
    for (const auto& [name, value] : fields)
        b.add(name, value);
    return b.build();
}

// `n` fields over `names` distinct names, in an order that jumps about, each name in three letter
// cases, so that runs of one name are far apart. The values number the fields.
Fields scattered(size_t n, size_t names) {
    Fields out;
    for (size_t i = 0; i < n; ++i) {
        static const char* const cases[] = {"x-n", "X-N", "x-N"};
        const size_t k = (i * 7919) % names;
        out.emplace_back(cases[i % 3] + std::to_string(k), std::to_string(i));
    }
    return out;
}

Fields descending(size_t n) {
    Fields out;
    for (size_t i = n; i-- > 0;)
        out.emplace_back("n-" + std::to_string(100000 + i), std::to_string(i));
    return out;
}

} // namespace

// Collecting fields and sorting them once gives the set of adding them one by one, whatever the order
// and the repeats, for a head small enough to be sorted in place and for large ones.
TEST(HeaderTest, BuiltSetEqualsOneByOne) {
    struct Case {
        const char* what;
        Fields fields;
    };
    Fields ascending_many = descending(200);
    std::reverse(ascending_many.begin(), ascending_many.end());
    Fields shuffled_browser = {
        {"Host", "h"},     {"user-agent", "ua"}, {"Accept", "a1"},          {"accept-encoding", "gzip"},
        {"Cookie", "c=1"}, {"ACCEPT", "a2"},     {"Connection", "close"},   {"cookie", "d=2"},
        {"X-Empty", ""},   {"accept", "a3"},     {"Sec-Fetch-Mode", "cors"}};
    const Case cases[] = {
        {"empty", {}},
        {"one", {{"x-one", "1"}}},
        {"already in order", {{"a", "1"}, {"b", "2"}, {"c", "3"}}},
        {"reverse order", {{"c", "3"}, {"b", "2"}, {"a", "1"}}},
        {"repeat adjacent", {{"b", "1"}, {"B", "2"}, {"a", "3"}}},
        {"repeat apart", {{"b", "1"}, {"a", "2"}, {"c", "3"}, {"B", "4"}, {"a", "5"}, {"b", "6"}}},
        {"one name only", {{"x", "1"}, {"X", "2"}, {"x", "3"}}},
        {"browser head shuffled", shuffled_browser},
        {"raw names beside canonical ones",
         {{"b c", "1"}, {"a", "2"}, {"B c", "3"}, {"b c", "4"}, {"zz", "5"}}},
        {"many ascending", ascending_many},
        {"many descending", descending(200)},
        {"many scattered, few names", scattered(500, 7)},
        {"many scattered, many names", scattered(3000, 1000)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Header one_by_one;
        for (const auto& [name, value] : c.fields)
            one_by_one.add(name, value);
        const Set want = model_of(c.fields);
        EXPECT_EQ(contents(one_by_one), want);
        const Header h = built(c.fields);
        EXPECT_EQ(contents(h), want);
        EXPECT_EQ(h.empty(), c.fields.empty());
        for (const auto& [name, values] : want) {
            ASSERT_NE(h.values(name), nullptr) << name;
            EXPECT_EQ(*h.values(name), values) << name;
        }
    }
}

// add_raw keeps the name as it stands, as Header::add_raw does: a name not already canonical is its
// own entry beside the canonical one.
TEST(HeaderTest, BuilderRawNamesStayAsTheyCame) {
    Header::Builder b;
    b.add_raw("x-a", "1");
    b.add_raw("X-A", "2");
    b.add("x-a", "3");
    b.add_raw("x-a", "4");
    Header one_by_one;
    one_by_one.add_raw("x-a", "1");
    one_by_one.add_raw("X-A", "2");
    one_by_one.add("x-a", "3");
    one_by_one.add_raw("x-a", "4");
    const Set want = {{"X-A", {"2", "3"}}, {"x-a", {"1", "4"}}};
    EXPECT_EQ(contents(one_by_one), want);
    EXPECT_EQ(contents(b.build()), want);
}

// A built set goes on as any other: names set, added and deleted at its front, middle and end land in
// order, and the builder starts again empty.
TEST(HeaderTest, BuiltSetThenChanges) {
    Header::Builder b;
    for (const auto& [name, value] : Fields{{"m", "1"}, {"c", "2"}, {"x", "3"}, {"C", "4"}})
        b.add(name, value);
    Header h = b.build();
    EXPECT_EQ(contents(h), (Set{{"C", {"2", "4"}}, {"M", {"1"}}, {"X", {"3"}}}));

    h.add("a", "front");
    h.add("z", "end");
    h.add("n", "middle");
    h.add("c", "5");
    h.set("m", "one");
    h.del("x");
    h.del("absent");
    EXPECT_EQ(
        contents(h),
        (Set{{"A", {"front"}}, {"C", {"2", "4", "5"}}, {"M", {"one"}}, {"N", {"middle"}}, {"Z", {"end"}}}));
    h.del("A");
    h.del("z");
    EXPECT_EQ(names(h), (std::vector<std::string>{"C", "M", "N"}));
    EXPECT_EQ(h.get("c"), "2");

    EXPECT_TRUE(b.build().empty());
    b.add("second", "s");
    EXPECT_EQ(contents(b.build()), (Set{{"Second", {"s"}}}));
}

// A value may be taken from the set it goes into, from another name or from the very values that it
// replaces, while new names make room at the front, in the middle, or in a larger block. The values
// are long enough to live on the heap, so that reading one after it is gone is caught by the address
// sanitizer.
TEST(HeaderTest, ValuesTakenFromTheSetItself) {
    const std::string zv(40, 'v'), zw(40, 'w');
    struct Case {
        const char* what;
        size_t fields; // "M-1", "M-2", ... before "Z", which holds zv and zw
        std::function<void(Header&)> change;
        const char* name;
        std::vector<std::string> want;
    };
    const Case cases[] = {
        {"set of a new name at the front", 3, [](Header& h) { h.set("A", h.get("Z")); }, "A", {zv}},
        {"set of a new name, entries moved to a larger block",
         7,
         [](Header& h) { h.set("A", h.get("Z")); },
         "A",
         {zv}},
        {"add of a new name in the middle", 3, [](Header& h) { h.add("N", h.get("Z")); }, "N", {zv}},
        {"add of a new name, entries moved to a larger block",
         7,
         [](Header& h) { h.add("B", h.values("Z")->back()); },
         "B",
         {zw}},
        {"set of a name to its own second value",
         3,
         [](Header& h) { h.set("Z", h.values("Z")->back()); },
         "Z",
         {zw}},
        {"set of a name to its own first value", 3, [](Header& h) { h.set("Z", h.get("Z")); }, "Z", {zv}},
        {"add to a name of its own value", 3, [](Header& h) { h.add("Z", h.get("Z")); }, "Z", {zv, zw, zv}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Header h;
        for (size_t i = 1; i <= c.fields; ++i)
            h.add("M-" + std::to_string(i), std::to_string(i));
        h.add("Z", zv);
        h.add("Z", zw);
        c.change(h);
        ASSERT_NE(h.values(c.name), nullptr);
        EXPECT_EQ(*h.values(c.name), c.want);
        EXPECT_EQ(h.get("M-1"), "1");
    }
}
