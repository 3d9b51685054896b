#include "web/run_mode.h"

#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "web/base/file_io.h"
#include "web/startup.h"

namespace web {

namespace {

RunMode read_run_mode() {
    const char* value = std::getenv("SERVER_MODE");
    if (!value || !*value)
        return RunMode::debug;
    std::string_view v(value);
    if (v == "debug")
        return RunMode::debug;
    if (v == "release")
        return RunMode::release;
    if (v == "test")
        return RunMode::test;
    stop_with_report("mode unknown: " + std::string(v) + " (available mode: debug release test)",
                     boost::stacktrace::stacktrace());
}

// Read once when the program starts, before main runs.
RunMode g_run_mode = read_run_mode();

} // namespace

RunMode run_mode() {
    return g_run_mode;
}
void set_run_mode(RunMode mode) {
    g_run_mode = mode;
}

void debug_print(const char* format, ...) {
    if (!is_debug())
        return;
    std::string fmt(debug_tag);
    fmt.append(format);
    if (fmt.back() != '\n')
        fmt.push_back('\n');
    va_list args;
    va_start(args, format);
    va_list copy;
    va_copy(copy, args);
    char small[512];
    int n = std::vsnprintf(small, sizeof small, fmt.c_str(), args);
    va_end(args);
    if (n < 0) {
        va_end(copy);
        return;
    }
    if (static_cast<size_t>(n) < sizeof small) {
        va_end(copy);
        write_all_ignoring_failures(STDOUT_FILENO, std::string_view(small, static_cast<size_t>(n)));
        return;
    }
    std::string big(static_cast<size_t>(n) + 1, '\0');
    std::vsnprintf(big.data(), big.size(), fmt.c_str(), copy);
    va_end(copy);
    big.pop_back();
    write_all_ignoring_failures(STDOUT_FILENO, big);
}

} // namespace web
