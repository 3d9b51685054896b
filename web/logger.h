#pragma once
// The access logger: the first handler of every chain. It times the rest of the chain and then writes
// one access-log entry, the line and the request's error lines, in one write to standard output.

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "web/context.h"

namespace web {

/// The access-log tag that begins every line.
inline constexpr std::string_view access_log_tag = "[editor]";

/// The values of one access-log entry.
struct AccessLogValues {
    std::chrono::system_clock::time_point end_time; ///< printed in local time
    int status = 200;
    int64_t latency_ns = 0;
    std::string_view client_ip;
    std::string_view method;
    std::string_view path;   ///< the decoded path, with "?" and the raw query when that is not empty
    std::string_view errors; ///< the text form of the error list, empty when nothing was recorded
};

/// The access-log entry: one line, then the error text as it stands. With colour off, a GET of
/// "/a b?x=%20" from 127.0.0.1, answered 200 after 1.5 µs, gives
///
///     [editor] 2006/01/02 - 15:04:05 | 200 |         1.5µs |       127.0.0.1 | GET      "/a b?x=%20"
///
/// that is the tag, the end time, the status right-aligned in 3 columns, the latency text in 13, the
/// client address in 15, the method left-aligned in 7 and the quoted path. Widths count characters,
/// not bytes, and never cut a value. With colour on, the status colour comes right after the "|"
/// before the status and the reset code right before the "|" after it; the method colour right after
/// the "|" before the method and the reset code right before the blank before the path.
std::string access_log_entry(const AccessLogValues& values, bool colour);

/// ESC and the colour code for a status: 1xx and 3xx "[90;47m", 2xx "[97;42m", 4xx "[90;43m", any
/// other "[97;41m".
std::string_view status_colour(int status);
/// ESC and the colour code for a method, compared exactly: GET, POST, PUT, DELETE, PATCH, HEAD,
/// OPTIONS have their own; any other gets the reset code.
std::string_view method_colour(std::string_view method);
/// ESC "[0m".
inline constexpr std::string_view reset_colour = "\x1b[0m";

/// The colour decision: off when TERM is exactly "dumb" (term null when TERM is unset), else on
/// exactly when standard output is a terminal.
bool colours_wanted(const char* term, bool stdout_is_terminal);

/// The access logger on standard output. Reads TERM and probes standard output once, here.
Handler make_logger();
/// The access logger writing to the given file descriptor with colours fixed on or off.
Handler make_logger(int fd, bool colour);

} // namespace web
