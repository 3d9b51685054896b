#pragma once
// Content types of answers: by the file name's extension, from a built-in table with the host's
// registered types merged over it, and by sniffing the first bytes of a body (web/text/mime_sniff.h).

#include "web/text/mime_sniff.h"

#include <functional>
#include <map>
#include <string>
#include <string_view>

namespace web {

/// Where this host registers content types for file extensions.
inline constexpr std::string_view kHostTypeRegistrations = "/etc/mime.types";

/// True when the text is a media type: a type token, "/", a subtype token, then any number of
/// parameters (";", a token name, "=", a token or a quoted string, blanks allowed around each
/// piece; a trailing ";" is ignored; one name given twice with different values is invalid).
bool is_valid_media_type(std::string_view text);

/// A table from file extensions (with their leading ".") to content types. Owns its texts.
class ExtensionTypes {
public:
    /// The built-in table alone.
    ExtensionTypes();

    /// The built-in table with the registrations of a file in the mime.types form merged over it:
    /// each line a media type and the extensions (without ".") that it is registered for, "#"
    /// beginning a comment. Lines apply in order, a later one replacing an earlier one for the same
    /// extension. A file that is missing or unreadable registers nothing.
    static ExtensionTypes with_registrations(const std::string& path);

    /// Registers a type for an extension over what the table holds: a type that is not a valid media
    /// type is left out; ".js" registered as "text/plain" or "text/plain; charset=utf-8" is ignored;
    /// a type that begins with "text/" and has no charset parameter gets "; charset=utf-8" added.
    void register_type(std::string_view ext, std::string_view type);

    /// The type for an extension, looked up exactly as written and then in lower case (Unicode
    /// lower case for a text holding non-ASCII characters); the empty text when unknown. The view
    /// lives as long as the table is not changed.
    std::string_view lookup(std::string_view ext) const;

private:
    std::map<std::string, std::string, std::less<>> types_;
};

/// The process's table: the built-in one with this host's registrations (kHostTypeRegistrations)
/// over it, built once at the first call (a call during the fill waits for it), read-only afterwards.
const ExtensionTypes& process_extension_types();

/// The extension of a file name: from its last "." on, looked for only after the last slash or
/// backslash; the empty text when there is none.
std::string_view extension_of(std::string_view file_name);

/// The media type for a file extension such as ".css" (with its dot) from the process's table, or
/// the empty text when unknown.
std::string type_by_extension(std::string_view ext);

/// The media type for a file name by its extension (extension_of) from the process's table, or the
/// empty text when the name has no extension or the extension is unknown.
std::string type_by_name(std::string_view file_name);

} // namespace web
