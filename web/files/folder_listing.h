#pragma once
// The folder listing of a file answer: an HTML page with one link per entry, entries sorted by name in
// byte order and folders marked with a trailing "/".

#include <string>
#include <string_view>

#include "web/files/folder_source.h"
#include "web/http/response_writer.h"

namespace web {

/// One listing line: <a href="LINK">TEXT</a> and a line feed, where LINK is the name percent-encoded
/// as a URL path reference ("./" in front when its first segment holds a ":") and TEXT is the name
/// with & < > " ' escaped for HTML.
std::string listing_line(std::string_view name);

/// Answers the listing of an opened folder: Content-Type "text/html; charset=utf-8" and the body
/// "<pre>\n", a line per entry, "</pre>\n", with whatever status the writer has recorded. When the
/// entries cannot be read: the error log gets the failure and the answer is the error text answer
/// "Error reading directory", 500.
void answer_folder_listing(http::ResponseWriter& w, OpenItem& folder);

} // namespace web
