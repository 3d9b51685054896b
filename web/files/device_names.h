#pragma once
// The device names that Windows reserves in every folder ("CON", "NUL", "COM1", "LPT²", ...), which
// name no file there.

#include <string_view>

namespace web {

/// The part of a file name that is compared with the device names: up to its first ".", without the
/// blanks at its end ("nul .txt" gives "nul"). A view into name.
std::string_view device_name_base(std::string_view name);

/// True when the base is a reserved device name, ASCII case ignored: CON, PRN, AUX, NUL, CONIN$,
/// CONOUT$, or COM or LPT followed by one digit 1 to 9 or by a superscript one, two or three (UTF-8).
bool is_reserved_device_base(std::string_view base);

} // namespace web
