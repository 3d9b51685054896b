// Reading whole forms: naming of parts, file names, quoted-printable content, the four allowances at
// their exact boundaries, and the temporary file that takes file content beyond the memory allowance.

#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>

#include <filesystem>

#include "support/multipart_support.h"
#include "support/temp_dir.h"
#include "web/form/file_part.h"
#include "web/form/multipart.h"
#include "web/form/multipart_reader.h"

using testing_support::closing;
using testing_support::describe;
using testing_support::disposition;
using testing_support::expect_form;
using testing_support::file_bytes;
using testing_support::MemoryBody;
using testing_support::part;
using testing_support::TempDir;

namespace {

// Lists everything in the folder, not only names that look temporary, so callers pass a folder
// that nothing else writes to. The order is that of the file system; tests that take names[0]
// first make sure there is exactly one.
std::vector<std::string> temp_files(const std::string& dir) {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir))
        names.push_back(e.path().filename().string());
    return names;
}

/// True for "multipart-" followed by decimal digits.
bool is_temp_name(std::string_view name) {
    constexpr std::string_view prefix = "multipart-";
    // The size test rejects the bare prefix: the digit search below finds nothing wrong in an
    // empty rest and would accept it.
    if (!name.starts_with(prefix) || name.size() == prefix.size())
        return false;
    return name.substr(prefix.size()).find_first_not_of("0123456789") == std::string_view::npos;
}

// Reads a part to its end and returns the bytes. An error other than end of file is recorded as a
// test failure, and what was read so far is still returned.
std::string read_all(web::multipart::PartStream& s) {
    std::string out;
    char buf[7]; // small on purpose: reads cross piece edges
    for (;;) {
        auto r = s.read(buf);
        // The bytes are kept before the error is looked at, because a read may deliver its last
        // bytes together with the end.
        out.append(buf, r.n);
        if (r.err) {
            EXPECT_TRUE(r.err.is_eof()) << r.err.message();
            return out;
        }
    }
}

// Reads a raw body with the boundary b, which the tests' hand-written delimiters also use. The
// piece size limits how much the body hands out at a time; by default it sets no practical limit.
// The body lives only as long as this call, while the form in the result lives on.
web::multipart::FormResult read(const std::string& raw, int64_t max_memory,
                                const std::string& temp_dir = "/tmp", size_t piece = SIZE_MAX) {
    MemoryBody body(raw, piece);
    return web::multipart::read_form(body, "b", max_memory, temp_dir);
}

} // namespace

