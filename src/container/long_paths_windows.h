#pragma once

// How the Windows file layer names a file to CreateFileW. Windows opens a
// path as its user types it only up to MAX_PATH (260) characters; longer
// ones open in the \\?\ form, which Windows takes as it stands: no current
// folder, no `.` or `..`, no `/`, no trimming. So the path is first made
// whole, the way Windows itself reads a typed path, and only a long one
// then gets the prefix, as LLVM's widenPath does. Messages keep the path
// as typed; only the open sees this one.

#include <array>
#include <cstddef>
#include <string_view>

namespace mapscripts::file_access {

// The longest path the \\?\ form takes, in UTF-16 units.
inline constexpr std::size_t kLongestPath = 32767;

// A path in UTF-16, NUL-terminated, in a buffer of its own: making one
// allocates nothing, so that a path that cannot be had is a failure like
// every other, a value. The room beyond the longest path lets a full path
// be read in whole before its prefix is put in front.
struct WidePath {
    std::array<wchar_t, kLongestPath + 1 + 8> units;
    std::size_t length = 0;

    [[nodiscard]] const wchar_t* c_str() const { return units.data(); }
    [[nodiscard]] std::wstring_view view() const { return {units.data(), length}; }
};

// The full path of `typed` (GetFullPathNameW: against the current folder
// and the drive's current folder, `.` and `..` resolved, `/` read as `\`,
// trailing dots and spaces of the last name trimmed), in the \\?\ or
// \\?\UNC\ form once it reaches MAX_PATH. A path already in the \\?\ form
// is kept as it is. False when Windows makes no path of it, or when it is
// longer than any path can be.
[[nodiscard]] bool pathForOpening(const wchar_t* typed, WidePath& opened);

// The same for a path that travels as UTF-8; false for one that is not
// UTF-8.
[[nodiscard]] bool pathForOpening(const char* typed, WidePath& opened);

}  // namespace mapscripts::file_access
