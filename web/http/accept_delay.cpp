/*
 * Tells which errno values of accept let the loop go on, and computes and prints the delay between
 * tries.
 */
#include "web/http/accept_delay.h"

#include <algorithm>
#include <cerrno>

namespace web::http {

bool is_temporary_accept_error(int err) {
    switch (err) {
    case EMFILE:
    case ENFILE:
    case ENOBUFS:
    case ENOMEM:
    case ECONNABORTED:
    case ECONNRESET:
    case ETIMEDOUT:
    case EPROTO:
    case ENETDOWN:
    case ENOPROTOOPT:
    case EHOSTDOWN:
    case ENONET:
    case EHOSTUNREACH:
    case EOPNOTSUPP:
    case ENETUNREACH:
    case EPERM:
        return true;
    default:
        return false;
    }
}

std::chrono::milliseconds next_accept_delay(std::chrono::milliseconds previous) {
    using std::chrono::milliseconds;
    if (previous.count() <= 0)
        return milliseconds{5};
    // From 0 the delays run 5, 10, 20, 40, 80, 160, 320 and 640 ms, then stay at 1000.
    return std::min(previous * 2, milliseconds{1000});
}

std::string duration_text(std::chrono::milliseconds d) {
    const auto ms = d.count();
    if (ms < 1000)
        return std::to_string(ms) + "ms";
    std::string s = std::to_string(ms / 1000);
    if (const auto frac = ms % 1000) {
        std::string f = std::to_string(frac);
        // 1050 ms leaves 50, padded to "050" so that it is not read as half a second, then trimmed
        // to "05": "1.05s".
        f.insert(0, 3 - f.size(), '0');
        while (f.back() == '0')
            f.pop_back();
        s += "." + f;
    }
    return s + "s";
}

} // namespace web::http
