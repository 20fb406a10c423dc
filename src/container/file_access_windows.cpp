#include <windows.h>

#include "container/file_access.h"
#include "container/long_paths_windows.h"

namespace mapscripts::file_access {

namespace {

[[nodiscard]] HANDLE handleOf(OpenFile file) { return reinterpret_cast<HANDLE>(file.handle); }

// ReadFile and WriteFile take at most a DWORD's worth at a time.
[[nodiscard]] DWORD chunkOf(std::size_t length) {
    return static_cast<DWORD>(length < 0x40000000u ? length : 0x40000000u);
}

[[nodiscard]] OVERLAPPED at(std::uint64_t offset) {
    OVERLAPPED position{};
    position.Offset = static_cast<DWORD>(offset);
    position.OffsetHigh = static_cast<DWORD>(offset >> 32);
    return position;
}

}  // namespace

// Paths travel as UTF-8 and are opened by their UTF-16 names, so that a
// name in any script opens whatever the code page, and at any length.
// Pipes, consoles and devices are not map files; a directory does not open
// as a file at all. Others may read the map meanwhile, as they could while
// the C library had it open.
std::optional<OpenFile> openRegularFile(const char* path, Access access) {
    const int units = ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, path, -1, nullptr, 0);
    if (units == 0) {
        return std::nullopt;
    }
    std::wstring typed(static_cast<std::size_t>(units), L'\0');
    if (::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, path, -1, typed.data(), units) != units) {
        return std::nullopt;
    }
    typed.pop_back();
    const std::optional<std::wstring> widePath = pathForOpening(typed);
    if (!widePath) {
        return std::nullopt;
    }
    const DWORD rights = access == Access::Update ? GENERIC_READ | GENERIC_WRITE : GENERIC_READ;
    HANDLE handle = ::CreateFileW(widePath->c_str(), rights, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        return std::nullopt;
    }
    if (::GetFileType(handle) != FILE_TYPE_DISK) {
        ::CloseHandle(handle);
        return std::nullopt;
    }
    return OpenFile{reinterpret_cast<std::intptr_t>(handle)};
}

void closeFile(OpenFile file) { ::CloseHandle(handleOf(file)); }

std::optional<std::uint64_t> sizeOf(OpenFile file) {
    LARGE_INTEGER size{};
    if (!::GetFileSizeEx(handleOf(file), &size)) {
        return std::nullopt;
    }
    return static_cast<std::uint64_t>(size.QuadPart);
}

std::optional<std::size_t> readAt(OpenFile file, std::uint64_t offset, std::span<std::uint8_t> into) {
    std::size_t filled = 0;
    while (filled < into.size()) {
        OVERLAPPED position = at(offset + filled);
        DWORD got = 0;
        if (!::ReadFile(handleOf(file), into.data() + filled, chunkOf(into.size() - filled), &got, &position)) {
            if (::GetLastError() == ERROR_HANDLE_EOF) {
                break;
            }
            return std::nullopt;
        }
        if (got == 0) {
            break;
        }
        filled += got;
    }
    return filled;
}

bool writeAt(OpenFile file, std::uint64_t offset, std::span<const std::uint8_t> bytes) {
    std::size_t written = 0;
    while (written < bytes.size()) {
        OVERLAPPED position = at(offset + written);
        DWORD put = 0;
        if (!::WriteFile(handleOf(file), bytes.data() + written, chunkOf(bytes.size() - written), &put, &position) ||
            put == 0) {
            return false;
        }
        written += put;
    }
    return true;
}

bool cutTo(OpenFile file, std::uint64_t length) {
    LARGE_INTEGER end{};
    end.QuadPart = static_cast<LONGLONG>(length);
    return ::SetFilePointerEx(handleOf(file), end, nullptr, FILE_BEGIN) && ::SetEndOfFile(handleOf(file));
}

bool flushToDevice(OpenFile file) { return ::FlushFileBuffers(handleOf(file)) != 0; }

std::optional<std::uint64_t> fileSizeLimit() { return std::nullopt; }

namespace {

// Set while nothing is held. The console's handler runs on a thread of its
// own: it waits here until the file is whole, then lets the default handler
// end the process as it would have. For a closing console window Windows
// waits some seconds for its handlers before it ends the process anyway.
HANDLE notHolding = nullptr;

BOOL WINAPI waitForRelease(DWORD) {
    if (notHolding != nullptr) {
        ::WaitForSingleObject(notHolding, INFINITE);
    }
    return FALSE;
}

}  // namespace

void holdInterruptions() {
    if (notHolding == nullptr) {
        notHolding = ::CreateEventW(nullptr, TRUE, TRUE, nullptr);
        ::SetConsoleCtrlHandler(waitForRelease, TRUE);
    }
    if (notHolding != nullptr) {
        ::ResetEvent(notHolding);
    }
}

void releaseInterruptions() {
    if (notHolding != nullptr) {
        ::SetEvent(notHolding);
    }
}

}  // namespace mapscripts::file_access
