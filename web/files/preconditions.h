#pragma once
// Conditional requests for file answers (RFC 9110 section 13), for answers that carry no entity tag:
// the preconditions in the order of section 13.2.2 and the If-Range test of section 13.1.5.
// Pure functions over the request's header set and the file's modification time.

#include <ctime>
#include <string_view>

#include "web/http/header.h"

namespace web {

/// The outcome of one condition: none when its header is absent or empty, cannot be parsed where that
/// is ignored, or does not apply to the method.
enum class Condition { none, is_true, is_false };

/// What the preconditions decide for a content answer.
enum class PreconditionOutcome {
    proceed,             ///< answer the content
    precondition_failed, ///< 412, no body
    not_modified,        ///< 304, no body
};

struct PreconditionResult {
    PreconditionOutcome outcome = PreconditionOutcome::proceed;
    /// The Range value to apply when proceeding: empty when absent or when If-Range makes it ignored.
    std::string_view range;
};

/// True when the time is exactly the Unix epoch: such a time counts as unknown for Last-Modified,
/// If-Modified-Since and If-Unmodified-Since.
bool is_epoch(const struct timespec& t);

/// If-Match: true when an element "*" is reached before an element that is not an entity tag; entity
/// tags never match (the answer has none).
Condition check_if_match(const http::Header& h);
/// If-Unmodified-Since: true when the modification time, in whole seconds, is not later than the date.
Condition check_if_unmodified_since(const http::Header& h, const struct timespec& mtime);
/// If-None-Match: false ("not modified") when an element "*" is reached, else true.
Condition check_if_none_match(const http::Header& h);
/// If-Modified-Since (GET and HEAD only): false ("not modified") when the modification time, in whole
/// seconds, is not later than the date.
Condition check_if_modified_since(std::string_view method, const http::Header& h,
                                  const struct timespec& mtime);
/// If-Range (GET and HEAD only): true when it holds an HTTP date of the same second as the
/// modification time; false for an entity tag or anything else.
Condition check_if_range(std::string_view method, const http::Header& h, const struct timespec& mtime);

/// The preconditions in RFC 9110 order: If-Match, else If-Unmodified-Since (412 when false);
/// If-None-Match (304 for GET and HEAD, 412 otherwise, when false), else If-Modified-Since (304 when
/// false); then the Range value, dropped when If-Range is present and false. The range view points
/// into the header set.
PreconditionResult evaluate_preconditions(std::string_view method, const http::Header& h,
                                          const struct timespec& mtime);

} // namespace web
