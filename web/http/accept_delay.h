#pragma once
// The accept loop's handling of failures of accept(2): which ones are passing (too many open files,
// no buffer space, a connection that went away before it was taken...), and the growing delay before
// the next try.

#include <chrono>
#include <string>

namespace web::http {

/// True for the errno values of accept(2) after which accepting can go on: descriptor and memory
/// exhaustion, and the network errors that Linux passes on from a pending connection.
bool is_temporary_accept_error(int err);

/// The delay after a passing failure: 5 ms after none (0), else twice the previous one, at most 1 s.
std::chrono::milliseconds next_accept_delay(std::chrono::milliseconds previous);

/// A duration as the error log prints it: "5ms", "640ms", "1s", "1.5s".
std::string duration_text(std::chrono::milliseconds d);

} // namespace web::http
