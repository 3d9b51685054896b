/*
 * Catches exceptions that leave the rest of the handler chain, reports them to a file descriptor
 * and answers with status 500. The catch clauses in make_recovery supply a text and a stack to
 * recover(), which first has the report written and then ends the request. A network error that
 * says the client has gone gets a shorter report and no answer. write_panic_report masks the
 * request dump before it enters a report, and falls back to separate pieces when building the full
 * text throws. Requests served by one handler share a ReportWriter, whose mutex keeps their
 * reports apart.
 */
#include "web/recovery.h"

#include <algorithm>
#include <chrono>
#include <cxxabi.h>
#include <exception>
#include <memory>
#include <unistd.h>
#include <vector>

#include "web/base/file_io.h"
#include "web/base/panic.h"
#include "web/base/stack_text.h"
#include "web/http/error_log.h"
#include "web/http/header.h"
#include "web/logger.h"
#include "web/run_mode.h"
#include "web/text/ascii.h"
#include "web/text/local_time.h"

namespace web {

namespace {

constexpr std::string_view crlf = "\r\n";

// substr cuts the length to what s has, so a shorter s simply compares unequal.
bool starts_with(std::string_view s, std::string_view prefix) {
    return s.substr(0, prefix.size()) == prefix;
}

/// The stack where an exception other than a Panic was caught: from the caller of this function
/// outwards (the stack where it was thrown is gone by then).
[[gnu::noinline]] boost::stacktrace::stacktrace catch_site_stack() {
    // Leaves out one frame, this function's own, which noinline keeps in existence, and records at
    // most 256.
    return boost::stacktrace::stacktrace(1, 256);
}

/// "exception of type T" for the exception being handled; the empty text when memory is short.
std::string unknown_exception_text() noexcept {
    try {
        // Gives a type only while an exception is being handled, so this has to be called from
        // inside a catch clause.
        const std::type_info* type = abi::__cxa_current_exception_type();
        if (!type)
            return "unknown exception";
        int status = 0;
        // The demangler returns memory from malloc, hence std::free. A thrown int has the raw name
        // "i" and is reported as "exception of type int"; if demangling fails, the raw name is
        // used.
        std::unique_ptr<char, void (*)(void*)> name(
            abi::__cxa_demangle(type->name(), nullptr, nullptr, &status), std::free);
        return std::string("exception of type ") + (status == 0 && name ? name.get() : type->name());
    } catch (...) {
        // An empty string needs no allocation; the caller puts a literal in its place.
        return {};
    }
}

} // namespace

void write_panic_report(ReportWriter& writer, const http::Request& request, bool broken,
                        std::string_view value, const boost::stacktrace::stacktrace& stack,
                        size_t skip) noexcept {
    const bool debug = is_debug();
    // Building the strings can throw when memory is short, and an exception leaving this noexcept
    // function would end the process.
    try {
        // The dump is built only for the reports that print it: those of broken connections, and
        // others in debug mode.
        const std::string dump = (broken || debug) ? mask_dump(request_dump(request)) : std::string();
        const std::string stack_lines = broken ? std::string() : stack_text(stack, skip);
        const std::string time = text::log_time_text(std::chrono::system_clock::now());
        writer.write(panic_report(broken, debug, time, value, dump, stack_lines));
        return;
    } catch (...) {
    }
    if (broken) {
        writer.write({value, "\n", reset_colour});
        return;
    }
    // From here the layout is that of panic_report without dump and stack, passed as pieces so
    // that no string has to be joined.
    const text::FixedStamp time =
        text::fixed_log_time_text(text::local_time(std::chrono::system_clock::now()));
    writer.write({"[Recovery] ", time.view(), " panic recovered:\n", value, "\n", reset_colour});
}

namespace {

/// What the recovery does with one caught panic: the report, which cannot fail, then the answer.
void recover(Context& c, ReportWriter& writer, std::string_view value, const Error* error,
             const boost::stacktrace::stacktrace& stack, size_t skip) {
    // error is null for anything but a Panic, so other exceptions are never taken for a broken
    // connection.
    const bool broken = error && is_broken_connection(*error);
    write_panic_report(writer, *c.request, broken, value, stack, skip);

    if (broken) {
        // The client is gone: record why, so the access log shows it, and send nothing.
        c.error(*error);
        c.abort();
    } else {
        c.abort_with_status(500);
    }
}

} // namespace

void ReportWriter::write(std::string_view report) noexcept {
    // The braces make a one-element list, and overload resolution prefers the list form, so this
    // does not call itself.
    write({report});
}

void ReportWriter::write(std::initializer_list<std::string_view> report) noexcept {
    const text::FixedStamp stamp =
        text::fixed_report_time_text(text::local_time(std::chrono::system_clock::now()));
    bool ends_in_newline = false;
    size_t pieces = 0;
    // Slots that are not filled stay empty views and print nothing. The calls in this file pass
    // one, three or six pieces.
    std::string_view parts[max_report_pieces + 1];
    for (std::string_view p : report) {
        if (pieces < max_report_pieces)
            parts[pieces++] = p;
        // The last piece that is not empty decides. A report ending in the reset code ends in 'm',
        // so it gets a newline of its own.
        if (!p.empty())
            ends_in_newline = p.back() == '\n';
    }
    // The stamp and the pieces are ready by now, so the lock is held for the write alone. Handlers
    // from separate make_recovery calls have separate writers and do not exclude each other.
    std::lock_guard<std::mutex> lock(mutex_);
    // Turns the text red; the reset code at the end of the report turns it off again.
    http::write_pieces(fd_, {"\n\n\x1b[31m", stamp.view(), " ", parts[0], parts[1], parts[2], parts[3],
                             parts[4], parts[5], parts[6], parts[7], ends_in_newline ? "" : "\n"});
}

// Rebuilds the head of the request from its parsed parts, ending with the blank line; the body is
// not included.
std::string request_dump(const http::Request& r) {
    std::string out = r.method;
    out += ' ';
    out += r.target;
    out += " HTTP/" + std::to_string(r.proto_major) + "." + std::to_string(r.proto_minor);
    out += crlf;

    // A target in absolute form already names the host, so no Host line is added for it.
    if (!starts_with(r.target, "http://") && !starts_with(r.target, "https://") && !r.host.empty()) {
        out += "Host: ";
        out += r.host;
        out += crlf;
    }
    if (!r.transfer_encoding.empty()) {
        out += "Transfer-Encoding: ";
        for (size_t i = 0; i < r.transfer_encoding.size(); ++i) {
            if (i > 0)
                out += ',';
            out += r.transfer_encoding[i];
        }
        out += crlf;
    }

    struct Field {
        std::string name;
        // Points into the request's header, which must stay unchanged while fields is in use.
        const std::vector<std::string>* values;
    };
    std::vector<Field> fields;
    for (const auto& e : r.header.entries()) {
        std::string name = http::canonical_header_key(e.name);
        // Host and Transfer-Encoding were handled above from the request's own members, so a
        // header entry must not repeat them.
        if (name == "Host" || name == "Transfer-Encoding" || name == "Trailer")
            continue;
        fields.push_back({std::move(name), &e.values});
    }
    // Stable, so entries with the same canonical name keep their order from the header.
    std::stable_sort(fields.begin(), fields.end(),
                     [](const Field& a, const Field& b) { return a.name < b.name; });
    for (const auto& f : fields) {
        for (const auto& value : *f.values) {
            std::string v = value;
            // Keeps each value on one line, which mask_dump depends on: "a\r\nb" becomes "a" and
            // "b" with two blanks between, and no part of a value can pass for a separate field.
            std::replace(v.begin(), v.end(), '\r', ' ');
            std::replace(v.begin(), v.end(), '\n', ' ');
            out += f.name;
            out += ": ";
            out += text::trim_blanks(v);
            out += crlf;
        }
    }
    out += crlf;
    return out;
}

// Copies the dump line by line and replaces the whole value of a masked field, so "Cookie: a=1"
// becomes "Cookie: *". Names are compared exactly, which fits the canonical names that
// request_dump writes.
std::string mask_dump(std::string_view dump) {
    // Credentials are not written to the console: Authorization (RFC 9110 11.6.2), its proxy form
    // (11.7.2) and the session cookies (RFC 6265 5.4).
    static constexpr std::string_view masked[] = {"Authorization", "Proxy-Authorization", "Cookie"};
    std::string out;
    out.reserve(dump.size());
    for (size_t begin = 0;;) {
        const size_t end = dump.find(crlf, begin);
        const std::string_view piece = dump.substr(begin, end == std::string_view::npos ? end : end - begin);
        const size_t colon = piece.find(':');
        const std::string_view name = piece.substr(0, colon);
        if (colon != std::string_view::npos &&
            std::find(std::begin(masked), std::end(masked), name) != std::end(masked)) {
            out += name;
            out += ": *";
        } else {
            out += piece;
        }
        // After a final line end the last piece is empty, so the line ends come out exactly as
        // they were.
        if (end == std::string_view::npos)
            break;
        out += crlf;
        begin = end + crlf.size();
    }
    return out;
}

namespace {

/// True when `text` holds `needle` (lower case), ignoring the letter case of `text`.
bool contains_folded(std::string_view text, std::string_view needle) noexcept {
    if (needle.size() > text.size())
        return false;
    // Compares in place without allocating, in keeping with noexcept.
    for (size_t i = 0; i + needle.size() <= text.size(); ++i) {
        size_t k = 0;
        while (k < needle.size() && text::ascii_lower(text[i + k]) == needle[k])
            ++k;
        if (k == needle.size())
            return true;
    }
    return false;
}

} // namespace

bool is_broken_connection(const Error& err) noexcept {
    // The text alone is not enough: an error of another kind that mentions a broken pipe is
    // reported as an ordinary panic.
    if (err.kind() != ErrorKind::network)
        return false;
    return contains_folded(err.message(), "broken pipe") ||
           contains_folded(err.message(), "connection reset by peer");
}

// Copies masked_dump as given, so the caller must have masked it.
std::string panic_report(bool broken_connection, bool debug, std::string_view time_text,
                         std::string_view value, std::string_view masked_dump, std::string_view stack) {
    std::string out;
    if (broken_connection) {
        out += value;
        out += '\n';
        out += masked_dump;
    } else {
        out += "[Recovery] ";
        out += time_text;
        out += " panic recovered:\n";
        if (debug) {
            out += masked_dump;
            out += '\n';
        }
        out += value;
        out += '\n';
        out += stack;
    }
    out += reset_colour;
    return out;
}

Handler make_recovery() {
    return make_recovery(STDERR_FILENO);
}

Handler make_recovery(int fd) {
    // Shared because a handler may be copied while the writer's mutex cannot; the copies then use
    // the same lock.
    auto writer = std::make_shared<ReportWriter>(fd);
    return Handler{"web::panic_recovery", [writer](Context& c) {
                       try {
                           c.next();
                       } catch (abi::__forced_unwind&) {
                           // This clause stands first because catch (...) below would also match,
                           // and glibc aborts the process when a forced unwind is swallowed.
                           throw; // thread cancellation must go on unwinding
                       } catch (const Panic& p) {
                           // The stack was taken where the panic was raised.
                           recover(c, *writer, p.error().message(), &p.error(), p.stack(), 0);
                       } catch (const std::exception& e) {
                           // Frame 0 is this handler itself.
                           recover(c, *writer, e.what(), nullptr, catch_site_stack(), 1);
                       } catch (...) {
                           // Kept in a local because recover() receives only a view of it.
                           const std::string text = unknown_exception_text();
                           recover(c, *writer, text.empty() ? std::string_view("unknown exception") : text,
                                   nullptr, catch_site_stack(), 1);
                       }
                   }};
}

} // namespace web
