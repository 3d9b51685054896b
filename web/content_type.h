#pragma once
// Content types: by file extension (a built-in table merged with the host's registrations) and by
// sniffing the first bytes of a body.

#include <string>
#include <string_view>

namespace web {

/// The media type of a body by its first bytes (at most 512 are looked at), by the sniffing rules;
/// "application/octet-stream" when nothing matches and the bytes are not text.
std::string_view sniff_content_type(std::string_view data);

/// The media type for a file extension such as ".css" (with its dot), or the empty text when unknown.
std::string type_by_extension(std::string_view ext);

} // namespace web
