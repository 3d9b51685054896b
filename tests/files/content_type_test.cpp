/*
 * Checks how file name extensions become content types, from the built-in table through single and
 * file-based registrations to the one table shared by the process. The tests with exact
 * expectations build their own ExtensionTypes, so a registration made in one of them cannot reach
 * another. The tests of the process table check only what holds on every host, because that table
 * also takes in the host's registrations. Lookups run through expect_lookups as lists of pairs,
 * where an empty type means that the extension is unknown. Splitting the extension off a name and
 * validating a media type are tested on their own.
 */
#include "web/files/content_type.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

using web::ExtensionTypes;

namespace {

// A mime.types file in the temporary folder, removed again by the destructor.
class RegistrationFile {
public:
    // Leaves a closed, fully written file behind, ready to be opened by name through path().
    explicit RegistrationFile(std::string_view content) {
        // An unset and an empty TMPDIR both fall back to /tmp.
        const char* dir = std::getenv("TMPDIR");
        path_ = std::string(dir && *dir ? dir : "/tmp") + "/mime-types-XXXXXX";
        // mkstemp replaces the six X characters in place, so it needs the string's own writable
        // buffer, and path_ holds the real name afterwards.
        const int fd = ::mkstemp(path_.data());
        if (fd < 0)
            throw std::runtime_error("mkstemp failed");
        ::close(fd);
        // The temporary stream is destroyed at the end of this statement, which flushes and closes
        // the file before a test reads it. Binary mode keeps line ends such as "\r\n" exactly as
        // given.
        std::ofstream(path_, std::ios::binary) << content;
    }
    ~RegistrationFile() { ::unlink(path_.c_str()); }
    // A copy would share the path, and the first destructor to run would remove the file under the
    // other object.
    RegistrationFile(const RegistrationFile&) = delete;
    RegistrationFile& operator=(const RegistrationFile&) = delete;

    const std::string& path() const { return path_; }

private:
    std::string path_;
};

// Both views point at string literals in the tests, so they stay valid for as long as a case is
// used.
struct LookupCase {
    std::string_view ext;
    std::string_view type;
};

// A mismatch does not end the loop, so one run reports every wrong extension. The quotes in the
// message make an empty extension or a trailing blank visible.
void expect_lookups(const ExtensionTypes& table, const std::vector<LookupCase>& cases) {
    for (const LookupCase& c : cases)
        EXPECT_EQ(table.lookup(c.ext), c.type) << "extension \"" << c.ext << "\"";
}

} // namespace

// The dot belongs to the key, so "png" is unknown while ".png" is not. An upper-case or mixed
// spelling such as ".JpEg" falls back to its lower-case form, but blanks are not trimmed.
TEST(ContentTypeTest, BuiltInTableExactThenLowerCase) {
    expect_lookups(ExtensionTypes(), {
                                         {".css", "text/css; charset=utf-8"},
                                         {".html", "text/html; charset=utf-8"},
                                         {".js", "text/javascript; charset=utf-8"},
                                         {".xml", "text/xml; charset=utf-8"},
                                         {".wasm", "application/wasm"},
                                         {".PNG", "image/png"},
                                         {".JpEg", "image/jpeg"},
                                         {".md", ""},
                                         {"png", ""},
                                         {".", ""},
                                         {"", ""},
                                         {".png ", ""},
                                     });
}

