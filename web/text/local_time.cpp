#include "web/text/local_time.h"

#include <algorithm>
#include <cstdio>

namespace web::text {

namespace {

FixedStamp format(const std::tm& t, const char* separator) noexcept {
    FixedStamp out;
    const int n =
        std::snprintf(out.bytes, sizeof out.bytes, "%04d/%02d/%02d%s%02d:%02d:%02d", t.tm_year + 1900,
                      t.tm_mon + 1, t.tm_mday, separator, t.tm_hour, t.tm_min, t.tm_sec);
    out.size = n > 0 ? std::min(static_cast<size_t>(n), sizeof out.bytes - 1) : 0;
    return out;
}

} // namespace

FixedStamp fixed_log_time_text(const std::tm& local) noexcept {
    return format(local, " - ");
}

FixedStamp fixed_report_time_text(const std::tm& local) noexcept {
    return format(local, " ");
}

std::string log_time_text(const std::tm& local) {
    return std::string(format(local, " - ").view());
}

std::string report_time_text(const std::tm& local) {
    return std::string(format(local, " ").view());
}

std::tm local_time(std::chrono::system_clock::time_point t) noexcept {
    const std::time_t seconds = std::chrono::system_clock::to_time_t(t);
    std::tm out{};
    localtime_r(&seconds, &out);
    return out;
}

} // namespace web::text
