// The framing of multipart bodies and the header blocks of their parts, read through read_form: each
// body is fed whole, split at every byte, and byte by byte.

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "support/fixture.h"
#include "support/multipart_support.h"
#include "web/form/multipart.h"

using testing_support::closing;
using testing_support::describe;
using testing_support::disposition;
using testing_support::expect_form;
using testing_support::MemoryBody;
using testing_support::part;

namespace {

// The header line comes with its own line end. Tests can append further header lines directly, or
// a bare CR LF to close the block.
const std::string cd_a = disposition("name=\"a\"");
// The filename parameter is what makes the reader report this part as a file and not as a value.
const std::string cd_f = disposition("name=\"f\"; filename=\"x.png\"");

// The expected text is what describe prints: one line for each value or file in the form, or
// "error: " and the message.
struct Case {
    std::string raw;
    std::string expected;
    const char* label;
};

void run_table(const std::vector<Case>& cases, const std::string& boundary = "b") {
    for (const auto& c : cases)
        expect_form(c.raw, c.expected, c.label, boundary);
}

} // namespace

// The line end before a delimiter belongs to the delimiter and not to the content. The first
// delimiter line settles which line end that is: after "--b\r\n" a bare LF before "--b" is
// content, and after "--b\n" the CR of "ab\r\n--b--" stays in the value as "ab\r".
TEST(MultipartFramingTest, DelimitersAndLineEnds) {
    // A delimiter counts only if blanks, tabs, a line end or the closing dashes follow it, so
    // "--bc" and "--b-x" are content. A closing delimiter may also end the body without a line
    // end.
    run_table({
        {part(cd_a, "hello") + closing(), "value a=[hello]\n", "one value"},
        {part(cd_a, "") + closing(), "value a=[]\n", "empty content before the line end"},
        {"--b\r\n" + cd_a + "\r\n--b--\r\n", "value a=[]\n", "delimiter right after the header block"},
        {part(cd_a, "1") + part(cd_a, "2") + part(cd_f, "png") + closing(),
         "value a=[1]\nvalue a=[2]\nfile f: x.png size=3 memory=[png]\n", "values and a file in body order"},
        {"--b\n" + std::string("Content-Disposition: form-data; name=a\n") + "\nx\r\ny\n--b\n" +
             "Content-Disposition: form-data; name=c\n\n\n--b--\n",
         "value a=[x\r\ny]\nvalue c=[]\n", "LF line ends throughout, CR LF inside content kept"},
        {"--b\nContent-Disposition: form-data; name=a\n\nab\r\n--b--\n", "value a=[ab\r]\n",
         "after a first delimiter line with LF, a CR before LF is content"},
        {"preamble\r\n--b-not\r\n\r\n" + part(cd_a, "x") + closing() + "epilogue\r\n--b\r\ngarbage",
         "value a=[x]\n", "preamble and epilogue"},
        {"--b \t\r\n" + cd_a + "\r\nx\r\n--b\t\r\n" + disposition("name=c") + "\r\ny\r\n--b-- \t\r\n",
         "value a=[x]\nvalue c=[y]\n", "blanks and tabs after delimiters"},
        {part(cd_a, "x") + "--b--", "value a=[x]\n", "closing delimiter at the end of the body"},
        {part(cd_a, "x") + "--b-- ", "value a=[x]\n", "closing delimiter and a blank at the end of the body"},
        {part(cd_a, "1\r\n--bc\r\n2\r\n--b-x\r\n--b+") + closing(),
         "value a=[1\r\n--bc\r\n2\r\n--b-x\r\n--b+]\n", "delimiters followed by other bytes are content"},
        {part(cd_a, "1\n--b\r\n2") + closing(), "value a=[1\n--b\r\n2]\n",
         "a bare LF before a delimiter is content"},
        {closing(), "", "only the closing delimiter line: an empty form"},
        {part("", "dropped") + part(cd_a, "x") + closing(), "value a=[x]\n",
         "a part without headers is skipped"},
    });
}

// What an early end means depends on where it falls. Inside content it is "unexpected EOF"; while
// looking for a delimiter, or in a part that is being skipped, it is an error of the next part;
// inside a header block the form is returned with the parts before it.
TEST(MultipartFramingTest, EndsAndStrayLines) {
    // In the third row the CR LF after "x" could still begin a delimiter, so the value is not
    // finished when the body ends. With "--b" added the value is complete, and the failure moves
    // to the search for the next part.
    run_table({
        {"", "error: multipart: next part: EOF", "empty body"},
        {"no delimiter at all\r\n", "error: multipart: next part: EOF", "only a preamble"},
        {part(cd_a, "x"), "error: unexpected EOF", "body ends after the line end: still inside the value"},
        {part(cd_a, "x") + "--b", "error: multipart: next part: EOF",
         "delimiter without line end at the end"},
        {"--b\r\n" + cd_a + "\r\nhello", "error: unexpected EOF", "body ends inside a value"},
        {"--b\r\n" + cd_f + "\r\nhel\r\n--", "error: unexpected EOF", "body ends inside a file"},
        {"--b\r\nX-A: 1\r\n\r\nhello", "error: multipart: next part: EOF", "body ends inside a skipped part"},
        {part(cd_a, "x") + "--b\r\nContent-Disposition: form-data; na", "value a=[x]\n",
         "body ends inside a header block: the parts before it stay"},
        {part(cd_a, "x") + "--b\r\n", "value a=[x]\n", "body ends right after a delimiter line"},
        {part(cd_a, "x") + "--b  z\r\n", "error: multipart: expecting a new Part; got line \"--b  z\\r\\n\"",
         "a delimiter and a blank, then text"},
        {"--b\r\n" + cd_a + "\r\n--b x\r\n",
         "error: multipart: unexpected line after a part: \"--b x\\r\\n\"",
         "a stray first line after an empty part"},
    });
}

