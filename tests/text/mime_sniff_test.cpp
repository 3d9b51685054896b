/*
 * Checks the content type that sniff_content_type derives from the first bytes of some data. Each
 * test builds rows of label, bytes and expected type and hands them to expect_sniffs; the helpers
 * be32 and ftyp assemble the MP4 boxes. Near misses matter as much as hits: data that just fails a
 * signature falls through to plain text, or to the binary type if it holds a binary control byte.
 * The last test looks at the signature table itself.
 */
#include "web/text/mime_sniff.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

using namespace std::literals;
using web::sniff_content_type;

namespace {

constexpr std::string_view kHtml = "text/html; charset=utf-8";
constexpr std::string_view kText = "text/plain; charset=utf-8";
// The result when no signature matches and the data does not pass as text.
constexpr std::string_view kBinary = "application/octet-stream";

// The data is a std::string so that it can hold zero bytes; rows that contain them need the s
// suffix, or the literal would end at the first zero.
struct SniffCase {
    std::string label;
    std::string data;
    std::string_view type;
};

void expect_sniffs(const std::vector<SniffCase>& cases) {
    for (const SniffCase& c : cases)
        EXPECT_EQ(sniff_content_type(c.data), c.type) << c.label;
}

// Big-endian bytes of v, as MP4 box sizes are stored: 16 becomes 00 00 00 10. Each cast keeps the
// low eight bits of the shifted value.
std::string be32(std::uint32_t v) {
    return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
            static_cast<char>(v)};
}

// An "ftyp" box of the given size: major brand, minor version, compatible brands, then padding up to
// `total` bytes.
std::string ftyp(std::uint32_t box_size, std::string_view major, std::string_view minor,
                 std::vector<std::string_view> compatible, std::size_t total = 0) {
    // box_size is written as given and not checked against the real length, so a row can state a
    // wrong size on purpose. The major brand starts at byte 8, the minor version at 12 and the
    // compatible brands at 16.
    std::string s = be32(box_size) + "ftyp" + std::string(major) + std::string(minor);
    for (const std::string_view brand : compatible)
        s += brand;
    // Pads but never shortens, as resize would cut off brands if total were the smaller number.
    if (s.size() < total)
        s.resize(total, '\0');
    return s;
}

} // namespace

// A tag counts only when a space or > follows its name, so "<html" at the end of the data and
// "<br/>" are plain text. Vertical tab is not skipped as white space and is a binary control byte,
// which makes that row binary.
TEST(MimeSniffTest, HtmlTagsAfterWhiteSpaceWithTheirTerminatingByte) {
    expect_sniffs({
        {"two spaces then html", "  <html>", kHtml},
        {"upper case", "<HTML><BODY>", kHtml},
        {"doctype in mixed case", "<!doctype Html>\n<html>", kHtml},
        {"doctype ended by a space", "<!DOCTYPE HTML PUBLIC", kHtml},
        {"every white-space byte", "\t\n\x0c\r <p>", kHtml},
        {"one-letter tag", "<b>bold</b>", kHtml},
        {"one-letter tag with a space", "<a href=x>", kHtml},
        {"comment", "<!-- note -->", kHtml},
        {"h1", "<h1>Title</h1>", kHtml},
        {"longer tag name is not the tag", "<bx>", kText},
        {"comment without a blank", "<!--x-->", kText},
        {"tag at the end of the sample", "<html", kText},
        {"tab does not end a tag", "<html\tlang=en>", kText},
        {"slash does not end a tag", "<br/>", kText},
        {"vertical tab is no white space", "\x0b<html>", kBinary},
        {"unknown tag", "<span>", kText},
    });
}

// Leading white space is skipped for XML but not for PDF and PostScript, whose marks have to be at
// byte 0.
TEST(MimeSniffTest, XmlAfterWhiteSpaceOthersAtTheVeryStart) {
    expect_sniffs({
        {"xml", "<?xml version=\"1.0\"?>", "text/xml; charset=utf-8"},
        {"xml after white space", "\r\n <?xml version", "text/xml; charset=utf-8"},
        {"xml is exact", "<?XML version", kText},
        {"pdf", "%PDF-1.7\n", "application/pdf"},
        {"pdf after a blank is not pdf", " %PDF-1.7\n", kText},
        {"postscript", "%!PS-Adobe-3.0", "application/postscript"},
        {"postscript after a blank", "\n%!PS-Adobe-3.0", kText},
    });
}

