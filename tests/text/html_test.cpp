/*
 * Checks that escaping replaces & < > and both quotes, leaves other bytes alone, and that
 * appending keeps earlier output unescaped.
 */
#include "web/text/html.h"

#include <gtest/gtest.h>

TEST(HtmlTextTest, EscapesTheFiveCharacters) {
    EXPECT_EQ(web::text::html_escape("/a?b=1&c=<d>\"e\"'f'"), "/a?b=1&amp;c=&lt;d&gt;&#34;e&#34;&#39;f&#39;");
    EXPECT_EQ(web::text::html_escape("+ \t\xe4\xb8\xad"), "+ \t\xe4\xb8\xad");
    EXPECT_EQ(web::text::html_escape(""), "");
    std::string out = "<a>";
    web::text::append_html_escaped(out, "&");
    EXPECT_EQ(out, "<a>&amp;");
}
