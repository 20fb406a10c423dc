#include <windows.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "container/file_access.h"
#include "container/long_paths_windows.h"

namespace mapscripts::file_access {

namespace {

[[nodiscard]] HANDLE handleOf(OpenFile file) { return reinterpret_cast<HANDLE>(file.handle); }

// ReadFile and WriteFile take at most a DWORD's worth at a time.
[[nodiscard]] DWORD clampToDword(std::size_t length) {
    return static_cast<DWORD>(length < 0x40000000u ? length : 0x40000000u);
}

[[nodiscard]] OVERLAPPED overlappedAt(std::uint64_t offset) {
    OVERLAPPED position{};
    position.Offset = static_cast<DWORD>(offset);
    position.OffsetHigh = static_cast<DWORD>(offset >> 32);
    return position;
}

// A program that opened the map sharing it with nobody, as an editor may,
// refuses every other open; a map with the Read-only attribute (one copied
// from a disc, say) refuses an open for writing.
[[nodiscard]] OpenRefusal refusalOf(DWORD error, const WidePath& path, Access access) {
    if (error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION) {
        return OpenRefusal::HeldOpen;
    }
    if (access == Access::Update && error == ERROR_ACCESS_DENIED) {
        const DWORD attributes = ::GetFileAttributesW(path.c_str());
        if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) != 0) {
            return OpenRefusal::ReadOnly;
        }
    }
    return OpenRefusal::Other;
}

}  // namespace

