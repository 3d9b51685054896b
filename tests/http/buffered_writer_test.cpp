// The connection's buffered writer: small writes gather in the buffer, a write that does not fit
// behind buffered bytes goes out together with them, and the first failure of the sink sticks.

#include "web/http/buffered_writer.h"

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

using web::http::BufferedWriter;
using web::http::ByteSink;

namespace {

// Takes at most `room` bytes in all, then fails; records each call.
class LimitedSink final : public ByteSink {
public:
    explicit LimitedSink(size_t room) : room_(room) {}
    web::WriteResult write(std::string_view bytes) override {
        calls.push_back(std::string(bytes));
        return take(bytes);
    }
    web::WriteResult write_both(std::string_view first, std::string_view second) override {
        calls.push_back(std::string(first) + "|" + std::string(second));
        web::WriteResult a = take(first);
        if (a.err)
            return a;
        web::WriteResult b = take(second);
        return {a.n + b.n, b.err};
    }
    std::string got;
    std::vector<std::string> calls;

private:
    web::WriteResult take(std::string_view bytes) {
        const size_t n = std::min(bytes.size(), room_ - got.size());
        got.append(bytes.substr(0, n));
        if (n < bytes.size())
            return {n, web::Error("write tcp a->b: write: broken pipe")};
        return {n, {}};
    }
    size_t room_;
};

} // namespace

TEST(BufferedWriterTest, AWriteThatDoesNotFitGoesOutWithTheBufferedBytes) {
    char buf[8];
    LimitedSink sink(1000);
    BufferedWriter out(sink, buf);
    out.write("head");
    out.write("0123456789"); // does not fit behind "head"
    out.write("ab");
    EXPECT_FALSE(out.flush());
    EXPECT_EQ(sink.got, "head0123456789ab");
    EXPECT_EQ(sink.calls, (std::vector<std::string>{"head|0123456789", "ab"}));

    // With nothing buffered, a large write goes straight to the sink.
    out.write("0123456789");
    EXPECT_EQ(sink.calls.back(), "0123456789");
}

// The sink fails after each possible number of bytes: what it took is the prefix of what was
// written, in order, and the failure sticks for every later write and flush.
TEST(BufferedWriterTest, TheFirstFailureSticksWhereverItComes) {
    const std::string all = "head0123456789ab";
    for (size_t room = 0; room < all.size(); ++room) {
        char buf[8];
        LimitedSink sink(room);
        BufferedWriter out(sink, buf);
        out.write("head");
        out.write("0123456789");
        out.write("ab");
        out.flush();
        EXPECT_EQ(sink.got, all.substr(0, room)) << "room " << room;
        EXPECT_TRUE(out.error()) << "room " << room;
        EXPECT_EQ(out.error().message(), "write tcp a->b: write: broken pipe") << "room " << room;
        const size_t calls = sink.calls.size();
        EXPECT_TRUE(out.write("more").err);
        EXPECT_TRUE(out.flush());
        EXPECT_EQ(sink.calls.size(), calls) << "nothing reaches the sink after a failure";
    }
}
