// Request smuggling and parser confusion against the whole program on a live socket. Every hostile
// request is sent with a second request right behind it, in the same write, on the same connection:
// the hostile one gets its exact answer, the connection then closes, and the request behind it is
// never served (it would show in the access log). So no byte is read one way by this server and
// another way by anything in front of it.

#include <gtest/gtest.h>

#include <future>
#include <string>

#include "support/live_editor.h"
#include "support/raw_client.h"

using testing_support::chunked;
using testing_support::file_bytes;
using testing_support::mask_date;
using testing_support::RawClient;
using testing_support::upload_form;

namespace {

using namespace std::string_literals;

// Served (and logged) only if some byte sequence were read as two requests.
const std::string smuggled = "GET /smuggled HTTP/1.1\r\nHost: x\r\n\r\n";
const std::string boundary = "BoUnDaRy";
const std::string form_type = "Content-Type: multipart/form-data; boundary=" + boundary + "\r\n";

const std::string plain_fields = "\r\nContent-Type: text/plain; charset=utf-8\r\nConnection: close\r\n\r\n";
const std::string bad_request = "HTTP/1.1 400 Bad Request" + plain_fields + "400 Bad Request";
std::string refused(const std::string& text) {
    const std::string line = "400 Bad Request: " + text;
    return "HTTP/1.1 " + line + plain_fields + line;
}
const std::string missing_host = refused("missing required Host header");
const std::string malformed_host = refused("malformed Host header");
const std::string bad_name = refused("invalid header name");
const std::string bad_value = refused("invalid header value");
const std::string not_implemented =
    "HTTP/1.1 501 Not Implemented" + plain_fields + "Unsupported transfer encoding";
const std::string bad_version = "HTTP/1.1 505 HTTP Version Not Supported: unsupported protocol version" +
                                plain_fields + "505 HTTP Version Not Supported: unsupported protocol version";

// The upload's answer to a body that the connection layer refuses to read on.
std::string upload_refused(const std::string& text) {
    const std::string body = "上传文件失败: " + text;
    return "HTTP/1.1 400 Bad Request\r\nContent-Type: text/plain; charset=utf-8\r\nDate: "
           "*\r\nContent-Length: " +
           std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
}

class SmugglingTest : public testing_support::LiveEditorTest {
protected:
    // Sends the bytes (in a thread of their own, as the server may stop reading), ends the sending side
    // when asked, and gives every byte that comes back until the server closes, the Date masked.
    std::string exchange(const std::string& bytes, bool end_sending = false) {
        RawClient c(port());
        EXPECT_TRUE(c.connected());
        auto sent = std::async(std::launch::async, [&] {
            const bool ok = c.send(bytes);
            if (end_sending)
                c.shutdown_write();
            return ok;
        });
        auto all = c.read_until_close(10000);
        sent.wait();
        return all ? mask_date(*all) : "<the connection stayed open>";
    }

