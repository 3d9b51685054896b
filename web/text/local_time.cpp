/*
 * Formats broken-down times as date and time with a chosen separator, and converts clock readings
 * to the time zone of the process.
 */
#include "web/text/local_time.h"

#include <cstdio>

namespace web::text {

namespace {

std::string format(const std::tm& t, const char* separator) {
    char buf[64];
    // tm counts years from 1900 and months from 0, hence the offsets.
    const int n = std::snprintf(buf, sizeof buf, "%04d/%02d/%02d%s%02d:%02d:%02d", t.tm_year + 1900,
                                t.tm_mon + 1, t.tm_mday, separator, t.tm_hour, t.tm_min, t.tm_sec);
    return std::string(buf, n > 0 ? static_cast<size_t>(n) : 0);
}

} // namespace

std::string log_time_text(const std::tm& local) {
    return format(local, " - ");
}

std::string report_time_text(const std::tm& local) {
    return format(local, " ");
}

std::tm local_time(std::chrono::system_clock::time_point t) {
    const std::time_t seconds = std::chrono::system_clock::to_time_t(t);
    std::tm out{};
    // localtime_r fills our own struct rather than a buffer shared between threads.
    localtime_r(&seconds, &out);
    return out;
}

} // namespace web::text
