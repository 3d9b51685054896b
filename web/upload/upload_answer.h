#pragma once
// The answers of an upload: the address of a stored file, the UploadResult object, and the Failure
// text made from a fixed format text and an error.

#include <string>
#include <string_view>

#include "web/base/error.h"
#include "web/base/json.h"

namespace web::upload {

/// The message of UploadResult.
inline constexpr std::string_view success_message = "文件上传成功";

/// True for a host, or host and port, that can stand in a URL as its authority: a name or IPv4
/// address of letters, digits, "-", ".", "_" and "~", or an IPv6 address in brackets, optionally
/// followed by ":" and one to five digits.
bool is_url_host(std::string_view host);

/// The host that the address of a stored file names: the request's Host when is_url_host accepts it
/// (so that a visit to another port, or through a proxy that passes Host on, gets a working address),
/// else this machine's name.
std::string url_host(std::string_view request_host);

/// The stored name as it stands in a URL path: "%", "#", "?", the blank, bytes below 0x20 and 0x7F
/// percent-encoded; everything else as it is (UTF-8 unescaped).
std::string escape_stored_name(std::string_view stored_name);

/// "//", the host, "/uploads/" and the escaped stored name.
std::string stored_url(std::string_view request_host, std::string_view stored_name);

/// UploadResult: {"message": "文件上传成功", "success": 1, "url": url}.
DataMap upload_result(std::string url);

/// The format text with its "%v" replaced by the error's message, once; what the message holds is
/// not formatted again.
std::string failure_text(std::string_view format, const Error& err);

} // namespace web::upload
