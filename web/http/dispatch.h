#pragma once
// What the connection layer is handed by the layer above it: the dispatcher's request entry, and the
// sniffer that names the content type of a response whose handler set none.

#include <functional>
#include <string_view>

#include "web/http/request.h"
#include "web/http/response_writer.h"

namespace web::http {

/// The dispatcher's request entry. The connection layer finishes the response when it returns.
using DispatchFn = std::function<void(ResponseWriter&, Request&)>;

/// The media type of a body from its first bytes (at most the response buffer's worth, possibly
/// none). It names the Content-Type the connection adds to a response that has a body but no type.
using SniffFn = std::string_view (*)(std::string_view first_bytes);

} // namespace web::http
