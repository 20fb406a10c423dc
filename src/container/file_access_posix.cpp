#include <dirent.h>
#include <sys/file.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#ifdef __linux__
#include <linux/btrfs.h>
#include <sys/ioctl.h>
#include <sys/vfs.h>
#endif
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string_view>
#include <thread>

#include "container/file_access.h"
#include "container/signal_set_posix.h"

namespace mapscripts::file_access {

namespace {

[[nodiscard]] int fdOf(OpenFile file) { return static_cast<int>(file.handle); }

// A signal that the tool does not hold may interrupt any of these calls;
// on FUSE and network file systems even ftruncate and fsync return EINTR.
// An interrupted call did nothing and is simply made again.
template <typename Call>
[[nodiscard]] auto retryingInterrupted(Call call) {
    for (;;) {
        const auto result = call();
        if (!(result < 0 && errno == EINTR)) {
            return result;
        }
    }
}

// What an open with `mode` that failed with `error` says: a file whose
// permission bits refuse writing refuses O_RDWR with EACCES.
[[nodiscard]] OpenRefusal refusalOf(int error, int mode) {
    return error == EACCES && (mode & O_ACCMODE) == O_RDWR ? OpenRefusal::ReadOnly : OpenRefusal::Other;
}

}  // namespace

// O_NONBLOCK keeps open() from waiting for the writer of a FIFO; a regular
// file reads and writes the same with it.
OpenResult openRegularFile(const char* path, Access access) {
    const int mode = access == Access::Update ? O_RDWR : O_RDONLY;
    const int fd = retryingInterrupted([&] { return ::open(path, mode | O_NONBLOCK | O_NOCTTY | O_CLOEXEC); });
    if (fd < 0) {
        return {std::nullopt, refusalOf(errno, mode)};
    }
    struct stat status {};
    if (retryingInterrupted([&] { return ::fstat(fd, &status); }) != 0 || !S_ISREG(status.st_mode)) {
        ::close(fd);
        return {};
    }
    return {OpenFile{fd}};
}

// Linux closes the descriptor even when close() reports EINTR: it is
// never made again.
void closeFile(OpenFile file) { ::close(fdOf(file)); }

std::optional<std::uint64_t> sizeOf(OpenFile file) {
    struct stat status {};
    if (retryingInterrupted([&] { return ::fstat(fdOf(file), &status); }) != 0) {
        return std::nullopt;
    }
    return static_cast<std::uint64_t>(status.st_size);
}

std::optional<std::size_t> readAt(OpenFile file, std::uint64_t offset, std::span<std::uint8_t> into) {
    std::size_t filled = 0;
    while (filled < into.size()) {
        const ssize_t got = retryingInterrupted([&] {
            return ::pread(fdOf(file), into.data() + filled, into.size() - filled, static_cast<off_t>(offset + filled));
        });
        if (got < 0) {
            return std::nullopt;
        }
        if (got == 0) {
            break;
        }
        filled += static_cast<std::size_t>(got);
    }
    return filled;
}

std::size_t writeAt(OpenFile file, std::uint64_t offset, std::span<const std::uint8_t> bytes) {
    std::size_t written = 0;
    while (written < bytes.size()) {
        const ssize_t put = retryingInterrupted([&] {
            return ::pwrite(fdOf(file), bytes.data() + written, bytes.size() - written,
                            static_cast<off_t>(offset + written));
        });
        // A write that puts nothing makes no progress either: a full disk.
        if (put <= 0) {
            break;
        }
        written += static_cast<std::size_t>(put);
    }
    return written;
}

bool cutTo(OpenFile file, std::uint64_t length) {
    return retryingInterrupted([&] { return ::ftruncate(fdOf(file), static_cast<off_t>(length)); }) == 0;
}

bool flushToDevice(OpenFile file) {
    return retryingInterrupted([&] { return ::fsync(fdOf(file)); }) == 0;
}

namespace {

[[nodiscard]] FileIdentity identityIn(const struct stat& status) {
    return {static_cast<std::uint64_t>(status.st_dev), static_cast<std::uint64_t>(status.st_ino)};
}

// A name's kind without following a link to a folder: only a link is
// followed, to see whether it leads to a regular file.
[[nodiscard]] EntryKind kindOf(int folder, const dirent& entry) {
    struct stat status {};
    switch (entry.d_type) {
        case DT_REG: return EntryKind::File;
        case DT_DIR: return EntryKind::Folder;
        case DT_LNK:
            return retryingInterrupted([&] { return ::fstatat(folder, entry.d_name, &status, 0); }) == 0 &&
                           S_ISREG(status.st_mode)
                       ? EntryKind::LinkToFile
                       : EntryKind::Other;
        case DT_UNKNOWN: break;
        default: return EntryKind::Other;
    }
    // Some file systems leave the type to be asked for.
    if (retryingInterrupted([&] { return ::fstatat(folder, entry.d_name, &status, AT_SYMLINK_NOFOLLOW); }) != 0) {
        return EntryKind::Other;
    }
    if (S_ISREG(status.st_mode)) {
        return EntryKind::File;
    }
    if (S_ISDIR(status.st_mode)) {
        return EntryKind::Folder;
    }
    if (S_ISLNK(status.st_mode)) {
        return retryingInterrupted([&] { return ::fstatat(folder, entry.d_name, &status, 0); }) == 0 &&
                       S_ISREG(status.st_mode)
                   ? EntryKind::LinkToFile
                   : EntryKind::Other;
    }
    return EntryKind::Other;
}

}  // namespace

std::optional<FileIdentity> identityOf(OpenFile file) {
    struct stat status {};
    if (retryingInterrupted([&] { return ::fstat(fdOf(file), &status); }) != 0) {
        return std::nullopt;
    }
    return identityIn(status);
}

std::optional<FileIdentity> identityOfPath(const char* path) {
    struct stat status {};
    if (retryingInterrupted([&] { return ::stat(path, &status); }) != 0) {
        return std::nullopt;
    }
    return identityIn(status);
}

namespace {

// How long a tool waits for another's lock: longer than the write of the
// largest map takes, short enough that a run does not seem to hang.
constexpr auto kLockWait = std::chrono::seconds(10);
constexpr auto kLockPoll = std::chrono::milliseconds(10);

using Deadline = std::chrono::steady_clock::time_point;

[[nodiscard]] bool waitedPast(Deadline deadline) {
    if (std::chrono::steady_clock::now() >= deadline) {
        return true;
    }
    std::this_thread::sleep_for(kLockPoll);
    return false;
}

// MayNotWrite: an open for writing that the file's permission bits refuse.
enum class Attempt { Done, Failed, Busy, MayNotWrite };

// An open that another program's lease holds back fails at once with
// EWOULDBLOCK (O_NONBLOCK), until that program closes the file.
[[nodiscard]] Attempt openOnly(const char* path, int mode, int& fd) {
    fd = retryingInterrupted([&] { return ::open(path, mode | O_NONBLOCK | O_NOCTTY | O_CLOEXEC); });
    if (fd >= 0) {
        return Attempt::Done;
    }
    if (refusalOf(errno, mode) == OpenRefusal::ReadOnly) {
        return Attempt::MayNotWrite;
    }
    return errno == EWOULDBLOCK ? Attempt::Busy : Attempt::Failed;
}

[[nodiscard]] bool isRegularFile(int fd, struct stat& status) {
    return retryingInterrupted([&] { return ::fstat(fd, &status); }) == 0 && S_ISREG(status.st_mode);
}

// `opened` is the open file's identity, which stays its own whatever
// becomes of the path.
[[nodiscard]] Attempt openOnce(const char* path, int mode, int& fd, FileIdentity& opened) {
    const Attempt attempt = openOnly(path, mode, fd);
    if (attempt != Attempt::Done) {
        return attempt;
    }
    struct stat status {};
    if (!isRegularFile(fd, status)) {
        ::close(fd);
        return Attempt::Failed;
    }
    opened = identityIn(status);
    return Attempt::Done;
}

// A file system without flock (some network ones, which say ENOLCK or
// EINVAL) has no lock to take; the file is used unlocked there, as it
// would be by a program that does not ask. Only another's lock is waited
// for.
[[nodiscard]] Attempt lockOnce(int fd, int kind) {
    if (retryingInterrupted([&] { return ::flock(fd, kind | LOCK_NB); }) == 0) {
        return Attempt::Done;
    }
    return errno == EWOULDBLOCK ? Attempt::Busy : Attempt::Done;
}

// Whether the process is a run of the tools: its program, or the program
// that a wrapper (valgrind) runs, is named mapscripts-something.
[[nodiscard]] bool isRunOfTheTools(long process) {
    if (process == static_cast<long>(::getpid())) {
        return true;
    }
    const auto namedLikeTheTools = [](std::string_view path) {
        const std::size_t slash = path.rfind('/');
        return path.substr(slash == std::string_view::npos ? 0 : slash + 1).starts_with("mapscripts");
    };
    char link[64];
    std::snprintf(link, sizeof link, "/proc/%ld/exe", process);
    char program[4096];
    const ssize_t length = ::readlink(link, program, sizeof program);
    if (length > 0 && namedLikeTheTools({program, static_cast<std::size_t>(length)})) {
        return true;
    }
    std::snprintf(link, sizeof link, "/proc/%ld/cmdline", process);
    FILE* arguments = std::fopen(link, "re");
    if (arguments == nullptr) {
        return false;
    }
    char argument[4096];
    std::size_t filled = 0;
    bool found = false;
    for (int c; !found && (c = std::fgetc(arguments)) != EOF;) {
        if (c != '\0' && filled + 1 < sizeof argument) {
            argument[filled++] = static_cast<char>(c);
            continue;
        }
        const std::string_view name(argument, filled);
        const std::size_t slash = name.rfind('/');
        const std::string_view base = name.substr(slash == std::string_view::npos ? 0 : slash + 1);
        found = c == '\0' && (base == "mapscripts" || base == "mapscripts-scan");
        filled = 0;
    }
    std::fclose(arguments);
    return found;
}

// The process holding a flock on the open file that is not a run of the
// tools, as /proc/locks tells ("1: FLOCK  ADVISORY  WRITE 4242 08:01:1234
// 0 EOF"; a waiter's line has "->" after its number). 0 when every holder
// is one of the tools, or the system does not say.
[[nodiscard]] long otherProgramHolding(int fd) {
    struct stat status {};
    if (::fstat(fd, &status) != 0) {
        return 0;
    }
    FILE* locks = std::fopen("/proc/locks", "re");
    if (locks == nullptr) {
        return 0;
    }
    long holder = 0;
    char line[256];
    while (holder == 0 && std::fgets(line, sizeof line, locks) != nullptr) {
        char kind[16];
        char mode[16];
        char access[16];
        long process = 0;
        unsigned deviceMajor = 0;
        unsigned deviceMinor = 0;
        unsigned long long inode = 0;
        const char* entry = std::strchr(line, ':');
        if (entry == nullptr || std::strstr(line, "->") != nullptr ||
            std::sscanf(entry + 1, "%15s %15s %15s %ld %x:%x:%llu", kind, mode, access, &process, &deviceMajor, &deviceMinor,
                        &inode) != 7) {
            continue;
        }
        if (std::string_view(kind) == "FLOCK" && process > 0 && deviceMajor == major(status.st_dev) &&
            deviceMinor == minor(status.st_dev) && inode == status.st_ino && !isRunOfTheTools(process)) {
            holder = process;
        }
    }
    std::fclose(locks);
    return holder;
}

[[nodiscard]] bool namesSameFile(const FileIdentity& opened, const char* path) {
    const std::optional<FileIdentity> named = identityOfPath(path);
    return named && opened == *named;
}

// Opens `path` with `mode` and waits for the lock `kind` on it, until the
// deadline; `holder` is set for InUseByAnotherProgram, `status` to the
// open file's, as it stands once the lock is held. The tools rename a file
// over a map only where the map has no other link: a file renamed over
// the path while the lock was waited for leaves this one with none, and
// the file there now is the map.
[[nodiscard]] OpenStatus openAndLock(const char* path, int mode, int kind, Deadline deadline, int& fd,
                                     struct stat& status, long& holder) {
    for (;;) {
        const Attempt opened = openOnly(path, mode, fd);
        if (opened == Attempt::Failed || opened == Attempt::MayNotWrite) {
            return opened == Attempt::Failed ? OpenStatus::CannotOpen : OpenStatus::ReadOnly;
        }
        if (opened == Attempt::Done) {
            Attempt locked;
            while ((locked = lockOnce(fd, kind)) == Attempt::Busy && !waitedPast(deadline)) {
            }
            if (locked == Attempt::Busy) {
                holder = otherProgramHolding(fd);
                ::close(fd);
                return holder != 0 ? OpenStatus::InUseByAnotherProgram : OpenStatus::InUse;
            }
            if (!isRegularFile(fd, status)) {
                ::close(fd);
                return OpenStatus::CannotOpen;
            }
            if (status.st_nlink > 0) {
                return OpenStatus::Opened;
            }
            ::close(fd);
            continue;
        }
        if (waitedPast(deadline)) {
            return OpenStatus::InUse;
        }
    }
}

}  // namespace

// A writer's lease is broken by every open of the map, and an open for
// writing breaks it as another program's write would: so a tool that
// writes waits for the exclusive lock on a descriptor open for reading
// only, and opens the map for writing once it holds that lock, when no
// other tool holds a lease on it. The lock then passes to the new
// descriptor; the old one would stand in the way of the lease. Should
// another tool take the lock in that moment, the wait begins again.
LockedOpen openLocked(const char* path, Access access) {
    const Deadline deadline = std::chrono::steady_clock::now() + kLockWait;
    int fd = -1;
    long holder = 0;
    struct stat locked {};
    if (access == Access::Read) {
        const OpenStatus status = openAndLock(path, O_RDONLY, LOCK_SH, deadline, fd, locked, holder);
        return {status, OpenFile{fd}, static_cast<std::uint64_t>(holder)};
    }
    for (;;) {
        int waiting = -1;
        const OpenStatus status = openAndLock(path, O_RDONLY, LOCK_EX, deadline, waiting, locked, holder);
        if (status != OpenStatus::Opened) {
            return {status, OpenFile{-1}, static_cast<std::uint64_t>(holder)};
        }
        FileIdentity writable{};
        const Attempt opened = openOnce(path, O_RDWR, fd, writable);
        if (opened != Attempt::Done) {
            ::close(waiting);
            if (opened == Attempt::Failed) {
                return {OpenStatus::CannotOpen, OpenFile{-1}};
            }
            if (opened == Attempt::MayNotWrite) {
                return {OpenStatus::ReadOnly, OpenFile{-1}};
            }
            if (waitedPast(deadline)) {
                return {OpenStatus::InUse, OpenFile{-1}};
            }
            continue;
        }
        const bool same = writable == identityIn(locked) && namesSameFile(writable, path);
        ::flock(waiting, LOCK_UN);
        const Attempt relocked = same ? lockOnce(fd, LOCK_EX) : Attempt::Busy;
        ::close(waiting);
        if (relocked == Attempt::Done) {
            break;
        }
        ::close(fd);
        if (waitedPast(deadline)) {
            return {OpenStatus::InUse, OpenFile{-1}};
        }
    }
    return {OpenStatus::Opened, OpenFile{fd}};
}

void takeWriteLease(OpenFile& file) {
#ifdef F_SETLEASE
    // The system tells of a broken lease by a signal, SIGIO unless told
    // otherwise, which would end the tool: SIGURG is ignored by default.
    // The lease's state is asked for instead (leaseBrokenByWriter).
    file.leased = ::fcntl(fdOf(file), F_SETSIG, SIGURG) == 0 && ::fcntl(fdOf(file), F_SETLEASE, F_WRLCK) == 0;
#else
    static_cast<void>(file);
#endif
}

// A lease that is being broken reports what it is to become: a read lease
// for an open for reading, none for an open for writing or a cut. A lease
// that the system took back after its break time reports none as well.
bool leaseBrokenByWriter(OpenFile file) {
#ifdef F_GETLEASE
    return file.leased && ::fcntl(fdOf(file), F_GETLEASE) == F_UNLCK;
#else
    return false;
#endif
}

CreatedFile createFileLike(const char* path, OpenFile model) {
    struct stat status {};
    if (retryingInterrupted([&] { return ::fstat(fdOf(model), &status); }) != 0) {
        return {CreateStatus::Failed, OpenFile{-1}};
    }
    const int fd = retryingInterrupted(
        [&] { return ::open(path, O_RDWR | O_CREAT | O_EXCL | O_NOCTTY | O_CLOEXEC, S_IRUSR | S_IWUSR); });
    if (fd < 0) {
        const bool refused = errno == EACCES || errno == EPERM || errno == EROFS;
        return {refused ? CreateStatus::FolderRefused : CreateStatus::Failed, OpenFile{-1}};
    }
    // The owner first: a change of owner clears the set-ID bits that the
    // mode then sets. Only root and the owner may give a file away; another
    // user's new file stays its writer's.
    static_cast<void>(::fchown(fd, status.st_uid, status.st_gid));
    if (retryingInterrupted([&] { return ::fchmod(fd, status.st_mode & 07777); }) != 0) {
        ::close(fd);
        ::unlink(path);
        return {CreateStatus::Failed, OpenFile{-1}};
    }
    return {CreateStatus::Created, OpenFile{fd}};
}

bool flushFolderOf(const char* path) {
    const char* slash = std::strrchr(path, '/');
    const std::size_t length = slash == nullptr ? 1 : std::max<std::size_t>(static_cast<std::size_t>(slash - path), 1);
    char* folder = static_cast<char*>(std::malloc(length + 1));
    if (folder == nullptr) {
        return false;
    }
    if (slash == nullptr) {
        folder[0] = '.';
    } else {
        std::memcpy(folder, path, length);
    }
    folder[length] = '\0';
    const int fd =
        retryingInterrupted([&] { return ::open(folder, O_RDONLY | O_DIRECTORY | O_NOCTTY | O_CLOEXEC); });
    std::free(folder);
    if (fd < 0) {
        return false;
    }
    // A file system that keeps no folder to flush says EINVAL.
    const bool flushed = retryingInterrupted([&] { return ::fsync(fd); }) == 0 || errno == EINVAL;
    ::close(fd);
    return flushed;
}

bool replaceOpenFile(const char* from, const char* to, OpenFile replaced) {
    const bool renamed = retryingInterrupted([&] { return ::rename(from, to); }) == 0 && flushFolderOf(to);
    closeFile(replaced);
    return renamed;
}

BesideFile openFileBeside(const char* path, OpenFile map) {
    const int fd = retryingInterrupted(
        [&] { return ::open(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC); });
    if (fd < 0) {
        switch (errno) {
            case ENOENT: return {BesideKind::Missing, OpenFile{-1}};
            // O_NOFOLLOW refuses a symbolic link so; another user's file
            // may refuse this one.
            case ELOOP:
            case EACCES:
            case EPERM: return {BesideKind::NotOwn, OpenFile{-1}};
            default: return {BesideKind::CannotOpen, OpenFile{-1}};
        }
    }
    struct stat status {};
    struct stat mapStatus {};
    if (retryingInterrupted([&] { return ::fstat(fd, &status); }) != 0 ||
        retryingInterrupted([&] { return ::fstat(fdOf(map), &mapStatus); }) != 0) {
        ::close(fd);
        return {BesideKind::CannotOpen, OpenFile{-1}};
    }
    const bool own = S_ISREG(status.st_mode) && status.st_nlink == 1 &&
                     (status.st_uid == mapStatus.st_uid || status.st_uid == ::geteuid());
    if (!own) {
        ::close(fd);
        return {BesideKind::NotOwn, OpenFile{-1}};
    }
    return {BesideKind::Own, OpenFile{fd}};
}

#ifdef __linux__
namespace {

// A number that sysfs holds in the file at `path`.
[[nodiscard]] std::optional<std::uint64_t> sysfsNumber(const char* path) {
    FILE* file = std::fopen(path, "re");
    if (file == nullptr) {
        return std::nullopt;
    }
    unsigned long long number = 0;
    const bool read = std::fscanf(file, "%llu", &number) == 1;
    std::fclose(file);
    return read ? std::optional<std::uint64_t>(number) : std::nullopt;
}

// The room that a btrfs quota on the file's subvolume leaves it, which
// statvfs does not count: its qgroup's limits, less what it holds, as
// /sys/fs/btrfs/FSID/qgroups/0_SUBVOLUME tells. Nothing where no limit is
// set, or the system does not say.
[[nodiscard]] std::optional<std::uint64_t> quotaRoomOf(int fd) {
    btrfs_ioctl_fs_info_args filesystem{};
    btrfs_ioctl_get_subvol_info_args subvolume{};
    if (::ioctl(fd, BTRFS_IOC_FS_INFO, &filesystem) != 0 || ::ioctl(fd, BTRFS_IOC_GET_SUBVOL_INFO, &subvolume) != 0) {
        return std::nullopt;
    }
    const std::uint8_t* id = filesystem.fsid;
    char folder[160];
    std::snprintf(folder, sizeof folder,
                  "/sys/fs/btrfs/%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x/qgroups/0_%llu/",
                  id[0], id[1], id[2], id[3], id[4], id[5], id[6], id[7], id[8], id[9], id[10], id[11], id[12], id[13],
                  id[14], id[15], static_cast<unsigned long long>(subvolume.treeid));
    char path[sizeof folder + 32];
    const auto number = [&](const char* name) {
        std::snprintf(path, sizeof path, "%s%s", folder, name);
        return sysfsNumber(path);
    };
    const std::optional<std::uint64_t> limits = number("limit_flags");
    if (!limits) {
        return std::nullopt;
    }
    std::optional<std::uint64_t> room;
    const auto limitBy = [&](std::uint64_t flag, const char* most, const char* held) {
        const std::optional<std::uint64_t> limit = number(most);
        const std::optional<std::uint64_t> used = number(held);
        if ((*limits & flag) != 0 && limit && used) {
            room = std::min(room.value_or(UINT64_MAX), *limit > *used ? *limit - *used : 0);
        }
    };
    limitBy(BTRFS_QGROUP_LIMIT_MAX_RFER, "max_referenced", "referenced");
    limitBy(BTRFS_QGROUP_LIMIT_MAX_EXCL, "max_exclusive", "exclusive");
    return room;
}

}  // namespace
#endif

std::optional<Room> roomOf(OpenFile file) {
    struct statvfs status {};
    if (retryingInterrupted([&] { return ::fstatvfs(fdOf(file), &status); }) != 0) {
        return std::nullopt;
    }
    Room room{status.f_bavail * status.f_frsize, status.f_frsize, false};
#ifdef __linux__
    constexpr long kCopyOnWrite[] = {
        0x9123683E,  // btrfs
        0xCA451A4E,  // bcachefs
        0x2FC12FC1,  // ZFS
    };
    struct statfs kind {};
    if (retryingInterrupted([&] { return ::fstatfs(fdOf(file), &kind); }) == 0) {
        room.overwritesTakeRoom =
            std::find(std::begin(kCopyOnWrite), std::end(kCopyOnWrite), static_cast<long>(kind.f_type)) !=
            std::end(kCopyOnWrite);
    }
    if (room.overwritesTakeRoom) {
        room.freeBytes = std::min(room.freeBytes, quotaRoomOf(fdOf(file)).value_or(UINT64_MAX));
    }
#endif
    // Root may fill the blocks that ext4 and XFS keep from the others; the
    // free blocks that btrfs counts include room for its metadata, which
    // no file may take.
    if (::geteuid() == 0 && !room.overwritesTakeRoom) {
        room.freeBytes = status.f_bfree * status.f_frsize;
    }
    return room;
}

std::optional<std::uint64_t> linkCountOf(OpenFile file) {
    struct stat status {};
    if (retryingInterrupted([&] { return ::fstat(fdOf(file), &status); }) != 0) {
        return std::nullopt;
    }
    return static_cast<std::uint64_t>(status.st_nlink);
}

// A dangling link is left to the open, which says it cannot be opened.
FollowedLink followLink(const char* path) {
    struct stat status {};
    if (retryingInterrupted([&] { return ::lstat(path, &status); }) != 0 || !S_ISLNK(status.st_mode)) {
        return {LinkStatus::NotALink};
    }
    char* target = ::realpath(path, nullptr);
    if (target == nullptr) {
        return {errno == ENOENT || errno == ELOOP || errno == ENOTDIR ? LinkStatus::NotALink : LinkStatus::Failed};
    }
    return {LinkStatus::Followed, target};
}

bool removeFile(const char* path) { return retryingInterrupted([&] { return ::unlink(path); }) == 0; }

bool listFolder(const char* path, FolderVisitor visitor) {
    const int fd =
        retryingInterrupted([&] { return ::open(path, O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC); });
    if (fd < 0) {
        return false;
    }
    DIR* folder = ::fdopendir(fd);
    if (folder == nullptr) {
        ::close(fd);
        return false;
    }
    bool whole = true;
    for (;;) {
        errno = 0;
        const dirent* entry = ::readdir(folder);
        if (entry == nullptr) {
            whole = errno == 0;
            break;
        }
        const std::string_view name = entry->d_name;
        if (name == "." || name == "..") {
            continue;
        }
        visitor.visit(visitor.context, name, kindOf(fd, *entry));
    }
    ::closedir(folder);
    return whole;
}

std::optional<std::uint64_t> fileSizeLimit() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_FSIZE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) {
        return std::nullopt;
    }
    return static_cast<std::uint64_t>(limit.rlim_cur);
}

