/*
 * Pins the UTF-8 decoder, encoder and validity check. Tables fix the edges where the sequence
 * length changes, the surrogate gap and the upper limit; a loop then sends each encodable code
 * point through append_utf8() and back through decode_rune(). The two sides differ on bad input:
 * the decoder returns no rune, while the encoder writes U+FFFD.
 */
#include "web/text/utf8.h"

#include <gtest/gtest.h>

using web::text::append_utf8;
using web::text::decode_rune;
using web::text::is_valid_utf8;

TEST(Utf8Test, DecodeRuneRefusesWhatRfc3629Forbids) {
    struct Case {
        std::string in;
        char32_t cp; // 0 when no valid sequence begins
        size_t length;
    };
    // Refused forms sit next to accepted ones: e0 a0 80 is 0x800, the lowest three-byte value,
    // while e0 9f bf would spell 0x7ff, which fits in two bytes.
    const Case cases[] = {
        {"A", U'A', 1},
        {std::string("\0", 1), 0, 1},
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
        {"\xc3\x28", 0, 0},
        {"\x80", 0, 0},
        {"", 0, 0},
    };
    for (const auto& c : cases) {
        const auto rune = decode_rune(c.in);
        // The length decides, not the code point: a zero byte is a valid rune with code point 0
        // and length 1.
        if (c.length == 0) {
            EXPECT_FALSE(rune) << testing::PrintToString(c.in);
        } else {
            // ASSERT stops here, since the lines below dereference the result.
            ASSERT_TRUE(rune) << testing::PrintToString(c.in);
            EXPECT_EQ(rune->code_point, c.cp);
            EXPECT_EQ(rune->length, c.length);
        }
    }
}

TEST(Utf8Test, AppendUtf8EncodesAndReplacesWhatCannotBeEncoded) {
    struct Case {
        char32_t cp;
        std::string out;
    };
    const Case cases[] = {
        {0, std::string("\0", 1)},
        {U'A', "A"},
        {0x7f, "\x7f"},
        {0x80, "\xc2\x80"},
        {0x7ff, "\xdf\xbf"},
        {0x800, "\xe0\xa0\x80"},
        {0xd7ff, "\xed\x9f\xbf"},
        {0xd800, "\xef\xbf\xbd"},
        {0xdfff, "\xef\xbf\xbd"},
        {0xe000, "\xee\x80\x80"},
        {0xffff, "\xef\xbf\xbf"},
        {0x10000, "\xf0\x90\x80\x80"},
        {0x10ffff, "\xf4\x8f\xbf\xbf"},
        {0x110000, "\xef\xbf\xbd"},
        {0xffffffff, "\xef\xbf\xbd"},
    };
    for (const auto& c : cases) {
        // The leading x shows that the function appends and does not overwrite.
        std::string out = "x";
        append_utf8(out, c.cp);
        EXPECT_EQ(out, "x" + c.out) << std::hex << static_cast<uint32_t>(c.cp);
    }
}

TEST(Utf8Test, EveryCodePointDecodesAsItWasEncoded) {
    for (char32_t cp = 0; cp <= 0x10ffff; ++cp) {
        // Surrogates would come back as 0xfffd, because append_utf8() replaces them.
        if (cp >= 0xd800 && cp <= 0xdfff)
            continue;
        std::string s;
        append_utf8(s, cp);
        const auto rune = decode_rune(s);
        // ASSERT ends the loop at the first mismatch instead of reporting up to a million more.
        ASSERT_TRUE(rune) << std::hex << static_cast<uint32_t>(cp);
        ASSERT_EQ(rune->code_point, cp);
        ASSERT_EQ(rune->length, s.size());
    }
}

TEST(Utf8Test, ValidTextHasOnlyValidSequences) {
    struct Case {
        std::string in;
        bool valid;
    };
    // One bad sequence makes the whole text invalid, wherever it stands; an empty text and an
    // embedded zero byte are valid.
    const Case cases[] = {
        {"", true},
        {"plain.png", true},
        {std::string("a\0b", 3), true},
        {"\u4e2d\u6587 \U0001F600", true},
        {"ab\xff-cd", false},
        {"ab\xe4\xb8", false},
        {"\xed\xa0\x80", false},
        {"\xc0\xaf", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(is_valid_utf8(c.in), c.valid) << testing::PrintToString(c.in);
}
