#pragma once
// The request's multipart form as handlers reach it: reading it once per request (with the checks
// of the query and of the Content-Type), holding it in the request, and the form-file lookup of a
// handler's context (form_file).

#include <cstdint>
#include <string_view>

#include "web/base/error.h"
#include "web/context.h"
#include "web/form/multipart.h"
#include "web/http/request.h"

namespace web {

/// What the form-file lookup gives: the first file part of the field, or an error. The part belongs
/// to the form that the request holds and lives until the end of the request.
struct FormFileResult {
    const multipart::FilePart* file = nullptr; ///< null on failure
    Error err;
};

namespace multipart {

/// Most bytes of an application/x-www-form-urlencoded body that the form reading takes in (and drops)
/// before it finds that the request holds no multipart form; one byte more is read.
inline constexpr int64_t max_urlencoded_body = 10 << 20;

/// The form that the request holds, or null when none has been read.
Form* request_form(const http::Request& request);

/// The check of the raw query that comes with reading a form: pieces split at "&", names and values
/// percent-decoded. Errors: "invalid semicolon separator in query" when a piece holds ";" (it wins over
/// every other); otherwise "invalid URL escape " and the first bad escape ("%" and at most the two
/// bytes after it) as a quoted text.
Error check_query(std::string_view raw_query);

/// Reads the request's multipart form within max_memory and makes the request hold it, so that the
/// end of the request removes its temporary file. Errors, besides those of read_form: "request
/// Content-Type isn't multipart/form-data", "no multipart boundary param in Content-Type". When the
/// form reading fails the request holds no form; when only the query check failed, the request holds
/// the form and its error is given.
Error read_request_form(http::Request& request, int64_t max_memory);

/// The first file of the multipart form field of the context's request, reading the form first when
/// the request holds none (within the server's multipart memory). The part must open; it is closed
/// again at once. Errors: those of read_request_form, "http: no such file" when the field has no
/// file part, and those of opening the part.
FormFileResult form_file(Context& c, std::string_view field);

} // namespace multipart
} // namespace web
