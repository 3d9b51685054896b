#pragma once
// The run mode of the process, read once from SERVER_MODE, and the debug lines that only debug mode
// prints.

#include <string_view>

namespace web {

enum class RunMode { debug, release, test };

/// The run mode, read once from SERVER_MODE before main runs.
RunMode run_mode();
inline bool is_debug() {
    return run_mode() == RunMode::debug;
}
/// Selects the run mode in code (start-up reads it from SERVER_MODE).
void set_run_mode(RunMode mode);

/// What begins every debug line.
inline constexpr std::string_view debug_tag = "[editor-debug] ";

/// A debug line: in debug mode only, "[editor-debug] " and the formatted text, a newline added when the
/// format lacks one, one write to standard output.
void debug_print(const char* format, ...) __attribute__((format(printf, 1, 2)));

} // namespace web