TEST(MultipartFormTest, PartNaming) {
    // The header lines of one part, each with its CRLF, and the description of the form they lead
    // to. The content is the single byte x throughout, hence size=1 in each file row.
    struct Case {
        std::string headers;
        std::string expected;
        const char* label;
    };
    // A part becomes a file if it has a name and a usable file name, a value if it has only a
    // name, and is otherwise passed over without failing the form. Extended parameters are decoded
    // first: %E5%9B%BE is the UTF-8 form of 图, and the continuations "a" and ".png" join to a.png.
    // File names are then cut to their last component, with both slashes and backslashes as
    // separators, so "../../x.png" gives x.png.
    const Case cases[] = {
        {disposition("name=\"f\"; filename=\"a.png\""), "file f: a.png size=1 memory=[x]\n", "a file part"},
        {disposition("name=\"f\""), "value f=[x]\n", "no filename: a value"},
        {disposition("name=\"f\"; filename=\"\""), "value f=[x]\n", "empty filename: a value"},
        {"Content-Disposition: Form-Data; name=f; filename=a.png\r\n", "file f: a.png size=1 memory=[x]\n",
         "disposition type in any letter case, token values"},
        {"Content-Disposition: attachment; name=f; filename=a.png\r\n", "", "attachment: skipped"},
        {disposition("filename=a.png"), "", "no name: skipped"},
        {disposition("name=\"\"; filename=a.png"), "", "empty name: skipped"},
        {disposition("name=f; name=g; filename=a.png"), "", "name twice with different values: skipped"},
        {disposition("name=f; name=\"f\"; filename=a.png"), "file f: a.png size=1 memory=[x]\n",
         "name twice with one value"},
        {disposition("name=f; filename=图.png"), "", "non-ASCII outside quotes: unusable"},
        {disposition("name=f; filename=\"图 1.png\""), "file f: 图 1.png size=1 memory=[x]\n",
         "non-ASCII in quotes"},
        {disposition("name=f; filename=\"a.png\"; filename*=UTF-8''%E5%9B%BE.png"),
         "file f: 图.png size=1 memory=[x]\n", "filename* in UTF-8 replaces filename"},
        {disposition("name=f; filename=\"a.png\"; filename*=iso-8859-1''%E9.png"),
         "file f: a.png size=1 memory=[x]\n", "filename* in another charset: filename stays"},
        {disposition("name=f; filename*0=a; filename*1=.png"), "file f: a.png size=1 memory=[x]\n",
         "continuations"},
        {disposition("name=f; filename=\"C:\\Users\\me\\Pictures\\cat.png\""),
         "file f: cat.png size=1 memory=[x]\n", "Windows path reduced"},
        {disposition("name=f; filename=\"../../x.png\""), "file f: x.png size=1 memory=[x]\n",
         "relative path"},
        {disposition("name=f; filename=\"C:\""), "file f: \\ size=1 memory=[x]\n", "only a drive"},
        {disposition("name=f; filename=\"a/..\""), "file f: .. size=1 memory=[x]\n", "a/.. gives .."},
        {"Content-Disposition: form-data; name=f; filename=a.png\r\nContent-Disposition: form-data; "
         "name=g\r\n",
         "file f: a.png size=1 memory=[x]\n", "the first Content-Disposition counts"},
    };
    for (const auto& c : cases)
        expect_form(part(c.headers, "x") + closing(), c.expected, c.label);
}

TEST(MultipartFormTest, QuotedPrintableContent) {
    const std::string cd = disposition("name=f; filename=a.txt");
    // The size counts decoded bytes: "café " is 6 because é takes two, "next" 4, the line break 2
    // and "line=1" 6, together 18. The CRLF after a lone equals sign disappears, while the other
    // one stays part of the content.
    expect_form(
        part(cd + "Content-Transfer-Encoding: Quoted-Printable\r\n", "caf=C3=A9 =\r\nnext  \r\nline=3D1") +
            closing(),
        "file f: a.txt size=18 memory=[café next\r\nline=1]\n",
        "decoded; the header is gone; soft line break; trailing blanks dropped");
    // The four encoded characters are the content here, and the header stays with the part so that
    // a reader can still tell it needs decoding. Quoted-printable is decoded on the way in and its
    // header removed.
    expect_form(part(cd + "Content-Transfer-Encoding: base64\r\n", "aGk=") + closing(),
                "file f: a.txt size=4 memory=[aGk=] ; Content-Transfer-Encoding=base64\n",
                "base64 is stored as sent");
    expect_form(part(disposition("name=v") + "content-transfer-encoding: quoted-printable\r\n", "a=20b") +
                    closing(),
                "value v=[a b]\n", "values too");
    // One bad escape in a part that is kept fails the whole form, not just that part.
    expect_form(part(cd + "Content-Transfer-Encoding: quoted-printable\r\n", "bad=ZZ") + closing(),
                "error: quoted-printable: invalid escape \"=Z\"", "content that does not decode");
    // The first part has no name, so the same bad escape goes unnoticed and the form still yields
    // the second part.
    expect_form(part("Content-Transfer-Encoding: quoted-printable\r\n", "bad=ZZ") + part(cd, "x") + closing(),
                "file f: a.txt size=1 memory=[x]\n", "a skipped part is not decoded");
}

