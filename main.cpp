// The editor's web server: serves the editor's page and static files, stores the images that the
// editor uploads under ./uploads and serves them back.

#include <string>

#include "web/context.h"
#include "web/error_text.h"
#include "web/file_answer.h"
#include "web/folder_source.h"
#include "web/server.h"
#include "web/startup.h"
#include "web/static_mount.h"

namespace editor {

/// Start-up after the server exists: the two mounts of the editor's files, the page template and the
/// three routes. `main` then serves on ":8080".
void build(web::Server& server) {
    web::mount_static(server, "public/", "./editor.md");
    web::mount_static(server, "pub/", "./editor.md");

    auto showIndex = [](web::Context& c) {
        // Not built yet: the page answer comes with the page renderer.
        c.string(501, "not built yet");
    };

    auto uploadImage = [](web::Context& c) {
        // Not built yet: the upload comes with the multipart form reader.
        c.string(501, "not built yet");
    };

    auto getUploadedFile = [](web::Context& c) {
        std::string_view name = c.param("filename");
        if (name.find_first_of("/\\") != std::string_view::npos || name == "..") {
            web::error_text_answer(c.writer, "invalid URL path", 400);
            return;
        }
        std::string path = web::join_path("uploads", name);
        if (web::path_status_failure(path) == web::FailureKind::not_exist) {
            c.json(200, web::DataMap{{"error", "File not found"}});
            return;
        }
        auto [folder, file] = web::split_path(path);
        web::serve_file(c.writer, web::FileRequest::of(*c.request), web::FolderSource::plain(folder), file,
                        false);
    };

    server.get("/", {"showIndex", showIndex});
    server.get("/uploads/:filename", {"getUploadedFile", getUploadedFile});
    server.post("/upload", {"uploadImage", uploadImage});
}

} // namespace editor

#ifndef EDITOR_NO_ENTRY
int main() {
    return web::guard_startup([] {
        auto server = web::Server::create_default();
        editor::build(*server);
        server->run(":8080");
    });
}
#endif
