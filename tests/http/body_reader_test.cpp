/*
 * Feeds request bodies through a BufferedReader from sources that hand out their bytes in chosen
 * pieces, and checks the data, the error and what stays unread behind the body. The chunked
 * decoding tables go through chunked_outcome, which decodes the same bytes under several feedings
 * and read sizes and wants one result from all of them. Fixed lengths, closing, draining, the end
 * callback and the interim answer are tested on bodies built directly, with source, storage,
 * reader and body declared in that order because each rests on those before it. The last test goes
 * below the bodies to BufferedReader itself.
 */
#include "web/http/body_reader.h"

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/byte_pieces.h"
#include "support/bytes.h"
#include "support/feedings.h"

using testing_support::chunked;
using testing_support::every_byte;
using testing_support::Feeding;
using testing_support::feedings;
using testing_support::PieceSource;
using web::http::BufferedReader;
using web::http::ExpectContinueBody;
using web::http::max_post_handler_read;
using web::http::RequestBody;

namespace {

struct Outcome {
    std::string data;
    std::string error; ///< empty when the body ended well
    std::string rest;  ///< what was left unread after the body
};

Outcome read_all(RequestBody& body, PieceSource& src, BufferedReader& in, size_t read_size) {
    Outcome o;
    std::vector<char> buf(read_size);
    // The bound keeps a body that returns neither bytes nor an error from hanging the test.
    for (int guard = 0; guard < 1'000'000; ++guard) {
        auto r = body.read(buf);
        // The bytes are taken before the error is looked at, so data that arrives together with an
        // error or the end still counts.
        o.data.append(buf.data(), r.n);
        if (r.err) {
            if (!r.err.is_eof())
                o.error = r.err.message();
            break;
        }
    }
    // Bytes the reader has already pulled from the source come before those still in it, so this
    // order gives the unread remainder as it stood in the input.
    o.rest = std::string(in.buffered_bytes()) + src.rest();
    return o;
}

// Runs the chunked body through the reader fed whole, split at every byte, and byte by byte, reading
// with small and large buffers; every way must give the same outcome.
Outcome chunked_outcome(const std::string& raw) {
    // A run uses up its source, so each one builds a new source, reader and body over the same raw
    // bytes.
    auto run = [&](std::vector<size_t> cuts, size_t read_size) {
        PieceSource src(raw, std::move(cuts));
        std::vector<char> storage(4096);
        BufferedReader in(src, storage);
        RequestBody body = RequestBody::chunked(in);
        return read_all(body, src, in, read_size);
    };
    const Outcome whole = run({}, 4096);
    auto same = [&](const Outcome& o, const std::string& how) {
        EXPECT_EQ(o.data, whole.data) << how;
        EXPECT_EQ(o.error, whole.error) << how;
        // What is left unread is compared only after a good end. A failed body must give the same
        // data and error under each feeding, but where it stops within its input is left open.
        if (whole.error.empty()) {
            EXPECT_EQ(o.rest, whole.rest) << how;
        }
    };
    same(run({}, 3), "whole, 3-byte reads");
    for (const Feeding& f : feedings(raw.size(), raw.size() <= 2000)) {
        // A feeding without cuts is the whole input again, which already serves as the reference.
        if (!f.cuts.empty())
            same(run(f.cuts, 4096), f.label);
    }
    return whole;
}

void expect_chunked(const std::string& raw, const std::string& data, const std::string& rest) {
    // The trace shows the first 80 bytes, since some bodies here run to thousands.
    SCOPED_TRACE(raw.substr(0, 80));
    const Outcome o = chunked_outcome(raw);
    EXPECT_EQ(o.error, "");
    EXPECT_EQ(o.data, data);
    EXPECT_EQ(o.rest, rest);
}

// Only the error is given by the caller. Data decoded before the failure has no expected value
// here, though chunked_outcome still requires it to be the same for each feeding.
void expect_chunked_fail(const std::string& raw, const std::string& error) {
    SCOPED_TRACE(raw.substr(0, 80));
    EXPECT_EQ(chunked_outcome(raw).error, error);
}

// line_size counts the whole size line: "1;" and the line end take four bytes and the extension
// fills the rest, so 100 gives 96 letters. It must be at least 4, or the subtraction wraps around.
// Each chunk carries a single byte of data, which makes nearly all of the body overhead.
std::string chunks_with_extension(int count, size_t line_size) {
    std::string line = "1;" + std::string(line_size - 4, 'e') + "\r\n";
    std::string raw;
    for (int i = 0; i < count; ++i)
        raw += line + "x\r\n";
    return raw + "0\r\n\r\n";
}

} // namespace

