#pragma once
// Local date and time stamps for console lines, to the second.

#include <chrono>
#include <ctime>
#include <string>

namespace web::text {

/// "2006/01/02 - 15:04:05": the access log's time and the panic report's time text.
std::string log_time_text(const std::tm& local);
/// "2006/01/02 15:04:05": the stamp of the panic report's prefix (the blank after it is the prefix's).
std::string report_time_text(const std::tm& local);

/// The broken-down local time (the process's time zone) of a time point.
std::tm local_time(std::chrono::system_clock::time_point t);

inline std::string log_time_text(std::chrono::system_clock::time_point t) {
    return log_time_text(local_time(t));
}
inline std::string report_time_text(std::chrono::system_clock::time_point t) {
    return report_time_text(local_time(t));
}

} // namespace web::text
