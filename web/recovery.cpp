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
#include "web/http/header.h"
#include "web/logger.h"
#include "web/server.h"
#include "web/text/ascii.h"
#include "web/text/local_time.h"

namespace web {

namespace {

constexpr std::string_view crlf = "\r\n";

bool starts_with(std::string_view s, std::string_view prefix) {
    return s.substr(0, prefix.size()) == prefix;
}

/// The stack where an exception other than a Panic was caught: from the caller of this function
/// outwards (the stack where it was thrown is gone by then).
[[gnu::noinline]] boost::stacktrace::stacktrace catch_site_stack() {
    return boost::stacktrace::stacktrace(1, 256);
}

std::string unknown_exception_text() {
    const std::type_info* type = abi::__cxa_current_exception_type();
    if (!type)
        return "unknown exception";
    int status = 0;
    std::unique_ptr<char, void (*)(void*)> name(abi::__cxa_demangle(type->name(), nullptr, nullptr, &status),
                                                std::free);
    return std::string("exception of type ") + (status == 0 && name ? name.get() : type->name());
}

/// What the recovery does with one caught panic. `stack` is null for a broken connection.
void recover(Context& c, ReportWriter& writer, const std::string& value, const Error* error,
             const boost::stacktrace::stacktrace& stack, size_t skip) {
    const bool broken = error && is_broken_connection(*error);
    const bool debug = is_debug();
    const std::string dump = (broken || debug) ? mask_dump(request_dump(*c.request)) : std::string();
    const std::string stack_lines = broken ? std::string() : stack_text(stack, skip);
    const std::string time = text::log_time_text(std::chrono::system_clock::now());
    writer.write(panic_report(broken, debug, time, value, dump, stack_lines));

    if (broken) {
        // The client is gone: record why, so the access log shows it, and send nothing.
        c.error(*error);
        c.abort();
    } else {
        c.abort_with_status(500);
    }
}

} // namespace

void ReportWriter::write(std::string_view report) {
    std::string out = "\n\n\x1b[31m";
    out += text::report_time_text(std::chrono::system_clock::now());
    out += ' ';
    out += report;
    if (out.back() != '\n')
        out += '\n';

    std::lock_guard<std::mutex> lock(mutex_);
    write_all_ignoring_failures(fd_, out);
}

std::string request_dump(const http::Request& r) {
    std::string out = r.method;
    out += ' ';
    out += r.target;
    out += " HTTP/" + std::to_string(r.proto_major) + "." + std::to_string(r.proto_minor);
    out += crlf;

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
        const std::vector<std::string>* values;
    };
    std::vector<Field> fields;
    for (const auto& e : r.header.entries()) {
        std::string name = http::canonical_header_key(e.name);
        if (name == "Host" || name == "Transfer-Encoding" || name == "Trailer")
            continue;
        fields.push_back({std::move(name), &e.values});
    }
    std::stable_sort(fields.begin(), fields.end(),
                     [](const Field& a, const Field& b) { return a.name < b.name; });
    for (const auto& f : fields) {
        for (const auto& value : *f.values) {
            std::string v = value;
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
        if (end == std::string_view::npos)
            break;
        out += crlf;
        begin = end + crlf.size();
    }
    return out;
}

bool is_broken_connection(const Error& err) {
    if (err.kind() != ErrorKind::network)
        return false;
    const std::string lowered = text::ascii_lower(err.message());
    return lowered.find("broken pipe") != std::string::npos ||
           lowered.find("connection reset by peer") != std::string::npos;
}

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
    auto writer = std::make_shared<ReportWriter>(fd);
    return Handler{"web::panic_recovery", [writer](Context& c) {
                       try {
                           c.next();
                       } catch (abi::__forced_unwind&) {
                           throw; // thread cancellation must go on unwinding
                       } catch (const Panic& p) {
                           // The stack was taken where the panic was raised.
                           recover(c, *writer, p.error().message(), &p.error(), p.stack(), 0);
                       } catch (const std::exception& e) {
                           // Frame 0 is this handler itself.
                           recover(c, *writer, e.what(), nullptr, catch_site_stack(), 1);
                       } catch (...) {
                           recover(c, *writer, unknown_exception_text(), nullptr, catch_site_stack(), 1);
                       }
                   }};
}

} // namespace web
