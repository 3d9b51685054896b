#include "web/startup.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "web/panic.h"

namespace web {

namespace {

std::string stack_report(const boost::stacktrace::stacktrace& stack) {
    std::string out;
    char line[64];
    for (const auto& frame : stack) {
        std::string file = frame.source_file();
        std::snprintf(line, sizeof line, ":%zu (0x%zx)\n", frame.source_line(),
                      reinterpret_cast<size_t>(frame.address()));
        out += file.empty() ? std::string("???") : file;
        out += line;
        std::string name = frame.name();
        if (!name.empty()) out += "\t" + name + "\n";
    }
    return out;
}

} // namespace

void stop_with_report(const std::string& message, const boost::stacktrace::stacktrace& stack) {
    std::string report = "panic: " + message + "\n\n" + stack_report(stack);
    const char* p = report.data();
    size_t left = report.size();
    while (left > 0) {
        ssize_t n = ::write(STDERR_FILENO, p, left);
        if (n <= 0) break;
        p += n;
        left -= static_cast<size_t>(n);
    }
    std::_Exit(2);
}

int guard_startup(const std::function<void()>& steps) {
    try {
        steps();
    } catch (const Panic& p) {
        stop_with_report(p.error().message(), p.stack());
    }
    return 0;
}

} // namespace web