// A UTF-16 mark needs two more bytes of any value. Where they are missing the rest decides: FE FF
// 00 holds a zero byte and is binary, while FF FE alone has no control byte and passes as text.
// The UTF-8 mark wins over the tag after it.
TEST(MimeSniffTest, ByteOrderMarksNeedTheirMaskedBytes) {
    expect_sniffs({
        {"utf-16be", "\xFE\xFF\x00h"s, "text/plain; charset=utf-16be"},
        {"utf-16le", "\xFF\xFEh\x00"s, "text/plain; charset=utf-16le"},
        {"utf-8", "\xEF\xBB\xBFhi", "text/plain; charset=utf-8"},
        {"utf-16be without its two bytes", "\xFE\xFF\x00"s, kBinary},
        {"utf-16le without its two bytes", "\xFF\xFE"s, kText},
        {"utf-8 mark before html", "\xEF\xBB\xBF<html>", kText},
    });
}

TEST(MimeSniffTest, BinarySignatures) {
    // Four size bytes follow RIFF, so the name of the format starts at byte 8.
    const std::string riff = "RIFF\x24\x00\x00\x00"s;
    // The AIFF row writes its size byte as octal \020, which ends after three digits; a hex \x10
    // would take in the A of AIFF. The font row "eot" needs LP at byte 34 exactly, and with 33
    // bytes before it the filler of 0x01 makes the data binary.
    expect_sniffs({
        {"ico", "\x00\x00\x01\x00\x01\x00"s, "image/x-icon"},
        {"cursor", "\x00\x00\x02\x00\x01\x00"s, "image/x-icon"},
        {"bmp", "BM\x36\x00\x00\x00"s, "image/bmp"},
        {"gif87a", "GIF87a\x01\x00"s, "image/gif"},
        {"gif89a", "GIF89a\x01\x00"s, "image/gif"},
        {"gif88a", "GIF88a\x01\x00"s, kBinary},
        {"webp", riff + "WEBPVP8 ", "image/webp"},
        {"riff webp without VP", riff + "WEBPXX8 ", kBinary},
        {"png", "\x89PNG\r\n\x1a\n\x00\x00\x00\x0dIHDR"s, "image/png"},
        {"jpeg", "\xFF\xD8\xFF\xE0\x00\x10JFIF"s, "image/jpeg"},
        {"aiff", "FORM\0\0\0\020AIFFCOMM"s, "audio/aiff"},
        {"mp3 with a tag", "ID3\x04\x00"s, "audio/mpeg"},
        {"prefix wins over text", "ID3 is a tag", "audio/mpeg"},
        {"ogg", "OggS\x00\x02"s, "application/ogg"},
        {"ogg without its zero byte", "OggS\x01\x02"s, kBinary},
        {"midi", "MThd\x00\x00\x00\x06\x00\x01"s, "audio/midi"},
        {"avi", riff + "AVI LIST", "video/avi"},
        {"avi without the space", riff + "AVIXLIST", kBinary},
        {"wave", riff + "WAVEfmt ", "audio/wave"},
        {"webm", "\x1A\x45\xDF\xA3\x01"s, "video/webm"},
        {"eot", std::string(34, '\x01') + "LP", "application/vnd.ms-fontobject"},
        {"eot one byte short", std::string(33, '\x01') + "LP", kBinary},
        {"ttf", "\x00\x01\x00\x00\x00\x0f"s, "font/ttf"},
        {"otf", "OTTO\x00\x0a"s, "font/otf"},
        {"collection", "ttcf\x00\x01"s, "font/collection"},
        {"woff", "wOFF\x00\x01"s, "font/woff"},
        {"woff2", "wOF2\x00\x01"s, "font/woff2"},
        {"gzip", "\x1F\x8B\x08\x00"s, "application/x-gzip"},
        {"zip", "PK\x03\x04\x14\x00"s, "application/zip"},
        {"rar 4", "Rar!\x1A\x07\x00\xCF"s, "application/x-rar-compressed"},
        {"rar 5", "Rar!\x1A\x07\x01\x00\x33"s, "application/x-rar-compressed"},
        {"wasm", "\0asm\x01\x00\x00\x00"s, "application/wasm"},
        {"wasm upper case", "\0ASM\x01\x00\x00\x00"s, kBinary},
    });
}

