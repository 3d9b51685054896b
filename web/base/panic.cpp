#include "web/base/panic.h"

namespace web {

// The stack is captured in the constructor; skip the constructor's own frame.
Panic::Panic(std::string message) : error_(std::move(message)), stack_(1, 256) {}

Panic::Panic(Error error) : error_(std::move(error)), stack_(1, 256) {}

void panic(std::string message) {
    throw Panic(std::move(message));
}

void panic(Error error) {
    throw Panic(std::move(error));
}

} // namespace web
