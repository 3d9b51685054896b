#include "web/text/http_date.h"

#include <array>
#include <cstdint>
#include <cstdio>

namespace web::text {

namespace {

constexpr std::array<std::string_view, 7> short_days = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr std::array<std::string_view, 7> long_days = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                                       "Thursday", "Friday", "Saturday"};
constexpr std::array<std::string_view, 12> months = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                     "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

bool is_leap(int64_t y) {
    return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

int days_in_month(int64_t year, int month) {
    static constexpr int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && is_leap(year) ? 29 : days[month - 1];
}

// Days from 1970-01-01 to the given civil date (proleptic Gregorian calendar).
int64_t days_from_civil(int64_t y, int m, int d) {
    y -= m <= 2 ? 1 : 0;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const int64_t yoe = y - era * 400;
    const int64_t mp = m > 2 ? m - 3 : m + 9;
    const int64_t doy = (153 * mp + 2) / 5 + d - 1;
    const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

// A cursor over the text being parsed; every step either matches exactly or fails.
class Cursor {
public:
    explicit Cursor(std::string_view s) : s_(s) {}

    bool literal(std::string_view lit) {
        if (s_.substr(pos_, lit.size()) != lit)
            return false;
        pos_ += lit.size();
        return true;
    }
    /// Exactly n decimal digits.
    bool digits(size_t n, int& out) {
        if (pos_ + n > s_.size())
            return false;
        int v = 0;
        for (size_t i = 0; i < n; ++i) {
            char c = s_[pos_ + i];
            if (c < '0' || c > '9')
                return false;
            v = v * 10 + (c - '0');
        }
        pos_ += n;
        out = v;
        return true;
    }
    /// One of the names; its index.
    template <size_t N> bool name(const std::array<std::string_view, N>& names, int& out) {
        for (size_t i = 0; i < N; ++i) {
            if (literal(names[i])) {
                out = static_cast<int>(i);
                return true;
            }
        }
        return false;
    }
    bool at_end() const { return pos_ == s_.size(); }

private:
    std::string_view s_;
    size_t pos_ = 0;
};

struct Fields {
    int64_t year = 0;
    int month = 0; // 1..12
    int day = 0;
    int hour = 0, minute = 0, second = 0;
};

bool time_of_day(Cursor& c, Fields& f) {
    return c.digits(2, f.hour) && c.literal(":") && c.digits(2, f.minute) && c.literal(":") &&
           c.digits(2, f.second);
}

std::optional<std::time_t> to_time(const Fields& f) {
    if (f.month < 1 || f.month > 12)
        return std::nullopt;
    if (f.day < 1 || f.day > days_in_month(f.year, f.month))
        return std::nullopt;
    if (f.hour > 23 || f.minute > 59 || f.second > 60)
        return std::nullopt;
    const int64_t days = days_from_civil(f.year, f.month, f.day);
    return static_cast<std::time_t>(days * 86400 + f.hour * 3600 + f.minute * 60 + f.second);
}

// IMF-fixdate: day-name "," SP day SP month SP year SP time-of-day SP "GMT"
std::optional<std::time_t> parse_imf_fixdate(std::string_view s) {
    Cursor c(s);
    Fields f;
    int wday = 0, year = 0;
    if (!c.name(short_days, wday) || !c.literal(", ") || !c.digits(2, f.day) || !c.literal(" ") ||
        !c.name(months, f.month) || !c.literal(" ") || !c.digits(4, year) || !c.literal(" ") ||
        !time_of_day(c, f) || !c.literal(" GMT") || !c.at_end())
        return std::nullopt;
    f.month += 1;
    f.year = year;
    return to_time(f);
}

// rfc850-date: day-name-l "," SP day "-" month "-" 2DIGIT SP time-of-day SP "GMT"
std::optional<std::time_t> parse_rfc850(std::string_view s) {
    Cursor c(s);
    Fields f;
    int wday = 0, yy = 0;
    if (!c.name(long_days, wday) || !c.literal(", ") || !c.digits(2, f.day) || !c.literal("-") ||
        !c.name(months, f.month) || !c.literal("-") || !c.digits(2, yy) || !c.literal(" ") ||
        !time_of_day(c, f) || !c.literal(" GMT") || !c.at_end())
        return std::nullopt;
    f.month += 1;
    f.year = yy >= 69 ? 1900 + yy : 2000 + yy;
    return to_time(f);
}

// asctime-date: day-name SP month SP ( 2DIGIT / ( SP DIGIT ) ) SP time-of-day SP year
std::optional<std::time_t> parse_asctime(std::string_view s) {
    Cursor c(s);
    Fields f;
    int wday = 0, year = 0;
    if (!c.name(short_days, wday) || !c.literal(" ") || !c.name(months, f.month) || !c.literal(" "))
        return std::nullopt;
    if (c.literal(" ")) {
        if (!c.digits(1, f.day))
            return std::nullopt;
    } else if (!c.digits(2, f.day)) {
        return std::nullopt;
    }
    if (!c.literal(" ") || !time_of_day(c, f) || !c.literal(" ") || !c.digits(4, year) || !c.at_end())
        return std::nullopt;
    f.month += 1;
    f.year = year;
    return to_time(f);
}

} // namespace

std::string format_http_date(std::time_t t) {
    // Answers of the same second share their text: each thread keeps the last one it made.
    thread_local std::time_t last = -1;
    thread_local char buf[64];
    if (t != last) {
        std::tm tm{};
        gmtime_r(&t, &tm);
        // The names come from our own tables, never from the locale.
        std::snprintf(buf, sizeof buf, "%s, %02d %s %04d %02d:%02d:%02d GMT", short_days[tm.tm_wday].data(),
                      tm.tm_mday, months[tm.tm_mon].data(), tm.tm_year + 1900, tm.tm_hour, tm.tm_min,
                      tm.tm_sec);
        last = t;
    }
    return buf;
}

std::optional<std::time_t> parse_http_date(std::string_view s) {
    if (auto t = parse_imf_fixdate(s))
        return t;
    if (auto t = parse_rfc850(s))
        return t;
    return parse_asctime(s);
}

} // namespace web::text