namespace {

// What the hold found, to be put back on release: the mask of the thread
// that holds, and the process's one action for SIGXFSZ, which the first of
// several holding threads sets and the last one puts back.
thread_local KernelSignalSet maskBeforeHold;
std::mutex fileSizeActionLock;
int threadsHolding = 0;
struct sigaction fileSizeActionBeforeHold;

}  // namespace

// Every signal whose default action could end the tool is held, not only
// the ones a terminal sends: schedulers and wrappers send SIGALRM, SIGUSR1
// or SIGTERM, `ulimit -t` sends SIGXCPU, a closed pipe SIGPIPE, and any
// program may send 32 or 33 by number. SIGKILL and SIGSTOP cannot be
// held. SIGXFSZ is ignored instead of held: a held one would stay pending
// and, once its default action is back, end the tool after all; ignored,
// it is dropped and the write fails with EFBIG.
void holdInterruptions() {
    {
        const std::lock_guard<std::mutex> lock(fileSizeActionLock);
        if (threadsHolding++ == 0) {
            struct sigaction ignore {};
            ignore.sa_handler = SIG_IGN;
            sigemptyset(&ignore.sa_mask);
            sigaction(SIGXFSZ, &ignore, &fileSizeActionBeforeHold);
        }
    }
    const KernelSignalSet interruptions = ~(bitOf(SIGKILL) | bitOf(SIGSTOP) | bitOf(SIGXFSZ));
    setThreadMask(SIG_BLOCK, &interruptions, &maskBeforeHold);
}

// A signal that arrived meanwhile is delivered as the mask is put back,
// and ends the process as it would have: the file is whole by then.
void releaseInterruptions() {
    {
        const std::lock_guard<std::mutex> lock(fileSizeActionLock);
        if (--threadsHolding == 0) {
            sigaction(SIGXFSZ, &fileSizeActionBeforeHold, nullptr);
        }
    }
    setThreadMask(SIG_SETMASK, &maskBeforeHold, nullptr);
}

}  // namespace mapscripts::file_access
