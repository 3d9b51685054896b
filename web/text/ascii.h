#pragma once
// Small helpers over ASCII text: letters and digits, control characters, blanks and white space,
// trimming, hex digits,
// lower case and case-blind prefixes. Bytes outside ASCII are no letters, digits or blanks, and are left
// as they are.

#include <string>
#include <string_view>

namespace web::text {

/// True for an ASCII letter: A to Z, a to z.
inline bool is_alpha(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

/// True for an ASCII digit: 0 to 9.
inline bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

/// True for an ASCII letter or digit.
inline bool is_alnum(char c) {
    return is_alpha(c) || is_digit(c);
}

/// True for an ASCII control character: 0x00 to 0x1F, and DEL (0x7F). Bytes from 0x80 up are none.
inline bool is_control(char c) {
    const auto u = static_cast<unsigned char>(c);
    return u < 0x20 || u == 0x7f;
}

/// True for ASCII white space as HTML counts it: space, tab, LF, FF and CR (not VT).
inline bool is_ascii_white_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r';
}

/// The character with A to Z in lower case.
inline char ascii_lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

/// True for a blank: space or horizontal tab (the white space of header fields, RFC 9110 section 5.6.3).
bool is_blank(char c);

/// True for a hex digit: 0 to 9, a to f, A to F.
bool is_hex_digit(char c);

/// The value of a hex digit (0 to 15), or -1 for any other character.
int hex_value(char c);

/// True when the text holds an ASCII control character.
bool has_control(std::string_view s);

/// True when the text holds an ASCII control character other than the horizontal tab (the bytes a
/// header field value may not hold, RFC 9110 section 5.5).
bool has_control_except_tab(std::string_view s);

/// The text without the blanks at its start.
std::string_view trim_left_blanks(std::string_view s);

/// The text without the blanks at either end.
std::string_view trim_blanks(std::string_view s);

/// The text without the bytes of set at either end.
std::string_view trim(std::string_view s, std::string_view set);

/// The text with the ASCII letters A to Z in lower case.
std::string ascii_lower(std::string_view s);

/// True when s starts with prefix, ASCII case ignored.
bool starts_with_ignoring_case(std::string_view s, std::string_view prefix);

} // namespace web::text
