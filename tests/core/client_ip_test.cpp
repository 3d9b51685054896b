/*
 * Tests the way from a connection's peer text and request headers to one client address, in the
 * order of the steps: parsing and writing an IP address, splitting host from port, then the choice
 * between headers and peer. The tables are the specification, and nullptr, false or an empty
 * address marks a refusal. The last table builds on the rules of the first two, since a text that
 * does not parse as an address makes the choice move on to the next source.
 */
#include "web/client_ip.h"

#include <gtest/gtest.h>

using web::canonical_ip_text;
using web::client_ip;
using web::parse_ip;
using web::split_host_port;

TEST(ClientIpTest, ParseAndCanonicalText) {
    struct Case {
        const char* in;
        const char* canonical; // nullptr: not an IP address
    };
    const Case cases[] = {
        {"127.0.0.1", "127.0.0.1"},
        {"0.0.0.0", "0.0.0.0"},
        {"255.255.255.255", "255.255.255.255"},
        {"010.0.0.1", nullptr},
        {"1.2.3.04", nullptr},
        {"00.1.2.3", nullptr},
        {"256.0.0.1", nullptr},
        {"1.2.3", nullptr},
        {"1.2.3.4.5", nullptr},
        {"1..2.3", nullptr},
        {"1.2.3.4.", nullptr},
        {"+1.2.3.4", nullptr},
        {" 1.2.3.4", nullptr},
        {"1.2.3.1000", nullptr},
        {"", nullptr},
        {"word", nullptr},
        {"::1", "::1"},
        {"::", "::"},
        {"2001:DB8::1", "2001:db8::1"},
        {"2001:0db8:0000:0000:0000:0000:0000:0001", "2001:db8::1"},
        {"2001:db8:0:0:1:0:0:1", "2001:db8::1:0:0:1"},    // first of two equal runs
        {"2001:db8:0:1:0:0:0:1", "2001:db8:0:1::1"},      // the longer run wins
        {"2001:db8:0:1:1:1:1:1", "2001:db8:0:1:1:1:1:1"}, // a single zero group stays
        {"fe80::1:2", "fe80::1:2"},
        {"1::", "1::"},
        {"::ffff:192.0.2.1", "192.0.2.1"}, // IPv4-mapped
        {"::FFFF:c000:0201", "192.0.2.1"},
        {"::192.0.2.1", "::c000:201"}, // IPv4-compatible is not mapped
        {"64:ff9b::192.0.2.33", "64:ff9b::c000:221"},
        {"1:2:3:4:5:6:7:8", "1:2:3:4:5:6:7:8"},
        {"1:2:3:4:5:6:1.2.3.4", "1:2:3:4:5:6:102:304"},
        {"1:2:3:4:5:6:7:8:9", nullptr},
        {"1:2:3:4:5:6:7", nullptr},
        {"1:2:3:4:5:6:7:8::", nullptr}, // "::" standing for no group
        {"::1:2:3:4:5:6:7:8", nullptr},
        {"1::2::3", nullptr},
        {":::1", nullptr},
        {":1::2", nullptr},
        {"1::2:", nullptr},
        {"12345::1", nullptr},
        {"::ffff:010.0.0.1", nullptr},
        {"1:2:3:4:5:6:7:1.2.3.4", nullptr},
        {"::1.2.3", nullptr},
        {"fe80::1%eth0", nullptr}, // zone
        {"[::1]", nullptr},
        {"g::1", nullptr},
    };
    for (const auto& c : cases) {
        const auto ip = parse_ip(c.in);
        if (!c.canonical) {
            EXPECT_FALSE(ip) << c.in;
        } else {
            // Fatal, unlike the other checks, because the next line dereferences the result.
            ASSERT_TRUE(ip) << c.in;
            EXPECT_EQ(canonical_ip_text(*ip), c.canonical) << c.in;
        }
    }
}

TEST(ClientIpTest, SplitHostPort) {
    struct Case {
        const char* in;
        bool ok;
        const char* host;
        const char* port;
    };
    // A host that contains colons needs brackets, which are taken off the result; without them it
    // is unclear where the port begins. The port may be empty but its colon may not be missing.
    // Zones pass here, because this step does not look at what the host means; parse_ip refuses
    // them later.
    const Case cases[] = {
        {"127.0.0.1:4242", true, "127.0.0.1", "4242"},
        {"[::1]:80", true, "::1", "80"},
        {"[fe80::1%eth0]:80", true, "fe80::1%eth0", "80"},
        {"host:", true, "host", ""},
        {"127.0.0.1", false, "", ""},
        {"::1:80", false, "", ""},
        {"[::1]", false, "", ""},
        {"[::1]80", false, "", ""},
        {"[::1:80", false, "", ""},
        {"a]b:80", false, "", ""},
        {"[::1]:8]0", false, "", ""},
        {"", false, "", ""},
    };
    for (const auto& c : cases) {
        const auto hp = split_host_port(c.in);
        EXPECT_EQ(bool(hp), c.ok) << c.in;
        // Both have to hold: a split that failed has no parts to read, and one that should have
        // failed has no expected parts and was reported just above.
        if (hp && c.ok) {
            EXPECT_EQ(hp->host, c.host) << c.in;
            EXPECT_EQ(hp->port, c.port) << c.in;
        }
    }
}

