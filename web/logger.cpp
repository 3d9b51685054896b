/*
 * Times the handlers that run after it and writes one access-log entry once they return. The
 * handler from make_logger notes the request's path and query first, runs the rest of the chain,
 * then gathers status, client and errors into an AccessLogValues. access_log_entry turns these
 * into a single string, so the line and its error text go out in one call.
 */
#include "web/logger.h"

#include <cstdlib>
#include <unistd.h>

#include "web/base/file_io.h"
#include "web/client_ip.h"
#include "web/text/latency.h"
#include "web/text/local_time.h"
#include "web/text/quote.h"

namespace web {

namespace {

// Pads by characters, not bytes: "1.5µs" counts as 5 although µ takes two bytes, so a width of 13
// adds 8 blanks. A longer value is appended whole.
void pad_left(std::string& out, std::string_view s, size_t width) {
    const size_t n = text::char_count(s);
    if (n < width)
        out.append(width - n, ' ');
    out += s;
}

void pad_right(std::string& out, std::string_view s, size_t width) {
    const size_t n = text::char_count(s);
    out += s;
    if (n < width)
        out.append(width - n, ' ');
}

} // namespace

std::string_view status_colour(int status) {
    if (status >= 100 && status < 200)
        return "\x1b[90;47m";
    if (status >= 200 && status < 300)
        return "\x1b[97;42m";
    if (status >= 300 && status < 400)
        return "\x1b[90;47m";
    if (status >= 400 && status < 500)
        return "\x1b[90;43m";
    // Takes 5xx and also codes outside 100 to 599.
    return "\x1b[97;41m";
}

std::string_view method_colour(std::string_view method) {
    struct Entry {
        std::string_view method, code;
    };
    static constexpr Entry table[] = {
        {"GET", "\x1b[97;44m"},     {"POST", "\x1b[97;46m"},  {"PUT", "\x1b[90;43m"},
        {"DELETE", "\x1b[97;41m"},  {"PATCH", "\x1b[97;42m"}, {"HEAD", "\x1b[97;45m"},
        {"OPTIONS", "\x1b[90;47m"},
    };
    for (const auto& e : table)
        if (e.method == method)
            return e.code;
    return reset_colour;
}

std::string access_log_entry(const AccessLogValues& v, bool colour) {
    const std::string_view reset = colour ? reset_colour : "";
    std::string out;
    // Only a first estimate; the string still grows if quoting lengthens the path.
    out.reserve(128 + v.path.size() + v.errors.size());
    out += access_log_tag;
    out += ' ';
    out += text::log_time_text(v.end_time);
    out += " |";
    if (colour)
        out += status_colour(v.status);
    out += ' ';
    pad_left(out, std::to_string(v.status), 3);
    out += ' ';
    out += reset;
    out += "| ";
    pad_left(out, text::latency_text(v.latency_ns), 13);
    out += " | ";
    pad_left(out, v.client_ip, 15);
    out += " |";
    if (colour)
        out += method_colour(v.method);
    out += ' ';
    pad_right(out, v.method, 7);
    out += ' ';
    out += reset;
    out += ' ';
    out += text::quote(v.path);
    out += '\n';
    out += v.errors;
    return out;
}

bool colours_wanted(const char* term, bool stdout_is_terminal) {
    // The null test must come first, because a string_view cannot be built from a null pointer.
    if (term && std::string_view(term) == "dumb")
        return false;
    return stdout_is_terminal;
}

Handler make_logger() {
    return make_logger(STDOUT_FILENO, colours_wanted(std::getenv("TERM"), ::isatty(STDOUT_FILENO)));
}

Handler make_logger(int fd, bool colour) {
    return Handler{"web::access_logger", [fd, colour](Context& c) {
                       // The steady clock measures the duration, so setting the system clock
                       // during a request does not distort the latency.
                       const auto start = std::chrono::steady_clock::now();
                       // Copied before the chain runs, so a handler that changes the URL does not
                       // change what is logged.
                       std::string path = c.request->url.path;
                       const std::string raw_query = c.request->url.raw_query;

                       // An exception that leaves this call skips the entry; one that a later
                       // handler catches does not.
                       c.next();

                       const auto end = std::chrono::steady_clock::now();
                       AccessLogValues v;
                       v.end_time = std::chrono::system_clock::now();
                       v.latency_ns =
                           std::chrono::duration_cast<std::chrono::nanoseconds>(end - start).count();
                       // AccessLogValues holds views, so client, errors and path must stay in
                       // named locals until the entry is built.
                       const std::string client = client_ip(*c.request);
                       v.client_ip = client;
                       v.method = c.request->method;
                       v.status = c.writer.status();
                       const std::string errors = c.errors_text();
                       v.errors = errors;
                       if (!raw_query.empty())
                           path += "?" + raw_query;
                       // Set only after the query is appended, since appending may move the text
                       // that the view points to.
                       v.path = path;
                       write_all_ignoring_failures(fd, access_log_entry(v, colour));
                   }};
}

} // namespace web
