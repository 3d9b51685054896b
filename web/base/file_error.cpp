/*
 * Builds the text of file errors: the overload that takes only an errno turns it into a reason
 * first and leaves the joining to the other.
 */
#include "web/base/file_error.h"

#include <cstring>

namespace web {

std::string errno_reason(int err) {
    std::string reason = std::strerror(err);
    if (!reason.empty() && reason[0] >= 'A' && reason[0] <= 'Z')
        reason[0] = static_cast<char>(reason[0] - 'A' + 'a');
    return reason;
}

Error file_error(std::string_view op, std::string_view path, int err) {
    return file_error(op, path, errno_reason(err), err);
}

Error file_error(std::string_view op, std::string_view path, std::string_view reason, int err) {
    std::string text;
    // The 3 counts the blank, the colon and its blank.
    text.reserve(op.size() + path.size() + reason.size() + 3);
    text.append(op).append(" ").append(path).append(": ").append(reason);
    return Error(std::move(text), err);
}

} // namespace web
