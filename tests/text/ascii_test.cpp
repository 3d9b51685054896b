#include "web/text/ascii.h"

#include <gtest/gtest.h>

using web::text::ascii_lower;
using web::text::trim;
using web::text::trim_blanks;
using web::text::trim_left_blanks;

TEST(AsciiTest, TrimsBlanksOnly) {
    struct Case {
        std::string in;
        std::string both; // trim_blanks
        std::string left; // trim_left_blanks
    };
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

TEST(AsciiTest, TrimsTheBytesOfASet) {
    EXPECT_EQ(trim(" \t\r\nbytes=0-1\r\n", " \t\r\n"), "bytes=0-1");
    EXPECT_EQ(trim("\r\n", " \t\r\n"), "");
    EXPECT_EQ(trim("", " "), "");
    EXPECT_EQ(trim("--a-b--", "-"), "a-b");
    EXPECT_EQ(trim("a", ""), "a");
}

TEST(AsciiTest, LowerCaseTouchesOnlyAsciiLetters) {
    EXPECT_EQ(ascii_lower("Multipart/Form-Data; BOUNDARY=X@[Z]`{"), "multipart/form-data; boundary=x@[z]`{");
    EXPECT_EQ(ascii_lower("\xc3\x89T\xc3\x89"), "\xc3\x89t\xc3\x89");
    EXPECT_EQ(ascii_lower(""), "");
}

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
