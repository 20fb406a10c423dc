// The path the Windows file layer hands to CreateFileW for each kind of
// path a Windows user types, one row per kind. A Windows program: the
// Windows tests run it under wine, whose GetFullPathNameW reads paths as
// Windows does. Prints each row that differs and exits 1 if any does.

#include <windows.h>

#include <cstdio>
#include <optional>
#include <string>

#include "container/long_paths_windows.h"

namespace {

using mapscripts::file_access::pathForOpening;
using mapscripts::file_access::WidePath;

struct Row {
    const char* name;
    std::wstring typed;
    std::optional<std::wstring> opened;
};

// `count` folders of ten characters each, below `root`.
std::wstring deep(const std::wstring& root, int count) {
    std::wstring path = root;
    for (int i = 0; i < count; ++i) {
        path += L"d123456789\\";
    }
    return path;
}

std::string shown(const std::optional<std::wstring>& path) {
    if (!path) {
        return "nothing";
    }
    std::string text;
    for (const wchar_t unit : path->substr(0, 100)) {
        text += unit < 128 ? static_cast<char>(unit) : '?';
    }
    return "\"" + text + (path->size() > 100 ? "...\" (" + std::to_string(path->size()) + " units)" : "\"");
}

}  // namespace

int wmain() {
    // The current folder, and drive D:'s own, which a path like D:x names.
    if (!::SetCurrentDirectoryW(L"C:\\windows") || !::SetEnvironmentVariableW(L"=D:", L"D:\\mods")) {
        std::puts("cannot set the current folders");
        return 1;
    }
    const std::wstring longTail = deep(L"", 30) + L"a.map";  // 335 characters
    const Row rows[] = {
        {"relative", L"maps\\a.map", L"C:\\windows\\maps\\a.map"},
        {"drive-absolute", L"E:\\mods\\a.map", L"E:\\mods\\a.map"},
        {"drive-relative, the current drive", L"C:maps\\a.map", L"C:\\windows\\maps\\a.map"},
        {"drive-relative, another drive's folder", L"D:maps\\a.map", L"D:\\mods\\maps\\a.map"},
        {"rooted on the current drive", L"\\mods\\a.map", L"C:\\mods\\a.map"},
        {"UNC", L"\\\\server\\share\\maps\\a.map", L"\\\\server\\share\\maps\\a.map"},
        {"already \\\\?\\, kept as it is", L"\\\\?\\E:\\mods\\.\\..\\a.map", L"\\\\?\\E:\\mods\\.\\..\\a.map"},
        {". and ..", L"E:\\mods\\.\\maps\\..\\old\\..\\a.map", L"E:\\mods\\a.map"},
        {"forward slashes", L"E:/mods/maps/a.map", L"E:\\mods\\maps\\a.map"},
        {"trailing dots and spaces", L"E:\\mods\\a.map. . ", L"E:\\mods\\a.map"},
        {"259 characters, as it is", L"E:\\" + std::wstring(256, L'x'), L"E:\\" + std::wstring(256, L'x')},
        {"260 characters", L"E:\\" + std::wstring(257, L'x'), L"\\\\?\\E:\\" + std::wstring(257, L'x')},
        {"over 260, drive-absolute", L"E:\\" + longTail, L"\\\\?\\E:\\" + longTail},
        {"over 260, relative", longTail, L"\\\\?\\C:\\windows\\" + longTail},
        {"over 260, with / and ..", L"E:/mods/../" + longTail, L"\\\\?\\E:\\" + longTail},
        {"over 260, UNC", L"\\\\server\\share\\" + longTail, L"\\\\?\\UNC\\server\\share\\" + longTail},
        {"over 32,000", deep(L"E:\\", 2910) + L"a.map", L"\\\\?\\" + deep(L"E:\\", 2910) + L"a.map"},
        {"over 32,767", deep(L"E:\\", 3300) + L"a.map", std::nullopt},
        {"a device path over 260, as it is", L"\\\\.\\" + std::wstring(300, L'x'), L"\\\\.\\" + std::wstring(300, L'x')},
        {"empty", L"", std::nullopt},
    };
    int failed = 0;
    // A path's buffer is larger than a thread's stack may comfortably hold.
    static WidePath path;
    for (const Row& row : rows) {
        const std::optional<std::wstring> opened =
            pathForOpening(row.typed.c_str(), path) ? std::optional(std::wstring(path.view())) : std::nullopt;
        if (opened != row.opened) {
            std::printf("%s: opens %s, not %s\n", row.name, shown(opened).c_str(), shown(row.opened).c_str());
            ++failed;
        }
    }
    std::printf("%d of %zu rows differ\n", failed, sizeof rows / sizeof rows[0]);
    return failed == 0 ? 0 : 1;
}
