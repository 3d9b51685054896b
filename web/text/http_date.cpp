#include "web/text/http_date.h"

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace web::text {

namespace {

// The order matches tm_wday and tm_mon, which index these tables when formatting. The entries are
// string literals, so their data() ends in a null byte as "%s" requires.
constexpr std::array<std::string_view, 7> short_days = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr std::array<std::string_view, 7> long_days = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                                       "Thursday", "Friday", "Saturday"};
constexpr std::array<std::string_view, 12> months = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                     "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

bool is_leap(int64_t y) {
    return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

// The month must be 1 to 12, as it indexes the table; to_time checks that first.
int days_in_month(int64_t year, int month) {
    static constexpr int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && is_leap(year) ? 29 : days[month - 1];
}

// Days from 1970-01-01 to the given civil date (proleptic Gregorian calendar).
int64_t days_from_civil(int64_t y, int m, int d) {
    // Years are counted from March here, so that a leap day falls at the end of its year and
    // shifts no later month.
    y -= m <= 2 ? 1 : 0;
    // Division rounds toward zero, so negative years are moved down first to get the floor.
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const int64_t yoe = y - era * 400;
    const int64_t mp = m > 2 ? m - 3 : m + 9;
    // Days since 1 March: April has mp 1, and (153 + 2) / 5 gives the 31 days of March before it.
    const int64_t doy = (153 * mp + 2) / 5 + d - 1;
    const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // 146097 is the number of days in 400 years, and 719468 leads from 1 March of year 0 to
    // 1970-01-01. For that date itself, era 4 and doe 135080 add up to 719468, so the result is 0.
    return era * 146097 + doe - 719468;
}

// A cursor over the text being parsed; every step either matches exactly or fails.
class Cursor {
public:
    explicit Cursor(std::string_view s) : s_(s) {}

    // The position moves only on a match, so a caller can try another literal at the same place
    // after a failure.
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
        // The first match can be taken at once because no name in these tables is the beginning of
        // another.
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
    const int64_t t = days * 86400 + f.hour * 3600 + f.minute * 60 + f.second;
    // A leap second at the very end of 9999 would fall in a year that no date form can carry.
    if (t > 253402300799) // 9999-12-31 23:59:59
        return std::nullopt;
    return static_cast<std::time_t>(t);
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
    // name() gave an index from 0 to 11, whereas to_time expects 1 to 12.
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
    // 69 becomes 1969 and 68 becomes 2068.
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
    // One blank after the month is already consumed, so a second one here announces a one-digit
    // day, as in "Nov  6".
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

namespace {

// The civil date of a day counted from 1970-01-01 (proleptic Gregorian calendar).
void civil_from_days(int64_t z, int64_t& y, int& m, int& d) {
    z += 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const int64_t doe = z - era * 146097;
    const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const int64_t mp = (5 * doy + 2) / 153;
    d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    y = yoe + era * 400 + (m <= 2 ? 1 : 0);
}

void put_digits(char* at, int64_t value, int width) {
    for (int i = width - 1; i >= 0; --i, value /= 10)
        at[i] = static_cast<char>('0' + value % 10);
}

// The text of one time into buf (at least 64 bytes), NUL-terminated.
void format_into(std::time_t t, char* buf, size_t size) {
    // 1970 to 9999, the years of four digits: by arithmetic, without the C library's time zone lock
    // that gmtime_r takes and without printf.
    constexpr std::time_t last_second = 253402300799; // 9999-12-31 23:59:59
    if (t >= 0 && t <= last_second) {
        const int64_t days = t / 86400;
        const int64_t secs = t % 86400;
        int64_t year;
        int month, day;
        civil_from_days(days, year, month, day);
        const std::string_view wday = short_days[static_cast<size_t>((days + 4) % 7)];
        const std::string_view mon = months[static_cast<size_t>(month - 1)];
        char* p = buf;
        std::memcpy(p, wday.data(), 3);
        std::memcpy(p + 3, ", ", 2);
        put_digits(p + 5, day, 2);
        p[7] = ' ';
        std::memcpy(p + 8, mon.data(), 3);
        p[11] = ' ';
        put_digits(p + 12, year, 4);
        p[16] = ' ';
        put_digits(p + 17, secs / 3600, 2);
        p[19] = ':';
        put_digits(p + 20, secs / 60 % 60, 2);
        p[22] = ':';
        put_digits(p + 23, secs % 60, 2);
        std::memcpy(p + 25, " GMT", 5); // with the NUL
        return;
    }
    std::tm tm{};
    gmtime_r(&t, &tm);
    // The names come from our own tables, never from the locale.
    std::snprintf(buf, size, "%s, %02d %s %04d %02d:%02d:%02d GMT", short_days[tm.tm_wday].data(), tm.tm_mday,
                  months[tm.tm_mon].data(), tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec);
}

} // namespace

namespace {

const char* cached_http_date(std::time_t t) {
    // An answer's Date and a file's Last-Modified alternate: each thread keeps the texts of the last
    // two times it formatted, the one used longest ago giving way.
    struct Slot {
        std::time_t t = -1;
        char text[64] = "";
    };
    thread_local Slot slots[2];
    thread_local unsigned older = 0;
    for (unsigned i = 0; i < 2; ++i) {
        if (slots[i].t == t && slots[i].text[0] != '\0') {
            older = 1 - i;
            return slots[i].text;
        }
    }
    Slot& s = slots[older];
    format_into(t, s.text, sizeof s.text);
    s.t = t;
    older = 1 - older;
    return s.text;
}

} // namespace

std::string format_http_date(std::time_t t) {
    return cached_http_date(t);
}

void append_http_date(std::string& out, std::time_t t) {
    out += cached_http_date(t);
}

std::optional<std::time_t> parse_http_date(std::string_view s) {
    // The order does not affect the result: what follows the first three letters (a comma, the
    // rest of the day name or a blank) lets at most one form match.
    if (auto t = parse_imf_fixdate(s))
        return t;
    if (auto t = parse_rfc850(s))
        return t;
    return parse_asctime(s);
}

} // namespace web::text
