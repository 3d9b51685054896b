// Dispatch's own answers on the wire, through the whole program: the no-route answer (logged) and the
// trailing-slash redirects (not logged), byte for byte.

#include <gtest/gtest.h>

#include <string>

#include "support/live_editor.h"
#include "support/raw_client.h"

namespace {

using testing_support::mask_date;
using testing_support::RawClient;

// Sends a table of requests down one keep-alive connection and compares each answer byte for byte,
// with the date masked. Each case also says whether its answer belongs in the access log. The loop
// adds these up, and after the last answer the total is compared with the number of lines in the
// log. Because the connection is shared, the order of the cases matters: an answer with too many
// or too few bytes would also upset the cases after it.
class DispatchWireTest : public testing_support::LiveEditorTest {};

TEST_F(DispatchWireTest, AnswersOfTheDispatcher) {
    // The body of the GET redirect, 43 bytes long; its Content-Length below is computed from this
    // string, so the two stay in step.
    const std::string anchor = "<a href=\"/public/\">Moved Permanently</a>.\n\n";
    struct Case {
        const char* label;
        std::string request;
        // Tells the reader that no body follows. The 404 for HEAD still announces 18 bytes, and a
        // reader that waited for them would hang on this shared connection.
        bool head;
        std::string answer;
        bool logged;
    };
    const Case cases[] = {
        {"no route", "GET /pub HTTP/1.1\r\nHost: x\r\n\r\n", false,
         "HTTP/1.1 404 Not Found\r\nContent-Type: text/plain\r\nDate: *\r\nContent-Length: 18\r\n\r\n"
         "404 page not found",
         true},
        {"no route for HEAD", "HEAD / HTTP/1.1\r\nHost: x\r\n\r\n", true,
         "HTTP/1.1 404 Not Found\r\nContent-Type: text/plain\r\nDate: *\r\nContent-Length: 18\r\n\r\n", true},
        {"GET redirect", "GET /public HTTP/1.1\r\nHost: x\r\n\r\n", false,
         "HTTP/1.1 301 Moved Permanently\r\nContent-Type: text/html; charset=utf-8\r\nLocation: /public/\r\n"
         "Date: *\r\nContent-Length: " +
             std::to_string(anchor.size()) + "\r\n\r\n" + anchor,
         false},
        {"HEAD redirect", "HEAD /public HTTP/1.1\r\nHost: x\r\n\r\n", true,
         "HTTP/1.1 307 Temporary Redirect\r\nContent-Type: text/html; charset=utf-8\r\nLocation: /public/\r\n"
         "Date: *\r\n\r\n",
         false},
        {"POST redirect with a body", "POST /upload/ HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\n\r\nhello",
         false,
         "HTTP/1.1 307 Temporary Redirect\r\nLocation: /upload\r\nDate: *\r\nContent-Length: 0\r\n\r\n",
         false},
        {"query kept", "HEAD /public?x=1 HTTP/1.1\r\nHost: x\r\n\r\n", true,
         "HTTP/1.1 307 Temporary Redirect\r\nContent-Type: text/html; charset=utf-8\r\nLocation: "
         "/public/?x=1\r\n"
         "Date: *\r\n\r\n",
         false},
        {"encoded blank", "GET /uploads/a%20b/ HTTP/1.1\r\nHost: x\r\n\r\n", false,
         "HTTP/1.1 301 Moved Permanently\r\nContent-Type: text/html; charset=utf-8\r\nLocation: "
         "/uploads/a%20b\r\n"
         "Date: *\r\nContent-Length: 49\r\n\r\n<a href=\"/uploads/a%20b\">Moved Permanently</a>.\n\n",
         false},
        {"no route for HEAD of a download", "HEAD /uploads/a%20b/ HTTP/1.1\r\nHost: x\r\n\r\n", true,
         "HTTP/1.1 404 Not Found\r\nContent-Type: text/plain\r\nDate: *\r\nContent-Length: 18\r\n\r\n", true},
    };
    // Three of the eight cases are marked as logged, so the log must hold three lines.
    int logged = 0;
    RawClient c(port());
    for (const auto& k : cases) {
        // Every answer leaves the connection open: the next case goes on the same one.
        ASSERT_TRUE(c.send(k.request)) << k.label;
        auto a = c.read_answer(k.head);
        ASSERT_TRUE(a) << k.label;
        EXPECT_EQ(mask_date(a->raw), k.answer) << k.label;
        logged += k.logged;
    }
    const std::string log = access_log();
    size_t lines = 0;
    // Counts the log lines by their tag. Each search starts one past the last hit, or it would
    // find the same tag for ever.
    for (size_t at = log.find("[editor] "); at != std::string::npos; at = log.find("[editor] ", at + 1))
        ++lines;
    EXPECT_EQ(lines, static_cast<size_t>(logged)) << log;
    EXPECT_NE(log.find("| 404 |"), std::string::npos) << log;
    // The count alone could be right with the wrong lines in it, so the statuses are looked for
    // too: 404 must appear, the redirects must not.
    EXPECT_EQ(log.find("| 301 |"), std::string::npos) << log;
    EXPECT_EQ(log.find("| 307 |"), std::string::npos) << log;
}

} // namespace
