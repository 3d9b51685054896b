#pragma once
// The connection layer's error log on standard error: accept failures, panics that escape the
// dispatcher. Each entry is the local date and time ("2006/01/02 15:04:05 "), the message and a
// newline (added when the message lacks one), written with one write under the log's lock, so entries
// of concurrent connections never mix.

#include <string_view>

namespace web::http {

/// Writes one entry. A failed write is ignored.
void log_error(std::string_view message);

/// For tests: sends the entries to another file descriptor (standard error is 2). Returns the
/// previous one.
int set_error_log_fd(int fd);

} // namespace web::http
