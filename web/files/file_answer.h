#pragma once
// File answers: a GET or HEAD request answered from a file or folder below a folder source, with the
// index redirect and the canonical-path redirects, folders answered by their index.html or a listing,
// and the content answer with Last-Modified, conditional requests (RFC 9110 section 13) and byte
// ranges (RFC 9110 section 14). File answers never carry an entity tag.
//
// Every item is opened afresh for the answer (or handed over just opened) and closed before the answer
// returns. File bodies longer than one copy piece go from the file to the socket by the kernel where
// the writer offers that; otherwise, and for whatever the kernel did not send, they are copied to the
// writer in pieces of at most 32 KiB.

#include <ctime>
#include <string_view>

#include "web/files/folder_source.h"
#include "web/http/header.h"
#include "web/http/request.h"
#include "web/http/response_writer.h"

namespace web {

/// The parts of a request that a file answer reads. Views into the request (or, for a path that a
/// caller shortened, into the caller's text), valid for the answer's duration.
struct FileRequest {
    std::string_view method;
    std::string_view path;      ///< the decoded URL path as the file answer sees it
    std::string_view raw_query; ///< as received, still percent-encoded
    const http::Header* header = nullptr;

    /// A view of a request, its path unchanged.
    static FileRequest of(const http::Request& r) {
        return {r.method, r.url.path, r.url.raw_query, &r.header};
    }
};

/// Answers a 301 to a relative target, "?" and the raw query appended when the query is not empty;
/// no body, no Content-Type.
void local_redirect(http::ResponseWriter& w, const FileRequest& r, std::string_view target);

/// Answers the request from the request name below the source. With redirect set, folders asked for
/// without a trailing "/" and files asked for with one are redirected to their canonical paths.
/// Failures are answered by error text answers: 404 "404 page not found", 403 "403 Forbidden",
/// 500 "500 Internal Server Error".
void serve_file(http::ResponseWriter& w, const FileRequest& r, const FolderSource& source,
                std::string_view name, bool redirect);

/// As serve_file, for an item that the caller has just opened from the same source under the same
/// name: the answer is the one serve_file gives when its own open yields that item.
void serve_opened_file(http::ResponseWriter& w, const FileRequest& r, const FolderSource& source,
                       std::string_view name, bool redirect, OpenItem item);

/// Answers an opened file: Last-Modified, the preconditions, the content type (by the name's
/// extension, else sniffed from up to 512 bytes), the byte ranges, Accept-Ranges and Content-Length,
/// then (except for HEAD) exactly that many body bytes. The file must be at its start.
void content_answer(http::ResponseWriter& w, const FileRequest& r, std::string_view file_name,
                    const struct timespec& mtime, int64_t size, OpenItem& file);

} // namespace web
