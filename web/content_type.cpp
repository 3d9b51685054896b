#include "web/content_type.h"

// Placeholder until the extension table and the sniffer are written: every body is binary.
namespace web {

std::string_view sniff_content_type(std::string_view) { return "application/octet-stream"; }

std::string type_by_extension(std::string_view) { return {}; }

} // namespace web