TEST(MultipartFormTest, PartAllowance) {
    // Builds n parts without headers. They leave nothing in the form, yet each one counts towards
    // the allowance of 1000 parts.
    auto nameless = [](int n) {
        std::string raw;
        for (int i = 0; i < n; ++i)
            raw += "--b\r\n\r\n"; // empty header block, empty content
        return raw + closing();
    };
    EXPECT_EQ(describe(read(nameless(1000), 1 << 20)), "");
    EXPECT_EQ(describe(read(nameless(1001), 1 << 20)), "error: multipart: message too large");

    std::string named;
    for (int i = 0; i < 999; ++i)
        named += part(disposition("name=v"), "");
    // The 999 values and the file make exactly 1000 parts. Only the start of the description is
    // compared, as the full text would list each value.
    EXPECT_EQ(describe(read(named + part(disposition("name=f; filename=a"), "x") + closing(), 1 << 20))
                  .substr(0, 8),
              "value v=");
    // The nameless part in the middle raises the count to 1001, so a part that is skipped costs as
    // much as one that is kept.
    EXPECT_EQ(describe(read(named + part("", "") + part(disposition("name=f; filename=a"), "x") + closing(),
                            1 << 20)),
              "error: multipart: message too large");
}

TEST(MultipartFormTest, HeaderLineAllowance) {
    // Repeats one short header n times. The allowances for parts, header lines and form memory
    // fail with the same message, so these tests pass 32 MiB of memory to keep the line count the
    // limit that is reached first.
    auto lines = [](int n) {
        std::string h;
        for (int i = 0; i < n; ++i)
            h += "X: 1\r\n";
        return h;
    };
    // The disposition is itself one line, so lines(9999) makes a block of 10000 and lines(10000) a
    // block of 10001.
    const std::string file = disposition("name=f; filename=a");
    // A block may hold 10000 lines; one more fails.
    EXPECT_FALSE(read(part(file + lines(9999), "") + closing(), 32 << 20).err);
    EXPECT_EQ(describe(read(part(file + lines(10000), "") + closing(), 32 << 20)),
              "error: multipart: message too large");
    // File parts use the allowance up; value parts only test against it.
    EXPECT_EQ(
        describe(read(part(file + lines(9999), "") + part(disposition("name=v"), "") + closing(), 32 << 20)),
        "error: multipart: message too large");
    // With nothing left, a part without any header line can still be read.
    EXPECT_FALSE(read(part(file + lines(9999), "") + part("", "") + closing(), 32 << 20).err);
    // In the reverse order both blocks fit: the value's 10000 lines are tested but not deducted,
    // so the file part finds the allowance untouched.
    EXPECT_FALSE(
        read(part(disposition("name=v") + lines(9999), "") + part(file + lines(9999), "") + closing(),
             32 << 20)
            .err);
}

TEST(MultipartFormTest, FormMemoryAllowanceAtItsBoundary) {
    // The form memory allowance is 32 MiB + 10 MiB = 44,040,192 bytes; a value named "a" is charged 1 + 200
    // for its name, which leaves 44,039,991 bytes for its text.
    const int64_t limit = 32 << 20;
    const std::string cd = disposition("name=a");
    {
        // The inner block frees this result, with its 44 MB of text, before the second read builds
        // one of the same size. Pieces of 64 KiB make the text arrive in many reads.
        auto r = read(part(cd, std::string(44039991, 'v')) + closing(), limit, "/tmp", 1 << 16);
        ASSERT_FALSE(r.err) << r.err.message();
        EXPECT_EQ(r.form->values.at("a").at(0).size(), 44039991u);
    }
    // One byte more than the text that just fits.
    EXPECT_EQ(describe(read(part(cd, std::string(44039992, 'v')) + closing(), limit, "/tmp", 1 << 16)),
              "error: multipart: message too large");
}

