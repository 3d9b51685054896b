// The framing decision of an answer, case by case: length, HTTP/1.0 keep-alive, the close rules, the
// unread request body, statuses without a body, and Transfer-Encoding with Content-Length.

#include "web/http/framing.h"

#include <string>

#include <gtest/gtest.h>

using web::http::BodyRest;
using web::http::DrainOutcome;
using web::http::Framing;
using web::http::FramingInput;

namespace {

// The decision in one line: "close", "limit", "chunked", "len=N", dropped fields "-X", added "+X".
std::string summary(const Framing& f) {
    // The calls below fix the order of the words, so an expected string must list them in the same
    // order. A closing answer with a length of 5 that drops Transfer-Encoding reads "close len=5
    // -TE", and the same words in another order would not match.
    std::string s;
    // Appends one word when its flag is on. The word is built before the call whether or not it is
    // used, so the callers may form text from values that do not apply.
    auto word = [&](bool on, std::string_view w) {
        if (!on)
            return;
        // The space goes before each word but the first, so the result has no blank at either end
        // and a decision with nothing set gives an empty string.
        if (!s.empty())
            s += ' ';
        s += w;
    };
    word(f.close, "close");
    word(f.body_limit_hit, "limit");
    word(f.chunked, "chunked");
    // -1 means that no length is declared, while 0 is a real length: an empty finished body must
    // show "len=0", and a HEAD answer with nothing written shows no "len" at all.
    word(f.declared != -1, "len=" + std::to_string(f.declared));
    word(f.drop_content_length, "-CL");
    word(f.drop_transfer_encoding, "-TE");
    word(f.drop_content_type, "-CT");
    word(f.drop_connection, "-Conn");
    word(f.add_date, "+Date");
    word(f.add_content_length, "+CL");
    word(f.add_content_type, "+CT");
    // The added Connection value is its own flag: an empty one means that no field is added.
    // Dropping and adding are separate, so "-Conn" may stand without "+Conn", as for an HTTP/1.0
    // request that did not ask to keep the connection.
    word(!f.add_connection.empty(), "+Conn:" + std::string(f.add_connection));
    word(f.add_chunked, "+TE");
    return s;
}

// A finished HTTP/1.1 GET with five body bytes and an empty header set; each case changes it.
FramingInput done_get() {
    // What is not set here keeps the defaults of FramingInput, and the rows rely on them:
    // HTTP/1.1, no fields from the handler, no reason to close.
    FramingInput in;
    // With the handler done, the five bytes are the whole body, so its length can be declared.
    // Rows that set this to false stand for a body still being streamed, whose length is unknown.
    in.handler_done = true;
    in.body_at_hand = 5;
    return in;
}

// The same finished answer for an HTTP/1.0 request. One argument sets both wishes, so that they
// cannot contradict each other: http10(true) asks to keep the connection and not to close it,
// http10(false) the reverse.
FramingInput http10(bool keep_alive) {
    FramingInput in = done_get();
    in.http11 = false;
    in.wants_keep_alive = keep_alive;
    in.wants_close = !keep_alive;
    return in;
}

// One row of the decision table. The input is held by value, so a row shares no state with the
// others and their order does not matter.
struct Case {
    const char* name;
    FramingInput in;
    const char* want;
};

// Lets a row read as its name, its input and the expected summary.
Case with(const char* name, FramingInput in, const char* want) {
    return {name, in, want};
}

// Works on its own copy of the input and returns it. The callable must take its argument by
// reference, as the rows do with `auto& i`; taken by value, the change would be lost and the row
// would test the unchanged input. F is a template parameter because each lambda has a type of its
// own.
template <class F> FramingInput changed(FramingInput in, F f) {
    f(in);
    return in;
}

} // namespace

