// Range values parsed against a file size, and the multipart/byteranges framing.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "web/files/ranges.h"

namespace {

using web::ByteRange;
using web::parse_range;
using web::RangeOutcome;

// A Range value and a file size with the expected parse. Expected ranges are pairs of start and
// length, not of first and last byte as in the header.
struct RangeCase {
    const char* value;
    int64_t size;
    RangeOutcome outcome;
    std::vector<ByteRange> ranges;
};

TEST(RangesTest, ParseTable) {
    // For a size of 10, "bytes=8-20" is cut at the end of the file to start 8, length 2, and
    // "bytes=-3" counts from the end: 10 - 3 = 7, length 3. A range that starts at or past the end
    // is dropped if another one can be met, and gives no_overlap if none can. A malformed element
    // outweighs both: "bytes=20-,1-0" is invalid, not no_overlap. Positions go up to
    // 9223372036854775807, the largest int64_t; one more is invalid and not clipped.
    const RangeCase cases[] = {
        {"", 10, RangeOutcome::ranges, {}},
        {"bytes=", 10, RangeOutcome::ranges, {}},
        {"bytes=,, ,", 10, RangeOutcome::ranges, {}},
        {"bytes=0-0", 10, RangeOutcome::ranges, {{0, 1}}},
        {"bytes=-3", 10, RangeOutcome::ranges, {{7, 3}}},
        {"bytes=5-", 10, RangeOutcome::ranges, {{5, 5}}},
        {"bytes=8-20", 10, RangeOutcome::ranges, {{8, 2}}},
        {"bytes=-20", 10, RangeOutcome::ranges, {{0, 10}}},
        {"bytes=9-9", 10, RangeOutcome::ranges, {{9, 1}}},
        {"bytes=0-9223372036854775807", 10, RangeOutcome::ranges, {{0, 10}}},
        {"bytes= 1 - 2 ,\t3-4\r\n", 10, RangeOutcome::ranges, {{1, 2}, {3, 2}}},
        {"bytes=+1-+2", 10, RangeOutcome::ranges, {{1, 2}}},
        {"bytes=-+2", 10, RangeOutcome::ranges, {{8, 2}}},
        // Kept in request order, overlapping ranges neither merged nor sorted.
        {"bytes=4-5,0-1,0-1", 10, RangeOutcome::ranges, {{4, 2}, {0, 2}, {0, 2}}},
        {"bytes=20-,0-1", 10, RangeOutcome::ranges, {{0, 2}}},
        {"bytes=10-", 10, RangeOutcome::no_overlap, {}},
        {"bytes=20-30,40-", 10, RangeOutcome::no_overlap, {}},
        // A suffix of length zero cannot be satisfied.
        {"bytes=-0", 10, RangeOutcome::no_overlap, {}},
        {"bytes=-0,2-3", 10, RangeOutcome::ranges, {{2, 2}}},
        {"bytes=-5", 0, RangeOutcome::no_overlap, {}},
        {"bytes=0-", 0, RangeOutcome::no_overlap, {}},
        // Invalid elements, wherever they stand.
        {"Bytes=0-1", 10, RangeOutcome::invalid, {}},
        {"bytes =0-1", 10, RangeOutcome::invalid, {}},
        {" bytes=0-1", 10, RangeOutcome::invalid, {}},
        {"items=0-1", 10, RangeOutcome::invalid, {}},
        {"bytes=1-0", 10, RangeOutcome::invalid, {}},
        {"bytes=a-b", 10, RangeOutcome::invalid, {}},
        {"bytes=--1", 10, RangeOutcome::invalid, {}},
        {"bytes=-", 10, RangeOutcome::invalid, {}},
        {"bytes=5", 10, RangeOutcome::invalid, {}},
        {"bytes=0-1,x", 10, RangeOutcome::invalid, {}},
        {"bytes=20-,1-0", 10, RangeOutcome::invalid, {}},
        {"bytes=5--3", 10, RangeOutcome::invalid, {}},
        {"bytes=1 2-3", 10, RangeOutcome::invalid, {}},
        {"bytes=0x1-2", 10, RangeOutcome::invalid, {}},
        {"bytes=+-1-2", 10, RangeOutcome::invalid, {}},
        {"bytes=9223372036854775808-", 10, RangeOutcome::invalid, {}},
        {"bytes=0-9223372036854775808", 10, RangeOutcome::invalid, {}},
        {"bytes=-9223372036854775808", 10, RangeOutcome::invalid, {}},
    };
    for (const RangeCase& c : cases) {
        web::RangeParse p = parse_range(c.value, c.size);
        EXPECT_EQ(p.outcome, c.outcome) << "'" << c.value << "' size " << c.size;
        // Comparing whole vectors checks the order and the duplicates too.
        EXPECT_EQ(p.ranges, c.ranges) << "'" << c.value << "' size " << c.size;
    }
}

TEST(RangesTest, SumBeyondSize) {
    EXPECT_TRUE(web::ranges_exceed_size({{0, 7}, {3, 7}}, 10));
    EXPECT_FALSE(web::ranges_exceed_size({{0, 5}, {5, 5}}, 10));
    // Many ranges of the whole file do not overflow the sum.
    std::vector<ByteRange> many(4, ByteRange{0, INT64_MAX});
    // Four times INT64_MAX is 2^65 - 4, too large even for an unsigned 64-bit sum, so the answer
    // must not depend on adding everything up first.
    EXPECT_TRUE(web::ranges_exceed_size(many, INT64_MAX));
}

TEST(RangesTest, ContentRangeValues) {
    // The last position in the header is inclusive: start 7 and length 3 give 7 + 3 - 1 = 9.
    EXPECT_EQ(web::content_range({0, 1}, 10), "bytes 0-0/10");
    EXPECT_EQ(web::content_range({7, 3}, 10), "bytes 7-9/10");
    EXPECT_EQ(web::unsatisfied_content_range(10), "bytes */10");
}

TEST(RangesTest, MultipartFramingByteForByte) {
    const std::vector<ByteRange> ranges = {{0, 2}, {4, 2}};
    const std::string data = "0123456789";
    const std::string boundary = "B0UND";
    std::string body;
    for (size_t i = 0; i < ranges.size(); ++i) {
        // The index matters to the head: from the second part on it begins with the CRLF that ends
        // the content before it, while the first part starts directly with the dashes.
        body += web::multipart_part_head(i, ranges[i], 10, boundary, "text/plain");
        body += data.substr(static_cast<size_t>(ranges[i].start), static_cast<size_t>(ranges[i].length));
    }
    // The closing delimiter likewise brings the CRLF after the last part's content.
    body += web::multipart_closing(boundary);
    EXPECT_EQ(body, "--B0UND\r\n"
                    "Content-Range: bytes 0-1/10\r\n"
                    "Content-Type: text/plain\r\n"
                    "\r\n"
                    "01\r\n"
                    "--B0UND\r\n"
                    "Content-Range: bytes 4-5/10\r\n"
                    "Content-Type: text/plain\r\n"
                    "\r\n"
                    "45\r\n"
                    "--B0UND--\r\n");
    // The length is computed without the content and has to equal what is really sent. Here that
    // is 66 + 2 for the first part, 68 + 2 for the second and 13 for the closing, 151 bytes.
    EXPECT_EQ(web::multipart_length(ranges, 10, boundary, "text/plain"), static_cast<int64_t>(body.size()));

    // Near 2^63 bytes the framing no longer fits in the length.
    const std::vector<ByteRange> huge = {{0, 1}, {1, INT64_MAX - 1}};
    EXPECT_EQ(web::multipart_length(huge, INT64_MAX, boundary, "text/plain"), std::nullopt);
}

TEST(RangesTest, BoundariesAreFreshLowerHex) {
    // Two boundaries are drawn in a row to see that the second is not a repeat of the first.
    std::string a = web::make_boundary();
    std::string b = web::make_boundary();
    EXPECT_EQ(a.size(), 60u);
    EXPECT_EQ(a.find_first_not_of("0123456789abcdef"), std::string::npos) << a;
    EXPECT_NE(a, b);

    // The override stays in force across calls, so it has to be ended before the test returns;
    // otherwise later tests in this process would get the fixed boundary. The size of 60 in the
    // last line shows that generated boundaries are back.
    web::set_boundary_for_test("fixed");
    EXPECT_EQ(web::make_boundary(), "fixed");
    web::set_boundary_for_test("");
    EXPECT_EQ(web::make_boundary().size(), 60u);
}

} // namespace
