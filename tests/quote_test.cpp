#include "web/text/quote.h"

#include <gtest/gtest.h>

using web::text::char_count;
using web::text::decode_rune;
using web::text::quote;

TEST(QuoteTest, QuotedTexts) {
    struct Case {
        std::string in;
        std::string out;
        const char* label;
    };
    const Case cases[] = {
        {"", R"("")", "empty"},
        {"/a b?x=%20", R"("/a b?x=%20")", "decoded blank and raw query stay"},
        {"/say\"hi\"", R"("/say\"hi\"")", "double quote"},
        {"/a\\b", R"("/a\\b")", "backslash"},
        {"/\a\b\f\n\r\t\v", R"("/\a\b\f\n\r\t\v")", "the seven short escapes"},
        {std::string("/\0\x01\x1f\x7f", 5), R"("/\x00\x01\x1f\x7f")", "other controls and DEL"},
        {"/\xff", R"("/\xff")", "invalid byte"},
        {"/\xc3", R"("/\xc3")", "cut-off sequence"},
        {"/\xc3\x28", R"("/\xc3(")", "bad continuation: lead byte escaped, next kept"},
        {"/\xc0\xaf", R"("/\xc0\xaf")", "overlong slash"},
        {"/\xe0\x80\xaf", R"("/\xe0\x80\xaf")", "overlong three-byte form"},
        {"/\xed\xa0\x80", R"("/\xed\xa0\x80")", "encoded surrogate"},
        {"/\xf4\x90\x80\x80", R"("/\xf4\x90\x80\x80")", "above U+10FFFF"},
        {"/\x80", R"("/\x80")", "stray continuation"},
        {"/a\u00a0b", R"("/a\u00a0b")", "no-break space"},
        {"/\u00c2\u0080", "\"/\u00c2\\u0080\"", "C1 control U+0080 after a letter"},
        {"/\u2028", R"("/\u2028")", "line separator"},
        {"/\u200b", R"("/\u200b")", "format character"},
        {"/\u3000", R"("/\u3000")", "ideographic space"},
        {"/\ue000", R"("/\ue000")", "private use"},
        {"/\U000F0000", R"("/\U000f0000")", "supplementary private use"},
        {"/\U000E0001", R"("/\U000e0001")", "language tag"},
        {"/\xef\xbf\xbe", R"("/\ufffe")", "noncharacter"},
        {"/\u4e2d\u6587.png", "\"/\u4e2d\u6587.png\"", "Chinese stays"},
        {"/e\u0301", "\"/e\u0301\"", "combining mark stays"},
        {"/\U0001F600", "\"/\U0001F600\"", "emoji stays"},
        {"/\ufffd", "\"/\ufffd\"", "replacement character stays"},
        {"/\u00b5s \u20ac", "\"/\u00b5s \u20ac\"", "symbols and letters"},
        {"/\U0001FAE8", "\"/\U0001FAE8\"", "emoji new in Unicode 15.0"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(quote(c.in), c.out) << c.label;
}

TEST(QuoteTest, DecodeRuneRefusesWhatRfc3629Forbids) {
    struct Case {
        std::string in;
        char32_t cp; // 0 when no valid sequence begins
        size_t length;
    };
    const Case cases[] = {
        {"A", U'A', 1},
        {"\xc2\x80", 0x80, 2},
        {"\xdf\xbf", 0x7ff, 2},
        {"\xe0\xa0\x80", 0x800, 3},
        {"\xed\x9f\xbf", 0xd7ff, 3},
        {"\xee\x80\x80", 0xe000, 3},
        {"\xf0\x90\x80\x80", 0x10000, 4},
        {"\xf4\x8f\xbf\xbf", 0x10ffff, 4},
        {"\xc1\xbf", 0, 0},
        {"\xe0\x9f\xbf", 0, 0},
        {"\xed\xa0\x80", 0, 0},
        {"\xf0\x8f\xbf\xbf", 0, 0},
        {"\xf4\x90\x80\x80", 0, 0},
        {"\xf5\x80\x80\x80", 0, 0},
        {"\xe4\xb8", 0, 0},
        {"", 0, 0},
    };
    for (const auto& c : cases) {
        const auto rune = decode_rune(c.in);
        if (c.length == 0) {
            EXPECT_FALSE(rune) << testing::PrintToString(c.in);
        } else {
            ASSERT_TRUE(rune) << testing::PrintToString(c.in);
            EXPECT_EQ(rune->code_point, c.cp);
            EXPECT_EQ(rune->length, c.length);
        }
    }
}

TEST(QuoteTest, CharCountCountsCharactersAndStrayBytes) {
    EXPECT_EQ(char_count(""), 0u);
    // The micro sign takes two bytes, so six bytes count as five characters.
    EXPECT_EQ(char_count("1.5\u00b5s"), 5u);
    EXPECT_EQ(char_count("\u4e2d\u6587"), 2u);
    EXPECT_EQ(char_count("a\xff\xe4\xb8"), 4u); // a cut-off sequence counts byte by byte
}