TEST(ChunkedBodyTest, DecodesChunks) {
    struct Case {
        std::string raw, data, rest;
    };
    // The unread rest matters because the next request on a connection starts right after the
    // body, as in the second row. In the row with size 2 the length decides and not the line ends:
    // the first CR LF after the size line is data, and the one after it closes the chunk.
    const Case cases[] = {
        {"5\r\nhello\r\n0\r\n\r\n", "hello", ""},
        {"3\r\nabc\r\n2\r\nde\r\n0\r\n\r\nGET / HTTP/1.1\r\n", "abcde", "GET / HTTP/1.1\r\n"},
        {"3\nabc\r\n0\n\r\n", "abc", ""},                     // LF alone ends a size line
        {"3;name=val;x\r\nabc\r\n0;last\r\n\r\n", "abc", ""}, // extensions are dropped
        {"3 \t\r\nabc\r\n0  \r\n\r\n", "abc", ""},            // trailing blanks and tabs
        {"A\r\n0123456789\r\n0\r\n\r\n", "0123456789", ""},
        {"000000000000000a\r\n0123456789\r\n0\r\n\r\n", "0123456789", ""}, // 16 digits
        {"\r\n\r\n", "", ""},                                              // an empty size counts as 0
        {"0\r\n\r\n", "", ""},
        {"2\r\n\r\n\r\n0\r\n\r\n", "\r\n", ""},
        {"0\r\nX-Checksum: 1\r\nY: 2\r\n\r\nNEXT", "", "NEXT"}, // trailer fields are dropped
        {"1\r\na\r\n0\r\nX: 1\r\n  folded\r\n\r\n", "a", ""},
        {"1\r\na\r\n0\r\nX: 1\n\r\n\r\n", "a", "\r\n"}, // the trailer ends at its first empty line
    };
    for (const auto& c : cases)
        expect_chunked(c.raw, c.data, c.rest);

    // Hex 2710 is 10,000, more than the 4,096 bytes of the reader's storage, so this chunk cannot
    // be held in the buffer at once.
    const std::string big(10000, 'z');
    expect_chunked("2710\r\n" + big + "\r\n0\r\n\r\n", big, "");
    const std::string longest_line = "1;" + std::string(4091, 'e') + "\r\n"; // 4,095 bytes with its end
    expect_chunked(longest_line + "x\r\n0\r\n\r\n", "x", "");
    // These 195 chunks spend 19,500 bytes on size lines for 195 bytes of data and still pass; one
    // more chunk of the same kind is refused in the next test.
    expect_chunked(chunks_with_extension(195, 100), std::string(195, 'x'), "");
}

TEST(ChunkedBodyTest, RefusesMalformedBodies) {
    struct Case {
        std::string raw, error;
    };
    // Input that stops early is an unexpected EOF, while wrong bytes after the data are malformed;
    // a lone LF is wrong there, although it may end a size line. Blanks may follow a size but not
    // precede or split it. The 17-digit size is refused for its digits, not its value, which is 1.
    // The extension of 4,092 letters makes a line of 4,096 bytes, one more than the longest line
    // accepted above.
    const Case cases[] = {
        {"", "unexpected EOF"},
        {"5", "unexpected EOF"},
        {"5\r\nhel", "unexpected EOF"},
        {"5\r\nhello", "unexpected EOF"},
        {"5\r\nhello\r", "unexpected EOF"},
        {"5\r\nhelloXY0\r\n\r\n", "malformed chunked encoding"},
        {"5\r\nhello\n0\r\n\r\n", "malformed chunked encoding"},
        {"x\r\n", "invalid byte in chunk length"},
        {"0x5\r\nhello\r\n", "invalid byte in chunk length"},
        {"-1\r\n", "invalid byte in chunk length"},
        {"5 5\r\n", "invalid byte in chunk length"},
        {" 5\r\n", "invalid byte in chunk length"},
        {"00000000000000001\r\n", "http chunk length too large"},
        {"1;" + std::string(4092, 'e') + "\r\nx\r\n0\r\n\r\n", "header line too long"},
        {std::string(5000, '1'), "header line too long"},
        {chunks_with_extension(196, 100), "chunked encoding contains too much non-data"},
        {"0\r\n", "http: unexpected EOF reading trailer"},
        {"0\r\n\r", "http: unexpected EOF reading trailer"},
        {"0\r\nX", "http: unexpected EOF reading trailer"},
        {"0\r\nX: y\r\n", "http: unexpected EOF reading trailer"},
        {"0\r\nX: " + std::string(5000, 'a') + "\r\n\r\n",
         "http: suspiciously long trailer after chunked body"},
        {"0\r\nnot a field\r\n\r\n", "http: malformed trailer field line"},
        {"0\r\n X: folded first\r\n\r\n", "http: malformed trailer field line"},
    };
    for (const auto& c : cases)
        expect_chunked_fail(c.raw, c.error);
}

