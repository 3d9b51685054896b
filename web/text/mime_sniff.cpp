#include "web/text/mime_sniff.h"

#include <array>
#include <cstdint>

namespace web {
namespace {

using namespace std::literals;

constexpr std::string_view kHtml = "text/html; charset=utf-8";

constexpr SniffSignature html_tag(std::string_view tag) {
    return {SniffTest::html_tag, tag, 0, {}, kHtml};
}
constexpr SniffSignature after_white_space(std::string_view pattern, std::string_view type) {
    return {SniffTest::after_white_space, pattern, 0, {}, type};
}
constexpr SniffSignature prefix(std::string_view pattern, std::string_view type) {
    return {SniffTest::prefix, pattern, 0, {}, type};
}
constexpr SniffSignature masked(std::string_view head, std::size_t any, std::string_view tail,
                                std::string_view type) {
    return {SniffTest::masked, head, any, tail, type};
}

// Patterns with NUL bytes are written as "..."sv so that the bytes after a NUL count.
constexpr std::array kSignatures = {
    html_tag("<!DOCTYPE HTML"),
    html_tag("<HTML"),
    html_tag("<HEAD"),
    html_tag("<SCRIPT"),
    html_tag("<IFRAME"),
    html_tag("<H1"),
    html_tag("<DIV"),
    html_tag("<FONT"),
    html_tag("<TABLE"),
    html_tag("<A"),
    html_tag("<STYLE"),
    html_tag("<TITLE"),
    html_tag("<B"),
    html_tag("<BODY"),
    html_tag("<BR"),
    html_tag("<P"),
    html_tag("<!--"),
    after_white_space("<?xml", "text/xml; charset=utf-8"),
    prefix("%PDF-", "application/pdf"),
    prefix("%!PS-Adobe-", "application/postscript"),
    masked("\xFE\xFF", 2, "", "text/plain; charset=utf-16be"),
    masked("\xFF\xFE", 2, "", "text/plain; charset=utf-16le"),
    masked("\xEF\xBB\xBF", 1, "", "text/plain; charset=utf-8"),
    prefix("\x00\x00\x01\x00"sv, "image/x-icon"),
    prefix("\x00\x00\x02\x00"sv, "image/x-icon"),
    prefix("BM", "image/bmp"),
    prefix("GIF87a", "image/gif"),
    prefix("GIF89a", "image/gif"),
    masked("RIFF", 4, "WEBPVP", "image/webp"),
    prefix("\x89PNG\x0D\x0A\x1A\x0A", "image/png"),
    prefix("\xFF\xD8\xFF", "image/jpeg"),
    masked("FORM", 4, "AIFF", "audio/aiff"),
    prefix("ID3", "audio/mpeg"),
    prefix("OggS\x00"sv, "application/ogg"),
    prefix("MThd\x00\x00\x00\x06"sv, "audio/midi"),
    masked("RIFF", 4, "AVI ", "video/avi"),
    masked("RIFF", 4, "WAVE", "audio/wave"),
    SniffSignature{SniffTest::mp4, {}, 0, {}, "video/mp4"},
    prefix("\x1A\x45\xDF\xA3", "video/webm"),
    masked("", 34, "LP", "application/vnd.ms-fontobject"),
    prefix("\x00\x01\x00\x00"sv, "font/ttf"),
    prefix("OTTO", "font/otf"),
    prefix("ttcf", "font/collection"),
    prefix("wOFF", "font/woff"),
    prefix("wOF2", "font/woff2"),
    prefix("\x1F\x8B\x08", "application/x-gzip"),
    prefix("PK\x03\x04", "application/zip"),
    prefix("Rar!\x1A\x07\x00"sv, "application/x-rar-compressed"),
    prefix("Rar!\x1A\x07\x01\x00"sv, "application/x-rar-compressed"),
    prefix("\0asm"sv, "application/wasm"),
    SniffSignature{SniffTest::text, {}, 0, {}, "text/plain; charset=utf-8"},
};
static_assert(kSignatures.size() == 51);
// Every pattern with a NUL must have kept the bytes after it.
static_assert(kSignatures[23].pattern.size() == 4 && kSignatures[33].pattern.size() == 5 &&
              kSignatures[34].pattern.size() == 8 && kSignatures[40].pattern.size() == 4 &&
              kSignatures[47].pattern.size() == 7 && kSignatures[48].pattern.size() == 8 &&
              kSignatures[49].pattern.size() == 4);

bool is_white_space(unsigned char c) {
    return c == 0x09 || c == 0x0A || c == 0x0C || c == 0x0D || c == 0x20;
}

std::string_view skip_white_space(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size() && is_white_space(static_cast<unsigned char>(s[i])))
        ++i;
    return s.substr(i);
}

unsigned char ascii_upper(unsigned char c) {
    return c >= 'a' && c <= 'z' ? static_cast<unsigned char>(c - 32) : c;
}

bool matches_html_tag(std::string_view sample, std::string_view tag) {
    sample = skip_white_space(sample);
    if (sample.size() <= tag.size())
        return false; // the terminating byte must be present
    for (std::size_t i = 0; i < tag.size(); ++i) {
        // The patterns hold upper-case letters only, so upper-casing the sample compares letters
        // without regard to case and every other byte exactly.
        if (ascii_upper(static_cast<unsigned char>(sample[i])) != static_cast<unsigned char>(tag[i]))
            return false;
    }
    const char end = sample[tag.size()];
    return end == ' ' || end == '>';
}

bool matches_masked(std::string_view sample, const SniffSignature& sig) {
    const std::size_t tail_at = sig.pattern.size() + sig.any;
    return sample.size() >= tail_at + sig.tail.size() && sample.starts_with(sig.pattern) &&
           sample.substr(tail_at, sig.tail.size()) == sig.tail;
}

std::uint32_t read_be32(std::string_view s) {
    std::uint32_t v = 0;
    for (std::size_t i = 0; i < 4; ++i)
        v = (v << 8) | static_cast<unsigned char>(s[i]);
    return v;
}

// ISO/IEC 14496-12: the file begins with an "ftyp" box; its major brand (offset 8) and compatible
// brands (offset 16 on) are four bytes each, offset 12 holds the minor version.
bool matches_mp4(std::string_view sample) {
    if (sample.size() < 12)
        return false;
    const std::uint32_t box_size = read_be32(sample);
    if (box_size % 4 != 0 || box_size > sample.size())
        return false;
    if (sample.substr(4, 4) != "ftyp")
        return false;
    for (std::size_t at = 8; at < box_size; at += 4) {
        if (at == 12)
            continue;
        if (sample.substr(at, 3) == "mp4")
            return true;
    }
    return false;
}

bool is_binary_byte(unsigned char c) {
    return c <= 0x08 || c == 0x0B || (c >= 0x0E && c <= 0x1A) || (c >= 0x1C && c <= 0x1F);
}

bool matches_text(std::string_view sample) {
    for (const char c : skip_white_space(sample)) {
        if (is_binary_byte(static_cast<unsigned char>(c)))
            return false;
    }
    return true;
}

bool matches(const SniffSignature& sig, std::string_view sample) {
    switch (sig.test) {
    case SniffTest::html_tag:
        return matches_html_tag(sample, sig.pattern);
    case SniffTest::after_white_space:
        return skip_white_space(sample).starts_with(sig.pattern);
    case SniffTest::prefix:
        return sample.starts_with(sig.pattern);
    case SniffTest::masked:
        return matches_masked(sample, sig);
    case SniffTest::mp4:
        return matches_mp4(sample);
    case SniffTest::text:
        return matches_text(sample);
    }
    return false;
}

} // namespace

std::span<const SniffSignature> sniff_signatures() {
    return kSignatures;
}

std::string_view sniff_content_type(std::string_view data) {
    const std::string_view sample = data.substr(0, kSniffWindow);
    for (const SniffSignature& sig : kSignatures) {
        if (matches(sig, sample))
            return sig.type;
    }
    return kUnknownSniffType;
}

} // namespace web