TEST(MultipartFramingTest, LineLengthLimitOutsideContent) {
    std::string longest(4095, 'p'); // with its LF, the buffer's 4096 bytes
    expect_form(longest + "\n" + part(cd_a, "x") + closing(), "value a=[x]\n", "a preamble line that fits");
    // One byte more than the line above: 4096 letters and the LF make 4097 bytes, which no longer
    // fit, so the reader fails before it reaches the first delimiter.
    MemoryBody body(std::string(4096, 'p') + "\n" + part(cd_a, "x") + closing());
    EXPECT_EQ(describe(web::multipart::read_form(body, "b", 1 << 20, "/tmp")),
              "error: multipart: next part: line longer than 4096 bytes");

    // Inside content, lines have no limit.
    std::string content(100000, 'c');
    // The content has no line end in 100000 bytes, more than 24 times the limit for a preamble
    // line, and must still come back whole.
    MemoryBody big(part(cd_a, content) + closing(), 4096);
    EXPECT_EQ(describe(web::multipart::read_form(big, "b", 1 << 20, "/tmp")), "value a=[" + content + "]\n");
}

TEST(MultipartFramingTest, BoundaryRules) {
    // The body itself is well formed, so the error can come only from the boundary.
    MemoryBody empty(part(cd_a, "x") + closing());
    EXPECT_EQ(describe(web::multipart::read_form(empty, "", 1 << 20, "/tmp")),
              "error: multipart: boundary is empty");
    EXPECT_EQ(empty.consumed(), 0u) << "nothing is read with an empty boundary";

    // A boundary that is a prefix of a line in the content, and one with characters that need quoting.
    const std::string b = "----WebKitFormBoundaryAbC'()+_,-./:=?";
    // The first content line is "--" and the boundary's first ten characters, "----WebKit", so it
    // matches only in part. The second holds the complete delimiter but goes on with "x", which
    // makes it content too.
    expect_form(part(cd_a, "--" + b.substr(0, 10) + "\r\n--" + b + "x", b) + closing(b),
                "value a=[--" + b.substr(0, 10) + "\r\n--" + b + "x]\n", "long boundary", b);

    // The delimiter is looked for only at the start of a line: "--b" inside a line is content.
    expect_form(part(cd_a, "a--b\r\nb") + closing(), "value a=[a--b\r\nb]\n", "delimiter text inside a line");
}

// A read failure must not be taken for the end of the body: the reader has to pass on the body's
// own message where a plain end would give EOF.
TEST(MultipartFramingTest, BodyReadFailures) {
    const web::Error broken("read tcp 127.0.0.1:8080->127.0.0.1:5000: read: connection reset by peer", 104,
                            web::ErrorKind::network);
    struct FailCase {
        std::string raw;
        std::string expected;
        const char* label;
    };
    // Only the search for a delimiter puts "multipart: next part: " before the message. Inside
    // content and header blocks it arrives unchanged.
    const FailCase cases[] = {
        {"--b\r\n" + cd_a + "\r\nhel", "error: " + broken.message(), "inside content: the body's error"},
        {"--b\r\nContent-Disp", "error: " + broken.message(), "inside a header block: the body's error"},
        {part(cd_a, "x") + "--b", "error: multipart: next part: " + broken.message(),
         "looking for a delimiter"},
    };
    for (const auto& c : cases) {
        // Reading uses the body up, so each row gets its own. The error must be set before
        // read_form starts, and expect_form can't be used because it takes only the raw text.
        MemoryBody body(c.raw);
        body.end_error = broken;
        EXPECT_EQ(describe(web::multipart::read_form(body, "b", 1 << 20, "/tmp")), c.expected) << c.label;
    }
}

