// The Request context: answer-writer rules, the Answer operation with its body kinds, the JSON
// encoding, errors and the chain.

#include <gtest/gtest.h>

#include "support/fake_writer.h"
#include "web/base/json.h"
#include "web/base/panic.h"
#include "web/context.h"
#include "web/run_mode.h"
#include "web/server.h"

namespace {

using testing_support::FakeWriter;

// append_json adds to the end of the string it is given, so the helper starts from an empty one.
// Callers pass a std::string or a DataMap and let it convert to a JsonValue.
std::string json_of(const web::JsonValue& v) {
    std::string out;
    web::append_json(out, v);
    return out;
}

TEST(JsonEncoding, Texts) {
    struct Case {
        std::string in;
        std::string out;
    };
    const Case cases[] = {
        {"<a&b>", "\"\\u003ca\\u0026b\\u003e\""},
        {"\t\n\r", "\"\\t\\n\\r\""},
        {"\x08\x0c\x01\x1f", "\"\\u0008\\u000c\\u0001\\u001f\""},
        {"\x7f", "\"\x7f\""},
        {"\"\\", "\"\\\"\\\\\""},
        {"\xff", "\"\\ufffd\""},
        {"a\xc3", "\"a\\ufffd\""},                                // cut-off sequence
        {"\xc0\xaf", "\"\\ufffd\\ufffd\""},                       // overlong form
        {"\xed\xa0\x80", "\"\\ufffd\\ufffd\\ufffd\""},            // encoded surrogate
        {"\xf4\x90\x80\x80", "\"\\ufffd\\ufffd\\ufffd\\ufffd\""}, // above U+10FFFF
        {"\xe2\x80\xa8\xe2\x80\xa9", "\"\\u2028\\u2029\""},
        {"\xe6\x96\x87\xe4\xbb\xb6", "\"\xe6\x96\x87\xe4\xbb\xb6\""},
        {"\xef\xbf\xbd", "\"\xef\xbf\xbd\""},
        {"\xf0\x9f\x98\x80", "\"\xf0\x9f\x98\x80\""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(json_of(c.in), c.out) << c.in;
}

TEST(JsonEncoding, MapsAndIntegers) {
    // The keys go in as url, success, message and come out sorted, so the text doesn't depend on
    // the order in which a map was filled.
    web::DataMap m{{"url", "//h/uploads/a.png"}, {"success", 1}, {"message", "ok"}};
    EXPECT_EQ(json_of(m), R"({"message":"ok","success":1,"url":"//h/uploads/a.png"})");
    EXPECT_EQ(json_of(web::DataMap{}), "{}");
    EXPECT_EQ(
        json_of(web::DataMap{{"n", int64_t{-42}}, {"a", nullptr}, {"nested", web::DataMap{{"b", true}}}}),
        R"({"a":null,"n":-42,"nested":{"b":true}})");
    // Byte order of keys: a key that begins a longer one comes first; bytes compare unsigned.
    EXPECT_EQ(json_of(web::DataMap{{"ab", 1}, {"a", 2}, {"\xc3\xa9", 3}, {"b", 4}}),
              "{\"a\":2,\"ab\":1,\"b\":4,\"\xc3\xa9\":3}");
    // A null map pointer encodes as null, unlike the empty map above, which encodes as {}.
    std::string null_map;
    web::append_json(null_map, static_cast<const web::DataMap*>(nullptr));
    EXPECT_EQ(null_map, "null");
}

class ContextTest : public ::testing::Test {
protected:
    // Release mode keeps debug warnings off standard output. The context must be bound to a
    // connection and a request by reset() before a test uses it.
    void SetUp() override {
        web::set_run_mode(web::RunMode::release);
        ctx_.reset(&conn_, &req_);
    }
    web::Server server_;
    web::http::Request req_;
    FakeWriter conn_;
    // ctx_ is built from server_, so server_ has to stay declared above it: members are
    // constructed in declaration order and destroyed in reverse.
    web::Context ctx_{server_, server_.page_renderer_slot(), 1};
};

TEST_F(ContextTest, StatusRulesBeforeAndAfterTheHeader) {
    // Zero and negative codes are ignored, leaving the default of 200.
    ctx_.writer.write_header(0);
    ctx_.writer.write_header(-5);
    EXPECT_EQ(ctx_.writer.status(), 200);
    ctx_.writer.write_header(404);
    EXPECT_EQ(ctx_.writer.status(), 404);
    EXPECT_FALSE(ctx_.writer.written());
    // A size of -1 means that nothing has been sent yet; the count starts once the first write
    // goes out.
    EXPECT_EQ(ctx_.writer.size(), -1);
    // The first write sends the header with the status chosen so far, here 404. From then on the
    // status is fixed, so the 500 below changes nothing.
    ctx_.writer.write("abc");
    EXPECT_EQ(conn_.status(), 404);
    EXPECT_EQ(ctx_.writer.size(), 3);
    ctx_.writer.write_header(500);
    EXPECT_EQ(ctx_.writer.status(), 404);
}

TEST_F(ContextTest, RefusedStatusPrintsDebugWarningOnlyInDebugMode) {
    // This write sends the header with status 200, which makes each later write_header come too
    // late. Of the three calls below, one prints: 500 differs from 200 in debug mode, 200 is
    // equal, and 501 comes after the return to release mode.
    ctx_.writer.write("x");
    testing::internal::CaptureStdout();
    web::set_run_mode(web::RunMode::debug);
    ctx_.writer.write_header(500);
    ctx_.writer.write_header(200); // equal to the sent status: nothing
    web::set_run_mode(web::RunMode::release);
    ctx_.writer.write_header(501);
    EXPECT_EQ(
        testing::internal::GetCapturedStdout(),
        "[editor-debug] [WARNING] Headers were already written. Wanted to override status code 200 with "
        "500\n");
}

TEST_F(ContextTest, JsonAnswer) {
    ctx_.json(200, web::DataMap{{"error", "File not found"}});
    EXPECT_EQ(conn_.status(), 200);
    EXPECT_EQ(conn_.sent_header().get("Content-Type"), "application/json; charset=utf-8");
    EXPECT_EQ(conn_.body, R"({"error":"File not found"})");
    EXPECT_EQ(conn_.body.size(), 26u);
}

TEST_F(ContextTest, ContentTypeAlreadyPlacedWins) {
    // A Content-Type set before the answer is kept; json() fills in its own when there is none.
    ctx_.writer.header().set("Content-Type", "text/html; charset=utf-8");
    ctx_.json(200, web::DataMap{});
    EXPECT_EQ(conn_.sent_header().get("Content-Type"), "text/html; charset=utf-8");
}

TEST_F(ContextTest, BodylessStatusesSendHeaderAtOnceWithoutBody) {
    // These statuses allow no body, so there is no write that would send the header; the answer
    // has to send it by itself. Each round needs a new connection and a reset, because a header
    // already sent would hold the first status.
    for (int status : {204, 304, 101}) {
        FakeWriter conn;
        ctx_.reset(&conn, &req_);
        ctx_.json(status, web::DataMap{{"a", 1}});
        EXPECT_EQ(conn.status(), status);
        EXPECT_EQ(conn.body, "");
        EXPECT_EQ(conn.sent_header().get("Content-Type"), "application/json; charset=utf-8");
    }
}

TEST_F(ContextTest, PlainTextKeepsPercentSigns) {
    // The text is written as it stands and not used as a format, so "%v" and the lone "%" reach
    // the client unchanged.
    ctx_.string(400, "上传文件失败: %v 100%");
    EXPECT_EQ(conn_.status(), 400);
    EXPECT_EQ(conn_.sent_header().get("Content-Type"), "text/plain; charset=utf-8");
    EXPECT_EQ(conn_.body, "上传文件失败: %v 100%");
}

TEST_F(ContextTest, TwoAnswersShareOneStatus) {
    // The second answer comes after the header is sent: its 500 is refused, but its body is still
    // appended to the first.
    ctx_.string(200, "a");
    ctx_.string(500, "b");
    EXPECT_EQ(conn_.status(), 200);
    EXPECT_EQ(conn_.body, "ab");
}

TEST_F(ContextTest, FailedWriteIsRecordedAndAborts) {
    // json() returns no error to its caller. The failed write shows up as an entry in errors and
    // as an aborted chain.
    conn_.fail_writes = true;
    ctx_.json(200, web::DataMap{{"a", 1}});
    ASSERT_EQ(ctx_.errors.size(), 1u);
    EXPECT_TRUE(ctx_.is_aborted());
    EXPECT_EQ(ctx_.errors_text(),
              "Error #01: write tcp 127.0.0.1:8080->127.0.0.1:4242: write: broken pipe\n");
}

TEST_F(ContextTest, ErrorTextNumbering) {
    for (int i = 1; i <= 100; ++i)
        ctx_.error(web::Error("e" + std::to_string(i)));
    std::string text = ctx_.errors_text();
    // Numbers are padded to two digits and grow when needed, as #100 shows. The first line takes
    // 14 characters with its line feed and "Error #02: e" takes 12, which makes the 26 compared
    // here.
    EXPECT_EQ(text.substr(0, 26), "Error #01: e1\nError #02: e");
    EXPECT_NE(text.find("Error #12: e12\n"), std::string::npos);
    EXPECT_NE(text.find("Error #100: e100\n"), std::string::npos);
    // An empty Error is refused with a panic, so the list can't hold an entry without a message.
    EXPECT_THROW(ctx_.error(web::Error()), web::Panic);
}

TEST_F(ContextTest, ParamLookup) {
    // When a key occurs twice the first value wins, and an unknown key gives an empty string.
    ctx_.params = {{"filename", "a.png"}, {"filename", "b.png"}};
    EXPECT_EQ(ctx_.param("filename"), "a.png");
    EXPECT_EQ(ctx_.param("filepath"), "");
}

TEST_F(ContextTest, ChainAbortAndReplacement) {
    std::string trace;
    // The chains are held by pointer and the handlers capture trace by reference, so these locals
    // must outlive the next() calls below.
    web::HandlerChain replacement{{"r", [&](web::Context&) { trace += "r"; }}};
    web::HandlerChain chain{
        {"a",
         [&](web::Context& c) {
             trace += "a(";
             c.next();
             trace += ")";
         }},
        {"b",
         [&](web::Context& c) {
             trace += "b";
             // abort() keeps the handlers after b from starting but doesn't unwind those already
             // running: a still finishes after its next() returns, which gives "a(b)" without c.
             c.abort();
         }},
        {"c", [&](web::Context&) { trace += "c"; }},
    };
    ctx_.handlers = &chain;
    ctx_.next();
    EXPECT_EQ(trace, "a(b)");

    trace.clear();
    // The context is aborted at this point; reset() clears that and rewinds the chain so that it
    // can run again.
    ctx_.reset(&conn_, &req_);
    web::HandlerChain swapping{
        {"a",
         [&](web::Context& c) {
             trace += "a(";
             c.next();
             trace += ")";
         }},
        {"s",
         [&](web::Context& c) {
             trace += "s";
             c.handlers = &replacement;
             // With the index at -1, the next() call still running in a steps to 0 and finds the
             // replacement chain there. So r runs inside a, the old c is never reached, and the
             // trace is "a(sr)".
             c.index = -1;
         }},
        {"c", [&](web::Context&) { trace += "c"; }},
    };
    ctx_.handlers = &swapping;
    ctx_.next();
    EXPECT_EQ(trace, "a(sr)");
}

TEST_F(ContextTest, AbortWithStatusSendsHeaderNow) {
    // The header field is set first because abort_with_status() sends the header at once, without
    // waiting for a body.
    ctx_.writer.header().set("X-A", "1");
    ctx_.abort_with_status(500);
    EXPECT_EQ(conn_.status(), 500);
    EXPECT_EQ(conn_.sent_header().get("X-A"), "1");
    EXPECT_TRUE(ctx_.is_aborted());
}

} // namespace