    std::string upload_head(const std::string& fields) const {
        return "POST /upload HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port()) + "\r\n" + form_type +
               fields + "\r\n";
    }
    std::string success(const std::string& name) const {
        const std::string body =
            "{\"message\":\"文件上传成功\",\"success\":1,\"url\":\"//127.0.0.1:" + std::to_string(port()) +
            "/uploads/" + name + "\"}";
        return "HTTP/1.1 200 OK\r\nContent-Type: application/json; charset=utf-8\r\nDate: "
               "*\r\nContent-Length: " +
               std::to_string(body.size());
    }
};

TEST_F(SmugglingTest, RefusedHeadsGetTheirAnswerAndNothingBehindThemIsRead) {
    struct Case {
        const char* label;
        std::string head; ///< the hostile request; `smuggled` follows it
        std::string answer;
    };
    const std::string post = "POST /upload HTTP/1.1\r\nHost: x\r\n";
    const Case cases[] = {
        // Framing: Content-Length.
        {"two Content-Length fields that differ",
         post + "Content-Length: 5\r\nContent-Length: 6\r\n\r\nhello", bad_request},
        {"a list of lengths in one field", post + "Content-Length: 5, 5\r\n\r\nhello", bad_request},
        {"a list of lengths that differ", post + "Content-Length: 5,6\r\n\r\nhello", bad_request},
        {"a length with a sign", post + "Content-Length: +5\r\n\r\nhello", bad_request},
        {"a negative length", post + "Content-Length: -1\r\n\r\n", bad_request},
        {"a length in hexadecimal", post + "Content-Length: 0x5\r\n\r\nhello", bad_request},
        {"a length with an inner blank", post + "Content-Length: 1 0\r\n\r\nhello", bad_request},
        {"a length beyond 64 bits", post + "Content-Length: 18446744073709551621\r\n\r\nhello", bad_request},
        {"an empty length", post + "Content-Length: \r\n\r\n", bad_request},
        // Framing: Transfer-Encoding.
        {"a list of codings", post + "Transfer-Encoding: gzip, chunked\r\n\r\n", not_implemented},
        {"chunked listed twice", post + "Transfer-Encoding: chunked, chunked\r\n\r\n", not_implemented},
        {"two Transfer-Encoding fields",
         post + "Transfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n\r\n", not_implemented},
        {"a list of codings beside a length",
         post + "Content-Length: 3\r\nTransfer-Encoding: gzip, chunked\r\n\r\n", not_implemented},
        {"identity", post + "Transfer-Encoding: identity\r\nContent-Length: 3\r\n\r\nabc", not_implemented},
        {"a coding folded onto chunked", post + "Transfer-Encoding: chunked\r\n gzip\r\n\r\n",
         not_implemented},
        {"chunked folded onto a coding", post + "Transfer-Encoding: gzip\r\n\tchunked\r\n\r\n",
         not_implemented},
        {"a vertical tab before chunked",
         post + "Transfer-Encoding: \vchunked\r\nContent-Length: 3\r\n\r\nabc", not_implemented},
        {"a blank before the colon", post + "Transfer-Encoding : chunked\r\nContent-Length: 3\r\n\r\nabc",
         bad_name},
        {"a folded line right after the request line",
         "POST /upload HTTP/1.1\r\n Transfer-Encoding: chunked\r\nHost: x\r\n\r\n", bad_request},
        // Bare CR and NUL bytes in the head.
        {"a bare CR inside a value", "GET / HTTP/1.1\r\nHost: x\r\nX-A: a\rb\r\n\r\n", bad_value},
        {"a bare CR inside a name", "GET / HTTP/1.1\r\nHost: x\r\nX\rY: z\r\n\r\n", bad_name},
        {"a bare CR ending the request line", "GET / HTTP/1.1\rHost: x\r\n\r\n", bad_request},
        {"a bare CR ending the Host line", "GET / HTTP/1.1\r\nHost: x\r\r\n\r\n", malformed_host},
        {"a bare CR as the empty line", "GET / HTTP/1.1\r\nHost: x\r\n\r\r\n", bad_request},
        {"a NUL inside a value", "GET / HTTP/1.1\r\nHost: x\r\nX-A: a\0b\r\n\r\n"s, bad_value},
        {"a NUL inside a name", "GET / HTTP/1.1\r\nHost: x\r\nX\0: a\r\n\r\n"s, bad_name},
        {"a NUL in the target", "GET /a\0b HTTP/1.1\r\nHost: x\r\n\r\n"s, bad_request},
        {"a NUL in the method", "G\0T / HTTP/1.1\r\nHost: x\r\n\r\n"s, bad_request},
        {"a NUL in the Host value", "GET / HTTP/1.1\r\nHost: a\0b\r\n\r\n"s, malformed_host},
        // The request line.
        {"two blanks before the target", "GET  / HTTP/1.1\r\nHost: x\r\n\r\n", bad_request},
        {"two blanks before the version", "GET /  HTTP/1.1\r\nHost: x\r\n\r\n", bad_request},
        {"a blank after the version", "GET / HTTP/1.1 \r\nHost: x\r\n\r\n", bad_request},
        {"a blank before the method", " GET / HTTP/1.1\r\nHost: x\r\n\r\n", bad_request},
        {"tabs as separators", "GET\t/\tHTTP/1.1\r\nHost: x\r\n\r\n", bad_request},
        {"a version in lower case", "GET / http/1.1\r\nHost: x\r\n\r\n", bad_request},
        {"a version with three digits", "GET / HTTP/1.10\r\nHost: x\r\n\r\n", bad_request},
        {"version 2.0", "GET / HTTP/2.0\r\nHost: x\r\n\r\n", bad_version},
        {"a bad escape in the target", "GET /%zz HTTP/1.1\r\nHost: x\r\n\r\n", bad_request},
        // Host.
        {"no Host", "GET / HTTP/1.1\r\n\r\n", missing_host},
        {"two Host fields", "GET / HTTP/1.1\r\nHost: a\r\nHost: b\r\n\r\n", bad_request},
        {"the same Host twice", "GET / HTTP/1.1\r\nHost: a\r\nHost: a\r\n\r\n", bad_request},
        {"a Host with a blank", "GET / HTTP/1.1\r\nHost: a b\r\n\r\n", malformed_host},
        {"a Host with a slash", "GET / HTTP/1.1\r\nHost: a/b\r\n\r\n", malformed_host},
        // Header syntax.
        {"a line without a colon", "GET / HTTP/1.1\r\nHost: x\r\nno colon\r\n\r\n", bad_request},
        {"an empty name", "GET / HTTP/1.1\r\nHost: x\r\n: v\r\n\r\n", bad_request},
        {"a control byte in a value", "GET / HTTP/1.1\r\nHost: x\r\nX-A: \x7f\r\n\r\n", bad_value},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(exchange(c.head + smuggled), c.answer);
    }
    // No refused request reaches a handler chain, and neither does anything behind one.
    EXPECT_EQ(access_log(), "");
}

TEST_F(SmugglingTest, RefusedChunkFramingEndsTheConnection) {
    // The form's head goes in a good first chunk; the framing fault comes in the file's content.
    const std::string form = upload_form(boundary, "a.png", "0123456789");
    const std::string first = form.substr(0, form.find("0123456789"));
    const std::string start = upload_head("Transfer-Encoding: chunked\r\n") + chunked(first, 4096);
    const std::string opened = start.substr(0, start.size() - 5); // without the last chunk
    std::string non_data;
    for (int i = 0; i < 2000; ++i)
        non_data += "1;ext=" + std::string(20, 'a') + "\r\nx\r\n";
    struct Case {
        const char* label;
        std::string chunks; ///< after the form's head; `smuggled` follows
        std::string answer;
        bool end_sending = false; ///< the server waits for more body, so the client ends its side
    };
    const Case cases[] = {
        {"a plus sign", "+5\r\n01234\r\n0\r\n\r\n", upload_refused("invalid byte in chunk length")},
        {"a minus sign", "-5\r\n01234\r\n0\r\n\r\n", upload_refused("invalid byte in chunk length")},
        {"a blank before the size", " 5\r\n01234\r\n0\r\n\r\n",
         upload_refused("invalid byte in chunk length")},
        {"a blank inside the size", "1 0\r\n0123456789abcdef\r\n0\r\n\r\n",
         upload_refused("invalid byte in chunk length")},
        {"a hexadecimal prefix", "0x5\r\n01234\r\n0\r\n\r\n", upload_refused("invalid byte in chunk length")},
        {"17 hexadecimal digits", "0000000000000000a\r\n0123456789\r\n0\r\n\r\n",
         upload_refused("http chunk length too large")},
        {"17 digits that overflow", "10000000000000005\r\n01234\r\n0\r\n\r\n",
         upload_refused("http chunk length too large")},
        // 16 digits are allowed: the rest of the connection, the smuggled request too, is chunk data.
        {"the largest size", "ffffffffffffffff\r\n01234", upload_refused("unexpected EOF"), true},
        {"more data than the size", "3\r\n0123456789\r\n0\r\n\r\n",
         upload_refused("malformed chunked encoding")},
        // The chunk swallows the last chunk, and the request behind it is read as the next size line.
        {"less data than the size", "f\r\n0123456789\r\n0\r\n\r\n",
         upload_refused("invalid byte in chunk length")},
        {"a bare LF after the data", "a\r\n0123456789\n0\r\n\r\n",
         upload_refused("malformed chunked encoding")},
        {"tiny chunks with long extensions", non_data,
         upload_refused("chunked encoding contains too much non-data")},
        {"a size line of 4,096 bytes", "a;" + std::string(4092, 'e') + "\r\n0123456789\r\n0\r\n\r\n",
         upload_refused("header line too long")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(exchange(opened + c.chunks + smuggled, c.end_sending), c.answer);
    }
    EXPECT_EQ(access_log().find("/smuggled"), std::string::npos);
    EXPECT_TRUE(testing_support::folder_entries(site_ / "uploads").empty());
    EXPECT_TRUE(temp_folder_empties());
}

TEST_F(SmugglingTest, OverlongHeadGets431AndTheConnectionCloses) {
    const std::string head =
        "GET / HTTP/1.1\r\nHost: x\r\nX-Big: " + std::string(1'052'672, 'a') + "\r\n\r\n";
    EXPECT_EQ(exchange(head + smuggled), "HTTP/1.1 431 Request Header Fields Too Large" + plain_fields +
                                             "431 Request Header Fields Too Large");
    // Many small fields add up the same way.
    std::string fields;
    while (fields.size() <= 1'052'672)
        fields += "X-Field: " + std::string(100, 'f') + "\r\n";
    EXPECT_EQ(exchange("GET / HTTP/1.1\r\nHost: x\r\n" + fields + "\r\n" + smuggled),
              "HTTP/1.1 431 Request Header Fields Too Large" + plain_fields +
                  "431 Request Header Fields Too Large");
    EXPECT_EQ(access_log(), "");
}

// RFC 9112 section 6.3: a message with both Transfer-Encoding and Content-Length may be a smuggling
// attempt that something in front of this server framed by its Content-Length. It is read by its
// chunked framing and answered as usual, but the answer closes the connection, so nothing behind it is
// read as a request.
TEST_F(SmugglingTest, ChunkedWithContentLengthIsReadChunkedThenTheConnectionCloses) {
    const std::string form = upload_form(boundary, "a.png", "0123456789");
    struct Case {
        const char* label;
        std::string fields;
    };
    // Content-Length 4 would end the body inside the form; read that way, the rest would be requests.
    const Case cases[] = {
        {"length before the coding", "Content-Length: 4\r\nTransfer-Encoding: chunked\r\n"},
        {"coding before the length", "Transfer-Encoding: chunked\r\nContent-Length: 4\r\n"},
        {"coding in upper case", "Transfer-Encoding: CHUNKED\r\nContent-Length: 4\r\n"},
        {"coding on a folded line", "Transfer-Encoding:\r\n chunked\r\nContent-Length: 4\r\n"},
        {"two equal lengths", "Content-Length: 4\r\nContent-Length: 4\r\nTransfer-Encoding: chunked\r\n"},
        {"a zero length", "Content-Length: 0\r\nTransfer-Encoding: chunked\r\n"},
    };
    const std::string json_body =
        "{\"message\":\"文件上传成功\",\"success\":1,\"url\":\"//127.0.0.1:" + std::to_string(port()) +
        "/uploads/a.png\"}";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        std::filesystem::remove(site_ / "uploads/a.png");
        EXPECT_EQ(exchange(upload_head(c.fields) + chunked(form, 7) + smuggled),
                  success("a.png") + "\r\nConnection: close\r\n\r\n" + json_body);
        EXPECT_EQ(file_bytes(site_ / "uploads/a.png"), "0123456789");
    }
    EXPECT_EQ(access_log().find("/smuggled"), std::string::npos);

    // Without Content-Length the same request keeps the connection: the request behind it is served.
    RawClient c(port());
    ASSERT_TRUE(c.send(upload_head("Transfer-Encoding: chunked\r\n") + chunked(form, 7) + smuggled));
    auto first = c.read_answer();
    ASSERT_TRUE(first);
    EXPECT_EQ(mask_date(first->raw), success("a.png") + "\r\n\r\n" + json_body);
    auto second = c.read_answer();
    ASSERT_TRUE(second);
    EXPECT_EQ(second->status, 404);
    EXPECT_NE(access_log().find("\"/smuggled\""), std::string::npos);
}

} // namespace
