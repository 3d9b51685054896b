#pragma once
// The latency text of the access log: a duration in the largest fitting unit, without trailing zeros.

#include <cstdint>
#include <string>

namespace web::text {

/// The text of a duration in nanoseconds. Above one minute the duration is first cut to whole
/// seconds. "0s" for zero; "999ns"; "1.5µs" (U+00B5); "1.234567ms"; from one second on hours,
/// minutes and seconds ("2s", "59.5s", "1m0s", "1h2m3s") with up to nine decimals on the seconds.
/// A negative duration gets a leading "-".
std::string latency_text(int64_t nanoseconds);

} // namespace web::text
