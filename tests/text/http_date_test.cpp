#include "web/text/http_date.h"

#include <gtest/gtest.h>

using web::text::format_http_date;
using web::text::parse_http_date;

namespace {
constexpr std::time_t nov_6_1994 = 784111777; // Sun, 06 Nov 1994 08:49:37 GMT
}

TEST(HttpDateTest, FormatsImfFixdateInGmt) {
    EXPECT_EQ(format_http_date(nov_6_1994), "Sun, 06 Nov 1994 08:49:37 GMT");
    EXPECT_EQ(format_http_date(0), "Thu, 01 Jan 1970 00:00:00 GMT");
    EXPECT_EQ(format_http_date(951782400), "Tue, 29 Feb 2000 00:00:00 GMT");
    EXPECT_EQ(format_http_date(4102444799), "Thu, 31 Dec 2099 23:59:59 GMT");
}

TEST(HttpDateTest, ParsesTheThreeForms) {
    struct Case {
        const char* in;
        std::time_t want;
    };
    const Case cases[] = {
        {"Sun, 06 Nov 1994 08:49:37 GMT", nov_6_1994},
        {"Sunday, 06-Nov-94 08:49:37 GMT", nov_6_1994},
        {"Sun Nov  6 08:49:37 1994", nov_6_1994},
        {"Sun Nov 06 08:49:37 1994", nov_6_1994},
        {"Thu, 01 Jan 1970 00:00:00 GMT", 0},
        {"Tue, 29 Feb 2000 00:00:00 GMT", 951782400},
        {"Thursday, 01-Jan-70 00:00:00 GMT", 0},
        {"Saturday, 01-Jan-00 00:00:00 GMT", 946684800},
        {"Sunday, 31-Dec-68 00:00:00 GMT", 3124137600},
        {"Wed, 31 Dec 1969 23:59:59 GMT", -1},
        {"Sun, 06 Nov 1994 08:49:60 GMT", nov_6_1994 + 23}, // leap second: the next minute
        // The day name is not checked against the date.
        {"Mon, 06 Nov 1994 08:49:37 GMT", nov_6_1994},
    };
    for (const auto& c : cases) {
        auto got = parse_http_date(c.in);
        ASSERT_TRUE(got.has_value()) << c.in;
        EXPECT_EQ(*got, c.want) << c.in;
    }
}

TEST(HttpDateTest, RefusesAnythingOutsideTheGrammar) {
    const char* cases[] = {
        "",
        "Sun, 06 Nov 1994 08:49:37 GMT ", // trailing blank
        " Sun, 06 Nov 1994 08:49:37 GMT", // leading blank
        "Sun, 6 Nov 1994 08:49:37 GMT",   // one-digit day
        "Sun,  06 Nov 1994 08:49:37 GMT", // two blanks
        "sun, 06 Nov 1994 08:49:37 GMT",  // case of the day name
        "Sun, 06 nov 1994 08:49:37 GMT",  // case of the month
        "Sun, 06 Nov 1994 08:49:37 UTC",  // other zone
        "Sun, 06 Nov 1994 08:49:37 gmt",
        "Sun, 06 Nov 94 08:49:37 GMT",   // two-digit year in IMF-fixdate
        "Sun, 06 Nov 1994 8:49:37 GMT",  // one-digit hour
        "Sun, 31 Nov 1994 08:49:37 GMT", // day out of range
        "Tue, 29 Feb 1900 00:00:00 GMT", // 1900 is no leap year
        "Sun, 00 Nov 1994 08:49:37 GMT",
        "Sun, 06 Nov 1994 24:00:00 GMT",
        "Sun, 06 Nov 1994 08:60:00 GMT",
        "Sun, 06 Nov 1994 08:49:61 GMT",
        "Xyz, 06 Nov 1994 08:49:37 GMT",
        "Sun, 06 Nov 1994 08:49:37",
        "Sun, 06-Nov-94 08:49:37 GMT",      // short day name in RFC 850 form
        "Sunday, 06-Nov-1994 08:49:37 GMT", // four-digit year in RFC 850 form
        "Sunday, 06-Nov-94 08:49:37 EST",
        "Sun Nov 6 08:49:37 1994", // asctime day without its blank
        "Sun Nov   6 08:49:37 1994",
        "Sun Nov  6 08:49:37 94",
        "Sun Nov  6 08:49:37 1994 GMT",
        "Sun Nov 6  08:49:37 1994",
        "784111777",
    };
    for (const char* c : cases)
        EXPECT_FALSE(parse_http_date(c).has_value()) << '"' << c << '"';
}

TEST(HttpDateTest, FormatThenParseIsIdentity) {
    for (std::time_t t : {std::time_t{0}, nov_6_1994, std::time_t{951782400}, std::time_t{1700000000},
                          std::time_t{253402300799}}) {
        auto back = parse_http_date(format_http_date(t));
        ASSERT_TRUE(back.has_value()) << t;
        EXPECT_EQ(*back, t);
    }
}
