#pragma once
// HTTP dates (RFC 9110 section 5.6.7): the IMF-fixdate form that this server sends, and the three
// forms that recipients must accept.

#include <ctime>
#include <optional>
#include <string>
#include <string_view>

namespace web::text {

/// The IMF-fixdate of a time, always in GMT: "Sun, 06 Nov 1994 08:49:37 GMT" (29 characters).
std::string format_http_date(std::time_t t);
/// The same text, appended to `out`.
void append_http_date(std::string& out, std::time_t t);

/// Parses an HTTP date in one of the three forms of RFC 9110 section 5.6.7, exactly as the grammar
/// writes them (names in their exact case, single blanks, fixed digit counts, "GMT"):
///   IMF-fixdate  "Sun, 06 Nov 1994 08:49:37 GMT"
///   RFC 850      "Sunday, 06-Nov-94 08:49:37 GMT" (years 69 to 99 are 19xx, 00 to 68 are 20xx)
///   asctime      "Sun Nov  6 08:49:37 1994" (the day as two digits or a blank and one digit)
/// Fields must be in range (the day within its month; second 60 is allowed and counts as the next
/// minute). The day name is not checked against the date. Nothing for anything else, including
/// surrounding blanks.
std::optional<std::time_t> parse_http_date(std::string_view s);

} // namespace web::text