// The bad size line is already in the source when "abc" is read, yet the first read gives the data
// without an error. The failure comes with the next read, and again with the one after it, so a
// caller that reads on does not get past it.
TEST(ChunkedBodyTest, DataComesBeforeTheFailureAndTheFailureSticks) {
    PieceSource src("3\r\nabc\r\nzz\r\n", {});
    std::vector<char> storage(4096);
    BufferedReader in(src, storage);
    RequestBody body = RequestBody::chunked(in);
    char buf[64];
    auto r = body.read(buf);
    EXPECT_EQ(std::string(buf, r.n), "abc");
    EXPECT_FALSE(r.err);
    for (int i = 0; i < 2; ++i) {
        r = body.read(buf);
        EXPECT_EQ(r.n, 0u);
        EXPECT_EQ(r.err.message(), "invalid byte in chunk length");
    }
}

TEST(FixedBodyTest, ReadsExactlyTheLength) {
    // The cuts give the nine bytes whole, split inside "hello", and one at a time. In each case
    // "NEXT" must stay unread, even where the reader can pull it in along with the body.
    for (auto cuts : {std::vector<size_t>{}, std::vector<size_t>{2}, every_byte(9)}) {
        PieceSource src("helloNEXT", cuts);
        std::vector<char> storage(4096);
        BufferedReader in(src, storage);
        RequestBody body = RequestBody::fixed(in, 5, false);
        Outcome o = read_all(body, src, in, 4096);
        EXPECT_EQ(o.data, "hello");
        EXPECT_EQ(o.error, "");
        EXPECT_EQ(o.rest, "NEXT");
        EXPECT_TRUE(body.saw_eof());
    }
    // The source ends after three of the five promised bytes. Those three are still delivered, and
    // the end is reported as an error and not as a normal EOF.
    PieceSource src("hel", {1});
    std::vector<char> storage(4096);
    BufferedReader in(src, storage);
    RequestBody body = RequestBody::fixed(in, 5, false);
    Outcome o = read_all(body, src, in, 4096);
    EXPECT_EQ(o.data, "hel");
    EXPECT_EQ(o.error, "unexpected EOF");
}

TEST(RequestBodyTest, ReadAfterCloseIsRefused) {
    PieceSource src("hello", {});
    std::vector<char> storage(4096);
    BufferedReader in(src, storage);
    RequestBody body = RequestBody::fixed(in, 5, false);
    body.close();
    char buf[8];
    EXPECT_EQ(body.read(buf).err.message(), "http: invalid Read on closed Body");
    // A body built without a source has nothing to read, so it reports its end even after a close,
    // unlike the fixed body above.
    RequestBody none;
    none.close();
    EXPECT_TRUE(none.read(buf).err.is_eof());
}

