// The request's form as the form-file lookup reads it: the Content-Type and boundary checks, the
// query check, the lookup of a field's first file, and the form held by the request.

#include <gtest/gtest.h>

#include <filesystem>

#include "support/fake_writer.h"
#include "support/multipart_support.h"
#include "support/temp_dir.h"
#include "web/context.h"
#include "web/form/form_file.h"
#include "web/server.h"

using testing_support::closing;
using testing_support::disposition;
using testing_support::FakeWriter;
using testing_support::MemoryBody;
using testing_support::part;

namespace {

const std::string one_file =
    part(disposition("name=\"editormd-image-file\"; filename=\"a.png\""), "0123456789") + closing();

/// One request through a Request context of a server without routes.
class FormRequest {
public:
    // The query is stored raw, so escapes such as "%zz" reach the check undecoded. The request
    // points at body_, and the context at writer_ and request_, all members of this object, so a
    // copied or moved FormRequest would still refer to the old one.
    FormRequest(std::string content_type, std::string body, std::string query = "")
        : body_(std::move(body)), context_(server_, server_.page_renderer_slot(), 0) {
        request_.method = "POST";
        request_.target = "/upload";
        request_.url.path = "/upload";
        request_.url.raw_query = std::move(query);
        // An empty content_type leaves the header out altogether, so that row tests a missing
        // header and not one with an empty value.
        if (!content_type.empty())
            request_.header.add("Content-Type", content_type);
        request_.body = &body_;
        context_.reset(&writer_, &request_);
    }

    // Repeated calls go through the same context and request, which lets a test see what a second
    // lookup finds after the first.
    web::FormFileResult lookup(std::string_view field = "editormd-image-file") {
        return web::multipart::form_file(context_, field);
    }
    /// The error text of the lookup, or "file NAME [CONTENT]".
    std::string outcome(std::string_view field = "editormd-image-file") {
        // The error is looked at before the file is touched. A file without content in memory
        // shows as "(temp)", so one string tells a test both which file was found and where its
        // bytes are kept.
        auto [file, err] = lookup(field);
        if (err)
            return err.message();
        return "file " + file->file_name + " [" + file->content.value_or("(temp)") + "]";
    }

    web::http::Request& request() { return request_; }
    MemoryBody& body() { return body_; }

private:
    // The order of these members matters: context_ is built from server_, so server_ must come
    // first. Destruction runs the other way, so the context goes before the request, writer, body
    // and server it was given.
    web::Server server_;
    MemoryBody body_;
    FakeWriter writer_;
    web::http::Request request_;
    web::Context context_;
};

} // namespace

TEST(MultipartRequestTest, ContentTypeAndBoundary) {
    struct Case {
        std::string content_type;
        std::string outcome;
    };
    // The type and the parameter names match in any letter case, and a quoted boundary loses its
    // quotes. A parameter that does not parse, such as "junk" or a bare "boundary=", gives the
    // same refusal as a wrong type. The quoted empty value does parse, so it gets past that check
    // and fails with the message about an empty boundary.
    const Case cases[] = {
        {"multipart/form-data; boundary=b", "file a.png [0123456789]"},
        {"MULTIPART/Form-Data; BOUNDARY=\"b\"", "file a.png [0123456789]"},
        {"", "request Content-Type isn't multipart/form-data"},
        {"application/json", "request Content-Type isn't multipart/form-data"},
        {"multipart/mixed; boundary=b", "request Content-Type isn't multipart/form-data"},
        {"multipart/form-data; boundary=b; junk", "request Content-Type isn't multipart/form-data"},
        {"multipart/form-data; boundary=", "request Content-Type isn't multipart/form-data"},
        {"multipart/form-data", "no multipart boundary param in Content-Type"},
        {"multipart/form-data; charset=utf-8", "no multipart boundary param in Content-Type"},
        {"multipart/form-data; boundary=\"\"", "multipart: boundary is empty"},
    };
    for (const auto& c : cases) {
        // Each row needs a request of its own, because a form that was read stays with its request
        // and would answer the next row too.
        FormRequest r(c.content_type, one_file);
        EXPECT_EQ(r.outcome(), c.outcome) << c.content_type;
    }
}