// Each row compares the whole summary, so a flag that is on without being expected fails the test
// just as a missing one does. "-TE" stands in all rows, because dropping Transfer-Encoding does
// not depend on whether the handler set it.
TEST(FramingTest, DecisionTable) {
    const Case cases[] = {
        with("whole small body: its length and sniffed type", done_get(), "len=5 -TE +Date +CL +CT"),
        with("empty body declares 0", changed(done_get(), [](auto& i) { i.body_at_hand = 0; }),
             "len=0 -TE +Date +CL"),
        with("HEAD with nothing written declares nothing",
             changed(done_get(), [](auto& i) { i.head = true, i.body_at_hand = 0; }), "-TE +Date"),
        with("HEAD with bytes written declares them", changed(done_get(), [](auto& i) { i.head = true; }),
             "len=5 -TE +Date +CL +CT"),
        with("the handler's own fields are kept",
             changed(done_get(),
                     [](auto& i) {
                         // The declared length goes with its flag and equals the five bytes at
                         // hand. Each field the handler set removes one added word: "+CL", "+CT"
                         // and, through the next line, "+Date".
                         i.has_content_length = true, i.declared = 5, i.has_content_type = true;
                         i.has_date = true;
                     }),
             "len=5 -TE"),
        with("Content-Encoding stops the sniffing",
             changed(done_get(), [](auto& i) { i.has_content_encoding = true; }), "len=5 -TE +Date +CL"),
        with("streamed body on HTTP/1.1 is chunked",
             changed(done_get(), [](auto& i) { i.handler_done = false; }), "chunked -CL -TE +Date +CT +TE"),
        with("Transfer-Encoding with Content-Length: the length goes, the body is chunked",
             changed(done_get(),
                     [](auto& i) {
                         // The declared 9 differs from the five bytes at hand on purpose. It stays
                         // in the decision as "len=9" although the field itself is dropped and the
                         // body goes out in chunks. No type is added here, unlike for the streamed
                         // body above.
                         i.has_transfer_encoding = true, i.has_content_length = true, i.declared = 9;
                     }),
             "chunked len=9 -CL -TE +Date +TE"),
        with("204 loses length and coding, no type", changed(done_get(), [](auto& i) { i.status = 204; }),
             "-CL -TE +Date"),
        with("304 loses its type too", changed(done_get(), [](auto& i) { i.status = 304; }),
             "-CL -TE -CT +Date"),
        with("HTTP/1.0 closes without announcing it", http10(false), "close len=5 -TE -Conn +Date +CL +CT"),
        with("HTTP/1.0 keep-alive with a length stays open", http10(true),
             "len=5 -TE +Date +CL +CT +Conn:keep-alive"),
        with("HTTP/1.0 keep-alive answer without a length closes, body to the end",
             changed(http10(true), [](auto& i) { i.handler_done = false; }), "close -TE -Conn +Date +CT"),
        with("HTTP/1.0 keep-alive and a status without body",
             changed(http10(true), [](auto& i) { i.status = 204; }), "-CL -TE +Date +Conn:keep-alive"),
        with("HTTP/1.0 keep-alive, the handler's Connection field stands",
             changed(http10(true), [](auto& i) { i.has_connection = true, i.connection = "keep-alive"; }),
             "len=5 -TE +Date +CL +CT"),
        with("handler's Connection: close is kept as it is",
             changed(done_get(), [](auto& i) { i.has_connection = true, i.connection = "close"; }),
             "close len=5 -TE +Date +CL +CT"),
        with("shutting down replaces the handler's Connection: close",
             changed(done_get(),
                     [](auto& i) { i.has_connection = true, i.connection = "close", i.keep_alives = false; }),
             "close len=5 -TE -Conn +Date +CL +CT +Conn:close"),
        with("a request that asks to close replaces the handler's keep-alive",
             changed(
                 done_get(),
                 [](auto& i) { i.wants_close = true, i.has_connection = true, i.connection = "keep-alive"; }),
             "close len=5 -TE -Conn +Date +CL +CT +Conn:close"),
        with("closing decided before (HTTP/2 preface)",
             changed(done_get(), [](auto& i) { i.closing = true; }),
             "close len=5 -TE -Conn +Date +CL +CT +Conn:close"),
        with("100-continue expected, body not read: close",
             changed(done_get(), [](auto& i) { i.expect_unfinished = true; }),
             "close len=5 -TE -Conn +Date +CL +CT +Conn:close"),
        with("body read by the handler",
             changed(done_get(), [](auto& i) { i.body = BodyRest::closed_whole; }),
             "len=5 -TE +Date +CL +CT"),
        with("body closed early: close",
             changed(done_get(), [](auto& i) { i.body = BodyRest::closed_early; }),
             "close len=5 -TE -Conn +Date +CL +CT +Conn:close"),
        with("declared rest too large: close with the limit",
             changed(done_get(), [](auto& i) { i.body = BodyRest::too_large; }),
             "close limit len=5 -TE -Conn +Date +CL +CT +Conn:close"),
        with("too large on HTTP/1.0 keep-alive still says close",
             changed(http10(true), [](auto& i) { i.body = BodyRest::too_large; }),
             "close limit len=5 -TE -Conn +Date +CL +CT +Conn:close"),
        with("the handler's Connection: close leaves a large body alone",
             changed(done_get(),
                     [](auto& i) {
                         // Without the handler's field this body gives "close limit" and a
                         // replaced Connection field, as two rows above. Here the handler's own
                         // close settles the matter first, so the limit is not reported and the
                         // field is left as it is.
                         i.body = BodyRest::too_large, i.has_connection = true, i.connection = "close";
                         // Keeps the handler's field the one reason to close in this row.
                         i.closing = false;
                     }),
             "close len=5 -TE +Date +CL +CT"),
        with("unread body dropped to its end stays open",
             changed(done_get(), [](auto& i) { i.body = BodyRest::unread, i.drained = DrainOutcome::end; }),
             "len=5 -TE +Date +CL +CT"),
        with("unread body with more than the bound: close with the limit",
             changed(done_get(),
                     [](auto& i) { i.body = BodyRest::unread, i.drained = DrainOutcome::more_left; }),
             "close limit len=5 -TE -Conn +Date +CL +CT +Conn:close"),
        with(
            "dropping the body failed: close without the limit",
            changed(done_get(), [](auto& i) { i.body = BodyRest::unread, i.drained = DrainOutcome::failed; }),
            "close len=5 -TE -Conn +Date +CL +CT +Conn:close"),
        with("an HTTP/1.0 answer that closes leaves the body alone",
             changed(http10(false), [](auto& i) { i.body = BodyRest::too_large; }),
             "close len=5 -TE -Conn +Date +CL +CT"),
    };
    // A mismatch does not stop the loop, so one run reports all the rows that fail, each by its
    // name.
    for (const Case& c : cases)
        EXPECT_EQ(summary(web::http::decide_framing(c.in)), c.want) << c.name;
}

