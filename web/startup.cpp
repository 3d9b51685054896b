#include "web/startup.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "web/panic.h"
#include "web/stack_text.h"

namespace web {


void stop_with_report(const std::string& message, const boost::stacktrace::stacktrace& stack) {
    std::string report = "panic: " + message + "\n\n" + stack_text(stack, 0);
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
