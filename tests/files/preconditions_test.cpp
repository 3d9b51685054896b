// Conditional request headers of file answers: each header alone, then their precedence.

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "web/files/preconditions.h"

namespace {

using web::Condition;
using web::PreconditionOutcome;
using web::http::Header;

// 1700000000 is Tue, 14 Nov 2023 22:13:20 GMT; the file's time has a fraction of a second.
constexpr struct timespec mtime { 1700000000, 500000000 };
// A modification time of zero seconds, which two of the three date checks treat as no usable time
// while check_if_range still compares it.
constexpr struct timespec epoch { 0, 0 };
// This date names the whole second of mtime; the next two lie one second to either side, the
// smallest step an HTTP date can express, so an off-by-one in a comparison shows up.
const char* const at = "Tue, 14 Nov 2023 22:13:20 GMT";
const char* const before = "Tue, 14 Nov 2023 22:13:19 GMT";
const char* const after = "Tue, 14 Nov 2023 22:13:21 GMT";

// Adds the fields in the order given. The strings are built from the tables' C strings, so a table
// value must not be null.
Header headers(std::vector<std::pair<std::string, std::string>> fields) {
    Header h;
    for (auto& [name, value] : fields)
        h.add(name, value);
    return h;
}

// One header value with the result expected from each of the two tag checks. The same text goes to
// If-Match and to If-None-Match, so a row shows how the two read one list in opposite ways.
struct ListCase {
    const char* value;
    Condition if_match;
    Condition if_none_match;
};

TEST(PreconditionsTest, EntityTagLists) {
    // The checks receive only the headers and no tag of the file, so a listed tag has nothing to
    // match and a star alone can decide for a match. Many rows therefore end in a star: it counts
    // only if the scan gets that far. In "\"a\", *" the scan passes the tag and finds the star, so
    // If-Match is true; in "abc, *" it stops at abc and the star goes unseen, so If-Match is
    // false.
    const ListCase cases[] = {
        {"", Condition::none, Condition::none},
        {"*", Condition::is_true, Condition::is_false},
        {" \t*\r\n", Condition::is_true, Condition::is_false},
        {"\"a\"", Condition::is_false, Condition::is_true},
        {"W/\"a\", \"b\"", Condition::is_false, Condition::is_true},
        {"\"a\", *", Condition::is_true, Condition::is_false},
        {",, W/\"x\" ,*", Condition::is_true, Condition::is_false},
        {"\"a,b\", *", Condition::is_true, Condition::is_false}, // a comma inside a tag
        {"*foo", Condition::is_true, Condition::is_false},
        // A scan ends at an element that is not an entity tag.
        {"abc, *", Condition::is_false, Condition::is_true},
        {"\"a\" x, *", Condition::is_false, Condition::is_true},
        {"\"a\"\"b\", *", Condition::is_false, Condition::is_true},
        {"\"a b\", *", Condition::is_false, Condition::is_true},
        {"\"unterminated, *", Condition::is_false, Condition::is_true},
        {"w/\"a\", *", Condition::is_false, Condition::is_true},
    };
    for (const ListCase& c : cases) {
        // The value is printed on failure because the line number is the same for each row.
        EXPECT_EQ(web::check_if_match(headers({{"If-Match", c.value}})), c.if_match) << c.value;
        EXPECT_EQ(web::check_if_none_match(headers({{"If-None-Match", c.value}})), c.if_none_match)
            << c.value;
    }
}

// One date with the results of both date checks. Where the date can be read the two are opposites;
// where it cannot, both are none, so the header counts as not sent.
struct DateCase {
    const char* value;
    Condition if_modified_since;
    Condition if_unmodified_since;
};

TEST(PreconditionsTest, DateConditions) {
    // With the file at second 20, a header of second 19 means modified since, so If-Modified-Since
    // is true and If-Unmodified-Since false. Second 20 itself counts as not modified, although the
    // file's time is half a second later. The longer weekday form and the form without GMT are
    // older HTTP date formats and must give the same answers.
    const DateCase cases[] = {
        {at, Condition::is_false, Condition::is_true}, // the fraction of a second is ignored
        {after, Condition::is_false, Condition::is_true},
        {before, Condition::is_true, Condition::is_false},
        {"Tuesday, 14-Nov-23 22:13:20 GMT", Condition::is_false, Condition::is_true},
        {"Tue Nov 14 22:13:20 2023", Condition::is_false, Condition::is_true},
        {"Tue Nov 14 22:13:19 2023", Condition::is_true, Condition::is_false},
        {"yesterday", Condition::none, Condition::none},
        {"", Condition::none, Condition::none},
    };
    for (const DateCase& c : cases) {
        Header ims = headers({{"If-Modified-Since", c.value}});
        Header ius = headers({{"If-Unmodified-Since", c.value}});
        // GET and HEAD have to agree, so both run against the same expected value.
        EXPECT_EQ(web::check_if_modified_since("GET", ims, mtime), c.if_modified_since) << c.value;
        EXPECT_EQ(web::check_if_modified_since("HEAD", ims, mtime), c.if_modified_since) << c.value;
        EXPECT_EQ(web::check_if_unmodified_since(ius, mtime), c.if_unmodified_since) << c.value;
    }
    // If-Modified-Since applies to GET and HEAD only; neither applies to a time at the epoch.
    EXPECT_EQ(web::check_if_modified_since("POST", headers({{"If-Modified-Since", at}}), mtime),
              Condition::none);
    // The same header is false against mtime; only the file's time differs here, so none comes
    // from the epoch.
    EXPECT_EQ(web::check_if_modified_since("GET", headers({{"If-Modified-Since", at}}), epoch),
              Condition::none);
    // A plain comparison would find the epoch earlier than the header's date and answer true; none
    // shows that the time is left out of account.
    EXPECT_EQ(web::check_if_unmodified_since(headers({{"If-Unmodified-Since", before}}), epoch),
              Condition::none);
}

TEST(PreconditionsTest, IfRange) {
    // The method comes last with a default, so that only the row about POST has to name it.
    auto if_range = [](const char* value, struct timespec t, const char* method = "GET") {
        return web::check_if_range(method, headers({{"If-Range", value}}), t);
    };
    EXPECT_EQ(if_range(at, mtime), Condition::is_true);
    EXPECT_EQ(if_range("Tue Nov 14 22:13:20 2023", mtime), Condition::is_true);
    // If-Range asks for the same second, not for an order: a later date fails here although
    // If-Unmodified-Since accepts it.
    EXPECT_EQ(if_range(after, mtime), Condition::is_false);
    EXPECT_EQ(if_range(before, mtime), Condition::is_false);
    // Tags, weak or strong, give false, and so does text that is no date. That differs from the
    // date checks above, where an unreadable value gives none.
    EXPECT_EQ(if_range("\"abc\"", mtime), Condition::is_false);
    EXPECT_EQ(if_range("W/\"abc\"", mtime), Condition::is_false);
    EXPECT_EQ(if_range("soon", mtime), Condition::is_false);
    EXPECT_EQ(if_range("Thu, 01 Jan 1970 00:00:00 GMT", epoch), Condition::is_true); // the epoch counts here
    EXPECT_EQ(if_range(at, mtime, "POST"), Condition::none);
}

// A whole request with its expected outcome and the Range value expected to remain after If-Range
// has been weighed.
struct Precedence {
    const char* label;
    std::vector<std::pair<std::string, std::string>> fields;
    const char* method;
    PreconditionOutcome outcome;
    const char* range;
};

TEST(PreconditionsTest, PrecedenceOfRfc9110) {
    constexpr auto proceed = PreconditionOutcome::proceed;
    constexpr auto failed = PreconditionOutcome::precondition_failed;
    constexpr auto not_modified = PreconditionOutcome::not_modified;
    // The rows put headers against each other to fix the order of the checks. With a star in
    // If-Match the earlier If-Unmodified-Since is not consulted, so the request proceeds; without
    // If-Match the same date fails it. A failing If-Match also wins over If-None-Match, which
    // alone would give not_modified. For If-None-Match the method chooses the failure:
    // not_modified for GET and HEAD, precondition_failed for POST.
    const Precedence cases[] = {
        {"nothing", {}, "GET", proceed, ""},
        {"If-Match tag", {{"If-Match", "\"a\""}}, "GET", failed, ""},
        {"If-Match star", {{"If-Match", "*"}}, "GET", proceed, ""},
        {"If-Match star hides If-Unmodified-Since",
         {{"If-Match", "*"}, {"If-Unmodified-Since", before}},
         "GET",
         proceed,
         ""},
        {"If-Unmodified-Since earlier", {{"If-Unmodified-Since", before}}, "GET", failed, ""},
        {"412 before 304", {{"If-Match", "\"a\""}, {"If-None-Match", "*"}}, "GET", failed, ""},
        {"If-None-Match star", {{"If-None-Match", "*"}}, "GET", not_modified, ""},
        {"If-None-Match star, HEAD", {{"If-None-Match", "*"}}, "HEAD", not_modified, ""},
        {"If-None-Match star, POST", {{"If-None-Match", "*"}}, "POST", failed, ""},
        {"If-None-Match tags hide If-Modified-Since",
         {{"If-None-Match", "\"a\", \"b\""}, {"If-Modified-Since", after}},
         "GET",
         proceed,
         ""},
        {"If-Modified-Since not earlier", {{"If-Modified-Since", at}}, "GET", not_modified, ""},
        {"If-Modified-Since earlier", {{"If-Modified-Since", before}}, "GET", proceed, ""},
        {"Range alone", {{"Range", "bytes=0-1"}}, "GET", proceed, "bytes=0-1"},
        {"Range, If-Range date", {{"Range", "bytes=0-1"}, {"If-Range", at}}, "GET", proceed, "bytes=0-1"},
        {"Range, If-Range tag", {{"Range", "bytes=0-1"}, {"If-Range", "\"a\""}}, "GET", proceed, ""},
        {"Range, older If-Range", {{"Range", "bytes=0-1"}, {"If-Range", before}}, "GET", proceed, ""},
        {"If-Range without Range", {{"If-Range", "\"a\""}}, "GET", proceed, ""},
    };
    for (const Precedence& c : cases) {
        Header h = headers(c.fields);
        // Each row runs against the same mtime, so differences between rows come from the headers
        // and the method alone.
        web::PreconditionResult r = web::evaluate_preconditions(c.method, h, mtime);
        EXPECT_EQ(r.outcome, c.outcome) << c.label;
        EXPECT_EQ(r.range, c.range) << c.label;
    }
}

} // namespace
