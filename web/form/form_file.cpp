/*
 * Takes a handler from a field name to the first uploaded file of that field. form_file looks for
 * a form attached to the request and, when there is none, has read_request_form check the query
 * and the Content-Type, read the body and attach the result. Later lookups in the same request use
 * the attached form, so the body is not read again. The part handed out points into that form and
 * is valid only while the request keeps it.
 */
#include "web/form/form_file.h"

#include <vector>

#include "web/base/temp_file.h"
#include "web/context.h"
#include "web/form/file_part.h"
#include "web/server.h"
#include "web/text/ascii.h"
#include "web/text/media_params.h"
#include "web/text/quote.h"

namespace web::multipart {

namespace {

/// The first "%" not followed by two hex digits, with at most the two bytes after it; empty when the
/// text decodes.
std::string_view bad_escape(std::string_view s) {
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] != '%')
            continue;
        // A percent sign with fewer than two bytes after it is bad as well: in "%4", i + 2 is 2
        // and equals the size, and substr clips the result to "%4".
        if (i + 2 >= s.size() || !text::is_hex_digit(s[i + 1]) || !text::is_hex_digit(s[i + 2]))
            return s.substr(i, 3);
        i += 2;
    }
    return {};
}

/// Takes in and drops a url-encoded body, as far as a form body of that kind would be read.
void drop_urlencoded_body(http::BodyReader& body) {
    std::vector<char> piece(4096);
    int64_t left = max_urlencoded_body + 1;
    while (left > 0) {
        // The last read asks for less than a full piece when fewer than 4096 bytes are left, so
        // the total never passes the bound.
        size_t want = static_cast<size_t>(std::min<int64_t>(left, static_cast<int64_t>(piece.size())));
        ReadResult r = body.read(std::span<char>(piece.data(), want));
        left -= static_cast<int64_t>(r.n);
        if (r.err)
            return;
    }
}

} // namespace

Form* request_form(const http::Request& request) {
    // Null both when nothing is attached and when the attachment is of another type.
    return dynamic_cast<Form*>(request.attachment.get());
}

Error check_query(std::string_view query) {
    Error err;
    while (!query.empty()) {
        size_t amp = query.find('&');
        std::string_view piece = query.substr(0, amp);
        query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
        if (piece.find(';') != std::string_view::npos) {
            // Overwrites an earlier escape error, while the escape branch sets err only when none
            // is held: "a=%zz&b;c" ends with the semicolon error.
            err = Error("invalid semicolon separator in query");
            continue;
        }
        if (piece.empty())
            continue;
        size_t eq = piece.find('=');
        std::string_view name = piece.substr(0, eq);
        std::string_view value = eq == std::string_view::npos ? std::string_view() : piece.substr(eq + 1);
        std::string_view bad = bad_escape(name);
        if (bad.empty())
            bad = bad_escape(value);
        if (!bad.empty() && !err)
            err = Error("invalid URL escape " + text::quote(bad));
    }
    return err;
}

Error read_request_form(http::Request& request, int64_t max_memory) {
    // Held back until the end: a Content-Type or form error is returned in its place, and the form
    // is read and attached even when the query is bad.
    Error query_err = check_query(request.url.raw_query);

    std::string_view content_type = request.header.get("Content-Type");
    auto media = content_type.empty() ? std::nullopt : parse_media_type(content_type);
    if (media && media->type == "application/x-www-form-urlencoded" &&
        (request.method == "POST" || request.method == "PUT" || request.method == "PATCH")) {
        drop_urlencoded_body(*request.body);
    }
    if (!media || media->type != "multipart/form-data") {
        return Error("request Content-Type isn't multipart/form-data");
    }
    auto boundary = media->params.find("boundary");
    if (boundary == media->params.end())
        return Error("no multipart boundary param in Content-Type");

    FormResult result = read_form(*request.body, boundary->second, max_memory, temp_folder());
    if (result.err)
        return result.err;
    request.attachment = std::move(result.form);
    return query_err;
}

FormFileResult form_file(Context& c, std::string_view field) {
    Form* form = request_form(*c.request);
    if (!form) {
        if (Error err = read_request_form(*c.request, c.server().max_multipart_memory())) {
            return {nullptr, err};
        }
        form = request_form(*c.request);
    }
    auto parts = form->files.find(std::string(field));
    if (parts == form->files.end() || parts->second.empty())
        return {nullptr, Error("http: no such file")};
    const FilePart& first = parts->second.front();
    // The part must be openable now; what was opened is closed at once.
    OpenedPart opened = open_file_part(first);
    if (opened.err)
        return {nullptr, opened.err};
    opened.stream->close();
    return {&first, {}};
}

} // namespace web::multipart
