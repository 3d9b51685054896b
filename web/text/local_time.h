#pragma once
// Local date and time stamps for console lines, to the second.

#include <chrono>
#include <ctime>
#include <string>
#include <string_view>

namespace web::text {

/// A stamp held in a fixed buffer, for the report paths that must not allocate.
struct FixedStamp {
    char bytes[64];
    size_t size = 0;
    std::string_view view() const { return {bytes, size}; }
};
/// The same texts as log_time_text and report_time_text, without allocating.
FixedStamp fixed_log_time_text(const std::tm& local) noexcept;
FixedStamp fixed_report_time_text(const std::tm& local) noexcept;

/// "2006/01/02 - 15:04:05": the access log's time and the panic report's time text.
std::string log_time_text(const std::tm& local);
/// "2006/01/02 15:04:05": the stamp of the panic report's prefix (the blank after it is the prefix's).
std::string report_time_text(const std::tm& local);

/// The broken-down local time (the process's time zone) of a time point.
std::tm local_time(std::chrono::system_clock::time_point t) noexcept;

inline std::string log_time_text(std::chrono::system_clock::time_point t) {
    return log_time_text(local_time(t));
}
inline std::string report_time_text(std::chrono::system_clock::time_point t) {
    return report_time_text(local_time(t));
}

} // namespace web::text
