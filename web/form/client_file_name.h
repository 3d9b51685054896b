#pragma once
// The reduction of a client's file name to its last path element, whatever system the client runs
// on: the slash and the backslash are both separators, and a leading volume name (a drive such as
// "C:", a host and share such as "\\host\share", a device path such as "\\.\C:" or "\\?\C:") is
// removed first.

#include <string>
#include <string_view>

namespace web {

/// The last path element of a client's file name: trailing separators removed, then a leading volume
/// name, then everything up to the last separator. A name with nothing left gives a single backslash.
/// The result is never empty and holds no separator except in that single backslash; it can be "."
/// or "..". Examples: C:\Users\a\cat.png gives cat.png; ../../x.png gives x.png; dir/sub\b.png gives
/// b.png; C:b.png gives b.png; C:, C:\, \\host\share and /// give "\".
std::string reduce_client_file_name(std::string_view name);

} // namespace web