TEST(ClientIpTest, ClientAddressOfRequests) {
    struct Field {
        const char* name;
        const char* value;
    };
    struct Case {
        const char* peer;
        // In order of arrival, with names allowed to repeat, because the result depends on which
        // of two equal names came first.
        std::vector<Field> fields;
        const char* address;
        const char* label;
    };
    // The peer is decided first: if it has no port or its host is no IP address, the answer is
    // empty whatever the headers say. Then X-Forwarded-For is tried, then X-Real-IP, then the peer
    // itself, regardless of the order in which the fields came. One bad or empty piece discards
    // the whole X-Forwarded-For list, even behind a good first piece. A header address is returned
    // as it was sent, only trimmed, while the peer's is rewritten in canonical form, so the same
    // client can appear in two spellings.
    const Case cases[] = {
        {"127.0.0.1:51000", {}, "127.0.0.1", "IPv4 peer"},
        {" 127.0.0.1:51000\t", {}, "127.0.0.1", "peer text trimmed"},
        {"[::1]:51000", {}, "::1", "IPv6 loopback peer"},
        {"[2001:DB8:0:0::1]:1", {}, "2001:db8::1", "IPv6 peer in canonical form"},
        {"[::ffff:10.1.2.3]:1", {}, "10.1.2.3", "IPv4-mapped peer in dotted form"},
        {"127.0.0.1", {{"X-Forwarded-For", "203.0.113.7"}}, "", "peer without port: empty, headers unread"},
        {"localhost:80", {{"X-Forwarded-For", "203.0.113.7"}}, "", "peer host that is a name"},
        {"[fe80::1%eth0]:80", {{"X-Forwarded-For", "203.0.113.7"}}, "", "peer with a zone"},
        {"010.0.0.1:80", {}, "", "peer with a leading zero"},
        {"10.0.0.9:1", {{"X-Forwarded-For", "203.0.113.7, 10.0.0.1"}}, "203.0.113.7", "first of the list"},
        {"10.0.0.9:1", {{"x-forwarded-for", "203.0.113.7"}}, "203.0.113.7", "name in any case"},
        {"10.0.0.9:1", {{"X-Forwarded-For", " 2001:DB8::1 "}}, "2001:DB8::1", "trimmed, capitals kept"},
        {"10.0.0.9:1", {{"X-Forwarded-For", "::ffff:1.2.3.4"}}, "::ffff:1.2.3.4", "not rewritten"},
        {"10.0.0.9:1",
         {{"X-Forwarded-For", "\u00a01.2.3.4\u3000"}},
         "1.2.3.4",
         "Unicode white space trimmed"},
        {"10.0.0.9:1", {{"X-Forwarded-For", "203.0.113.7, unknown"}}, "10.0.0.9", "a word spoils the list"},
        {"10.0.0.9:1", {{"X-Forwarded-For", "unknown, 203.0.113.7"}}, "10.0.0.9", "a word in front too"},
        {"10.0.0.9:1", {{"X-Forwarded-For", "1.2.3.4,,5.6.7.8"}}, "10.0.0.9", "an empty piece"},
        {"10.0.0.9:1", {{"X-Forwarded-For", "010.0.0.1"}}, "10.0.0.9", "leading zero"},
        {"10.0.0.9:1", {{"X-Forwarded-For", "1.2.3.4,"}}, "10.0.0.9", "trailing comma"},
        {"10.0.0.9:1", {{"X-Forwarded-For", "fe80::1%eth0"}}, "10.0.0.9", "zone in a piece"},
        {"10.0.0.9:1",
         {{"X-Forwarded-For", "bad"}, {"X-Real-IP", "198.51.100.2"}},
         "198.51.100.2",
         "X-Real-IP after a bad X-Forwarded-For"},
        {"10.0.0.9:1",
         {{"X-Forwarded-For", ""}, {"X-Real-Ip", "198.51.100.2"}},
         "198.51.100.2",
         "empty X-Forwarded-For"},
        {"10.0.0.9:1",
         {{"X-Real-IP", "198.51.100.2"}, {"X-Forwarded-For", "203.0.113.7"}},
         "203.0.113.7",
         "X-Forwarded-For first"},
        {"10.0.0.9:1", {{"X-Real-IP", "bad"}, {"X-Forwarded-For", "bad"}}, "10.0.0.9", "both bad: the peer"},
        {"10.0.0.9:1",
         {{"X-Forwarded-For", "bad"}, {"X-Forwarded-For", "203.0.113.7"}},
         "10.0.0.9",
         "only the first field is read"},
        {"10.0.0.9:1",
         {{"X-Forwarded-For", "203.0.113.7"}, {"X-Forwarded-For", "bad"}},
         "203.0.113.7",
         "a second field is ignored"},
        {"[::1]:1", {{"X-Forwarded-For", "203.0.113.7"}}, "203.0.113.7", "IPv6 peer is trusted too"},
    };
    for (const auto& c : cases) {
        // A new request for each row, so that no header carries over into the next one.
        web::http::Request r;
        r.remote_addr = c.peer;
        for (const auto& f : c.fields)
            r.header.add(f.name, f.value);
        // Compared as text, so a change of letter case or of the zero groups' form fails the row
        // even if the address is the same.
        EXPECT_EQ(client_ip(r), c.address) << c.label;
    }
}
