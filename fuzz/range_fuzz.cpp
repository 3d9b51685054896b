// Range values against a file size: every kept range lies inside the file, an outcome other than
// "ranges" keeps none, and the multipart length is the length of the framing it describes.
// Input: the first 8 bytes are the file size (little-endian, made non-negative), the rest the value.
//
// Largest meaningful input: a Range value of some hundreds of KiB, with thousands of ranges.
// max_len: 262144
#include "web/files/ranges.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 8)
        return 0;
    std::uint64_t raw = 0;
    std::memcpy(&raw, data, 8);
    const auto file_size = static_cast<std::int64_t>(raw >> 1);
    const std::string_view value(reinterpret_cast<const char*>(data) + 8, size - 8);

    const web::RangeParse p = web::parse_range(value, file_size);
    if (p.outcome != web::RangeOutcome::ranges && !p.ranges.empty())
        std::abort();
    for (const web::ByteRange& r : p.ranges) {
        if (r.start < 0 || r.start >= file_size)
            std::abort();
        if (r.length < 1 || r.length > file_size - r.start)
            std::abort();
    }
    if (web::ranges_exceed_size(p.ranges, file_size) || p.ranges.size() < 2)
        return 0;

    // The framing's length, counted with overflow checks; the length must agree, or be absent exactly
    // when the count overflows.
    std::int64_t framing = static_cast<std::int64_t>(web::multipart_closing("b").size());
    bool overflow = false;
    for (std::size_t i = 0; i < p.ranges.size() && !overflow; ++i) {
        const auto head =
            static_cast<std::int64_t>(web::multipart_part_head(i, p.ranges[i], file_size, "b", "t").size());
        overflow = __builtin_add_overflow(framing, head, &framing) ||
                   __builtin_add_overflow(framing, p.ranges[i].length, &framing);
    }
    const std::optional<std::int64_t> length = web::multipart_length(p.ranges, file_size, "b", "t");
    if (overflow ? length.has_value() : length != framing)
        std::abort();
    return 0;
}
