#pragma once
// Sniffing the media type of a body from its first bytes: a fixed, ordered table of signatures, a
// subset of the WHATWG MIME Sniffing Standard with a few additions. Pure; the table is a constant.

#include <cstddef>
#include <span>
#include <string_view>

namespace web {

/// At most this many leading bytes of a body are looked at.
inline constexpr std::size_t kSniffWindow = 512;
/// The type when no signature matches (the sample is binary).
inline constexpr std::string_view kUnknownSniffType = "application/octet-stream";

/// How a signature tests the sample. "Leading white space" is the run of 0x09, 0x0A, 0x0C, 0x0D and
/// 0x20 at the start of the sample.
enum class SniffTest {
    /// After leading white space: `pattern` with ASCII letters compared without regard to case,
    /// then a 0x20 or ">" byte.
    html_tag,
    /// After leading white space: `pattern`, byte for byte.
    after_white_space,
    /// The sample itself begins with `pattern`.
    prefix,
    /// The sample begins with `pattern`, then `any` bytes of any value (which must be present), then
    /// `tail`.
    masked,
    /// An ISO base media file whose "ftyp" box names the "mp4" brand.
    mp4,
    /// After leading white space, no byte is a binary control byte; an empty sample passes.
    text,
};

/// One row of the sniffing table. All views refer to string literals.
struct SniffSignature {
    SniffTest test;
    std::string_view pattern;
    std::size_t any;
    std::string_view tail;
    std::string_view type;
};

/// The sniffing table, in the order in which the signatures are tried.
std::span<const SniffSignature> sniff_signatures();

/// The media type of a body by its first bytes (at most kSniffWindow are looked at): the type of the
/// first signature that matches, kUnknownSniffType when none does. Never empty. The result refers to
/// a string literal and lives for the whole process.
std::string_view sniff_content_type(std::string_view data);

} // namespace web
