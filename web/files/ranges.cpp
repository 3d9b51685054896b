/*
 * Turns a Range value into checked start and length pairs, and builds the header values and part
 * framing for answering them. The pairs from parse_range already lie inside the file, and the
 * later functions rely on that without checking again. A multipart body is one head and the
 * range's bytes per range, in list order, then the closing delimiter. One boundary has to serve
 * all of these and the length calculation, so it is made once per body and passed in. The only
 * shared state is the test boundary, guarded by a mutex.
 */
#include "web/files/ranges.h"

#include <sys/random.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <mutex>

#include "web/base/panic.h"
#include "web/text/ascii.h"

namespace web {

namespace {

constexpr std::string_view white_space = " \t\r\n";

// A decimal integer of at most 64 bits with an optional sign, the whole text and nothing else.
std::optional<int64_t> parse_int64(std::string_view s) {
    bool negative = false;
    if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
        negative = s[0] == '-';
        s.remove_prefix(1);
    }
    if (s.empty())
        return std::nullopt;
    uint64_t magnitude = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), magnitude);
    if (ec != std::errc() || end != s.data() + s.size())
        return std::nullopt;
    if (negative) {
        // The negative side reaches one further than the positive: a magnitude of 2^63 is still
        // INT64_MIN. Negating in unsigned arithmetic avoids signed overflow for that value.
        if (magnitude > uint64_t(INT64_MAX) + 1)
            return std::nullopt;
        return static_cast<int64_t>(0 - magnitude);
    }
    if (magnitude > uint64_t(INT64_MAX))
        return std::nullopt;
    return static_cast<int64_t>(magnitude);
}

std::mutex test_boundary_mutex;
std::string test_boundary;

} // namespace

RangeParse parse_range(std::string_view value, int64_t size) {
    RangeParse out;
    if (value.empty())
        return out;
    constexpr std::string_view unit = "bytes=";
    if (value.substr(0, unit.size()) != unit)
        return {RangeOutcome::invalid, {}};
    // Remembers that a well-formed range fell outside the file, which sets "bytes=900-" on 500
    // bytes apart from a list of empty elements such as "bytes=,".
    bool dropped = false;
    std::string_view rest = value.substr(unit.size());
    for (;;) {
        size_t comma = rest.find(',');
        std::string_view element = text::trim(rest.substr(0, comma), white_space);
        if (!element.empty()) {
            size_t dash = element.find('-');
            if (dash == std::string_view::npos)
                return {RangeOutcome::invalid, {}};
            std::string_view first = text::trim(element.substr(0, dash), white_space);
            std::string_view last = text::trim(element.substr(dash + 1), white_space);
            ByteRange r;
            // Rejecting a leading "-" here also catches "--0", which would otherwise parse as
            // zero.
            if (first.empty()) {
                // Suffix range: the last N bytes.
                if (last.empty() || last[0] == '-')
                    return {RangeOutcome::invalid, {}};
                std::optional<int64_t> n = parse_int64(last);
                if (!n || *n < 0)
                    return {RangeOutcome::invalid, {}};
                // A suffix longer than the file means the whole file. With size 1000, "-200" gives
                // start 800 and length 200, while "-5000" gives start 0 and length 1000.
                int64_t count = *n > size ? size : *n;
                if (count == 0) {
                    // RFC 9110 section 14.1.2: a suffix of length zero is not satisfiable.
                    dropped = true;
                } else {
                    r.start = size - count;
                    r.length = count;
                    out.ranges.push_back(r);
                }
            } else {
                std::optional<int64_t> start = parse_int64(first);
                if (!start || *start < 0)
                    return {RangeOutcome::invalid, {}};
                if (*start >= size) {
                    dropped = true;
                } else {
                    r.start = *start;
                    if (last.empty()) {
                        r.length = size - r.start;
                    } else {
                        std::optional<int64_t> end = parse_int64(last);
                        if (!end || *end < r.start)
                            return {RangeOutcome::invalid, {}};
                        // The last position is inclusive and is cut to the file's end: "990-2000"
                        // of 1000 bytes stops at 999, so the length is 10.
                        int64_t stop = *end >= size ? size - 1 : *end;
                        r.length = stop - r.start + 1;
                    }
                    out.ranges.push_back(r);
                }
            }
        }
        if (comma == std::string_view::npos)
            break;
        rest.remove_prefix(comma + 1);
    }
    // One kept range is enough for a normal outcome; dropped ones then vanish silently.
    if (dropped && out.ranges.empty())
        out.outcome = RangeOutcome::no_overlap;
    return out;
}

