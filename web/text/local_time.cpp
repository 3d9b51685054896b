#include "web/text/local_time.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace web::text {

namespace {

FixedStamp print(const std::tm& t, const char* separator) noexcept {
    FixedStamp out;
    const int n =
        std::snprintf(out.bytes, sizeof out.bytes, "%04d/%02d/%02d%s%02d:%02d:%02d", t.tm_year + 1900,
                      t.tm_mon + 1, t.tm_mday, separator, t.tm_hour, t.tm_min, t.tm_sec);
    out.size = n > 0 ? std::min(static_cast<size_t>(n), sizeof out.bytes - 1) : 0;
    return out;
}

// Every access log line formats its time: each thread keeps the last text of each form, for the
// same broken-down second.
FixedStamp format(const std::tm& t, const char* separator) noexcept {
    struct Last {
        const char* separator = nullptr;
        int fields[6] = {};
        FixedStamp text;
    };
    thread_local Last last[2];
    const int fields[6] = {t.tm_year, t.tm_mon, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec};
    Last& slot = last[std::strcmp(separator, " ") == 0 ? 1 : 0];
    if (slot.separator != separator || std::memcmp(slot.fields, fields, sizeof fields) != 0) {
        slot.text = print(t, separator);
        slot.separator = separator;
        std::memcpy(slot.fields, fields, sizeof fields);
    }
    return slot.text;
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
    // localtime_r takes the C library's time zone lock on every call, which the access log's lines
    // would wait for on every thread. Each thread keeps the last second it broke down together with
    // the TZ value it did so under: the same second under the same TZ breaks down the same way, and a
    // changed TZ (set with tzset, as the C library needs) is a different key.
    struct Last {
        std::time_t seconds = 0;
        bool valid = false;
        bool tz_set = false;
        size_t tz_size = 0;
        char tz[256];
        std::tm local{};
    };
    thread_local Last last;
    const char* tz = std::getenv("TZ");
    const size_t tz_size = tz ? std::strlen(tz) : 0;
    if (last.valid && last.seconds == seconds && last.tz_set == (tz != nullptr) && last.tz_size == tz_size &&
        (tz == nullptr || std::memcmp(last.tz, tz, tz_size) == 0))
        return last.local;
    std::tm out{};
    localtime_r(&seconds, &out);
    last.valid = tz_size <= sizeof last.tz;
    if (last.valid) {
        last.seconds = seconds;
        last.tz_set = tz != nullptr;
        last.tz_size = tz_size;
        if (tz_size > 0)
            std::memcpy(last.tz, tz, tz_size);
        last.local = out;
    }
    return out;
}

} // namespace web::text
