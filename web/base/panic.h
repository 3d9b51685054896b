#pragma once
// What the system calls a panic: an exception that unwinds the running handler, caught by the panic
// recovery (or, during start-up, turned into the stop report). It keeps the stack where it was raised.

#include <exception>
#include <string>

#include <boost/stacktrace.hpp>

#include "web/base/error.h"

namespace web {

class Panic : public std::exception {
public:
    /// A panic whose value is a text.
    explicit Panic(std::string message);
    /// A panic whose value is an error (a broken connection is one, of ErrorKind::network).
    explicit Panic(Error error);

    const char* what() const noexcept override { return error_.message().c_str(); }
    /// The panic's value as an error; its message is the text that reports print.
    const Error& error() const { return error_; }
    /// Frames from where the panic was raised outwards.
    const boost::stacktrace::stacktrace& stack() const { return stack_; }

private:
    Error error_;
    boost::stacktrace::stacktrace stack_;
};

/// Raises a panic with a text value.
[[noreturn]] void panic(std::string message);
/// Raises a panic with an error value.
[[noreturn]] void panic(Error error);

} // namespace web
