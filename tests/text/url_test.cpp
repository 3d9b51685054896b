/*
 * Pins the path and percent-coding helpers on plain strings, with no server or file system
 * involved. Cleaning resolves dot segments in the text alone, decoding refuses malformed escapes,
 * and encoding writes upper-case hex digits. is_default_path_encoding() is tied to escape_path():
 * a raw path is the default one when it equals the escaped form of the decoded path.
 */
#include "web/text/url.h"

#include <gtest/gtest.h>

using namespace web::text;

TEST(UrlText, CleanPath) {
    struct Case {
        const char* in;
        const char* out;
    };
    // A rooted path drops .. at the root, so /../x gives /x, while a relative one keeps what it
    // cannot cancel: ../a/../../b loses a and gives ../../b. Dots count only as a whole segment,
    // as ..x shows.
    const Case cases[] = {
        {"", "."},
        {"/", "/"},
        {"//", "/"},
        {"/a//b/", "/a/b"},
        {"/a/./b/.", "/a/b"},
        {"/a/../b", "/b"},
        {"/../..", "/"},
        {"/../x", "/x"},
        {"a/../..", ".."},
        {"../a/../../b", "../../b"},
        {".", "."},
        {"a/b/../..", "."},
        {"/public/../secret.txt", "/secret.txt"},
        {"abc/", "abc"},
        // Paths already in their clean form come back as they are; near misses do not.
        {"a", "a"},
        {"/a/b/c.txt", "/a/b/c.txt"},
        {"..", ".."},
        {"../a", "../a"},
        {"/.hidden/..x/x..", "/.hidden/..x/x.."},
        {"/.", "/"},
        {"/a/.", "/a"},
        {"/a/..", "/"},
        {"a//", "a"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(clean_path(c.in), c.out) << '"' << c.in << '"';
}

TEST(UrlText, PercentDecode) {
    // The plus sign is left alone, unlike in form decoding, where it means a blank.
    EXPECT_EQ(percent_decode("/a%20b+c"), "/a b+c");
    EXPECT_EQ(percent_decode("/a%2Fb%2f"), "/a/b/");
    EXPECT_EQ(percent_decode("%e4%b8%ad"), "\xe4\xb8\xad");
    EXPECT_EQ(percent_decode("%00"), std::string(1, '\0'));
    for (const char* bad : {"%", "%2", "a%zz", "%2g", "x%"})
        EXPECT_FALSE(percent_decode(bad)) << bad;
}

TEST(UrlText, EscapePath) {
    EXPECT_EQ(escape_path("/a b/c-_.~$&+,:;=@"), "/a%20b/c-_.~$&+,:;=@");
    EXPECT_EQ(escape_path("?#%\"\xe4"), "%3F%23%25%22%E4");
    EXPECT_TRUE(is_default_path_encoding("/a b", "/a%20b"));
    EXPECT_FALSE(is_default_path_encoding("/a/b", "/a%2Fb"));
    // %70 decodes to p, yet escaping would leave p bare, so this raw path is not the default form.
    EXPECT_FALSE(is_default_path_encoding("/public", "/%70ublic"));
}

TEST(UrlText, DefaultPathEncodingIsTheEscapedForm) {
    struct Case {
        std::string_view decoded, raw;
    };
    const Case cases[] = {
        {"", ""},
        {"", "/"},
        {"/", ""},
        {"/a b", "/a%20b"},
        {"/a b", "/a%20"},
        {"/a b", "/a%2"},
        {"/a b", "/a%"},
        {"/a b", "/a%20bc"},
        {"/\xc3\xa9", "/%C3%A9"},
        {"/\xc3\xa9", "/%c3%a9"},
        {"/a", "/ab"},
        {"/ab", "/a"},
        {"%", "%25"},
        {"%", "%"},
        {"?", "%3F"},
        {"/a+b", "/a+b"},
        {"/a+b", "/a%2Bb"},
        {std::string_view("\0", 1), "%00"},
    };
    // The expected value comes from escape_path() itself, so the pairs can cover cut-off escapes,
    // lower-case hex and differing lengths without answers written by hand.
    for (const auto& c : cases)
        EXPECT_EQ(is_default_path_encoding(c.decoded, c.raw), escape_path(c.decoded) == c.raw)
            << '"' << c.decoded << "\" \"" << c.raw << '"';
}

TEST(UrlText, PercentEncodeKeepsWhatTheCallerKeeps) {
    auto digits = [](unsigned char c) { return c >= '0' && c <= '9'; };
    // The predicate keeps digits, so a becomes %61 and the 1 follows bare, giving %611. The
    // explicit length keeps the zero byte in.
    EXPECT_EQ(percent_encode(std::string("a1 %\0\x7f\xff", 7), digits), "%611%20%25%00%7F%FF");
    EXPECT_EQ(percent_encode("", digits), "");
    EXPECT_EQ(percent_encode("2024", digits), "2024");
    std::string out = "x";
    append_percent_encoded(out, 0x0a);
    append_percent_encoded(out, 0xab);
    EXPECT_EQ(out, "x%0A%AB");
}