// The result keeps its dot: "file." gives "." and ".hidden" is an extension as a whole. Both the
// slash and the backslash end an element, so the dot in "dir.d\\file" does not count.
TEST(ContentTypeTest, ExtensionIsFromTheLastDotOfTheLastElement) {
    const struct {
        std::string_view name;
        std::string_view ext;
    } cases[] = {
        {"logo.PNG", ".PNG"},
        {"archive.tar.gz", ".gz"},
        {"a/b/c.html", ".html"},
        {"dir.d/file", ""},
        {"dir.d\\file", ""},
        {"c:\\x\\y.js", ".js"},
        {"noext", ""},
        {"file.", "."},
        {".hidden", ".hidden"},
        {"", ""},
        {"a.b/", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(web::extension_of(c.name), c.ext) << c.name;
}

// A valid type replaces what the table holds, and a text type without a charset gains ";
// charset=utf-8". A malformed type changes nothing: ".png" keeps its built-in type and ".bad"
// stays unknown.
TEST(ContentTypeTest, RegistrationRules) {
    ExtensionTypes table;
    // A bare "text/plain" for ".js" is ignored, so scripts keep their script type.
    table.register_type(".js", "text/plain");
    table.register_type(".mjs", "text/plain; charset=utf-8");
    table.register_type(".txt", "text/plain");
    table.register_type(".csv", "text/csv; charset=latin1");
    // The parameter name is matched without regard to case, so this counts as having a charset; no
    // second one is added and the spelling is kept.
    table.register_type(".tsv", "text/tab-separated-values; CHARSET=\"x\"");
    table.register_type(".q", "text/x-q; q=1");
    // The empty parameter is dropped before the charset is added: "text/x-semi;" becomes
    // "text/x-semi; charset=utf-8", with one semicolon.
    table.register_type(".semi", "text/x-semi;");
    // The charset is added to text types only, so this replaces the built-in entry exactly as
    // written.
    table.register_type(".css", "application/x-css");
    table.register_type(".png", "image/");
    table.register_type(".bad", "nonsense");
    // The same parameter with two different values makes the whole type malformed.
    table.register_type(".bad2", "text/x; a=1; a=2");
    table.register_type(".bin", "application/x-bin");
    expect_lookups(table, {
                              {".js", "text/javascript; charset=utf-8"},
                              {".mjs", "text/plain; charset=utf-8"},
                              {".txt", "text/plain; charset=utf-8"},
                              {".csv", "text/csv; charset=latin1"},
                              {".tsv", "text/tab-separated-values; CHARSET=\"x\""},
                              {".q", "text/x-q; q=1; charset=utf-8"},
                              {".semi", "text/x-semi; charset=utf-8"},
                              {".css", "application/x-css"},
                              {".png", "image/png"},
                              {".bad", ""},
                              {".bad2", ""},
                              {".BIN", "application/x-bin"},
                          });
    // Only the plain text type is turned away for ".js"; another type replaces the entry as usual.
    table.register_type(".js", "application/javascript");
    EXPECT_EQ(table.lookup(".js"), "application/javascript");
}

// Each line holds a type followed by extensions without their dots. Lines with a malformed type or
// no extension are passed over without ending the load, and for a repeated extension the later
// line wins. A "\r" before the line end is not part of the extension, and the last line needs no
// newline.
TEST(ContentTypeTest, RegistrationsFromAFile) {
    const RegistrationFile file("# a comment line\n"
                                "\n"
                                "text/markdown\t\t\tmd markdown # a comment after the extensions\n"
                                "application/xml\t\txml\n"
                                "text/plain\t\tjs txt\n"
                                "image/x-upper\t\tAVIF\n"
                                "application/x-first\tdup\n"
                                "application/x-second\tdup\n"
                                "application/x-noext\n"
                                "not-a-type\t\tbad\n"
                                "a/b/c\t\t\tbad2\n"
                                "application/x-crlf\tcrlf\r\n"
                                "application/x-e\t\t\xc3\xa9x\n"
                                "application/x-last\tlast");
    const ExtensionTypes table = ExtensionTypes::with_registrations(file.path());
    // "AVIF" is stored as spelled, so only ".AVIF" finds the registered type; ".Avif" has no exact
    // entry and falls back to the built-in ".avif". Lower-casing goes beyond ASCII: ".\xc3\x89X"
    // finds the entry registered as "\xc3\xa9x".
    expect_lookups(table, {
                              {".md", "text/markdown; charset=utf-8"},
                              {".MARKDOWN", "text/markdown; charset=utf-8"},
                              {".xml", "application/xml"},
                              {".js", "text/javascript; charset=utf-8"},
                              {".txt", "text/plain; charset=utf-8"},
                              {".AVIF", "image/x-upper"},
                              {".avif", "image/avif"},
                              {".Avif", "image/avif"},
                              {".dup", "application/x-second"},
                              {".bad", ""},
                              {".bad2", ""},
                              {".crlf", "application/x-crlf"},
                              {".\xc3\x89X", "application/x-e"},
                              {".last", "application/x-last"},
                              {".png", "image/png"},
                          });
}

// A file that cannot be opened is no error for the caller: nothing is thrown and the built-in
// entries still answer.
TEST(ContentTypeTest, MissingRegistrationFileLeavesTheBuiltInTable) {
    const ExtensionTypes table = ExtensionTypes::with_registrations("/nonexistent/dir/mime.types");
    expect_lookups(table, {{".png", "image/png"}, {".md", ""}});
}

TEST(ContentTypeTest, MediaTypeValidation) {
    // Outer blanks and one trailing semicolon are allowed, and a repeated parameter passes when
    // its values agree, as in "x=1; X=1". Inside quotes a semicolon, a backslash and bytes beyond
    // ASCII are accepted.
    const std::string_view valid[] = {
        "text/plain",
        "text/plain;",
        " text/html ",
        "text/plain ; charset=utf-8",
        "multipart/form-data; boundary=\"a b;c\"",
        "a/b; x=1; X=1",
        "application/vnd.ms-fontobject",
        "text/plain; name=\"C:\\dir\\f\"",
        "text/plain; name=\"a\\\"b\"",
        "text/plain; name=\"\xc3\xa9\"",
    };
    // Without quotes a value must be a plain token, which rules out "a/b" and bytes beyond ASCII.
    // A carriage return is refused even inside quotes, and "x=1; X=2" fails because the two values
    // differ.
    const std::string_view invalid[] = {
        "",
        "text",
        "text/",
        "/plain",
        "a/b/c",
        "text/pl ain",
        "text/plain; x",
        "text/plain; =1",
        "text/plain; x=",
        "text/plain; x=\"open",
        "text/plain; x=\"a\rb\"",
        "text/plain; x=1; X=2",
        "text/plain;;",
        "text/plain; x=1 y=2",
        "t\xc3\xa9xt/plain",
        "text/plain; x=\xc3\xa9",
        "text/plain; x=a/b",
    };
    for (const std::string_view t : valid)
        EXPECT_TRUE(web::is_valid_media_type(t)) << t;
    for (const std::string_view t : invalid)
        EXPECT_FALSE(web::is_valid_media_type(t)) << t;
}

TEST(ContentTypeTest, ProcessTableByName) {
    // Host-independent parts only: the host's registrations may change any known extension.
    EXPECT_EQ(web::type_by_name("README"), "");
    // The dot belongs to the folder, not to the last element, so there is no extension to look up.
    EXPECT_EQ(web::type_by_name("dir.png/README"), "");
    EXPECT_EQ(web::type_by_extension(""), "");
    EXPECT_EQ(web::type_by_name("no-such-extension.zz-unregistered"), "");
    // Whatever the host registers for scripts, plain text must not win, neither bare nor with the
    // charset added.
    for (const char* name : {"app.js", "app.JS"}) {
        EXPECT_NE(web::type_by_name(name), "text/plain") << name;
        EXPECT_NE(web::type_by_name(name), "text/plain; charset=utf-8") << name;
        EXPECT_NE(web::type_by_name(name), "") << name;
    }
}

TEST(ContentTypeTest, ProcessTableIsBuiltOnceForAllThreads) {
    std::vector<const ExtensionTypes*> seen(8);
    {
        // The vector lives in an inner block because jthread joins in its destructor: once the
        // block ends, each slot has been written and can be read without a lock. Each thread
        // writes only its own slot, and the slots never move because seen keeps its size.
        std::vector<std::jthread> threads;
        for (auto& slot : seen)
            threads.emplace_back([&slot] { slot = &web::process_extension_types(); });
    }
    // A set drops equal addresses, so a size of one means that all eight threads got the same
    // object.
    EXPECT_EQ(std::set<const ExtensionTypes*>(seen.begin(), seen.end()).size(), 1u);
    EXPECT_EQ(seen.front(), &web::process_extension_types());
}
