#include "web/files/preconditions.h"

#include <optional>

#include "web/text/ascii.h"
#include "web/text/http_date.h"

namespace web {

namespace {

constexpr std::string_view white_space = " \t\r\n";

bool is_etag_char(unsigned char c) {
    return c == 0x21 || (c >= 0x23 && c <= 0x7E) || c >= 0x80;
}

// Length of the entity tag (RFC 9110 section 8.8.3: optional "W/", then a quoted opaque tag) at the
// start of s, or 0 when none starts there.
size_t etag_length(std::string_view s) {
    size_t i = 0;
    if (s.substr(0, 2) == "W/")
        i = 2;
    if (i >= s.size() || s[i] != '"')
        return 0;
    for (++i; i < s.size(); ++i) {
        if (s[i] == '"')
            return i + 1;
        if (!is_etag_char(static_cast<unsigned char>(s[i])))
            return 0;
    }
    return 0;
}

enum class ListEnd { star, not_etag, end };

// Scans an If-Match / If-None-Match list from the left: empty elements are skipped, entity tags are
// passed over (none can match an answer without a tag), and the scan stops at "*" or at an element
// that is not an entity tag.
ListEnd scan_etag_list(std::string_view v) {
    for (;;) {
        v = text::trim(v, white_space);
        if (v.empty())
            return ListEnd::end;
        if (v[0] == ',') {
            v.remove_prefix(1);
            continue;
        }
        if (v[0] == '*')
            return ListEnd::star;
        size_t n = etag_length(v);
        if (n == 0)
            return ListEnd::not_etag;
        v = text::trim(v.substr(n), white_space);
        if (!v.empty() && v[0] != ',')
            return ListEnd::not_etag;
    }
}

bool is_get_or_head(std::string_view method) {
    return method == "GET" || method == "HEAD";
}

} // namespace

bool is_epoch(const struct timespec& t) {
    return t.tv_sec == 0 && t.tv_nsec == 0;
}

Condition check_if_match(const http::Header& h) {
    std::string_view v = h.get("If-Match");
    if (v.empty())
        return Condition::none;
    return scan_etag_list(v) == ListEnd::star ? Condition::is_true : Condition::is_false;
}

Condition check_if_unmodified_since(const http::Header& h, const struct timespec& mtime) {
    std::string_view v = h.get("If-Unmodified-Since");
    if (v.empty() || is_epoch(mtime))
        return Condition::none;
    std::optional<time_t> date = text::parse_http_date(v);
    if (!date)
        return Condition::none;
    return mtime.tv_sec <= *date ? Condition::is_true : Condition::is_false;
}

Condition check_if_none_match(const http::Header& h) {
    std::string_view v = h.get("If-None-Match");
    if (v.empty())
        return Condition::none;
    return scan_etag_list(v) == ListEnd::star ? Condition::is_false : Condition::is_true;
}

Condition check_if_modified_since(std::string_view method, const http::Header& h,
                                  const struct timespec& mtime) {
    if (!is_get_or_head(method))
        return Condition::none;
    std::string_view v = h.get("If-Modified-Since");
    if (v.empty() || is_epoch(mtime))
        return Condition::none;
    std::optional<time_t> date = text::parse_http_date(v);
    if (!date)
        return Condition::none;
    // tv_sec is the time truncated to whole seconds (floored also before the epoch).
    return mtime.tv_sec <= *date ? Condition::is_false : Condition::is_true;
}

Condition check_if_range(std::string_view method, const http::Header& h, const struct timespec& mtime) {
    if (!is_get_or_head(method))
        return Condition::none;
    std::string_view v = h.get("If-Range");
    if (v.empty())
        return Condition::none;
    // An entity tag cannot match an answer that has none.
    if (etag_length(v) != 0)
        return Condition::is_false;
    std::optional<time_t> date = text::parse_http_date(v);
    if (!date)
        return Condition::is_false;
    return *date == mtime.tv_sec ? Condition::is_true : Condition::is_false;
}

PreconditionResult evaluate_preconditions(std::string_view method, const http::Header& h,
                                          const struct timespec& mtime) {
    // RFC 9110 section 13.2.2.
    Condition c = check_if_match(h);
    if (c == Condition::none)
        c = check_if_unmodified_since(h, mtime);
    if (c == Condition::is_false)
        return {PreconditionOutcome::precondition_failed, {}};

    switch (check_if_none_match(h)) {
    case Condition::is_false:
        if (is_get_or_head(method))
            return {PreconditionOutcome::not_modified, {}};
        return {PreconditionOutcome::precondition_failed, {}};
    case Condition::none:
        if (check_if_modified_since(method, h, mtime) == Condition::is_false) {
            return {PreconditionOutcome::not_modified, {}};
        }
        break;
    case Condition::is_true:
        break;
    }

    std::string_view range = h.get("Range");
    if (!range.empty() && check_if_range(method, h, mtime) == Condition::is_false)
        range = {};
    return {PreconditionOutcome::proceed, range};
}

} // namespace web
