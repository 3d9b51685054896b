// The editor's web server: serves the editor's page and static files, stores the images that the
// editor uploads under ./uploads and serves them back.

#include <string>

#include "web/context.h"
#include "web/server.h"
#include "web/startup.h"

namespace editor {

/// Start-up after the server exists: the two mounts of the editor's files, the page template and the
/// three routes. `main` then serves on ":8080".
void build(web::Server& server) {
    auto showIndex = [](web::Context& c) {
        // Not built yet: the page answer comes with the page renderer.
        c.string(501, "not built yet");
    };

    auto uploadImage = [](web::Context& c) {
        // Not built yet: the upload comes with the multipart form reader.
        c.string(501, "not built yet");
    };

    auto getUploadedFile = [](web::Context& c) {
        // Not built yet: the download comes with the file answers.
        c.string(501, "not built yet");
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
