#pragma once
// Small helpers over ASCII text: blanks and trimming, hex digits, lower case. Bytes outside ASCII are left as
// they are.

#include <string>
#include <string_view>

namespace web::text {

/// True for a blank: space or horizontal tab (the white space of header fields, RFC 9110 section 5.6.3).
bool is_blank(char c);

/// True for a hex digit: 0 to 9, a to f, A to F.
bool is_hex_digit(char c);

/// The value of a hex digit (0 to 15), or -1 for any other character.
int hex_value(char c);

/// The text without the blanks at its start.
std::string_view trim_left_blanks(std::string_view s);

/// The text without the blanks at either end.
std::string_view trim_blanks(std::string_view s);

/// The text without the bytes of set at either end.
std::string_view trim(std::string_view s, std::string_view set);

/// The text with the ASCII letters A to Z in lower case.
std::string ascii_lower(std::string_view s);

} // namespace web::text
