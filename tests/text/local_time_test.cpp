#include "web/text/local_time.h"

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

#include <gtest/gtest.h>

using web::text::log_time_text;
using web::text::report_time_text;

namespace {

std::tm broken_down(int year, int month, int day, int hour, int minute, int second) {
    std::tm t{};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = minute;
    t.tm_sec = second;
    return t;
}

/// Sets TZ for the life of the object and restores it afterwards.
class ScopedTimeZone {
public:
    explicit ScopedTimeZone(const char* tz) {
        if (const char* old = std::getenv("TZ"))
            old_ = old;
        ::setenv("TZ", tz, 1);
        ::tzset();
    }
    ~ScopedTimeZone() {
        if (old_)
            ::setenv("TZ", old_->c_str(), 1);
        else
            ::unsetenv("TZ");
        ::tzset();
    }

private:
    std::optional<std::string> old_;
};

} // namespace

TEST(LocalTimeTest, Layouts) {
    EXPECT_EQ(log_time_text(broken_down(2006, 1, 2, 15, 4, 5)), "2006/01/02 - 15:04:05");
    EXPECT_EQ(report_time_text(broken_down(2006, 1, 2, 15, 4, 5)), "2006/01/02 15:04:05");
    EXPECT_EQ(log_time_text(broken_down(999, 12, 31, 0, 0, 0)), "0999/12/31 - 00:00:00");
    EXPECT_EQ(report_time_text(broken_down(2024, 2, 29, 23, 59, 59)), "2024/02/29 23:59:59");
}

TEST(LocalTimeTest, TimePointsAreShownInTheLocalZone) {
    // 2006-01-02T22:04:05Z
    const auto t = std::chrono::system_clock::from_time_t(1136239445);
    {
        ScopedTimeZone tz("UTC0");
        EXPECT_EQ(log_time_text(t), "2006/01/02 - 22:04:05");
    }
    {
        ScopedTimeZone tz("JST-9");
        EXPECT_EQ(log_time_text(t), "2006/01/03 - 07:04:05");
        EXPECT_EQ(report_time_text(t + std::chrono::milliseconds(999)), "2006/01/03 07:04:05");
    }
}

TEST(LocalTimeTest, TheSameSecondFollowsEveryZoneChange) {
    // One second broken down again and again: a thread that keeps its last breakdown must still
    // follow each TZ change, also to a value of the same length and back to an earlier one.
    const auto t = std::chrono::system_clock::from_time_t(1136239445); // 2006-01-02T22:04:05Z
    const struct {
        const char* tz;
        const char* shown;
    } cases[] = {
        {"UTC0", "2006/01/02 - 22:04:05"},  {"JST-9", "2006/01/03 - 07:04:05"},
        {"EST+5", "2006/01/02 - 17:04:05"}, {"JST-9", "2006/01/03 - 07:04:05"},
        {"UTC0", "2006/01/02 - 22:04:05"},
    };
    for (const auto& c : cases) {
        ScopedTimeZone tz(c.tz);
        EXPECT_EQ(log_time_text(t), c.shown) << c.tz;
        EXPECT_EQ(log_time_text(t + std::chrono::seconds(1)).substr(0, 20),
                  std::string(c.shown).substr(0, 20))
            << c.tz;
    }
}