// needs_drain is the question asked before the decision: should the rest of the request body be
// read and thrown away? That only pays when the next request can follow on the same connection, so
// a row with a reason to close expects false even though its body is unread.
TEST(FramingTest, TheBodyIsDroppedOnlyWhenTheConnectionMayStayOpen) {
    struct DrainCase {
        const char* name;
        FramingInput in;
        bool drain;
    };
    // The first two rows differ only in the recorded outcome: once `drained` says how the dropping
    // went, the answer turns to false, so the body is not dropped twice. A rest declared too large
    // is not read at all, since the connection closes anyway.
    const DrainCase cases[] = {
        {"unread body", changed(done_get(), [](auto& i) { i.body = BodyRest::unread; }), true},
        {"already dropped",
         changed(done_get(), [](auto& i) { i.body = BodyRest::unread, i.drained = DrainOutcome::end; }),
         false},
        {"declared rest too large", changed(done_get(), [](auto& i) { i.body = BodyRest::too_large; }),
         false},
        {"HTTP/1.0 that closes", changed(http10(false), [](auto& i) { i.body = BodyRest::unread; }), false},
        {"handler's Connection: close",
         changed(done_get(), [](auto& i) { i.body = BodyRest::unread, i.connection = "close"; }), false},
        {"100-continue not read",
         changed(done_get(), [](auto& i) { i.body = BodyRest::unread, i.expect_unfinished = true; }), false},
        {"shutting down",
         changed(done_get(), [](auto& i) { i.body = BodyRest::unread, i.keep_alives = false; }), false},
        {"no body", done_get(), false},
    };
    // Only the question is checked here; what each outcome of the dropping leads to is in the
    // decision table above.
    for (const auto& c : cases)
        EXPECT_EQ(web::http::needs_drain(c.in), c.drain) << c.name;
}
