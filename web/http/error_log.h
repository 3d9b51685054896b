#pragma once
// The connection layer's error log on standard error: accept failures, panics that escape the
// dispatcher. Each entry is the local date and time ("2006/01/02 15:04:05 "), the message and a
// newline (added when the message lacks one), written with one write under the log's lock, so entries
// of concurrent connections never mix. Writing an entry never throws and allocates nothing, so it
// still works when memory has run out.

#include <initializer_list>
#include <string_view>

namespace web::http {

/// Writes one entry. A failed write is ignored.
void log_error(std::string_view message) noexcept;

/// The entry for a failure that unwound out of a connection's serving. Call it only inside the catch
/// handler that caught the failure. The entry is "http: panic serving PEER: VALUE\n" and the stack
/// text of the failing task, at most 64 KiB; VALUE is the failure's message ("unknown exception" for
/// a value that is no std::exception). When the stack text cannot be built (memory has run out, for
/// one), the entry is the same without it, and nothing of it is allocated.
void log_panic_serving(std::string_view peer) noexcept;

/// Writes the pieces one after another with as few system calls as the descriptor allows (one, for
/// an entry that fits a pipe's atomic size), retrying short writes and EINTR. Never allocates; a
/// failed write ends it quietly. At most 16 pieces.
void write_pieces(int fd, std::initializer_list<std::string_view> pieces) noexcept;

/// For tests: sends the entries to another file descriptor (standard error is 2). Returns the
/// previous one.
int set_error_log_fd(int fd);

} // namespace web::http
