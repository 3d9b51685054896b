// The pure pieces under the form reader: media types and dispositions with RFC 2231 parameters, the
// reduction of client file names, and quoted-printable decoding.

#include <gtest/gtest.h>

#include "web/form/client_file_name.h"
#include "web/form/quoted_printable.h"
#include "web/text/media_params.h"

namespace {

/// "type; k=v; k=v" with the parameters in name order, or "unusable".
std::string show(std::string_view value, bool as_written = false) {
    // The flag picks the parser: the unmerged one leaves name* and name*0 as they were written,
    // the default one folds them into the base name.
    auto m = as_written ? web::parse_media_type_as_written(value) : web::parse_media_type(value);
    // An unusable value is shown as a word of its own, so tables can expect a refusal as plain
    // text. The parsers' result must be tested here before it is dereferenced below.
    if (!m)
        return "unusable";
    std::string out = m->type;
    // Parameters come out sorted, not as written, so expected strings must be sorted too: a value
    // with name before filename is shown with filename first.
    for (const auto& [k, v] : m->params)
        out += "; " + k + "=" + v;
    return out;
}

} // namespace

// Type and parameter names are compared in lower case, while values keep theirs. That is why
// NAME=a after name=a counts as a repeat and passes, and NAME=b after it is a conflict that
// refuses the whole value.
TEST(MediaParamsTest, TypesAndParameters) {
    struct Case {
        std::string in;
        std::string out;
        const char* label;
    };
    // One semicolon at the very end is tolerated, but a parameter that is empty between or after
    // semicolons is not: "name=a;" passes and "name=a; ;" fails. Inside quotes a backslash is
    // dropped only before a quote or another backslash, so a Windows path keeps its separators.
    const Case cases[] = {
        {"multipart/form-data; boundary=abc", "multipart/form-data; boundary=abc", "content type"},
        {"  Multipart/Form-Data ;BOUNDARY = \"a b\" ", "multipart/form-data; boundary=a b",
         "case and blanks"},
        {"form-data; name=\"f\"; filename=\"a.png\"", "form-data; filename=a.png; name=f", "disposition"},
        {"form-data;", "form-data", "a trailing semicolon"},
        {"form-data; name=a;", "form-data; name=a", "a trailing semicolon after a parameter"},
        {"form-data; name=a; ;", "unusable", "an empty parameter before the end"},
        {"form-data;; name=a", "unusable", "an empty parameter"},
        {"", "unusable", "empty"},
        {"/x", "unusable", "no type"},
        {"a/", "unusable", "no subtype"},
        {"a/b/c", "unusable", "two slashes"},
        {"a b", "unusable", "two words"},
        {"form-data; name", "unusable", "parameter without value"},
        {"form-data; name=", "unusable", "empty value"},
        {"form-data; =a", "unusable", "empty name"},
        {"form-data; name=a b", "unusable", "text after the value"},
        {"form-data; name=\"a", "unusable", "missing closing quote"},
        {"form-data; name=\"a\r\nb\"", "unusable", "CR LF inside quotes"},
        {"form-data; name=\"a\\\"b\\\\c\"", "form-data; name=a\"b\\c", "escaped quote and backslash"},
        {"form-data; filename=\"C:\\Users\\a.png\"", "form-data; filename=C:\\Users\\a.png",
         "backslash before an ordinary character stays"},
        {"form-data; name=a{b}", "form-data; name=a{b}", "braces are token characters here"},
        {"form-data; name=图", "unusable", "non-ASCII outside quotes"},
        {"form-data; name=a; NAME=a", "form-data; name=a", "same value twice"},
        {"form-data; name=a; NAME=b", "unusable", "different values for one name"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(show(c.in), c.out) << c.label << ": " << c.in;
}

// Three sources can give one parameter, in falling order of precedence: name*, then the numbered
// pieces joined from 0, then the plain name. A source that can't be decoded or has no piece 0
// gives way to the next, and if none is left the parameter is missing while the type stays usable.
TEST(MediaParamsTest, Rfc2231) {
    struct Case {
        std::string in;
        std::string out;
        const char* label;
    };
    // The row with the NUL byte gives its length because a plain literal would end at the NUL:
    // "form-data; " is 11 bytes, "filename=" 9 and the value 3, which makes 23. Pieces are joined
    // by number: with 0 and 2 present, joining stops at the gap and gives only "a".
    const Case cases[] = {
        {"form-data; filename=\"a.png\"; filename*=UTF-8''%E5%9B%BE%20.png", "form-data; filename=图 .png",
         "filename* replaces filename"},
        {"form-data; filename*=us-ascii'en'a%2Bb", "form-data; filename=a+b", "us-ascii with a language"},
        {"form-data; filename=\"a.png\"; filename*=iso-8859-1''%E9", "form-data; filename=a.png",
         "another charset: filename stays"},
        {"form-data; filename*=iso-8859-1''%E9", "form-data", "another charset and no filename"},
        {"form-data; filename=\"a.png\"; filename*=utf-8''%zz", "form-data; filename=a.png", "a bad escape"},
        {"form-data; filename*=utf-8'%41", "form-data", "one quote only"},
        {"form-data; filename*=''a", "form-data", "empty charset"},
        {"form-data; filename*=UTF-8''a%00b", std::string("form-data; filename=a\0b", 23),
         "a NUL byte decodes"},
        {"form-data; filename=x; filename*0=a; filename*1=.png", "form-data; filename=a.png",
         "continuations"},
        {"form-data; filename*1=.png; filename*0=a", "form-data; filename=a.png", "pieces in any order"},
        {"form-data; filename*0*=utf-8''%E5%9B%BE; filename*1*=%2Epng; filename*2=\"!\"",
         "form-data; filename=图.png!", "encoded pieces"},
        {"form-data; filename*0=a; filename*2=c", "form-data; filename=a", "up to the first missing piece"},
        {"form-data; filename=x; filename*1=b", "form-data; filename=x", "without piece 0: ignored"},
        {"form-data; filename*0*=latin1''%41; filename*1=b", "form-data; filename=b",
         "piece 0 that does not decode adds nothing"},
        {"form-data; filename*00=a", "form-data", "piece numbers without leading zeros"},
        {"form-data; filename*=utf-8''w; filename*0=a", "form-data; filename=w",
         "filename* wins over pieces"},
        {"form-data; name*=utf-8''%E5%90%8D", "form-data; name=名", "name* too"},
        {"form-data; *=utf-8''a; *0=b", "form-data; *=utf-8''a; *0=b", "no base name: plain parameters"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(show(c.in), c.out) << c.label << ": " << c.in;
}

// The unmerged parse keeps each RFC 2231 form as a parameter of its own and refuses what the merged
// one refuses.
TEST(MediaParamsTest, AsWritten) {
    struct Case {
        std::string in;
        std::string out;
        const char* label;
    };
    // Names are still put in lower case and quotes still removed, but the star forms are separate
    // keys. Conflicts are therefore judged per written name: charset and charset* may differ, two
    // filename*0 with different values may not.
    const Case cases[] = {
        {"Text/Plain; Charset*=UTF-8''%41; charset=x", "text/plain; charset=x; charset*=UTF-8''%41",
         "charset* stays apart, undecoded"},
        {"form-data; filename*1=.png; filename*0=a", "form-data; filename*0=a; filename*1=.png",
         "pieces stay apart"},
        {"form-data; name=\"a\\\"b\"", "form-data; name=a\"b", "quoted strings are unescaped"},
        {"form-data; filename*0=a; FILENAME*0=b", "unusable", "different values for one piece"},
        {"form-data; name=a; ;", "unusable", "an empty parameter"},
        {"a/b/c", "unusable", "two slashes"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(show(c.in, true), c.out) << c.label << ": " << c.in;
}

// The reduction keeps the last path component, with both slash and backslash as separators, after
// a drive or share prefix has been taken off.
TEST(ClientFileNameTest, Reduction) {
    struct Case {
        std::string in;
        std::string out;
    };
    // When nothing is left after the prefix and separators, the result is a single backslash,
    // written "\\" here. A drive is one letter and a colon, so "x:y.png" loses "x:" but "ab:c.png"
    // stays whole. In \\host\share both components belong to the prefix, so share is not taken for
    // a file name. The names "." and ".." come back unchanged.
    const Case cases[] = {
        {"cat.png", "cat.png"},
        {"C:\\Users\\a\\Pictures\\cat.png", "cat.png"},
        {"../../x.png", "x.png"},
        {"dir/sub\\b.png", "b.png"},
        {"C:b.png", "b.png"},
        {"x:y.png", "y.png"},
        {"ab:c.png", "ab:c.png"},
        {"a/b/", "b"},
        {"a\\b\\\\//", "b"},
        {"C:", "\\"},
        {"C:\\", "\\"},
        {"/", "\\"},
        {"///", "\\"},
        {"\\\\host\\share", "\\"},
        {"\\\\host\\share\\", "\\"},
        {"//host/share/a.png", "a.png"},
        {"\\\\host", "\\"},
        {"\\\\\\x\\y", "y"},
        {"\\\\.\\C:\\dir\\a.png", "a.png"},
        {"\\\\.\\C:", "\\"},
        {"\\\\?\\C:\\a.png", "a.png"},
        {"\\??\\C:\\a.png", "a.png"},
        {"\\\\.\\UNC\\host\\share\\a.png", "a.png"},
        {"//./unc/host/share", "\\"},
        {"\\\\.x\\share\\a.png", "a.png"},
        {".", "."},
        {"a/..", ".."},
        {"a/.", "."},
        {"/a.png", "a.png"},
        {"图/名.png", "名.png"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(web::reduce_client_file_name(c.in), c.out) << c.in;
}

namespace {

/// Decodes whole, then split at every byte, then byte by byte; all must agree.
std::string decode_qp(const std::string& in) {
    // Feeds the input in pieces of at most piece bytes, with an extra cut at split. SIZE_MAX for
    // either one switches that limit off.
    auto run = [&](size_t split, size_t piece) {
        // The decoder carries state from one call to the next, so each run needs a fresh one.
        web::QuotedPrintableDecoder d;
        std::string out;
        size_t pos = 0;
        while (pos < in.size()) {
            size_t n = std::min(piece, in.size() - pos);
            // Shortens the piece that would cross the cut so that it ends there: for 5 bytes and
            // split 3 the pieces are 3 and 2 bytes. Past the cut the subtraction would wrap
            // around, hence the condition.
            if (pos < split)
                n = std::min(n, split - pos);
            // Errors are turned into text and replace the output decoded so far, so the runs must
            // agree on the message as well as on the result.
            if (web::Error err = d.decode(std::string_view(in).substr(pos, n), out))
                return "error: " + err.message();
            pos += n;
        }
        // Some input can be settled only at the end: the blank and CR of "a \r" would be a
        // trailing blank and a line end if LF followed, and "=4" is known to be cut off only here.
        if (web::Error err = d.finish(out))
            return "error: " + err.message();
        return out;
    };
    std::string whole = run(SIZE_MAX, SIZE_MAX);
    // Starts at 1 because a cut at 0 is the whole run again. For empty input the loop doesn't run.
    for (size_t split = 1; split < in.size(); ++split)
        EXPECT_EQ(run(split, SIZE_MAX), whole) << "split " << split;
    EXPECT_EQ(run(SIZE_MAX, 1), whole) << "byte by byte";
    return whole;
}

} // namespace

TEST(QuotedPrintableTest, Decoding) {
    struct Case {
        std::string in;
        std::string out;
        const char* label;
    };
    // Blanks before a line end or the end of input are dropped, other blanks are kept. An escape
    // is refused at its first bad digit, so "=ZZ" reports "=Z" while "=4G" reports both
    // characters.
    const Case cases[] = {
        {"plain text", "plain text", "literal"},
        {"caf=C3=A9 =e2=82=ac", "café €", "escapes in either case"},
        {"a=3Db", "a=b", "escaped equals"},
        {"one=\r\ntwo", "onetwo", "soft line break"},
        {"one= \t\r\ntwo", "onetwo", "soft line break with padding"},
        {"one=\ntwo", "onetwo", "soft line break with LF"},
        {"line  \r\nnext\t\nend ", "line\r\nnext\nend", "trailing blanks dropped, line ends kept"},
        {"a  b", "a  b", "inner blanks kept"},
        {"end=", "end", "a soft line break at the end"},
        {"end= ", "end", "padding after it"},
        {"a\rb", "a\rb", "a CR alone is a byte"},
        {"a \r", "a \r", "a CR at the end"},
        {"=ZZ", "error: quoted-printable: invalid escape \"=Z\"", "not hex"},
        {"=4G", "error: quoted-printable: invalid escape \"=4G\"", "second digit not hex"},
        {"=4", "error: quoted-printable: input ends inside an escape \"=4\"", "cut-off escape"},
        {"= x", "error: quoted-printable: soft line break followed by text \"x\"", "text after padding"},
        {"=\rx", "error: quoted-printable: soft line break followed by text \"\\rx\"", "CR without LF"},
        {"", "", "empty"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(decode_qp(c.in), c.out) << c.label;
}

TEST(QuotedPrintableTest, LongRunsOfBlanks) {
    // Whether a blank counts depends on what follows the run, so the decoder has to hold the run
    // back, up to this limit. A run of exactly that length still comes out in full.
    std::string blanks(web::QuotedPrintableDecoder::max_pending_blanks, ' ');
    EXPECT_EQ(decode_qp("a" + blanks + "b"), "a" + blanks + "b");
    // Uses the decoder directly, because decode_qp stops at the first error and could not show
    // what a later call returns.
    web::QuotedPrintableDecoder d;
    std::string out;
    // One blank beyond the limit fails at once, before the next byte could decide whether the run
    // is content.
    EXPECT_EQ(d.decode(blanks + " ", out).message(), "quoted-printable: line too long");
    EXPECT_EQ(d.decode("x", out).message(), "quoted-printable: line too long") << "stays failed";
}
