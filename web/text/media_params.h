#pragma once
// Media types and dispositions with their parameters, as the Content-Type of a request and the
// Content-Disposition of a form part carry them (RFC 2045 section 5.1, RFC 2183), with the parameter
// value encoding and continuations of RFC 2231.

#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace web {

/// A parsed media type or disposition. Owns its texts.
struct MediaType {
    /// The type before the first ";", trimmed and in lower case: a token, or two tokens joined by "/".
    std::string type;
    /// Parameter names in lower case to their values. Parameters written in the RFC 2231 forms
    /// ("filename*", "filename*0", ...) are merged under their plain name ("filename").
    std::map<std::string, std::string> params;
};

/// True for a character of a parameter token: ASCII "!" to "~" other than ()<>@,;:\"/[]?=.
bool is_param_token_char(char c);

/// Parses a header value of the form type[/subtype] *(";" name "=" (token / quoted-string)), blanks
/// allowed around every element and one trailing ";" ignored. Nothing when the value is unusable: a
/// malformed type, a malformed parameter, or one parameter name given twice with different values.
///
/// In a quoted string, a backslash before one of the special characters stands for that character and
/// a backslash before any other character is kept with it. A CR or LF inside quotes, or a missing
/// closing quote, makes the parameter malformed.
///
/// RFC 2231: "NAME*" (charset'language'percent-encoded value) replaces NAME when its charset is
/// us-ascii or utf-8 and it decodes; without "NAME*", the pieces "NAME*0", "NAME*1", ... (a piece
/// ending in "*" is percent-decoded, piece 0 in the charset form) are joined from 0 up to the first
/// missing number and replace NAME; pieces without a piece 0 are ignored.
std::optional<MediaType> parse_media_type(std::string_view value);

/// The same parse, accepting and refusing the same values, with every parameter kept under its own
/// name as written (in lower case): the RFC 2231 forms are neither decoded nor merged, so "filename*0"
/// stays a parameter of its own.
std::optional<MediaType> parse_media_type_as_written(std::string_view value);

} // namespace web
