#include "web/text/quote.h"

#include <gtest/gtest.h>

using web::text::char_count;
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

TEST(QuoteTest, CharCountCountsCharactersAndStrayBytes) {
    EXPECT_EQ(char_count(""), 0u);
    // The micro sign takes two bytes, so these six bytes count as five characters.
    EXPECT_EQ(char_count("1.5\u00b5s"), 5u);
    EXPECT_EQ(char_count("\u4e2d\u6587"), 2u);
    EXPECT_EQ(char_count("a\xff\xe4\xb8"), 4u); // a cut-off sequence counts byte by byte
}

// Printable ASCII takes a short road through quote(); it must agree with the printability rule that
// every other character goes by.
TEST(QuoteTest, PrintableAsciiIsPrintableByTheRule) {
    std::string all;
    std::string quoted = "\"";
    // Runs from the blank to the tilde, 95 characters; DEL at 0x7f is left out.
    for (char32_t c = 0x20; c < 0x7f; ++c) {
        EXPECT_TRUE(web::text::is_printable(c)) << static_cast<int>(c);
        all += static_cast<char>(c);
        // These two are printable by the rule and still need a backslash inside the quotes.
        if (c == U'"' || c == U'\\')
            quoted += '\\';
        quoted += static_cast<char>(c);
    }
    EXPECT_EQ(quote(all), quoted + "\"");
    // The literal is split because \x7fb would be read as one longer hex escape. 0x1f and 0x7f are
    // the neighbours just outside the printable range.
    EXPECT_EQ(quote(std::string("a\x7f") + "b\x1f"), "\"a\\x7fb\\x1f\"");
    EXPECT_EQ(char_count(all), all.size());
}
