#pragma once
// Byte ranges (RFC 9110 section 14): parsing a Range value against a file size, the Content-Range
// values, and the framing of a multipart/byteranges body (RFC 9110 section 14.6, RFC 2046).
// Everything here is pure except make_boundary(), which reads the system's random source.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace web {

/// A range of a file: start lies below the file size, length is at least 1, start + length is at
/// most the size.
struct ByteRange {
    int64_t start = 0;
    int64_t length = 0;
    bool operator==(const ByteRange&) const = default;
};

enum class RangeOutcome {
    ranges,     ///< the kept ranges (possibly none: then the whole file is answered)
    invalid,    ///< "invalid range"
    no_overlap, ///< no range remains and at least one was dropped as outside the file
};

struct RangeParse {
    RangeOutcome outcome = RangeOutcome::ranges;
    std::vector<ByteRange> ranges; ///< in the order of the request, neither merged nor sorted
};

/// Parses a Range value ("bytes=0-1,-5") for a file of the given size. An empty value gives no
/// ranges. A suffix range of length zero ("bytes=-0", any suffix range of an empty file) cannot be
/// satisfied and counts as outside the file.
RangeParse parse_range(std::string_view value, int64_t size);

/// True when the lengths of the ranges add up to more than the size (the Range is then ignored).
bool ranges_exceed_size(const std::vector<ByteRange>& ranges, int64_t size);

/// "bytes FIRST-LAST/SIZE".
std::string content_range(const ByteRange& range, int64_t size);
/// "bytes */SIZE", for an answer whose ranges do not overlap the file.
std::string unsatisfied_content_range(int64_t size);

/// The lines that open part `index` of a multipart/byteranges body: the delimiter (with the CR LF
/// that ends the previous part, except before the first), the Content-Range and Content-Type lines
/// and the empty line. The range's bytes follow it.
std::string multipart_part_head(size_t index, const ByteRange& range, int64_t size, std::string_view boundary,
                                std::string_view content_type);
/// The close delimiter after the last part: CR LF "--" boundary "--" CR LF.
std::string multipart_closing(std::string_view boundary);
/// The exact length of the whole multipart/byteranges body for these ranges; nothing when it does not
/// fit in 64 bits (only for files of nearly 2^63 bytes).
std::optional<int64_t> multipart_length(const std::vector<ByteRange>& ranges, int64_t size,
                                        std::string_view boundary, std::string_view content_type);

/// A fresh boundary: 60 lower-case hexadecimal digits made from 30 bytes of getrandom(2), or the
/// boundary set by set_boundary_for_test. Panics when the random source fails.
std::string make_boundary();
/// For tests: makes make_boundary() give this boundary; the empty text restores random boundaries.
void set_boundary_for_test(std::string boundary);

} // namespace web
