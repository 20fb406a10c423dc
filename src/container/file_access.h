#pragma once

// The container's file work, behind one small interface: a POSIX and a
// Windows implementation, picked by the build. Paths are opened as given,
// read the way the platform reads a typed path (on Windows, at any length);
// every function reports failure as a value.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace mapscripts::file_access {

// An open regular file. The handle is the platform's own, held as a number.
struct OpenFile {
    std::intptr_t handle;
    // A write lease is held on it (openLocked).
    bool leased = false;
};

enum class Access { Read, Update };

// Why a file did not open, where the system says so.
enum class OpenRefusal {
    Other,
    // Another program holds it open and shares it with none for what was
    // asked (Windows alone: Linux shares every file).
    HeldOpen,
    // It may not be written, asked for Update: Windows' Read-only
    // attribute, or on Linux its permission bits.
    ReadOnly,
};

struct OpenResult {
    std::optional<OpenFile> file;
    // What kept it shut when it did not open.
    OpenRefusal refusal = OpenRefusal::Other;
};

// Opens an existing regular file, for reading or for reading and writing in
// place; never truncates it. Anything else (a FIFO, a socket, a device, a
// directory) is refused, without waiting for a FIFO's writer.
[[nodiscard]] OpenResult openRegularFile(const char* path, Access access);
void closeFile(OpenFile file);

// The file's size as it stands; it may change under another program's hand.
[[nodiscard]] std::optional<std::uint64_t> sizeOf(OpenFile file);

// Reads up to `into.size()` bytes at `offset`; fewer only at the end of the
// file. Nothing on a read error.
[[nodiscard]] std::optional<std::size_t> readAt(OpenFile file, std::uint64_t offset, std::span<std::uint8_t> into);
// Writes `bytes` at `offset`: how many were written, all of them unless the
// write failed, so that a caller knows whether a failed write changed the
// file at all.
[[nodiscard]] std::size_t writeAt(OpenFile file, std::uint64_t offset, std::span<const std::uint8_t> bytes);
// Cuts the file to, or extends it to, `length` bytes.
[[nodiscard]] bool cutTo(OpenFile file, std::uint64_t length);
// Returns once the file's data have reached the device.
[[nodiscard]] bool flushToDevice(OpenFile file);

// The tools' lock on a map, between themselves: shared while a map is read,
// exclusive while it is written. A program that does not ask for the lock
// is not stopped by it.
enum class OpenStatus {
    Opened,
    // Missing, unreadable, or not a regular file.
    CannotOpen,
    // Another run of the tools holds a lock that excludes this one, and
    // held it for longer than the bounded wait; or the system does not say
    // who holds it.
    InUse,
    // The same, held by a program that is not one of the tools
    // (LockedOpen::holder).
    InUseByAnotherProgram,
    // The open itself was refused (OpenRefusal).
    HeldOpen,
    ReadOnly,
};

struct LockedOpen {
    OpenStatus status;
    OpenFile file;
    // For InUseByAnotherProgram, the process that holds the lock; 0 where
    // the system does not say.
    std::uint64_t holder = 0;
};

// Opens an existing regular file as openRegularFile does and takes the
// lock: shared for Read, exclusive for Update, waiting at most a few
// seconds for another's. A file system that has no such locks (flock
// failing with ENOLCK or EINVAL on some network ones) is used unlocked.
// The lock is on the file that the path names once it is held: a file
// renamed over the path meanwhile, as the tools rename one over a map that
// has no other link, is opened afresh. It goes with the file's close.
[[nodiscard]] LockedOpen openLocked(const char* path, Access access);

// Takes a write lease on a file opened for Update by openLocked, where the
// system grants it (on Linux, to the file's owner, while no other program
// has the file open): from then until the file is closed, another
// program's open of it waits, and an open for writing or a cut is told by
// leaseBrokenByWriter. Nothing where no lease can be had.
void takeWriteLease(OpenFile& file);

// Whether another program has opened the file for writing or cut it since
// the lease was taken. False where no lease is held.
[[nodiscard]] bool leaseBrokenByWriter(OpenFile file);

enum class CreateStatus {
    Created,
    // The folder may not be written by this process, or lies on a file
    // system that is read-only.
    FolderRefused,
    // Anything else: the name exists, no room, no inode, an I/O error.
    Failed,
};

struct CreatedFile {
    CreateStatus status;
    OpenFile file;
};

// Creates a new regular file at `path`, where no file may exist yet, for
// reading and writing, with `model`'s permission bits and, where this
// process may set them, its owner and group.
[[nodiscard]] CreatedFile createFileLike(const char* path, OpenFile model);

