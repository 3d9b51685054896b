/*
 * Writes a duration by choosing a unit from its magnitude and scaling with integers only, so no
 * rounding error arises. Below one second a single unit is used; from there on, hours and minutes
 * are split off and the rest is written as seconds.
 */
#include "web/text/latency.h"

namespace web::text {

namespace {

constexpr uint64_t microsecond = 1000;
constexpr uint64_t millisecond = 1000 * microsecond;
constexpr uint64_t second = 1000 * millisecond;
constexpr uint64_t minute = 60 * second;
constexpr uint64_t hour = 60 * minute;

/// value / 10^digits with up to `digits` decimals, trailing zeros and a bare point dropped.
std::string decimal(uint64_t value, int digits) {
    uint64_t scale = 1;
    for (int i = 0; i < digits; ++i)
        scale *= 10;
    std::string out = std::to_string(value / scale);
    uint64_t fraction = value % scale;
    if (fraction == 0)
        return out;
    // The fraction is filled in from the right to keep its leading zeros: 1050 with three digits
    // gives "050", trimmed to "05", hence "1.05".
    std::string decimals(static_cast<size_t>(digits), '0');
    for (int i = digits - 1; i >= 0; --i, fraction /= 10)
        decimals[static_cast<size_t>(i)] = char('0' + fraction % 10);
    decimals.erase(decimals.find_last_not_of('0') + 1);
    return out + "." + decimals;
}

} // namespace

std::string latency_text(int64_t nanoseconds) {
    // The comparison is signed, so negative durations keep their fraction. 90.5 seconds becomes 90
    // and prints as "1m30s".
    if (nanoseconds > static_cast<int64_t>(minute))
        nanoseconds -= nanoseconds % static_cast<int64_t>(second);

    const bool negative = nanoseconds < 0;
    // The magnitude in unsigned arithmetic, so that the most negative value has one too.
    uint64_t u = negative ? 0 - static_cast<uint64_t>(nanoseconds) : static_cast<uint64_t>(nanoseconds);
    const std::string sign = negative ? "-" : "";

    if (u == 0)
        return "0s";
    if (u < microsecond)
        return sign + std::to_string(u) + "ns";
    if (u < millisecond)
        return sign + decimal(u, 3) + "\u00b5s";
    if (u < second)
        return sign + decimal(u, 6) + "ms";

    std::string out = sign;
    // Minutes are written after hours even when zero, as in "1h0m5s".
    if (u >= hour) {
        out += std::to_string(u / hour) + "h";
        u %= hour;
        out += std::to_string(u / minute) + "m";
        u %= minute;
    } else if (u >= minute) {
        out += std::to_string(u / minute) + "m";
        u %= minute;
    }
    return out + decimal(u, 9) + "s";
}

} // namespace web::text
