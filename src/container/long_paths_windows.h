#pragma once

// How the Windows file layer names a file to CreateFileW. Windows opens a
// path as its user types it only up to MAX_PATH (260) characters; longer
// ones open in the \\?\ form, which Windows takes as it stands: no current
// folder, no `.` or `..`, no `/`, no trimming. So the path is first made
// whole, the way Windows itself reads a typed path, and only a long one
// then gets the prefix, as LLVM's widenPath does. Messages keep the path
// as typed; only the open sees this one.

#include <optional>
#include <string>

namespace mapscripts::file_access {

// The longest path the \\?\ form takes, in UTF-16 units.
inline constexpr std::size_t kLongestPath = 32767;

// The full path of `typed` (GetFullPathNameW: against the current folder
// and the drive's current folder, `.` and `..` resolved, `/` read as `\`,
// trailing dots and spaces of the last name trimmed), in the \\?\ or
// \\?\UNC\ form once it reaches MAX_PATH. A path already in the \\?\ form
// is kept as it is. Nothing when Windows makes no path of it, or when it
// is longer than any path can be.
[[nodiscard]] std::optional<std::wstring> pathForOpening(const std::wstring& typed);

}  // namespace mapscripts::file_access