// Returns once the names in the folder that holds `path` (created, removed
// or renamed) have reached the device. True where the system writes them
// through on its own.
[[nodiscard]] bool flushFolderOf(const char* path);

// Puts the file at `from` in the place of the one at `to`, in one step on
// the same file system: `to` names either file at every moment, and the
// new name has reached the device when it returns. `replaced`, the file at
// `to` held open, is closed: after the rename on POSIX, which keeps its
// lock to the end; before it on Windows, which replaces no file that is
// open.
[[nodiscard]] bool replaceOpenFile(const char* from, const char* to, OpenFile replaced);

// What lies under a name beside a map where this tool leaves its own file.
enum class BesideKind {
    // No name at all.
    Missing,
    // A regular file with no other link, owned by the map's owner or by
    // the user this process runs as: it may be this tool's own. Open for
    // reading.
    Own,
    // Anything else: a symbolic link (never followed), a folder, a FIFO, a
    // device, a file with other hard links, another user's file.
    NotOwn,
    // A name that could not be opened or asked about.
    CannotOpen,
};

struct BesideFile {
    BesideKind kind;
    OpenFile file;
};

// Opens the file at `path` for reading, without following a link and
// without waiting for a FIFO's writer, and tells what it is from the open
// descriptor, measured against `map`, the open map beside which it lies.
[[nodiscard]] BesideFile openFileBeside(const char* path, OpenFile map);

// The room on the file system that holds `file`, as this process may use
// it (on btrfs, within its subvolume's quota), and what its overwrites
// take.
struct Room {
    std::uint64_t freeBytes;
    // The unit the file system allocates in.
    std::uint64_t blockSize;
    // A copy-on-write file system (btrfs) writes every overwritten block
    // anew, and frees the old one only once the write is on the device:
    // an overwrite in place needs free room as a new file does.
    bool overwritesTakeRoom;
};
[[nodiscard]] std::optional<Room> roomOf(OpenFile file);

// How many names the file has in its file system (hard links).
[[nodiscard]] std::optional<std::uint64_t> linkCountOf(OpenFile file);

// A path of the file that `path` leads to when its last name is a symbolic
// link (on Windows, a reparse point), allocated with malloc for the caller
// to free: a file renamed there replaces the link's target, not the link.
enum class LinkStatus { NotALink, Followed, Failed };
struct FollowedLink {
    LinkStatus status;
    char* target = nullptr;
};
[[nodiscard]] FollowedLink followLink(const char* path);

// Removes the name `path`; false when there was none or it stays.
[[nodiscard]] bool removeFile(const char* path);

// What tells one file from another on its device, however it was reached:
// two paths, a hard link, or a path and an open file name the same file
// exactly when their identities are equal.
struct FileIdentity {
    std::uint64_t device;
    std::uint64_t file;

    friend auto operator<=>(const FileIdentity&, const FileIdentity&) = default;
};

[[nodiscard]] std::optional<FileIdentity> identityOf(OpenFile file);
// The identity of the file that opening `path` would open now, following
// symbolic links; nothing when there is none.
[[nodiscard]] std::optional<FileIdentity> identityOfPath(const char* path);

enum class EntryKind {
    // A regular file.
    File,
    // A symbolic link to a regular file; on Windows, any reparse point that
    // is no folder.
    LinkToFile,
    // A folder itself: a symbolic link, junction or other reparse point to a
    // folder is never one, so that a walk cannot loop.
    Folder,
    // Anything else: a link to a folder, a dangling link, a device, a FIFO.
    Other,
};

// Receives a folder's entries one by one, in the order the system lists
// them. `name` is the entry's own name, as UTF-8, valid for the call only.
struct FolderVisitor {
    void (*visit)(void* context, std::string_view name, EntryKind kind);
    void* context;
};

// Lists the entries of the folder at `path` (`.` and `..` left out), at any
// path length. False when the folder cannot be opened or read through.
[[nodiscard]] bool listFolder(const char* path, FolderVisitor visitor);

// The largest file this process may write, when it is limited.
[[nodiscard]] std::optional<std::uint64_t> fileSizeLimit();

// Between these two calls, whatever would end the process from outside
// (every signal but SIGKILL and SIGSTOP, the C library's own 32 and 33
// included; Ctrl-C, Ctrl-Break and the console window closing) waits, and
// takes its usual effect on release. A file-size limit never ends the
// process: it fails the write instead. The signal mask held is the calling
// thread's: a thread that writes holds for itself.
void holdInterruptions();
void releaseInterruptions();

}  // namespace mapscripts::file_access