// Paths travel as UTF-8 and are opened by their UTF-16 names, so that a
// name in any script opens whatever the code page, and at any length.
// Pipes, consoles and devices are not map files; a directory does not open
// as a file at all. Others may read the map meanwhile, as they could while
// the C library had it open.
OpenResult openRegularFile(const char* path, Access access) {
    WidePath widePath;
    if (!pathForOpening(path, widePath)) {
        return {};
    }
    const DWORD rights = access == Access::Update ? GENERIC_READ | GENERIC_WRITE : GENERIC_READ;
    // Shared for deleting too, so that a new file can be renamed over the
    // map while the tool holds it.
    HANDLE handle = ::CreateFileW(widePath.c_str(), rights, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                  nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        return {std::nullopt, refusalOf(::GetLastError(), widePath, access)};
    }
    if (::GetFileType(handle) != FILE_TYPE_DISK) {
        ::CloseHandle(handle);
        return {};
    }
    return {OpenFile{reinterpret_cast<std::intptr_t>(handle)}};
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
        OVERLAPPED position = overlappedAt(offset + filled);
        DWORD got = 0;
        if (!::ReadFile(handleOf(file), into.data() + filled, clampToDword(into.size() - filled), &got, &position)) {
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

std::size_t writeAt(OpenFile file, std::uint64_t offset, std::span<const std::uint8_t> bytes) {
    std::size_t written = 0;
    while (written < bytes.size()) {
        OVERLAPPED position = overlappedAt(offset + written);
        DWORD put = 0;
        if (!::WriteFile(handleOf(file), bytes.data() + written, clampToDword(bytes.size() - written), &put, &position) ||
            put == 0) {
            break;
        }
        written += put;
    }
    return written;
}

bool cutTo(OpenFile file, std::uint64_t length) {
    LARGE_INTEGER end{};
    end.QuadPart = static_cast<LONGLONG>(length);
    return ::SetFilePointerEx(handleOf(file), end, nullptr, FILE_BEGIN) && ::SetEndOfFile(handleOf(file));
}

bool flushToDevice(OpenFile file) { return ::FlushFileBuffers(handleOf(file)) != 0; }

std::optional<FileIdentity> identityOf(OpenFile file) {
    BY_HANDLE_FILE_INFORMATION information{};
    if (!::GetFileInformationByHandle(handleOf(file), &information)) {
        return std::nullopt;
    }
    return FileIdentity{information.dwVolumeSerialNumber,
                        (std::uint64_t{information.nFileIndexHigh} << 32) | information.nFileIndexLow};
}

// Opened for no access at all, which neither a sharing mode nor a folder
// refuses, only to be asked what it is.
std::optional<FileIdentity> identityOfPath(const char* path) {
    WidePath widePath;
    if (!pathForOpening(path, widePath)) {
        return std::nullopt;
    }
    HANDLE handle = ::CreateFileW(widePath.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        return std::nullopt;
    }
    const std::optional<FileIdentity> identity = identityOf(OpenFile{reinterpret_cast<std::intptr_t>(handle)});
    ::CloseHandle(handle);
    return identity;
}

namespace {

constexpr auto kLockWait = std::chrono::seconds(10);
constexpr auto kLockPoll = std::chrono::milliseconds(10);

// Windows locks bytes, and a locked byte cannot be read through another
// handle: the tools lock one byte far beyond the end of any map, which no
// read or write ever reaches, so that the lock binds only those who ask.
constexpr std::uint64_t kLockedByte = 0x7FFFFFFFFFFFFFFEull;

[[nodiscard]] OpenStatus statusOf(OpenRefusal refusal) {
    switch (refusal) {
        case OpenRefusal::HeldOpen: return OpenStatus::HeldOpen;
        case OpenRefusal::ReadOnly: return OpenStatus::ReadOnly;
        case OpenRefusal::Other: break;
    }
    return OpenStatus::CannotOpen;
}

[[nodiscard]] bool namesSameFile(OpenFile file, const char* path) {
    const std::optional<FileIdentity> opened = identityOf(file);
    const std::optional<FileIdentity> named = identityOfPath(path);
    return opened && named && *opened == *named;
}

}  // namespace

LockedOpen openLocked(const char* path, Access access) {
    const auto deadline = std::chrono::steady_clock::now() + kLockWait;
    const DWORD kind = access == Access::Update ? LOCKFILE_EXCLUSIVE_LOCK : 0;
    for (;;) {
        const OpenResult opened = openRegularFile(path, access);
        const std::optional<OpenFile> file = opened.file;
        if (!file) {
            return {statusOf(opened.refusal), OpenFile{0}};
        }
        bool locked = false;
        for (;;) {
            OVERLAPPED position = overlappedAt(kLockedByte);
            if (::LockFileEx(handleOf(*file), kind | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &position)) {
                locked = true;
                break;
            }
            // A file system without byte locks is used unlocked.
            if (::GetLastError() != ERROR_LOCK_VIOLATION) {
                locked = true;
                break;
            }
            if (std::chrono::steady_clock::now() >= deadline) {
                break;
            }
            std::this_thread::sleep_for(kLockPoll);
        }
        if (locked && namesSameFile(*file, path)) {
            return {OpenStatus::Opened, *file};
        }
        closeFile(*file);
        if (!locked) {
            return {OpenStatus::InUse, OpenFile{0}};
        }
    }
}

// Windows has no leases; its sharing modes refuse or allow an open outright.
void takeWriteLease(OpenFile&) {}

bool leaseBrokenByWriter(OpenFile) { return false; }

// The new file takes the folder's permissions, as every file made there
// does; Windows keeps no owner's bits to copy.
CreatedFile createFileLike(const char* path, OpenFile) {
    WidePath widePath;
    if (!pathForOpening(path, widePath)) {
        return {CreateStatus::Failed, OpenFile{0}};
    }
    HANDLE handle = ::CreateFileW(widePath.c_str(), GENERIC_READ | GENERIC_WRITE,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, CREATE_NEW,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        const DWORD error = ::GetLastError();
        const bool refused = error == ERROR_ACCESS_DENIED || error == ERROR_WRITE_PROTECT;
        return {refused ? CreateStatus::FolderRefused : CreateStatus::Failed, OpenFile{0}};
    }
    return {CreateStatus::Created, OpenFile{reinterpret_cast<std::intptr_t>(handle)}};
}

// NTFS journals its names itself; a rename is written through below.
bool flushFolderOf(const char*) { return true; }

bool replaceOpenFile(const char* from, const char* to, OpenFile replaced) {
    closeFile(replaced);
    WidePath wideFrom;
    WidePath wideTo;
    return pathForOpening(from, wideFrom) && pathForOpening(to, wideTo) &&
           ::MoveFileExW(wideFrom.c_str(), wideTo.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
}

// A reparse point (a symbolic link, a junction) is opened as itself, not
// followed, and a folder opens only to be refused. Windows gives a file no
// owner that this tool compares: who may write the folder decides there.
BesideFile openFileBeside(const char* path, OpenFile) {
    WidePath widePath;
    if (!pathForOpening(path, widePath)) {
        return {BesideKind::CannotOpen, OpenFile{0}};
    }
    HANDLE handle = ::CreateFileW(widePath.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                  nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS,
                                  nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        const DWORD error = ::GetLastError();
        const bool missing = error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
        return {missing ? BesideKind::Missing : BesideKind::CannotOpen, OpenFile{0}};
    }
    BY_HANDLE_FILE_INFORMATION information{};
    const bool known = ::GetFileInformationByHandle(handle, &information) != 0;
    const DWORD notPlain = FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE;
    const bool own = known && ::GetFileType(handle) == FILE_TYPE_DISK && (information.dwFileAttributes & notPlain) == 0 &&
                     information.nNumberOfLinks == 1;
    if (!own) {
        ::CloseHandle(handle);
        return {known ? BesideKind::NotOwn : BesideKind::CannotOpen, OpenFile{0}};
    }
    return {BesideKind::Own, OpenFile{reinterpret_cast<std::intptr_t>(handle)}};
}

namespace {

// The folder that holds the open file, as Windows names it now; empty when
// it cannot say.
[[nodiscard]] bool folderOf(OpenFile file, WidePath& folder) {
    const DWORD length = ::GetFinalPathNameByHandleW(handleOf(file), folder.units.data(),
                                                     static_cast<DWORD>(folder.units.size()), FILE_NAME_NORMALIZED);
    if (length == 0 || length >= folder.units.size()) {
        return false;
    }
    folder.length = length;
    while (folder.length > 0 && folder.units[folder.length - 1] != L'\\') {
        --folder.length;
    }
    folder.units[folder.length] = L'\0';
    return folder.length > 0;
}

}  // namespace

// NTFS and FAT overwrite in place; ReFS with integrity streams is rare
// enough for maps to be taken for them too.
std::optional<Room> roomOf(OpenFile file) {
    WidePath folder;
    ULARGE_INTEGER available{};
    if (!folderOf(file, folder) || !::GetDiskFreeSpaceExW(folder.c_str(), &available, nullptr, nullptr)) {
        return std::nullopt;
    }
    return Room{available.QuadPart, 4096, false};
}

std::optional<std::uint64_t> linkCountOf(OpenFile file) {
    BY_HANDLE_FILE_INFORMATION information{};
    if (!::GetFileInformationByHandle(handleOf(file), &information)) {
        return std::nullopt;
    }
    return information.nNumberOfLinks;
}

// A reparse point that leads to a file (a symbolic link) is opened through,
// and the file that opened is named in its final, \\?\ form, which every
// function here takes as it stands.
FollowedLink followLink(const char* path) {
    WidePath widePath;
    if (!pathForOpening(path, widePath)) {
        return {LinkStatus::NotALink};
    }
    const DWORD attributes = ::GetFileAttributesW(widePath.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0 ||
        (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        return {LinkStatus::NotALink};
    }
    HANDLE handle = ::CreateFileW(widePath.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        return {LinkStatus::NotALink};
    }
    WidePath target;
    const DWORD length = ::GetFinalPathNameByHandleW(handle, target.units.data(),
                                                     static_cast<DWORD>(target.units.size()), FILE_NAME_NORMALIZED);
    ::CloseHandle(handle);
    if (length == 0 || length >= target.units.size()) {
        return {LinkStatus::Failed};
    }
    const int bytes = ::WideCharToMultiByte(CP_UTF8, 0, target.c_str(), -1, nullptr, 0, nullptr, nullptr);
    char* utf8 = bytes > 0 ? static_cast<char*>(std::malloc(static_cast<std::size_t>(bytes))) : nullptr;
    if (utf8 == nullptr || ::WideCharToMultiByte(CP_UTF8, 0, target.c_str(), -1, utf8, bytes, nullptr, nullptr) == 0) {
        std::free(utf8);
        return {LinkStatus::Failed};
    }
    return {LinkStatus::Followed, utf8};
}

bool removeFile(const char* path) {
    WidePath widePath;
    return pathForOpening(path, widePath) && ::DeleteFileW(widePath.c_str()) != 0;
}

namespace {

// A name of a folder entry is at most 255 UTF-16 units, each at most three
// bytes of UTF-8 (a surrogate pair, two units, makes four).
constexpr int kLongestNameInUtf8 = 255 * 3 + 1;

[[nodiscard]] EntryKind kindOf(const WIN32_FIND_DATAW& entry) {
    const bool folder = (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    const bool reparsePoint = (entry.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
    if (!folder) {
        return reparsePoint ? EntryKind::LinkToFile : EntryKind::File;
    }
    // A symbolic link or junction to a folder may lead back up the tree.
    return reparsePoint ? EntryKind::Other : EntryKind::Folder;
}

}  // namespace

bool listFolder(const char* path, FolderVisitor visitor) {
    WidePath pattern;
    const int units = ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, path, -1, pattern.units.data(),
                                            static_cast<int>(kLongestPath - 2));
    if (units == 0) {
        return false;
    }
    // Every entry of the folder: its path and `\*`.
    std::size_t length = static_cast<std::size_t>(units) - 1;
    if (length > 0 && pattern.units[length - 1] != L'\\' && pattern.units[length - 1] != L'/') {
        pattern.units[length++] = L'\\';
    }
    pattern.units[length++] = L'*';
    pattern.units[length] = L'\0';
    WidePath opened;
    if (!pathForOpening(pattern.c_str(), opened)) {
        return false;
    }
    WIN32_FIND_DATAW entry{};
    HANDLE search = ::FindFirstFileExW(opened.c_str(), FindExInfoBasic, &entry, FindExSearchNameMatch, nullptr,
                                       FIND_FIRST_EX_LARGE_FETCH);
    if (search == INVALID_HANDLE_VALUE) {
        return ::GetLastError() == ERROR_FILE_NOT_FOUND;
    }
    char name[kLongestNameInUtf8];
    do {
        const std::wstring_view wideName = entry.cFileName;
        if (wideName == L"." || wideName == L"..") {
            continue;
        }
        const int bytes = ::WideCharToMultiByte(CP_UTF8, 0, entry.cFileName, -1, name, sizeof name, nullptr, nullptr);
        if (bytes == 0) {
            continue;
        }
        visitor.visit(visitor.context, std::string_view(name, static_cast<std::size_t>(bytes) - 1), kindOf(entry));
    } while (::FindNextFileW(search, &entry));
    const bool whole = ::GetLastError() == ERROR_NO_MORE_FILES;
    ::FindClose(search);
    return whole;
}

std::optional<std::uint64_t> fileSizeLimit() { return std::nullopt; }

namespace {

// Set while no thread holds. The console's handler runs on a thread of its
// own: it waits here until every file is whole, then lets the default
// handler end the process as it would have. For a closing console window
// Windows waits some seconds for its handlers before it ends the process
// anyway. Several threads may write at once: the event is set again only
// when the last of them releases.
SRWLOCK holdLock = SRWLOCK_INIT;
HANDLE notHolding = nullptr;
unsigned holders = 0;

BOOL WINAPI waitForRelease(DWORD) {
    if (notHolding != nullptr) {
        ::WaitForSingleObject(notHolding, INFINITE);
    }
    return FALSE;
}

}  // namespace

void holdInterruptions() {
    ::AcquireSRWLockExclusive(&holdLock);
    if (notHolding == nullptr) {
        notHolding = ::CreateEventW(nullptr, TRUE, TRUE, nullptr);
        ::SetConsoleCtrlHandler(waitForRelease, TRUE);
    }
    if (notHolding != nullptr && holders++ == 0) {
        ::ResetEvent(notHolding);
    }
    ::ReleaseSRWLockExclusive(&holdLock);
}

void releaseInterruptions() {
    ::AcquireSRWLockExclusive(&holdLock);
    if (notHolding != nullptr && holders > 0 && --holders == 0) {
        ::SetEvent(notHolding);
    }
    ::ReleaseSRWLockExclusive(&holdLock);
}

}  // namespace mapscripts::file_access
