#include "web/http/header.h"

#include <gtest/gtest.h>

using web::http::canonical_header_key;
using web::http::Header;

TEST(HeaderTest, CanonicalKeys) {
    struct Case { const char* in; const char* out; };
    const Case cases[] = {
        {"content-type", "Content-Type"}, {"CONTENT-TYPE", "Content-Type"}, {"x-forwarded-for", "X-Forwarded-For"},
        {"host", "Host"}, {"a--b", "A--B"}, {"bad name", "bad name"}, {"", ""}, {"1abc", "1abc"},
    };
    for (const auto& c : cases) EXPECT_EQ(canonical_header_key(c.in), c.out) << c.in;
}

TEST(HeaderTest, SetAddGetDeleteKeepSortedOrder) {
    Header h;
    h.add("x-b", "1");
    h.add("X-B", "2");
    h.set("content-type", "text/plain");
    h.add("Accept", "*/*");
    ASSERT_EQ(h.entries().size(), 3u);
    EXPECT_EQ(h.entries()[0].name, "Accept");
    EXPECT_EQ(h.entries()[1].name, "Content-Type");
    EXPECT_EQ(h.entries()[2].name, "X-B");
    EXPECT_EQ(h.get("x-b"), "1");
    EXPECT_EQ(h.values("X-B")->size(), 2u);
    h.set("x-b", "3");
    EXPECT_EQ(h.values("X-B")->size(), 1u);
    h.del("CONTENT-type");
    EXPECT_FALSE(h.has("Content-Type"));
    EXPECT_EQ(h.get("Content-Type"), "");
}
