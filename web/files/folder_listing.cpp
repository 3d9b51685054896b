/*
 * Turns an opened folder into an HTML page of links. All entries are read and sorted before the
 * first write, so a failed read can still be answered with a 500; after that the page goes out in
 * chunks, and a failed write ends it early.
 */
#include "web/files/folder_listing.h"

#include <algorithm>
#include <vector>

#include "web/files/error_text.h"
#include "web/http/error_log.h"
#include "web/text/html.h"
#include "web/text/url.h"

namespace web {

namespace {

// Bytes of listing text gathered before they are written.
constexpr size_t listing_chunk = 32 * 1024;

} // namespace

std::string listing_line(std::string_view name) {
    std::string out = "<a href=\"";
    // A ":" in the first segment would make the link read as a scheme (RFC 3986 section 4.2).
    std::string_view first_segment = name.substr(0, name.find('/'));
    if (first_segment.find(':') != std::string_view::npos)
        out += "./";
    out += text::escape_path(name);
    out += "\">";
    text::append_html_escaped(out, name);
    out += "</a>\n";
    return out;
}

void answer_folder_listing(http::ResponseWriter& w, OpenItem& folder) {
    Error err;
    std::vector<FolderEntry> entries = folder.entries(err);
    if (err) {
        http::log_error("http: error reading directory: " + err.message());
        error_text_answer(w, "Error reading directory", 500);
        return;
    }
    std::sort(entries.begin(), entries.end(),
              [](const FolderEntry& a, const FolderEntry& b) { return a.name < b.name; });

    w.header().set("Content-Type", "text/html; charset=utf-8");
    std::string body = "<pre>\n";
    for (FolderEntry& e : entries) {
        // The slash is added after sorting, so it has no part in the order: folder "a" comes
        // before "a.txt", whereas "a/" would come after it.
        if (e.is_folder)
            e.name.push_back('/');
        body += listing_line(e.name);
        // Checked after a whole line is added, so a chunk can run past the limit by part of a
        // line.
        if (body.size() >= listing_chunk) {
            if (w.write(body).err)
                return;
            body.clear();
        }
    }
    body += "</pre>\n";
    w.write(body);
}

} // namespace web
