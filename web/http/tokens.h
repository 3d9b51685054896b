#pragma once
// Tokens in header field values, as in "Connection: keep-alive, Upgrade" or "Expect: 100-continue".

#include <string>
#include <string_view>
#include <vector>

namespace web::http {

/// True when the value holds the token, compared without regard to ASCII case, standing between
/// the value's ends, blanks, tabs or commas.
bool has_token(std::string_view value, std::string_view token);

/// True when any of the values holds the token; false for nullptr.
bool values_have_token(const std::vector<std::string>* values, std::string_view token);

/// ASCII case-insensitive equality.
bool equal_fold(std::string_view a, std::string_view b);

} // namespace web::http