TEST(RequestBodyTest, HandlerCloseReadsUpTo256KiBLookingForTheEnd) {
    struct Case {
        const char* label;
        std::string raw;
        bool chunked;
        int64_t length;
        bool closing;
        bool early;
        bool eof;
    };
    const std::string small = "abc";
    const std::string limit_data(max_post_handler_read, 'd');
    // The fixed body over the limit has only ten bytes behind it: its declared length of 262,145
    // is enough to count as closed early. A chunked body has no length to judge by, so its end
    // must be looked for, and one byte over the limit makes it early. On a closing connection the
    // end is not looked for, and that does not count as early.
    const Case cases[] = {
        {"small fixed", small, false, 3, false, false, true},
        {"fixed of exactly 256 KiB", limit_data, false, max_post_handler_read, false, false, true},
        {"fixed over 256 KiB is not read", std::string(10, 'd'), false, max_post_handler_read + 1, false,
         true, false},
        {"fixed on a closing connection", small, false, 3, true, false, false},
        {"small chunked", chunked(small), true, -1, false, false, true},
        {"chunked of exactly 256 KiB", chunked(limit_data), true, -1, false, false, true},
        {"chunked over 256 KiB", chunked(limit_data + "x"), true, -1, false, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        PieceSource src(c.raw, {});
        std::vector<char> storage(4096);
        BufferedReader in(src, storage);
        // The length of -1 in the chunked rows is never used, since the chunked factory takes the
        // reader alone.
        RequestBody body = c.chunked ? RequestBody::chunked(in) : RequestBody::fixed(in, c.length, c.closing);
        body.close();
        EXPECT_TRUE(body.closed());
        EXPECT_EQ(body.closed_early(), c.early);
        // For a body closed early the table's eof value is not checked; closed_early is the whole
        // expectation there.
        if (!c.early) {
            EXPECT_EQ(body.saw_eof(), c.eof);
        }
    }
}

TEST(RequestBodyTest, DrainFindsTheEndOrMoreThanTheLimit) {
    struct Case {
        const char* label;
        std::string raw;
        int64_t limit;
        RequestBody::Drain want;
    };
    using D = RequestBody::Drain;
    // The limit is inclusive: five bytes of data with a limit of 5 still find the end, and a sixth
    // byte turns the answer into more_left. The broken chunk end lies well within its limit of
    // 100, so that row reports the failure itself.
    const Case cases[] = {
        {"end within", "5\r\nhello\r\n0\r\n\r\n", 5, D::end},
        {"more than the limit", "6\r\nhello!\r\n0\r\n\r\n", 5, D::more_left},
        {"failure", "5\r\nhelloXX", 100, D::failed},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        PieceSource src(c.raw, {});
        std::vector<char> storage(4096);
        BufferedReader in(src, storage);
        RequestBody body = RequestBody::chunked(in);
        EXPECT_EQ(body.drain(c.limit), c.want);
    }
}

TEST(RequestBodyTest, EndCallbackRunsOnceWhenTheEndIsReached) {
    PieceSource src("3\r\nabc\r\n0\r\n\r\n", {});
    std::vector<char> storage(4096);
    BufferedReader in(src, storage);
    RequestBody body = RequestBody::chunked(in);
    int calls = 0;
    body.on_end([&] { ++calls; });
    // Two bytes of room cannot take all of "abc", so the first read stops short of the end and the
    // callback must not have run yet.
    char buf[2];
    body.read(buf);
    EXPECT_EQ(calls, 0);
    while (!body.read(buf).err) {
    }
    EXPECT_EQ(calls, 1);

    RequestBody none;
    // An empty body is at its end from the start, so registering the callback runs it at once,
    // without a read, and the shared count goes from 1 to 2.
    none.on_end([&] { ++calls; });
    EXPECT_EQ(calls, 2);
}

TEST(ExpectContinueBodyTest, FirstReadSendsTheInterimAnswerOnce) {
    PieceSource src("hello", {});
    std::vector<char> storage(4096);
    BufferedReader in(src, storage);
    RequestBody body = RequestBody::fixed(in, 5, false);
    int sent = 0;
    ExpectContinueBody ecb(body, [&] { ++sent; });
    // With room for two bytes the five-byte body takes at least three reads, so a count of 1 shows
    // that later reads do not send the answer again.
    char buf[2];
    while (!ecb.read(buf).err) {
    }
    EXPECT_EQ(sent, 1);
    EXPECT_TRUE(ecb.saw_eof());

    PieceSource src2("hello", {});
    // The second reader takes over the same storage, which is fine because the first reader is not
    // used again.
    BufferedReader in2(src2, storage);
    RequestBody body2 = RequestBody::fixed(in2, 5, false);
    ExpectContinueBody unread(body2, [&] { ++sent; });
    // Closing a plain fixed body reads on to look for its end, but here nothing has been read and
    // no interim answer was sent, so the close must neither send one nor touch the source. The
    // count stays at 1 from the first body.
    unread.close();
    EXPECT_EQ(sent, 1);
    EXPECT_EQ(src2.rest(), "hello"); // nothing was read
    EXPECT_EQ(unread.read(buf).err.message(), "http: invalid Read on closed Body");
}

namespace {

/// A source that records the room of every read it is asked for.
class RecordingSource final : public web::http::ByteSource {
public:
    RecordingSource(std::string data, std::vector<size_t> cuts) : inner_(std::move(data), std::move(cuts)) {}
    web::ReadResult read(std::span<char> buf) override {
        // The room is noted before the read is passed on, so reads that return the end or an error
        // are recorded too.
        asked.push_back(buf.size());
        return inner_.read(buf);
    }
    std::vector<size_t> asked;

private:
    PieceSource inner_;
};

} // namespace

// A read into a destination at least as large as the buffer, with nothing buffered, goes straight from
// the source into it; buffered bytes always come first, so a read that straddles them and the source
// gives them alone, and the next read goes to the source.
TEST(BufferedReaderTest, LargeReadsGoStraightToTheSourceAfterTheBufferedBytes) {
    constexpr size_t capacity = 16;
    std::string data;
    // The bytes run through the alphabet, so a lost, repeated or swapped piece shows in the final
    // comparison, which equal bytes would hide.
    for (int i = 0; i < 300; ++i)
        data += static_cast<char>('a' + i % 26);

    struct Case {
        const char* label;
        size_t ahead;              ///< bytes buffered by ensure() before the reads
        std::vector<size_t> cuts;  ///< where the source's reads stop
        std::vector<size_t> reads; ///< destination sizes, repeated to the end
    };
    const Case cases[] = {
        {"large reads, nothing buffered", 0, {}, {capacity}},
        {"larger than the buffer", 0, {}, {100}},
        {"buffered bytes, then large reads", 5, {}, {capacity * 4}},
        {"a full buffer, then large reads", capacity, {}, {capacity}},
        {"small and large reads in turn", 3, {}, {7, capacity, 1, capacity + 1, capacity - 1}},
        {"source in small pieces", 9, every_byte(300), {capacity * 2, 5}},
        {"source cut inside the buffer's reach", 10, {12, 40, 41, 200}, {capacity, 3, 64}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        RecordingSource src(data, c.cuts);
        std::vector<char> storage(capacity);
        BufferedReader in(src, storage);
        // The value of ahead may not exceed the capacity of 16, because the buffer has to hold
        // those bytes at once.
        ASSERT_FALSE(in.ensure(c.ahead));
        std::string got;
        std::vector<char> dest;
        // The destination sizes are used in turn, over and over, until the source runs out; the
        // error is the one way out of this loop.
        for (size_t i = 0;; ++i) {
            dest.resize(c.reads[i % c.reads.size()]);
            // Both values are taken before the read, because what was buffered then decides which
            // rule applies, and the read changes both.
            const size_t buffered = in.buffered();
            const size_t asked_before = src.asked.size();
            web::ReadResult r = in.read(dest);
            got.append(dest.data(), r.n);
            if (r.err) {
                EXPECT_TRUE(r.err.is_eof()) << r.err.message();
                break;
            }
            if (buffered > 0) {
                EXPECT_EQ(src.asked.size(), asked_before) << "buffered bytes come without a read";
                // With 9 bytes buffered and room for 16, the read gives 9 and does not top up from
                // the source. A small read into an empty buffer matches neither branch, so how it
                // fills the buffer is left open.
                EXPECT_EQ(r.n, std::min(buffered, dest.size()));
            } else if (dest.size() >= capacity) {
                // This stops the test if no read was recorded, since the next line takes the last
                // entry of the list.
                ASSERT_EQ(src.asked.size(), asked_before + 1);
                EXPECT_EQ(src.asked.back(), dest.size()) << "straight into the destination";
                EXPECT_EQ(in.buffered(), 0u) << "nothing passes through the buffer";
            }
        }
        EXPECT_EQ(got, data);
    }
}
