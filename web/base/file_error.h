#pragma once
// File-operation errors: the text that a failed operation on a file shows to clients, the operation's
// word, a blank, the path as it was handed to the operation, ": " and the reason
// ("open ./uploads/a.png: no such file or directory").

#include <string>
#include <string_view>

#include "web/base/error.h"

namespace web {

/// The system's message for errno err with its first letter in lower case ("no such file or
/// directory", "is a directory", "invalid argument").
std::string errno_reason(int err);

/// "OP PATH: REASON" with the reason of errno err; the error carries err as its errno.
Error file_error(std::string_view op, std::string_view path, int err);

/// "OP PATH: REASON" with a reason of the caller's own; the error carries err as its errno.
Error file_error(std::string_view op, std::string_view path, std::string_view reason, int err);

} // namespace web
