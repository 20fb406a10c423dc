#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <mutex>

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

}  // namespace

// O_NONBLOCK keeps open() from waiting for the writer of a FIFO; a regular
// file reads and writes the same with it.
std::optional<OpenFile> openRegularFile(const char* path, Access access) {
    const int mode = access == Access::Update ? O_RDWR : O_RDONLY;
    const int fd = retryingInterrupted([&] { return ::open(path, mode | O_NONBLOCK | O_NOCTTY | O_CLOEXEC); });
    if (fd < 0) {
        return std::nullopt;
    }
    struct stat status {};
    if (retryingInterrupted([&] { return ::fstat(fd, &status); }) != 0 || !S_ISREG(status.st_mode)) {
        ::close(fd);
        return std::nullopt;
    }
    return OpenFile{fd};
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

bool writeAt(OpenFile file, std::uint64_t offset, std::span<const std::uint8_t> bytes) {
    std::size_t written = 0;
    while (written < bytes.size()) {
        const ssize_t put = retryingInterrupted([&] {
            return ::pwrite(fdOf(file), bytes.data() + written, bytes.size() - written,
                            static_cast<off_t>(offset + written));
        });
        // A write that puts nothing makes no progress either: a full disk.
        if (put <= 0) {
            return false;
        }
        written += static_cast<std::size_t>(put);
    }
    return true;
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

// A name's kind without following a link to a folder: only a link to a
// regular file is followed, to see that it is one.
[[nodiscard]] EntryKind kindOf(int folder, const dirent& entry) {
    struct stat status {};
    switch (entry.d_type) {
        case DT_REG: return EntryKind::File;
        case DT_DIR: return EntryKind::Folder;
        case DT_LNK:
            return retryingInterrupted([&] { return ::fstatat(folder, entry.d_name, &status, 0); }) == 0 &&
                           S_ISREG(status.st_mode)
                       ? EntryKind::File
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
                   ? EntryKind::File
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