TEST(MultipartFormTest, FormMemoryCharges) {
    // With max_memory 0 the form memory allowance is 10 MiB: names cost 200 more than their length, file
    // parts 300 more than their header block (400, and 200 with each name's length and its values).
    const int64_t mib10 = 10 << 20;
    const std::string cd = disposition("name=a");
    auto value_of = [&](int64_t n) { return part(cd, std::string(static_cast<size_t>(n), 'v')) + closing(); };
    // The name costs 1 + 200, so 10,485,760 - 201 = 10,485,559 bytes of text use the allowance up
    // exactly. The next line goes one byte over.
    EXPECT_FALSE(read(value_of(mib10 - 201), 0).err);
    EXPECT_EQ(describe(read(value_of(mib10 - 200), 0)), "error: multipart: message too large");

    // A file part in memory costs the allowance its header block: here one header, Content-Disposition.
    const std::string file_header = "Content-Disposition: form-data; name=a; filename=f";
    // 19 is the length of the header's name, and 21 is that name with its colon and blank, so the
    // last term is the length of the value, 29. The block comes to 400 + 19 + 200 + 29 = 648.
    const int64_t block = 400 + 19 + 200 + static_cast<int64_t>(file_header.size() - 21);
    // Charges: name (1 + 200), block + 300; then a value "b" (1 + 200) with the rest.
    const int64_t rest = mib10 - 201 - block - 300 - 201;
    // The file's content is empty, so only its name and header block weigh on the allowance and
    // file content plays no part.
    auto form = [&](int64_t n) {
        return part(file_header + "\r\n", "") +
               part(disposition("name=b"), std::string(static_cast<size_t>(n), 'v')) + closing();
    };
    EXPECT_FALSE(read(form(rest), 0).err);
    EXPECT_EQ(describe(read(form(rest + 1), 0)), "error: multipart: message too large");
}

TEST(MultipartFormTest, HeaderBlockBeyondTheFormMemory) {
    // A header block may not be larger than what is left of the form memory, here 10 MiB.
    std::string big(10 << 20, 'h');
    // One header line that alone exceeds the allowance.
    EXPECT_EQ(describe(read(part("X: " + big + "\r\n", "") + closing(), 0)),
              "error: multipart: message too large");
    // A line that starts with a blank continues the header above it, so the limit has to hold for
    // the folded header as well and not just for its short first line.
    EXPECT_EQ(describe(read(part("X: 1\r\n " + big + "\r\n", "") + closing(), 0)),
              "error: multipart: message too large");
    // By the charges of the test above this block costs 400 + 1 + 200 + 10,485,156 = 10,485,757,
    // three less than the allowance. The part has no name, so nothing further is charged.
    EXPECT_FALSE(
        read(part("X: " + std::string((10 << 20) - 404 - 200, 'h') + "\r\n", "") + closing(), 0).err);
}

TEST(MultipartFormTest, FileContentAllowanceAtItsBoundary) {
    TempDir tmp;
    const int64_t limit = 32 << 20;
    const std::string cd = disposition("name=f; filename=a.bin");
    {
        // The content equals the allowance, and arriving in pieces of 64 KiB must not push it into
        // a file early.
        auto r = read(part(cd, std::string(limit, 'x')) + closing(), limit, tmp.path(), 1 << 16);
        ASSERT_FALSE(r.err) << r.err.message();
        const auto& f = r.form->files.at("f").at(0);
        EXPECT_TRUE(f.content) << "exactly 33,554,432 bytes stay in memory";
        EXPECT_EQ(f.size, limit);
        EXPECT_TRUE(temp_files(tmp.path()).empty());
    }
    {
        // One byte more moves the whole content to a file, including the part that would have
        // fitted. The inner block matters: the result owns the temporary file, and leaving the
        // block destroys it, which the check after it depends on.
        auto r = read(part(cd, std::string(limit + 1, 'x')) + closing(), limit, tmp.path(), 1 << 16);
        ASSERT_FALSE(r.err) << r.err.message();
        const auto& f = r.form->files.at("f").at(0);
        EXPECT_FALSE(f.content);
        EXPECT_EQ(f.size, limit + 1);
        auto names = temp_files(tmp.path());
        // Stops the test here if there is not exactly one file, since the lines below use
        // names[0].
        ASSERT_EQ(names.size(), 1u);
        EXPECT_TRUE(is_temp_name(names[0])) << names[0];
        EXPECT_EQ(f.temp_path, tmp.path() + "/" + names[0]);
        struct stat st {};
        ASSERT_EQ(::stat(f.temp_path.c_str(), &st), 0);
        // Only the owner may read and write the file, since it holds what a client uploaded.
        EXPECT_EQ(st.st_mode & 0777, 0600u);
        EXPECT_EQ(st.st_size, limit + 1);
    }
    EXPECT_TRUE(temp_files(tmp.path()).empty()) << "the temporary file goes with the form";
}