// A sample is MP4 if a suitable brand lies inside its ftyp box. The box size must be a multiple of
// 4 and fit both the sample and the 512-byte window.
TEST(MimeSniffTest, Mp4ByItsFtypBox) {
    // In the compatible-brand row mp41 fills bytes 20 to 23 and so just fits the box of 24. With a
    // size of 16 the box ends after the minor version, and brands behind it do not count. The box
    // of 516 fits its 600-byte sample but not the window.
    expect_sniffs({
        {"major brand", ftyp(16, "mp42", "\0\0\0\0"sv, {"isom"}), "video/mp4"},
        {"compatible brand", ftyp(24, "isom", "\0\0\2\0"sv, {"iso2", "mp41"}), "video/mp4"},
        {"smallest box", ftyp(12, "mp41", "\0\0\0\0"sv, {}), "video/mp4"},
        {"minor version is skipped", ftyp(16, "isom", "mp41", {"avc1"}), kBinary},
        {"brand outside the box", ftyp(16, "isom", "\0\0\0\0"sv, {"avc1", "mp41"}), kBinary},
        {"size not a multiple of 4", ftyp(18, "mp42", "\0\0\0\0"sv, {"isom"}, 20), kBinary},
        {"box larger than the sample", ftyp(24, "mp42", "\0\0\0\0"sv, {"isom"}), kBinary},
        {"box larger than the window", ftyp(516, "mp42", "\0\0\0\0"sv, {}, 600), kBinary},
        {"not ftyp", be32(16) + "moov" + "mp42" + "\0\0\0\0isom"s, kBinary},
        {"eleven bytes", be32(8) + "ftypmp4", kBinary},
    });
}

TEST(MimeSniffTest, TextUnlessABinaryControlByte) {
    std::vector<SniffCase> cases = {
        {"empty", "", kText},
        {"plain", "hello, world\n", kText},
        {"white space only", " \t\r\n\x0c", kText},
        {"escape, delete and UTF-8 are text", "\x1b[1mb\x7f\xc3\xa9\xff", kText},
        {"zero then FF", "\x00\xFF"s, kBinary},
    };
    // These are the ends of the runs of binary control bytes. The gaps between them are tab, line
    // feed, form feed, carriage return and escape, which text may contain.
    for (const int c : {0x00, 0x01, 0x08, 0x0B, 0x0E, 0x1A, 0x1C, 0x1F})
        cases.push_back(
            {"binary byte " + std::to_string(c), "text " + std::string(1, static_cast<char>(c)), kBinary});
    expect_sniffs(cases);
}

// The window is bytes 0 to 511. With 509 spaces the > of <p> is byte 511 and the tag is complete;
// with 510 it is byte 512, out of sight, and the unfinished tag leaves plain text.
TEST(MimeSniffTest, LooksAtTheFirst512BytesOnly) {
    expect_sniffs({
        {"binary byte just inside", std::string(511, 'a') + '\0', kBinary},
        {"binary byte just outside", std::string(512, 'a') + '\0', kText},
        {"tag ends on the last byte", std::string(509, ' ') + "<p>", kHtml},
        {"tag ends past the window", std::string(510, ' ') + "<p>", kText},
        {"signature past the window", std::string(512, ' ') + "<p>", kText},
    });
}

TEST(MimeSniffTest, TheTableHoldsEveryResult) {
    const auto signatures = web::sniff_signatures();
    // Adding or removing a signature has to change this number too.
    ASSERT_EQ(signatures.size(), 51u);
    EXPECT_EQ(signatures.front().type, kHtml);
    // The text test belongs at the end because it also accepts data such as "ID3 is a tag", which
    // a signature has to claim first.
    EXPECT_EQ(signatures.back().test, web::SniffTest::text);
    EXPECT_EQ(web::kUnknownSniffType, kBinary);
}
