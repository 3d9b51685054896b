#include "web/files/static_mount.h"

#include <memory>

#include "web/base/panic.h"
#include "web/context.h"
#include "web/files/error_text.h"
#include "web/files/file_answer.h"
#include "web/files/folder_source.h"
#include "web/text/url.h"

namespace web {

namespace {

// The root path "/" joined with a relative path, cleaned, its trailing "/" kept.
std::string absolute_path(std::string_view relative_path) {
    std::string joined = "/";
    joined += relative_path;
    std::string out = text::clean_path(joined);
    if (!relative_path.empty() && relative_path.back() == '/' && out.back() != '/')
        out.push_back('/');
    return out;
}

struct Mount {
    std::string prefix;  // "/public/"
    FolderSource source; // listing-free
};

void serve_mount(const Mount& m, Context& c) {
    AnswerWriter& w = c.writer;
    w.write_header(404);

    // Existence test: a name that cannot be opened goes on to the unmatched-path handlers (none), so
    // the answer is a bare 404.
    FileFailure failure;
    const std::string_view filepath = c.param("filepath");
    OpenItem probe = m.source.open(filepath, failure);
    if (failure) {
        w.write_header(404);
        c.handlers = &c.server().unmatched_handlers();
        c.index = -1;
        return;
    }

    const http::Request& req = *c.request;
    std::string_view path = req.url.path;
    std::string_view raw_path = req.url.raw_path;
    if (!path.starts_with(m.prefix) || (!raw_path.empty() && !raw_path.starts_with(m.prefix))) {
        probe.close();
        error_text_answer(w, "404 page not found", 404);
        return;
    }
    std::string stripped;
    std::string_view rest = path.substr(m.prefix.size());
    if (!rest.starts_with('/'))
        stripped.push_back('/');
    stripped += rest;
    std::string name = text::clean_path(stripped);

    FileRequest view = FileRequest::of(req);
    view.path = stripped;
    // The parameter names the same item as the stripped path whenever the two are equal: both are
    // cleaned below the root the same way, so the probe's descriptor serves the answer. Otherwise the
    // file answer opens its own name.
    if (filepath == stripped) {
        serve_opened_file(w, view, m.source, name, true, std::move(probe));
        return;
    }
    probe.close();
    serve_file(w, view, m.source, name, true);
}

} // namespace

void mount_static(Server& server, std::string_view relative_path, std::string folder) {
    if (relative_path.find_first_of(":*") != std::string_view::npos) {
        panic("URL parameters can not be used when serving a static folder");
    }
    auto mount = std::make_shared<const Mount>(
        Mount{absolute_path(relative_path), FolderSource::listing_free(std::move(folder))});
    std::string pattern = text::clean_path("/" + std::string(relative_path) + "/*filepath");
    Handler handler{"staticMount(" + mount->prefix + ")", [mount](Context& c) { serve_mount(*mount, c); }};
    server.get(pattern, handler);
    server.head(pattern, handler);
}

} // namespace web
