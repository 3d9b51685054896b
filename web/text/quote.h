#pragma once
// The quoted form in which the console shows a text that came from a client (the access log's path):
// enclosed in double quotes, printable characters as they are, everything else escaped, so that one
// log entry stays one line whatever the client sent.

#include <cstddef>
#include <string>
#include <string_view>

namespace web::text {

/// The number of characters of a text, for column widths: each valid UTF-8 sequence counts one, and
/// so does each byte at which none begins.
size_t char_count(std::string_view s);

/// True for a printable character: a letter, mark, number, punctuation or symbol by its Unicode 15.0
/// general category, or the ASCII space.
bool is_printable(char32_t code_point);

/// The text in double quotes, read as UTF-8: '"' and '\' get a backslash; printable characters stay;
/// \a \b \f \n \r \t \v for those seven controls; "\x" and two lower-case hex digits for the other
/// characters below U+0020, for U+007F and for each byte at which no valid sequence begins; "\u" and
/// four hex digits for other non-printable characters below U+10000, else "\U" and eight.
std::string quote(std::string_view s);

} // namespace web::text