TEST(MultipartRequestTest, QueryCheck) {
    struct Case {
        std::string query;
        std::string outcome;
    };
    // Empty pairs and keys without a value pass. A bad escape is quoted from its percent sign for
    // at most three bytes, so "x=%4" reports "%4", and bytes that do not print appear as \xff. Of
    // two bad escapes the first is reported, but a semicolon wins over a bad escape on either side
    // of it.
    const Case cases[] = {
        {"guid=1797863708976", "file a.png [0123456789]"},
        {"&&=&a=1&b", "file a.png [0123456789]"},
        {"x=%e4%BD%a0+1", "file a.png [0123456789]"},
        {"x=%zz", "invalid URL escape \"%zz\""},
        {"%zz=1", "invalid URL escape \"%zz\""},
        {"x=%4", "invalid URL escape \"%4\""},
        {"x=1%", "invalid URL escape \"%\""},
        {"x=%\xff\xfe", "invalid URL escape \"%\\xff\\xfe\""},
        {"x=%zz&y=%qq", "invalid URL escape \"%zz\""},
        {"a;b", "invalid semicolon separator in query"},
        {"x=%zz&a;b", "invalid semicolon separator in query"},
        {"a;b&x=%zz", "invalid semicolon separator in query"},
    };
    for (const auto& c : cases) {
        FormRequest r("multipart/form-data; boundary=b", one_file, c.query);
        EXPECT_EQ(r.outcome(), c.outcome) << c.query;
    }
}

TEST(MultipartRequestTest, AQueryErrorComesAfterTheWholeForm) {
    testing_support::TempDir tmp;
    ::setenv("TMPDIR", tmp.path().c_str(), 1);
    {
        // A file larger than the 32 MiB in memory, so that the form has a temporary file.
        FormRequest r("multipart/form-data; boundary=b",
                      part(disposition("name=f; filename=a"), std::string((32 << 20) + 1, 'x')) + closing(),
                      "x=%zz");
        // The bad query does not stop the body from being read: the error comes back while the
        // form is already held and its temporary file is on disk.
        EXPECT_EQ(r.outcome("f"), "invalid URL escape \"%zz\"");
        ASSERT_NE(web::multipart::request_form(r.request()), nullptr) << "the request holds the form";
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(tmp.path()), {}), 1);
        // The second lookup succeeds although the query is still bad, so the query check belongs
        // to the reading of the form and is not repeated for a form already held.
        EXPECT_EQ(r.outcome("f"), "file a [(temp)]") << "a later lookup uses the form read";
        // The attachment owns the form, and dropping it removes the temporary file: the directory
        // goes from one entry to none while the request itself lives on.
        r.request().attachment.reset(); // as the end of the request does
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(tmp.path()), {}), 0);
    }
    ::unsetenv("TMPDIR");
}

TEST(MultipartRequestTest, ALookupTakesTheFirstFileOfTheField) {
    const std::string ct = "multipart/form-data; boundary=b";
    const std::string value = part(disposition("name=\"editormd-image-file\""), "just text");
    const std::string first = part(disposition("name=\"editormd-image-file\"; filename=\"1.png\""), "one");
    const std::string second = part(disposition("name=\"editormd-image-file\"; filename=\"2.png\""), "two");
    const std::string other = part(disposition("name=\"file\"; filename=\"o.png\""), "other");
    struct Case {
        std::string body;
        std::string outcome;
        const char* label;
    };
    // A part without a filename is a value and is passed over, even when it comes first under the
    // right name. Field names compare by exact letter case. A part whose disposition is not
    // form-data is skipped without an error. A closing line alone is a valid form without files,
    // while a body of no bytes fails in the reading.
    const Case cases[] = {
        {value + first + second + closing(), "file 1.png [one]", "the first file part; values do not count"},
        {value + closing(), "http: no such file", "only a value"},
        {other + closing(), "http: no such file", "a file under another field"},
        {part(disposition("name=\"Editormd-Image-File\"; filename=\"1.png\""), "x") + closing(),
         "http: no such file", "the field in another letter case"},
        {part("Content-Disposition: attachment; name=\"editormd-image-file\"; filename=\"1.png\"\r\n", "x") +
             closing(),
         "http: no such file", "an unusable Content-Disposition"},
        {closing(), "http: no such file", "an empty form"},
        {"", "multipart: next part: EOF", "an empty body"},
    };
    for (const auto& c : cases) {
        FormRequest r(ct, c.body);
        EXPECT_EQ(r.outcome(), c.outcome) << c.label;
    }
}

