#pragma once
// Static folder mounts: every GET and HEAD request below a URL prefix answered from a folder on disk
// by the file answer, with a listing-free folder source, so folders are never listed. The folder is
// not looked at when the mount is made; every request opens its file anew.

#include <string>
#include <string_view>

#include "web/server.h"

namespace web {

/// Mounts the folder under the relative path ("public/" serves /public/*filepath), registering GET
/// and then HEAD of the pattern with the handler "staticMount(/public/)". A relative path holding
/// ":" or "*" panics with "URL parameters can not be used when serving a static folder".
void mount_static(Server& server, std::string_view relative_path, std::string folder);

} // namespace web
