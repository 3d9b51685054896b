// HTTP dates and the conditional headers that carry them, on any bytes.
//
// Invariants: a date that parses formats as an IMF-fixdate (29 bytes, ending in " GMT") that parses back
// to the same second; an IMF-fixdate that parses, without a leap second, formats back to itself except
// for the day name, which is not checked; every time of the years 0000 to 9999 formats to a date that
// parses back to it; If-Modified-Since, If-Unmodified-Since and If-Range decide by the parsed date alone
// (an unparsable one is no condition, and If-Range then drops the range); the Range value that the
// preconditions keep is the request's own.
//
// Largest meaningful input: a date is short, but the conditional headers and the Range value come from one
// field of a head; some hundreds of KiB cover long values.
//
// max_len: 262144
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>

#include "web/files/preconditions.h"
#include "web/http/header.h"
#include "web/text/http_date.h"

namespace {

void check(bool ok) {
    if (!ok)
        std::abort();
}

constexpr std::int64_t first_second = -62167219200; // 0000-01-01 00:00:00 UTC
constexpr std::int64_t last_second = 253402300799;  // 9999-12-31 23:59:59 UTC

void check_round_trip(std::time_t t) {
    const std::string f = web::text::format_http_date(t);
    check(f.size() == 29 && f.substr(25) == " GMT");
    check(web::text::parse_http_date(f) == t);
}

web::http::Header with(const char* name, std::string_view value) {
    web::http::Header h;
    h.add(name, std::string(value));
    return h;
}

void check_conditions(std::string_view value, std::optional<std::time_t> date, std::time_t mtime_sec) {
    const struct timespec mtime = {mtime_sec, 500000000};
    using web::Condition;

    const Condition ims = web::check_if_modified_since("GET", with("If-Modified-Since", value), mtime);
    const Condition ius = web::check_if_unmodified_since(with("If-Unmodified-Since", value), mtime);
    const Condition ir = web::check_if_range("GET", with("If-Range", value), mtime);
    if (!date || value.empty()) {
        check(ims == Condition::none && ius == Condition::none);
    } else {
        const bool not_later = mtime_sec <= *date;
        check(ims == (not_later ? Condition::is_false : Condition::is_true));
        check(ius == (not_later ? Condition::is_true : Condition::is_false));
    }
    if (!value.empty())
        check((ir == Condition::is_true) == (date && *date == mtime_sec));

    web::http::Header all;
    for (const char* name :
         {"If-Match", "If-None-Match", "If-Modified-Since", "If-Unmodified-Since", "If-Range"})
        all.add(name, std::string(value));
    all.add("Range", "bytes=0-0");
    const web::PreconditionResult r = web::evaluate_preconditions("GET", all, mtime);
    check(r.range.empty() || r.range == "bytes=0-0");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);

    const std::optional<std::time_t> date = web::text::parse_http_date(input);
    if (date) {
        check_round_trip(*date);
        if (size == 29 && input[3] == ',' && input.substr(23, 2) != "60")
            check(web::text::format_http_date(*date).substr(3) == input.substr(3));
    }

    // Any time within four-digit years, taken from the first eight bytes.
    if (size >= 8) {
        std::uint64_t raw = 0;
        std::memcpy(&raw, data, 8);
        const auto span = static_cast<std::uint64_t>(last_second - first_second + 1);
        check_round_trip(static_cast<std::time_t>(first_second + static_cast<std::int64_t>(raw % span)));
    }

    check_conditions(input, date, 1700000000);
    if (date && *date != 0)
        check_conditions(input, date, *date);
    return 0;
}