TEST(MultipartFormTest, SpillToTheTemporaryFile) {
    // With a file-content allowance of 10 bytes: a file of 10 stays in memory and uses it up; after it a
    // file of one byte goes to the temporary file while an empty one stays in memory.
    TempDir tmp;
    // Traced with 10 bytes allowed: a takes all 10, b has no room and is written at offset 0, c is
    // empty and needs no room, and d follows b at offset 1 with its 8 bytes, line break included.
    const std::string raw = part(disposition("name=f; filename=a"), "0123456789") +
                            part(disposition("name=f; filename=b"), "1") +
                            part(disposition("name=g; filename=c"), "") +
                            part(disposition("name=g; filename=d"), "abc\r\ndef") + closing();
    // The offsets after temp@ are positions in the one file. Each part is marked shared, also the
    // two that stay in memory.
    expect_form(raw,
                "file f: a size=10 memory=[0123456789] shared\n"
                "file f: b size=1 temp@0 shared\n"
                "file g: c size=0 memory=[] shared\n"
                "file g: d size=8 temp@1 shared\n",
                "two parts share the temporary file", "b", 10, tmp.path());
    // The form read by the check above is gone by now, and its file with it. The same bytes are
    // read again below to have a live form whose file can be inspected.
    EXPECT_TRUE(temp_files(tmp.path()).empty());

    auto r = read(raw, 10, tmp.path());
    ASSERT_FALSE(r.err);
    ASSERT_EQ(temp_files(tmp.path()).size(), 1u);
    const auto& b = r.form->files.at("f")[1];
    const auto& d = r.form->files.at("g")[1];
    // The contents lie one after the other without separators, so a part can be found only by its
    // offset and size.
    EXPECT_EQ(file_bytes(b.temp_path), "1abc\r\ndef");
    // The part held in memory is included because open_file_part has to serve both kinds in the
    // same way. The pointers lead into r.form, so r has to outlive the loop.
    const std::pair<const web::multipart::FilePart*, std::string> reads[] = {
        {&b, "1"}, {&d, "abc\r\ndef"}, {&r.form->files.at("f")[0], "0123456789"}};
    for (const auto& [p, want] : reads) {
        auto opened = web::multipart::open_file_part(*p);
        ASSERT_FALSE(opened.err) << opened.err.message();
        // Reading b must stop after one byte although the file goes on with d, and d must start at
        // its own offset. With a buffer of 7 bytes, d's 8 bytes take more than one read.
        EXPECT_EQ(read_all(*opened.stream), want);
        EXPECT_FALSE(opened.stream->close());
    }
}

TEST(MultipartFormTest, ALonePartInTheTemporaryFileIsReadWhole) {
    TempDir tmp;
    // 13 bytes against an allowance of 4 send the only part to the file.
    auto r = read(part(disposition("name=f; filename=a"), "0123456789abc") + closing(), 4, tmp.path());
    ASSERT_FALSE(r.err);
    const auto& f = r.form->files.at("f")[0];
    // With a single part in the file shared is false, and the stream still has to deliver all 13
    // bytes, including those read before the allowance was exceeded.
    EXPECT_FALSE(f.shared);
    auto opened = web::multipart::open_file_part(f);
    ASSERT_FALSE(opened.err);
    EXPECT_EQ(read_all(*opened.stream), "0123456789abc");
}

