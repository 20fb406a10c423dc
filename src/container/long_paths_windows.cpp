#include <windows.h>

#include <cstring>

#include "container/long_paths_windows.h"

namespace mapscripts::file_access {

namespace {

constexpr std::wstring_view kVerbatimPrefix = L"\\\\?\\";
constexpr std::wstring_view kDevicePrefix = L"\\\\.\\";
constexpr std::wstring_view kVerbatimUncPrefix = L"\\\\?\\UNC\\";
// What the UNC form drops of a full path, the `\\` of `\\server`.
constexpr std::size_t kUncLead = 2;

// Sets the path to `prefix` followed by the `length` units found at `from`
// within its own buffer.
[[nodiscard]] bool place(WidePath& path, std::wstring_view prefix, std::size_t from, std::size_t length) {
    if (prefix.size() + length > kLongestPath) {
        return false;
    }
    std::memmove(path.units.data() + prefix.size(), path.units.data() + from, length * sizeof(wchar_t));
    std::memcpy(path.units.data(), prefix.data(), prefix.size() * sizeof(wchar_t));
    path.length = prefix.size() + length;
    path.units[path.length] = L'\0';
    return true;
}

}  // namespace

bool pathForOpening(const wchar_t* typed, WidePath& opened) {
    const std::wstring_view asTyped = typed;
    if (asTyped.starts_with(kVerbatimPrefix)) {
        if (asTyped.size() > kLongestPath) {
            return false;
        }
        std::memcpy(opened.units.data(), typed, (asTyped.size() + 1) * sizeof(wchar_t));
        opened.length = asTyped.size();
        return true;
    }
    // The full path is read in behind the room its longest prefix takes.
    constexpr std::size_t room = kVerbatimUncPrefix.size();
    wchar_t* full = opened.units.data() + room;
    // Asked for its size first: given more room than it needs, wine's
    // GetFullPathNameW writes a drive-relative path on another drive wrong.
    const DWORD needed = ::GetFullPathNameW(typed, 0, nullptr, nullptr);
    if (needed == 0 || needed > kLongestPath + 1) {
        return false;
    }
    const DWORD length = ::GetFullPathNameW(typed, needed, full, nullptr);
    if (length == 0 || length >= needed) {
        return false;
    }
    const std::wstring_view path{full, length};
    if (length < MAX_PATH || path.starts_with(kDevicePrefix)) {
        return place(opened, {}, room, length);
    }
    // \\server\share\... becomes \\?\UNC\server\share\...
    if (path.starts_with(L"\\\\")) {
        return place(opened, kVerbatimUncPrefix, room + kUncLead, length - kUncLead);
    }
    return place(opened, kVerbatimPrefix, room, length);
}

bool pathForOpening(const char* typed, WidePath& opened) {
    WidePath wide;
    const int units = ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, typed, -1, wide.units.data(),
                                            static_cast<int>(wide.units.size()));
    return units != 0 && pathForOpening(wide.c_str(), opened);
}

}  // namespace mapscripts::file_access
