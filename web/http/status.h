#pragma once
// HTTP status codes: reason phrases and which statuses carry a body.

#include <string_view>

namespace web::http {

/// The reason phrase of RFC 9110 section 15 for a status (and of the RFCs that add the common others,
/// such as 429 and 431 of RFC 6585); the empty text for a code without one.
std::string_view reason_phrase(int code);

/// False for the statuses that never carry a body: 1xx, 204 and 304 (RFC 9110 sections 6.4.1, 15.3.5,
/// 15.4.5).
bool body_allowed_for_status(int code);

} // namespace web::http