TEST(MultipartFormTest, FailedFormsRemoveTheTemporaryFileAtOnce) {
    TempDir tmp;
    // A complete part that does not fit in the 4 bytes allowed below, so a temporary file already
    // exists when the next part fails.
    const std::string big = part(disposition("name=f; filename=a"), "0123456789abc");
    struct Case {
        std::string raw;
        std::string error;
    };
    // The failures come at different stages: in the middle of a file's content, in a later part's
    // headers, at the form memory allowance and at a delimiter that breaks off. In the third row
    // the 10 MiB text and the charges for names and headers together exceed the 10 MiB and 4 bytes
    // available.
    const Case cases[] = {
        {"--b\r\n" + disposition("name=f; filename=a") + "\r\n0123456789abc", "unexpected EOF"},
        {big + part("Bad@: 1\r\n", ""), "malformed MIME header line: Bad@: 1"},
        {big + part(disposition("name=v"), std::string((10 << 20), 'v')) + closing(),
         "multipart: message too large"},
        {big + "--b", "multipart: next part: EOF"},
    };
    for (const auto& c : cases) {
        // Pieces of 3 bytes break up delimiters and header lines, so the errors must not depend on
        // how the body arrives.
        EXPECT_EQ(describe(read(c.raw, 4, tmp.path(), 3)), "error: " + c.error);
        EXPECT_TRUE(temp_files(tmp.path()).empty()) << c.error;
    }
}

TEST(MultipartFormTest, TemporaryFolderFailures) {
    // The content has to exceed the 4 bytes allowed, because that is what makes the reader open a
    // file in the missing folder.
    auto r =
        read(part(disposition("name=f; filename=a"), "0123456789") + closing(), 4, "/nonexistent-folder");
    ASSERT_TRUE(r.err);
    const std::string text = r.err.message();
    const std::string_view head = "open /nonexistent-folder/";
    const std::string_view tail = ": no such file or directory";
    // Both ends are checked before the name is cut out, since the subtraction below would wrap
    // around for a shorter text. The digits of the name vary, so the message cannot be compared as
    // a whole.
    ASSERT_TRUE(text.starts_with(head) && text.ends_with(tail)) << text;
    EXPECT_TRUE(
        is_temp_name(std::string_view(text).substr(head.size(), text.size() - head.size() - tail.size())))
        << text;
}

TEST(MultipartFormTest, OpeningAPartWhoseTemporaryFileHasGone) {
    TempDir tmp;
    auto r = read(part(disposition("name=f; filename=a"), "0123456789") + closing(), 4, tmp.path());
    ASSERT_FALSE(r.err);
    // The path is taken from the part and the file is removed behind the form's back. Opening goes
    // by that path, so the failure shows up there and not earlier, when the form was read.
    const auto& f = r.form->files.at("f")[0];
    ::unlink(f.temp_path.c_str());
    auto opened = web::multipart::open_file_part(f);
    EXPECT_EQ(opened.err.message(), "open " + f.temp_path + ": no such file or directory");
}

