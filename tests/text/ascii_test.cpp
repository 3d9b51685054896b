/*
 * Runs the byte-wise text helpers of web::text over tables of edge cases, mostly the characters
 * right beside each accepted range. The helpers work on ASCII alone: bytes from 0x80 on are not
 * letters, blanks or control characters, so UTF-8 text passes through unchanged. The tests share
 * no state, and the table loops add the input to the failure message.
 */
#include "web/text/ascii.h"

#include <gtest/gtest.h>

using web::text::ascii_lower;
using web::text::trim;
using web::text::trim_blanks;
using web::text::trim_left_blanks;

// A blank is a space or a tab. Line ends, vertical tab, form feed, NUL and the UTF-8 no-break
// space all stay.
TEST(AsciiTest, TrimsBlanksOnly) {
    struct Case {
        std::string in;
        std::string both; // trim_blanks
        std::string left; // trim_left_blanks
    };
    // The row with NUL bytes passes its length, 3, because a string made from the bare literal
    // would stop at the first NUL and be empty.
    const Case cases[] = {
        {"", "", ""},
        {" \t ", "", ""},
        {"a", "a", "a"},
        {" \ta b\t ", "a b", "a b\t "},
        {"\r\na\r\n", "\r\na\r\n", "\r\na\r\n"},
        {"\v\fa", "\v\fa", "\v\fa"},
        {std::string("\0a\0", 3), std::string("\0a\0", 3), std::string("\0a\0", 3)},
        {"\xc2\xa0x", "\xc2\xa0x", "\xc2\xa0x"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(trim_blanks(c.in), c.both) << testing::PrintToString(c.in);
        EXPECT_EQ(trim_left_blanks(c.in), c.left) << testing::PrintToString(c.in);
    }
}

// The second argument is a set of bytes in no particular order, taken off both ends; the dash
// inside "--a-b--" stays. An empty set removes nothing.
TEST(AsciiTest, TrimsTheBytesOfASet) {
    EXPECT_EQ(trim(" \t\r\nbytes=0-1\r\n", " \t\r\n"), "bytes=0-1");
    EXPECT_EQ(trim("\r\n", " \t\r\n"), "");
    EXPECT_EQ(trim("", " "), "");
    EXPECT_EQ(trim("--a-b--", "-"), "a-b");
    EXPECT_EQ(trim("a", ""), "a");
}

TEST(AsciiTest, LowerCaseTouchesOnlyAsciiLetters) {
    // The characters @ [ ` { are the direct neighbours of A-Z and a-z, so a range that is off by
    // one would change them.
    EXPECT_EQ(ascii_lower("Multipart/Form-Data; BOUNDARY=X@[Z]`{"), "multipart/form-data; boundary=x@[z]`{");
    // C3 89 is a capital E with acute in UTF-8; it stays as it is while the T between is lowered.
    EXPECT_EQ(ascii_lower("\xc3\x89T\xc3\x89"), "\xc3\x89t\xc3\x89");
    EXPECT_EQ(ascii_lower(""), "");
}

// -1 marks a character that is no hex digit. It has to differ from 0, which is the value of '0'.
TEST(AsciiTest, HexDigits) {
    const std::pair<char, int> cases[] = {
        {'0', 0},  {'9', 9},  {'a', 10}, {'f', 15}, {'A', 10}, {'F', 15},  {'/', -1},
        {':', -1}, {'`', -1}, {'g', -1}, {'@', -1}, {'G', -1}, {'\0', -1}, {'\xff', -1},
    };
    for (const auto& [c, value] : cases) {
        EXPECT_EQ(web::text::hex_value(c), value) << static_cast<int>(c);
        EXPECT_EQ(web::text::is_hex_digit(c), value >= 0) << static_cast<int>(c);
    }
}

// Vertical tab is not white space here, unlike in the C library's isspace, because HTML leaves it
// out.
TEST(AsciiTest, ClassesOfCharacters) {
    // Each row: the character and whether it is a letter, a digit, HTML white space.
    struct Case {
        char c;
        bool alpha, digit, white;
    };
    const Case cases[] = {
        {'a', true, false, false},     {'z', true, false, false},   {'A', true, false, false},
        {'Z', true, false, false},     {'0', false, true, false},   {'9', false, true, false},
        {'@', false, false, false},    {'[', false, false, false},  {'`', false, false, false},
        {'{', false, false, false},    {'/', false, false, false},  {':', false, false, false},
        {'_', false, false, false},    {' ', false, false, true},   {'\t', false, false, true},
        {'\n', false, false, true},    {'\f', false, false, true},  {'\r', false, false, true},
        {'\v', false, false, false},   {'\0', false, false, false}, {'\xc3', false, false, false},
        {'\xa0', false, false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(web::text::is_alpha(c.c), c.alpha) << static_cast<int>(c.c);
        EXPECT_EQ(web::text::is_digit(c.c), c.digit) << static_cast<int>(c.c);
        // Derived from the two columns, so a row cannot contradict itself.
        EXPECT_EQ(web::text::is_alnum(c.c), c.alpha || c.digit) << static_cast<int>(c.c);
        EXPECT_EQ(web::text::is_ascii_white_space(c.c), c.white) << static_cast<int>(c.c);
    }
    EXPECT_EQ(ascii_lower('Q'), 'q');
    EXPECT_EQ(ascii_lower('@'), '@');
    EXPECT_EQ(ascii_lower('['), '[');
    EXPECT_EQ(ascii_lower('\xc3'), '\xc3');
}

// Control characters are 0x00 to 0x1F and 0x7F. The range 0x80 to 0x9F is excluded because those
// bytes occur inside UTF-8 sequences.
TEST(AsciiTest, ControlCharacters) {
    struct Case {
        char c;
        bool control;
    };
    const Case cases[] = {
        {'\0', true}, {'\x01', true}, {'\t', true},   {'\n', true},    {'\r', true},    {'\x1f', true},
        {' ', false}, {'~', false},   {'\x7f', true}, {'\x80', false}, {'\x9f', false}, {'\xff', false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(web::text::is_control(c.c), c.control) << static_cast<int>(static_cast<unsigned char>(c.c));
}

TEST(AsciiTest, TextsWithControlCharacters) {
    using namespace std::string_view_literals;
    struct Case {
        std::string_view s;
        bool any, any_but_tab;
    };
    // The sv suffix keeps the NUL: that view has four bytes, where one made from a plain pointer
    // would end after "nul".
    const Case cases[] = {
        {"", false, false},
        {"plain text", false, false},
        {"a\tb", true, false},
        {"\t", true, false},
        {"a\rb", true, true},
        {"tab\t and\x7f", true, true},
        {"nul\0"sv, true, true},
        {"\xc3\xa9\xe2\x80\x8b", false, false}, // UTF-8 bytes are no control characters
        {"end\n", true, true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(web::text::has_control(c.s), c.any) << c.s;
        EXPECT_EQ(web::text::has_control_except_tab(c.s), c.any_but_tab) << c.s;
    }
}

TEST(AsciiTest, PrefixWithCaseIgnored) {
    struct Case {
        std::string_view s, prefix;
        bool starts;
    };
    // In the last row 0x89 and 0xA9 also differ by just 0x20, yet they are not letters and must
    // not match.
    const Case cases[] = {
        {"JavaScript:alert(1)", "javascript:", true},
        {"javascript:", "JAVASCRIPT:", true},
        {"java", "javascript:", false},
        {"", "", true},
        {"x", "", true},
        {"@a", "`a", false}, // "@" and "`" differ in the bit that tells the cases of letters apart
        {"\xc3\x89t\xc3\xa9", "\xc3\xa9", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(web::text::starts_with_ignoring_case(c.s, c.prefix), c.starts) << c.s << " / " << c.prefix;
}
