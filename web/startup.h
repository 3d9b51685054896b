#pragma once
// How start-up stops: the stop report on standard error and exit status 2.

#include <functional>
#include <string>

#include <boost/stacktrace.hpp>

namespace web {

/// Writes "panic: MESSAGE", an empty line and the stack report to standard error; exits with status 2.
[[noreturn]] void stop_with_report(const std::string& message, const boost::stacktrace::stacktrace& stack);

/// Runs the start-up and serving steps; a panic raised by them becomes the stop report. Returns the
/// exit status of a start-up that ended by returning: 0.
int guard_startup(const std::function<void()>& steps);

} // namespace web
