/*
 * Runs the start-up steps and turns a Panic thrown by them into a report and exit status 2.
 * std::_Exit skips destructors and atexit handlers; other exceptions pass through.
 */
#include "web/startup.h"

#include <unistd.h>

#include <cstdlib>

#include "web/base/file_io.h"
#include "web/base/panic.h"
#include "web/base/stack_text.h"

namespace web {

void stop_with_report(const std::string& message, const boost::stacktrace::stacktrace& stack) {
    write_all_ignoring_failures(STDERR_FILENO, "panic: " + message + "\n\n" + stack_text(stack, 0));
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
