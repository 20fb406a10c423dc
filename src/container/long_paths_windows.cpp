#include <windows.h>

#include <string_view>

#include "container/long_paths_windows.h"

namespace mapscripts::file_access {

namespace {

constexpr std::wstring_view kVerbatimPrefix = L"\\\\?\\";
constexpr std::wstring_view kDevicePrefix = L"\\\\.\\";
constexpr std::wstring_view kVerbatimUncPrefix = L"\\\\?\\UNC\\";

[[nodiscard]] std::optional<std::wstring> fullPathOf(const std::wstring& typed) {
    const DWORD needed = ::GetFullPathNameW(typed.c_str(), 0, nullptr, nullptr);
    if (needed == 0) {
        return std::nullopt;
    }
    std::wstring full(needed, L'\0');
    const DWORD length = ::GetFullPathNameW(typed.c_str(), needed, full.data(), nullptr);
    if (length == 0 || length >= needed) {
        return std::nullopt;
    }
    full.resize(length);
    return full;
}

}  // namespace

std::optional<std::wstring> pathForOpening(const std::wstring& typed) {
    if (typed.starts_with(kVerbatimPrefix)) {
        return typed.size() <= kLongestPath ? std::optional(typed) : std::nullopt;
    }
    std::optional<std::wstring> path = fullPathOf(typed);
    if (!path || path->size() < MAX_PATH || path->starts_with(kDevicePrefix)) {
        return path;
    }
    // \\server\share\... becomes \\?\UNC\server\share\...
    *path = path->starts_with(L"\\\\") ? std::wstring(kVerbatimUncPrefix) + path->substr(2)
                                        : std::wstring(kVerbatimPrefix) + *path;
    if (path->size() > kLongestPath) {
        return std::nullopt;
    }
    return path;
}

}  // namespace mapscripts::file_access
