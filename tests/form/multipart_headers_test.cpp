// The header block of a form part as HeaderBlockBuilder makes it from its lines: the set, and the
// size that the form's memory allowance is charged for it.

#include "web/form/multipart_headers.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using web::multipart::header_block_size;
using web::multipart::HeaderBlockBuilder;

// Each distinct name is charged once (its length and 200) however often and in whatever letter case
// it comes back; each value its length; the block 400. The size so far agrees with the finished set.
TEST(HeaderBlockBuilderTest, SizeChargesEachNameOnce) {
    struct Case {
        const char* what;
        std::vector<std::string> lines;
        int64_t size;
    };
    const Case cases[] = {
        {"no lines", {}, 400},
        {"one field", {"X-A: 12"}, 400 + 3 + 200 + 2},
        {"a name twice in a row", {"X-A: 1", "x-a: 22"}, 400 + 3 + 200 + 1 + 2},
        {"a name again after others", {"X-B: 1", "x-a: 2", "X-C: 3", "x-B: 4"}, 400 + 3 * 203 + 4},
        {"a name with a blank keeps its case", {"a b: 1", "A B: 2"}, 400 + 2 * 203 + 2},
        {"an empty name and value", {":"}, 400 + 200},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        HeaderBlockBuilder b(1 << 20, 100);
        for (const auto& line : c.lines)
            ASSERT_FALSE(b.add(line)) << line;
        EXPECT_EQ(b.size(), c.size);
        EXPECT_EQ(header_block_size(b.take()), c.size);
    }
}

// The memory allowance holds the block at its size exactly: one byte less fails on the line that goes
// beyond it, and a name that comes back is not charged again on the way.
TEST(HeaderBlockBuilderTest, MemoryAllowanceAtItsBoundary) {
    const std::vector<std::string> lines = {"X-B: 1", "X-A: 2", "x-b: 3", "X-A: 4"};
    const int64_t size = 400 + 2 * 203 + 4;
    {
        HeaderBlockBuilder b(size, 100);
        for (const auto& line : lines)
            EXPECT_FALSE(b.add(line)) << line;
    }
    {
        HeaderBlockBuilder b(size - 1, 100);
        for (size_t i = 0; i + 1 < lines.size(); ++i)
            EXPECT_FALSE(b.add(lines[i])) << lines[i];
        EXPECT_EQ(b.add(lines.back()).message(), "multipart: message too large");
    }
}
