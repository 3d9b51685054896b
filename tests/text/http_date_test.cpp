#include "web/text/http_date.h"

#include <cstdint>
#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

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

// Every second of the four-digit years is formatted as the C library breaks it down (gmtime_r), on
// either side of the range and at the calendar's edges; two times that alternate (an answer's Date and
// its file's Last-Modified) keep their own texts.
TEST(HttpDateTest, FormatsAsTheCLibraryBreaksTimesDown) {
    auto reference = [](std::time_t t) {
        std::tm tm{};
        gmtime_r(&t, &tm);
        static const char* days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
        static const char* months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                       "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
        char buf[64];
        std::snprintf(buf, sizeof buf, "%s, %02d %s %04d %02d:%02d:%02d GMT", days[tm.tm_wday], tm.tm_mday,
                      months[tm.tm_mon], tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec);
        return std::string(buf);
    };
    std::vector<std::time_t> times = {-1,         0,           59,           86399,        86400,
                                      68256000,   951782399,   951782400,    951868800,    4107542400,
                                      4102444799, 13574563200, 253402300799, 253402300800, -62167219200};
    uint64_t x = 88172645463325252ull;
    for (int i = 0; i < 20000; ++i) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        times.push_back(static_cast<std::time_t>(x % 253402300800ull));
    }
    for (size_t i = 0; i < times.size(); ++i) {
        ASSERT_EQ(format_http_date(times[i]), reference(times[i])) << times[i];
        // Alternating with the one before, from the per-thread texts.
        if (i > 0) {
            ASSERT_EQ(format_http_date(times[i - 1]), reference(times[i - 1])) << times[i - 1];
            ASSERT_EQ(format_http_date(times[i]), reference(times[i])) << times[i];
        }
    }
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
        {"Fri, 31 Dec 9999 23:59:59 GMT", 253402300799},
        {"Fri, 31 Dec 9999 23:58:60 GMT", 253402300740},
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
        "Fri, 31 Dec 9999 23:59:60 GMT", // the leap second would fall in the year 10000
        "Fri Dec 31 23:59:60 9999",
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
