// The editor's web server: serves the editor's page and static files, stores the images that the
// editor uploads under ./uploads and serves them back.

#include <string>

#include "web/context.h"
#include "web/files/error_text.h"
#include "web/files/file_answer.h"
#include "web/files/folder_source.h"
#include "web/files/static_mount.h"
#include "web/form/file_part.h"
#include "web/form/form_file.h"
#include "web/page.h"
#include "web/server.h"
#include "web/startup.h"
#include "web/upload/upload_answer.h"
#include "web/upload/upload_store.h"

namespace editor {

/// Start-up after the server exists: the two mounts of the editor's files, the page template and the
/// three routes. `main` then serves on ":8080".
void build(web::Server& server) {
    web::mount_static(server, "public/", "./editor.md");
    web::mount_static(server, "pub/", "./editor.md");
    web::load_html_glob(server, "./index.html");

    auto showIndex = [](web::Context& c) { c.html(200, "index.html", web::DataMap{}); };

    auto uploadImage = [](web::Context& c) {
        // 1. The first file part of the form's field.
        auto [part, form_err] = web::multipart::form_file(c, "editormd-image-file");
        if (form_err) {
            c.string(400, web::upload::failure_text("上传文件失败: %v", form_err));
            return;
        }
        // 2. The stored name: the client's file name reduced to its last path element.
        const std::string& stored_name = part->file_name;

        // 3. Open the part. What is opened from here on is closed when the handler returns, after the
        //    answer (also when a panic unwinds it), the last opened first.
        auto [content, open_err] = web::multipart::open_file_part(*part);
        if (open_err) {
            c.string(500, web::upload::failure_text("打开文件失败: %v", open_err));
            return;
        }
        // 4. Create the stored file "./uploads/" + stored name.
        auto [stored, create_err] = web::upload::StoredFile::create(stored_name);
        if (create_err) {
            c.string(500, web::upload::failure_text("创建文件失败: %v", create_err));
            return;
        }
        // 5. Copy the content; the file takes the stored name only once it is whole.
        web::Error copy_err = web::upload::copy_into(*content, *stored);
        if (!copy_err)
            copy_err = stored->publish();
        if (copy_err) {
            c.string(500, web::upload::failure_text("保存文件失败: %v", copy_err));
            return;
        }
        // 6. UploadResult, with the address of the stored file.
        c.json(200, web::upload::upload_result(web::upload::stored_url(c.request->host, stored_name)));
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