// Header names are brought to one letter case, which is how x-dup and X-DUP end up under X-Dup,
// and describe lists them in name order after the semicolon. A part whose block has no
// Content-Disposition is left out of the form without an error.
TEST(MultipartHeaderTest, HeaderBlocks) {
    // In the rows with control bytes the letter after the hex escape matters: "z" is no hex digit,
    // so \x01 ends there. A letter from a to f in its place would be read as part of the escape.
    // The first header line may not begin with a blank or tab, since there is no line before it to
    // continue.
    run_table({
        {part("content-disposition: form-data; name=a\r\nCONTENT-TYPE: text/plain\r\n", "x") + closing(),
         "value a=[x]\n", "names in any letter case"},
        {part("Content-Disposition: form-data;\r\n\tname=\"f\";\r\n  filename=\"a.png\"\r\n", "x") +
             closing(),
         "file f: a.png size=1 memory=[x]\n", "continuation lines"},
        {part(cd_f + "X-Empty:\r\nX-Pad:   padded  \r\nX-Tab: a\tb\r\nX-Dup: 1\r\nX-Dup: 2\r\n", "x") +
             closing(),
         "file f: x.png size=1 memory=[x] ; X-Dup=1, X-Dup=2, X-Empty=, X-Pad=padded, X-Tab=a\tb\n",
         "values: leading and trailing blanks dropped, tabs inside kept, repeated names kept in order"},
        {part("X-Dup: 1\r\nx-b: b\r\n" + cd_f + "x-dup: 2\r\nX-A: a\r\nX-DUP: 3\r\n", "x") + closing(),
         "file f: x.png size=1 memory=[x] ; X-A=a, X-B=b, X-Dup=1, X-Dup=2, X-Dup=3\n",
         "a name again after others and in another letter case: one entry, values in line order"},
        {part("Content Disposition: form-data; name=a\r\n", "x") + closing(), "",
         "a name with a blank is accepted as it stands, and is not Content-Disposition"},
        {part("\r\n", "x") + closing(), "", "an empty line at once: a part without headers, skipped"},
        {"--b\r\nContent-Disposition: form-data; name=a\n\nx\r\n--b--\r\n", "value a=[x]\n",
         "header lines may end in LF alone"},
        {part(" " + cd_a, "x") + closing(),
         "error: malformed MIME header initial line:  Content-Disposition: form-data; name=\"a\"",
         "first line begins with a blank"},
        {part("\tX: 1\r\n", "x") + closing(), "error: malformed MIME header initial line: \tX: 1",
         "first line begins with a tab"},
        {part(cd_a + "no colon\r\n", "x") + closing(),
         "error: malformed MIME header: missing colon: \"no colon\"", "a line without a colon"},
        {part("Bad@Name: 1\r\n", "x") + closing(), "error: malformed MIME header line: Bad@Name: 1",
         "a name with a character that is not a token character"},
        {part(": 1\r\n" + cd_a, "x") + closing(), "value a=[x]\n", "an empty name passes"},
        {part(cd_a + "X: a\x01z\r\n", "x") + closing(), "error: malformed MIME header line: X: a\x01z",
         "a control byte in a value"},
        {part(cd_a + "X: a\x7fz\r\n", "x") + closing(), "error: malformed MIME header line: X: a\x7fz",
         "DEL in a value"},
    });
}

TEST(MultipartHeaderTest, BrowserUpload) {
    // A real browser's upload, kept in tests/fixtures.
    std::string raw = testing_support::fixture("browser-upload.http");
    // Stops here if the fixture is empty, because the substr below would throw on an empty string.
    ASSERT_FALSE(raw.empty());
    // The first empty line ends the request's own headers; the part headers further on have an
    // empty line as well. If none were found, npos + 4 would wrap to 3 and the size check below
    // would fail.
    std::string body = raw.substr(raw.find("\r\n\r\n") + 4);
    // Guards the fixture's bytes: a copy with converted line ends would have another length and
    // would test something else.
    ASSERT_EQ(body.size(), 750u);

    MemoryBody whole(body);
    auto r = web::multipart::read_form(whole, "----WebKitFormBoundarypkiDxorN8MeMUfwo", 32 << 20, "/tmp");
    // The lines below dereference the form, so an error has to end the test here.
    ASSERT_FALSE(r.err) << r.err.message();
    const auto& files = r.form->files.at("editormd-image-file");
    ASSERT_EQ(files.size(), 1u);
    const auto& f = files[0];
    EXPECT_EQ(f.file_name, "e2e-1797863707189-22630.png");
    EXPECT_EQ(f.header.get("Content-Type"), "image/png");
    // Content must be held in memory for the checks that follow, which dereference it.
    ASSERT_TRUE(f.content);
    // These are the eight bytes of the PNG signature. With its CR LF and lone LF it also shows
    // that line ends inside content pass through unchanged.
    EXPECT_TRUE(f.content->starts_with("\x89PNG\r\n\x1a\n"));
    // The end of the PNG's last chunk, its type and four checksum bytes, 8 in all. It shows that
    // the CR LF before the closing delimiter was not added to the file.
    EXPECT_TRUE(f.content->ends_with(std::string("IEND\xae\x42\x60\x82", 8)));
    EXPECT_EQ(f.size, static_cast<int64_t>(f.content->size()));

    // The expected text is the result checked above, so this run tests only that cutting the body
    // elsewhere changes nothing.
    expect_form(body, describe(r), "the browser's body split anywhere",
                "----WebKitFormBoundarypkiDxorN8MeMUfwo");
}