TEST(MultipartRequestTest, TheFormIsReadOncePerRequest) {
    FormRequest r("multipart/form-data; boundary=b", one_file);
    auto [file, err] = r.lookup();
    ASSERT_FALSE(err);
    // The count is taken after the first lookup, so the later comparison shows just the reads that
    // the second lookup adds, which must be none.
    size_t reads = r.body().reads;
    auto [again, err2] = r.lookup();
    EXPECT_FALSE(err2);
    EXPECT_EQ(again, file);
    EXPECT_EQ(r.body().reads, reads) << "the body is not read again";
    EXPECT_EQ(r.outcome("other"), "http: no such file");
}

TEST(MultipartRequestTest, ALookupWhoseTemporaryFileHasGoneFails) {
    testing_support::TempDir tmp;
    ::setenv("TMPDIR", tmp.path().c_str(), 1);
    FormRequest r("multipart/form-data; boundary=b",
                  part(disposition("name=f; filename=a"), std::string((32 << 20) + 1, 'x')) + closing());
    auto [file, err] = r.lookup("f");
    ASSERT_FALSE(err) << err.message();
    // rfind with position 0 can match at the start alone, so this checks that the path begins with
    // the directory and "/multipart-" and leaves the rest of the name open.
    EXPECT_EQ(file->temp_path.rfind(tmp.path() + "/multipart-", 0), 0u) << file->temp_path;
    // The path is copied out for both the unlink and the expected message. The held form still
    // lists the file, but the next lookup has to open it, and so reports the failed open.
    std::string path = file->temp_path;
    ::unlink(path.c_str());
    EXPECT_EQ(r.outcome("f"), "open " + path + ": no such file or directory");
    ::unsetenv("TMPDIR");
}

// The body stops inside the content of its part, with no boundary after "cut". The lookup reports
// the early end, and no half-read form stays with the request.
TEST(MultipartRequestTest, AFailedFormIsNotHeld) {
    FormRequest r("multipart/form-data; boundary=b",
                  "--b\r\n" + disposition("name=f; filename=a") + "\r\ncut");
    EXPECT_EQ(r.outcome("f"), "unexpected EOF");
    EXPECT_EQ(web::multipart::request_form(r.request()), nullptr);
}

// The refusal is the same for all three requests; what differs is how much of the body is gone by
// then. A form-encoded body is read first, up to a bound, while a JSON body is left untouched.
TEST(MultipartRequestTest, AUrlEncodedBodyIsTakenInBeforeTheRefusal) {
    FormRequest small("application/x-www-form-urlencoded", std::string(300000, 'a'));
    EXPECT_EQ(small.outcome(), "request Content-Type isn't multipart/form-data");
    EXPECT_EQ(small.body().consumed(), 300000u);

    FormRequest large("application/x-www-form-urlencoded", std::string((10 << 20) + 100, 'a'));
    EXPECT_EQ(large.outcome(), "request Content-Type isn't multipart/form-data");
    // The body has 10,485,860 bytes and reading stops at 10,485,761, which leaves 99 bytes unread.
    EXPECT_EQ(large.body().consumed(), (10u << 20) + 1) << "at most 10 MiB and one byte";

    FormRequest json("application/json", std::string(300000, 'a'));
    EXPECT_EQ(json.outcome(), "request Content-Type isn't multipart/form-data");
    EXPECT_EQ(json.body().consumed(), 0u);
}
