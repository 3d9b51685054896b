#pragma once
// The panic recovery: the second handler of every chain. It runs the rest of the chain and catches
// every exception that unwinds it (a web::Panic, any std::exception, anything else), writes a panic
// report to standard error, answers 500 with an empty body (for a broken connection it records the
// error and sends nothing) and aborts the chain, which then returns to the access logger as usual.

#include <initializer_list>
#include <mutex>
#include <string>
#include <string_view>

#include "web/base/error.h"
#include "web/context.h"
#include "web/http/request.h"

#include <boost/stacktrace.hpp>

namespace web {

/// Writes panic reports to a file descriptor, each after the prefix "\n\n", ESC "[31m" and the
/// local "YYYY/MM/DD HH:MM:SS " stamp, with a line feed added when the report lacks one; each report
/// is one write under the writer's lock. Failed writes are ignored. Writing never throws and
/// allocates nothing.
class ReportWriter {
public:
    /// At most this many pieces make one report.
    static constexpr size_t max_report_pieces = 8;

    explicit ReportWriter(int fd) : fd_(fd) {}
    void write(std::string_view report) noexcept;
    /// The report made of pieces, written one after another as one report.
    void write(std::initializer_list<std::string_view> report) noexcept;

private:
    int fd_;
    std::mutex mutex_;
};

/// The request in HTTP/1.x wire form without its body, every line ending in CR LF: the request line
/// with the target as received and "HTTP/major.minor"; "Host: " unless the target begins with
/// "http://" or "https://"; "Transfer-Encoding: " with the codings joined by ","; every other field
/// but Trailer sorted by name, one line per value, CR and LF turned into blanks and blanks and tabs
/// trimmed; then an empty line.
std::string request_dump(const http::Request& request);

/// The dump with the values of "Authorization", "Proxy-Authorization" and "Cookie" lines replaced
/// by "*": each CR LF piece whose text before its first ":" is exactly one of those names becomes
/// the name and ": *".
std::string mask_dump(std::string_view dump);

/// True for an error of a failed network operation whose text, in lower case, holds "broken pipe"
/// or "connection reset by peer".
bool is_broken_connection(const Error& err) noexcept;

/// The report of a caught panic (before the report writer's prefix), ending in the reset code. With
/// DUMP for the masked dump and STACK for the stack text (which ends in its own line feed):
///
///     broken connection:  "write: broken pipe\nDUMP\x1b[0m"
///     in debug mode:      "[Recovery] 2006/01/02 - 15:04:05 panic recovered:\nDUMP\nboom\nSTACK\x1b[0m"
///     otherwise:          "[Recovery] 2006/01/02 - 15:04:05 panic recovered:\nboom\nSTACK\x1b[0m"
///
/// where "write: broken pipe" and "boom" are the values and the stamp is the time text.
std::string panic_report(bool broken_connection, bool debug, std::string_view time_text,
                         std::string_view value, std::string_view masked_dump, std::string_view stack);

/// Writes the report of one caught panic: panic_report's form for the case and the run mode, the dump
/// and the stack text (without its first `skip` frames) built from the request and the stack. When
/// the full report cannot be built (memory is short), its short form goes out instead: the same
/// report without the dump and the stack text, made of fixed pieces and the value, nothing
/// allocated. Never throws.
void write_panic_report(ReportWriter& writer, const http::Request& request, bool broken_connection,
                        std::string_view value, const boost::stacktrace::stacktrace& stack,
                        size_t skip) noexcept;

/// The panic recovery on standard error.
Handler make_recovery();
/// The panic recovery writing its reports to the given file descriptor.
Handler make_recovery(int fd);

} // namespace web
