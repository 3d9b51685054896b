#pragma once
// Percent-encoding of URL paths and lexical cleaning of slash paths.

#include <optional>
#include <string>
#include <string_view>

namespace web::text {

/// Decodes "%XX" escapes once; "+" stays "+". Nothing when a "%" is not followed by two hex digits.
std::optional<std::string> percent_decode(std::string_view s);

/// Appends the byte as "%" and two upper-case hex digits (RFC 3986 section 2.1).
void append_percent_encoded(std::string& out, unsigned char byte);

/// The text with each byte for which stays(byte) is false percent-encoded (append_percent_encoded).
std::string percent_encode(std::string_view s, bool (*stays)(unsigned char));

/// Escapes a text as a URL path: letters, digits and - _ . ~ $ & + , / : ; = @ stay; every other byte
/// becomes "%" and two upper-case hex digits.
std::string escape_path(std::string_view path);

/// True when escape_path(decoded) == raw, i.e. the raw form carries no extra information.
bool is_default_path_encoding(std::string_view decoded, std::string_view raw);

/// Lexical cleaning of a slash path: repeated "/" collapsed, "." removed, ".." resolved (never above
/// the root of a rooted path), a trailing "/" removed; "" gives ".".
std::string clean_path(std::string_view path);

} // namespace web::text