// Overlapping ranges count in full each time: for size 10, "0-5,3-9" has lengths 6 and 7, and 7
// exceeds the remaining 4.
bool ranges_exceed_size(const std::vector<ByteRange>& ranges, int64_t size) {
    int64_t sum = 0;
    for (const ByteRange& r : ranges) {
        // Compared before adding, so that the sum never overflows.
        if (r.length > size - sum)
            return true;
        sum += r.length;
    }
    return false;
}

std::string content_range(const ByteRange& range, int64_t size) {
    std::string out = "bytes ";
    out += std::to_string(range.start);
    out += '-';
    // The last position is inclusive, so start 0 and length 2 give "0-1". A length of 0 would give
    // a last position before the first.
    out += std::to_string(range.start + range.length - 1);
    out += '/';
    out += std::to_string(size);
    return out;
}

std::string unsatisfied_content_range(int64_t size) {
    return "bytes */" + std::to_string(size);
}

std::string multipart_part_head(size_t index, const ByteRange& range, int64_t size, std::string_view boundary,
                                std::string_view content_type) {
    std::string out;
    out.reserve(boundary.size() + content_type.size() + 80);
    if (index > 0)
        out += "\r\n";
    out += "--";
    out += boundary;
    out += "\r\nContent-Range: ";
    out += content_range(range, size);
    out += "\r\nContent-Type: ";
    out += content_type;
    out += "\r\n\r\n";
    return out;
}

std::string multipart_closing(std::string_view boundary) {
    std::string out = "\r\n--";
    out += boundary;
    out += "--\r\n";
    return out;
}

// Measures the real head text instead of a formula, so it stays in step with multipart_part_head.
// The index matters, since the first head is two bytes shorter.
std::optional<int64_t> multipart_length(const std::vector<ByteRange>& ranges, int64_t size,
                                        std::string_view boundary, std::string_view content_type) {
    int64_t total = static_cast<int64_t>(multipart_closing(boundary).size());
    for (size_t i = 0; i < ranges.size(); ++i) {
        auto head =
            static_cast<int64_t>(multipart_part_head(i, ranges[i], size, boundary, content_type).size());
        if (__builtin_add_overflow(total, head, &total))
            return std::nullopt;
        if (__builtin_add_overflow(total, ranges[i].length, &total))
            return std::nullopt;
    }
    return total;
}

std::string make_boundary() {
    {
        std::lock_guard lock(test_boundary_mutex);
        if (!test_boundary.empty())
            return test_boundary;
    }
    unsigned char bytes[30];
    size_t got = 0;
    // getrandom may return fewer bytes than asked or be interrupted by a signal, so reading goes
    // on until the buffer is full.
    while (got < sizeof bytes) {
        ssize_t n = ::getrandom(bytes + got, sizeof bytes - got, 0);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            panic(std::string("multipart boundary: getrandom: ") + std::strerror(errno));
        }
        got += static_cast<size_t>(n);
    }
    static constexpr char hex[] = "0123456789abcdef";
    std::string out;
    out.reserve(2 * sizeof bytes);
    for (unsigned char b : bytes) {
        out.push_back(hex[b >> 4]);
        out.push_back(hex[b & 15]);
    }
    return out;
}

void set_boundary_for_test(std::string boundary) {
    std::lock_guard lock(test_boundary_mutex);
    test_boundary = std::move(boundary);
}

} // namespace web