// Content larger than the scan buffer, with look-alikes of the delimiter placed across the buffer's
// edges, reads the same whether the body comes whole, in pieces of sizes around the buffers, or split
// at any byte near an edge or a delimiter: in memory and in the temporary file.
TEST(MultipartFormTest, LargeContentReadsTheSameHoweverTheBodyIsSplit) {
    TempDir tmp;
    // Makes content of a given size and puts look-alikes at the given offsets. As 13 is half of
    // 26, the filler alternates between two letters: f and s for the seed m, m and z for the seed
    // t. The two contents therefore cannot be mistaken for each other.
    auto content = [](size_t size, char seed, std::vector<size_t> fakes) {
        std::string s(size, '\0');
        for (size_t i = 0; i < size; ++i)
            s[i] = static_cast<char>('a' + (i * 13 + static_cast<size_t>(seed)) % 26);
        for (size_t at : fakes) {
            // Both look-alikes begin like the delimiter, CRLF and --b. One goes on with a letter,
            // the other with a single dash where the closing delimiter has two, so the reader has
            // to look past the boundary before it decides.
            const std::string fake = at % 2 ? "\r\n--bx" : "\r\n--b-y";
            // Replacing as many bytes as are put in keeps the size. Each offset has to leave room
            // for the look-alike before the end, which is why the contents reach a little beyond
            // the last edge used.
            s.replace(at, fake.size(), fake);
        }
        return s;
    };
    const size_t edge = web::multipart::scan_buffer_size;
    // The offsets count from the start of the content, while the body has headers before it, so
    // some look-alikes are placed well ahead of an edge.
    const std::string in_memory =
        content(3 * edge + 100, 'm', {edge - 300, edge - 3, 2 * edge - 180, 3 * edge - 4});
    const std::string in_file = content(2 * edge + 7, 't', {edge - 250, edge + 1, 2 * edge - 1});
    const std::string head1 = part(disposition("name=v"), "value");
    // The heads are written out by hand because their sizes are needed below to find where each
    // content starts and ends. The CRLF that opens head3 belongs to the delimiter, not to the
    // first file.
    const std::string head2 = "--b\r\n" + disposition("name=f; filename=a.bin") + "\r\n";
    const std::string head3 = "\r\n--b\r\n" + disposition("name=f; filename=b.bin") + "\r\n";
    const std::string raw = head1 + head2 + in_memory + head3 + in_file + "\r\n" + closing();
    // The memory allowance holds the first file and not the second.
    const int64_t max_memory = static_cast<int64_t>(in_memory.size() + 10);

    // Reads the same body once, either in pieces of one size or cut at one offset; SIZE_MAX for
    // the split means no cut. A failed ASSERT leaves only this function, so the remaining ways of
    // splitting still run, and the trace tells which one failed.
    auto check = [&](size_t piece, size_t split, const std::string& how) {
        SCOPED_TRACE(how);
        MemoryBody body(raw, piece, split == SIZE_MAX ? std::vector<size_t>{} : std::vector<size_t>{split});
        auto r = web::multipart::read_form(body, "b", max_memory, tmp.path());
        ASSERT_FALSE(r.err) << r.err.message();
        EXPECT_EQ(r.form->values.at("v"), std::vector<std::string>{"value"});
        const auto& files = r.form->files.at("f");
        ASSERT_EQ(files.size(), 2u);
        ASSERT_TRUE(files[0].content);
        // Compared as a truth value so that a failure does not print both contents in full.
        EXPECT_TRUE(*files[0].content == in_memory) << "content in memory differs";
        EXPECT_FALSE(files[1].content);
        EXPECT_EQ(files[1].size, static_cast<int64_t>(in_file.size()));
        EXPECT_TRUE(file_bytes(files[1].temp_path) == in_file) << "content in the temporary file differs";
    };
    // One byte at a time cuts every delimiter at every position. The sizes next to 4096 and to the
    // scan buffer shift the cuts by a byte per read relative to those edges.
    for (size_t piece : {size_t{1}, size_t{4095}, size_t{4096}, size_t{4097}, edge - 1, edge, edge + 1,
                         size_t{100000}, SIZE_MAX}) {
        check(piece, SIZE_MAX, "pieces of " + std::to_string(piece));
    }
    // Offsets in the whole body around which single cuts are tried: multiples of the buffer size,
    // the starts of the last two delimiters and one look-alike.
    std::vector<size_t> near;
    const size_t file_start = head1.size() + head2.size();
    for (size_t k = 1; k <= 6; ++k)
        near.push_back(k * edge);
    near.push_back(file_start + in_memory.size()); // the second file's delimiter
    near.push_back(file_start + in_memory.size() + head3.size() + in_file.size()); // the closing one
    near.push_back(file_start + edge - 3);                                         // a look-alike on an edge
    for (size_t at : near) {
        // 25 cuts around each of the nine offsets, from 12 bytes before to 12 after, enough to
        // pass over a whole delimiter and the bytes next to it.
        for (size_t split = at - 12; split <= at + 12; ++split)
            check(SIZE_MAX, split, "split at " + std::to_string(split));
    }
    // After all those reads no file may be left, as each form was destroyed at the end of its
    // check.
    EXPECT_TRUE(temp_files(tmp.path()).empty());
}
