/*
 * Compares latency_text, which turns nanoseconds into a short duration text, with exact results
 * around each change of unit.
 */
#include "web/text/latency.h"

#include <cstdint>
#include <limits>

#include <gtest/gtest.h>

using web::text::latency_text;

TEST(LatencyTest, Texts) {
    struct Case {
        int64_t ns;
        const char* text;
    };
    // The int64_t type matters: an hour is 3600000000000 ns, far beyond 32 bits.
    constexpr int64_t us = 1000, ms = 1000 * us, s = 1000 * ms, min = 60 * s, h = 60 * min;
    // Trailing zeros of a fraction are dropped, so 1500 gives 1.5. The largest value is 9223372036
    // whole seconds, or 2562047 h, 47 min and 16 s, with its fraction cut; the smallest has no
    // positive counterpart in int64_t and keeps its fraction.
    const Case cases[] = {
        {0, "0s"},
        {1, "1ns"},
        {999, "999ns"},
        {1 * us, "1\u00b5s"},
        {1500, "1.5\u00b5s"},
        {1001, "1.001\u00b5s"},
        {999999, "999.999\u00b5s"},
        {1 * ms, "1ms"},
        {1234567, "1.234567ms"},
        {1200 * us, "1.2ms"},
        {999999999, "999.999999ms"},
        {1 * s, "1s"},
        {2 * s, "2s"},
        {1234567890, "1.23456789s"},
        {1000000001, "1.000000001s"},
        {59 * s + 500 * ms, "59.5s"},
        {60 * s, "1m0s"},     // exactly one minute is not cut
        {60 * s + 1, "1m0s"}, // just above: cut to whole seconds
        {61 * s + 500 * ms, "1m1s"},
        {3723 * s + 900 * ms, "1h2m3s"},
        {1 * h, "1h0m0s"},
        {25 * h + 30 * s, "25h0m30s"},
        {-1500, "-1.5\u00b5s"},
        {-90 * s - 500 * ms, "-1m30.5s"}, // a negative duration is never "more than a minute": not cut
        {std::numeric_limits<int64_t>::max(), "2562047h47m16s"},
        {std::numeric_limits<int64_t>::min(), "-2562047h47m16.854775808s"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(latency_text(c.ns), c.text) << c.ns;
}
