/*
 * Finds the content type for a file name through a table keyed by extension. A table starts with
 * the built-in rows; with_registrations then passes each extension in the host's file to
 * register_type, which checks and adjusts the type before replacing what the table holds.
 * process_extension_types keeps one such table for the process, and type_by_name reaches it by way
 * of extension_of and type_by_extension. An unknown extension gives empty text, not an error, so a
 * caller can fall back on sniffing.
 */
#include "web/files/content_type.h"

#include <algorithm>
#include <array>
#include <fstream>
#include <mutex>
#include <optional>

#include <utf8proc.h>

#include "web/text/ascii.h"
#include "web/text/media_params.h"
#include "web/text/utf8.h"

namespace web {
namespace {

struct BuiltInType {
    std::string_view ext;
    std::string_view type;
};

// The constructor copies these rows into the map without going through register_type, so a text
// type has to carry its charset here already.
constexpr std::array<BuiltInType, 16> kBuiltInTypes = {{
    {".avif", "image/avif"},
    {".css", "text/css; charset=utf-8"},
    {".gif", "image/gif"},
    {".htm", "text/html; charset=utf-8"},
    {".html", "text/html; charset=utf-8"},
    {".jpeg", "image/jpeg"},
    {".jpg", "image/jpeg"},
    {".js", "text/javascript; charset=utf-8"},
    {".json", "application/json"},
    {".mjs", "text/javascript; charset=utf-8"},
    {".pdf", "application/pdf"},
    {".png", "image/png"},
    {".svg", "image/svg+xml"},
    {".wasm", "application/wasm"},
    {".webp", "image/webp"},
    {".xml", "text/xml; charset=utf-8"},
}};
static_assert(kBuiltInTypes.size() == 16);

// The parameters of a media type, each under its own name in lower case, or nothing when the text is
// no media type: one of the request's form, with both a type and a subtype.
std::optional<std::map<std::string, std::string>> media_type_parameters(std::string_view text) {
    std::optional<MediaType> media = parse_media_type_as_written(text);
    if (!media || media->type.find('/') == std::string::npos)
        return std::nullopt;
    return std::move(media->params);
}

// Drops one trailing ";" first, so that "text/x-demo;" becomes "text/x-demo; charset=utf-8" with
// no empty parameter in the middle.
std::string with_utf8_charset(std::string_view type) {
    type = text::trim_blanks(type);
    if (type.ends_with(';'))
        type = text::trim_blanks(type.substr(0, type.size() - 1));
    std::string out(type);
    out += "; charset=utf-8";
    return out;
}

// ASCII letters lowered; a text holding other characters is lowered code point by code point, and a
// byte that is not part of valid UTF-8 is kept as it is.
std::string lower_case(std::string_view s) {
    bool ascii = true;
    for (const char c : s)
        ascii = ascii && static_cast<unsigned char>(c) < 0x80;
    if (ascii)
        return text::ascii_lower(s);

    std::string out;
    out.reserve(s.size());
    while (!s.empty()) {
        const auto rune = text::decode_rune(s);
        if (!rune) {
            // One bad byte is copied and skipped, so the loop moves on even when nothing decodes.
            out += s.front();
            s.remove_prefix(1);
            continue;
        }
        const auto lower = utf8proc_tolower(static_cast<utf8proc_int32_t>(rune->code_point));
        text::append_utf8(out, static_cast<char32_t>(lower));
        // Advances by the length of the character read, not of the one written, as the two can
        // differ: the Kelvin sign takes three bytes and lowers to a one-byte "k".
        s.remove_prefix(rune->length);
    }
    return out;
}

} // namespace

bool is_valid_media_type(std::string_view text) {
    return media_type_parameters(text).has_value();
}

ExtensionTypes::ExtensionTypes() {
    for (const BuiltInType& row : kBuiltInTypes)
        types_.emplace(row.ext, row.type);
}

ExtensionTypes ExtensionTypes::with_registrations(const std::string& path) {
    ExtensionTypes table;
    std::ifstream in(path);
    std::string line;
    while (in && std::getline(in, line)) {
        std::string_view rest = line;
        // Both the type and the rest are views into line, so they hold only until the next
        // getline; register_type copies what it keeps.
        std::optional<std::string_view> type;
        while (true) {
            const std::size_t begin = rest.find_first_not_of(" \t\r\f\v");
            if (begin == std::string_view::npos)
                break;
            rest.remove_prefix(begin);
            const std::size_t end = std::min(rest.find_first_of(" \t\r\f\v"), rest.size());
            const std::string_view field = rest.substr(0, end);
            rest.remove_prefix(end);
            // A "#" counts only at the start of a field: "text/x-demo dm #old dx" registers ".dm"
            // alone, while "d#m" is an ordinary extension.
            if (field.front() == '#')
                break;
            if (!type) {
                // The first field is the type, and a line with nothing after it registers nothing.
                type = field;
                continue;
            }
            table.register_type("." + std::string(field), *type);
        }
    }
    return table;
}

void ExtensionTypes::register_type(std::string_view ext, std::string_view type) {
    const auto params = media_type_parameters(type);
    if (!params)
        return;
    // A host that registers scripts as plain text would otherwise stop browsers from running them.
    if (ext == ".js" && (type == "text/plain" || type == "text/plain; charset=utf-8"))
        return;
    // Parameter names arrive in lower case, so "Charset=latin1" also counts as a charset and the
    // type is stored as written.
    std::string value = type.starts_with("text/") && !params->contains("charset") ? with_utf8_charset(type)
                                                                                  : std::string(type);
    types_.insert_or_assign(std::string(ext), std::move(value));
}

std::string_view ExtensionTypes::lookup(std::string_view ext) const {
    // The exact spelling goes first, so ".C" and ".c" can have different types. Keys are stored as
    // registered: an entry for ".C" is not found by asking for ".c".
    if (const auto it = types_.find(ext); it != types_.end())
        return it->second;
    const std::string lowered = lower_case(ext);
    // The text was in lower case already, and a second search would only repeat the first.
    if (lowered == ext)
        return {};
    if (const auto it = types_.find(lowered); it != types_.end())
        return it->second;
    return {};
}

const ExtensionTypes& process_extension_types() {
    static std::once_flag once;
    static std::optional<ExtensionTypes> table;
    // The host's file is read once, so later edits to it do not show in a running process. If the
    // fill throws, call_once leaves the flag unset and the next call tries again.
    std::call_once(once,
                   [] { table = ExtensionTypes::with_registrations(std::string(kHostTypeRegistrations)); });
    return *table;
}

std::string_view extension_of(std::string_view file_name) {
    const std::size_t last_separator = file_name.find_last_of("/\\");
    const std::string_view base =
        last_separator == std::string_view::npos ? file_name : file_name.substr(last_separator + 1);
    // "a.tar.gz" gives ".gz", ".profile" gives the whole name, and "conf.d/readme" gives nothing
    // because its dot belongs to the folder.
    const std::size_t dot = base.rfind('.');
    return dot == std::string_view::npos ? std::string_view{} : base.substr(dot);
}

std::string type_by_extension(std::string_view ext) {
    // Returns before the process's table is touched, so a name without an extension does not cause
    // it to be built.
    if (ext.empty())
        return {};
    return std::string(process_extension_types().lookup(ext));
}

std::string type_by_name(std::string_view file_name) {
    return type_by_extension(extension_of(file_name));
}

} // namespace web
