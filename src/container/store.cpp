#include <algorithm>
#include <array>
#include <cstring>
#include <utility>

#include "container/file_access.h"
#include "container/map_file.h"
#include "container/read_whole.h"
#include "container/repair_record.h"

// How a map is rewritten, in the order that lets it survive the machine's
// failures as well as the write's own:
//
//   1. The map is opened and locked against the other runs of the tools,
//      where a symbolic link leads (followMapLink), so that the link stays.
//      On a copy-on-write file system a rewrite without the room for the
//      new file, the overwrite and a put-back is not begun (roomNeeded).
//      A rewrite that the file-size limit would stop halfway, where putting
//      the original back would fail too, is not begun. From here to the
//      last write into the map, the signals that would end the process are
//      held (holdInterruptions), and take effect after.
//   2. The whole new file is written beside the map, under the map's name
//      with kNewFileSuffix added, with the map's permission bits and owner,
//      and after it in the same file the record (repair_record.h): the
//      map's identity, its size and the CRC-32 of each of its sectors, and
//      the new file's size and CRC-32. The file is flushed, and the folder
//      (flushBesideNames), so that its name is on the device: where the
//      run shares the folder's flush, it is asked for once the name is
//      made, so that a flush that another rewrite begins while this one
//      flushes its file covers it, and waited for after. No room for
//      it: the map is not touched. A folder that refuses the file, or a
//      size limit that refuses the record with it, leaves the map to be
//      rewritten without it, unprotected from SIGKILL and power cuts,
//      rather than not at all. Whatever else holds the name is left as it
//      is, and so is the map (BesideInTheWay), unless it is plainly what a
//      run cut short in this same step began of this same file.
//   3. The map is leased where the system grants it, and compared with
//      what was loaded just before it is overwritten, and, where the write
//      grows it, the part not yet overwritten again before that part is.
//   4. The map is overwritten in place (it keeps its identity: hard links,
//      owner, permissions), the new bytes beyond its old end first, then
//      the rest from offset 0, cut to its new length and flushed. With the
//      file beside it, two flushes of files and one of the folder. A write
//      or cut that reports a failure is read back: a map that holds the
//      repair all the same needs only its flush.
//   5. A failed overwrite puts the original bytes back; where that fails
//      too, the new file, its record cut off, is renamed over the map,
//      unless the map has other hard links, which would keep the old file.
//   6. The map is read back; then the file beside it is removed.
//
// A run cut short anywhere (SIGKILL, a crash, a power cut) leaves the map
// whole or, from step 4 on, the whole new file beside it; the next run that
// may repair tells a cut write from another program's change by the record
// and finishes the job (finishInterruptedRewrite, whose decisions stand
// above recoverFrom). A check only says which it is, and writes and
// removes nothing. What is beside the map is trusted only when it is a
// regular file of its own, not a link, owned by the map's owner or the
// user running the tool, whose record names this map and checks itself,
// and whose new file the judge takes for a repair of it; until its record
// is found to be of this map, no more than its last 56 bytes and its
// first 10 are read. What version 1.4.0 left (the new file without a
// record, and a record under kOldRecordSuffix that names no file) is only
// named: neither is opened.
// A power cut can still undo a flush on a disk that reports data written
// before it is: no order of writes survives that.

namespace mapscripts {

namespace {

using file_access::OpenFile;

// The handle of a map file that a rename over it has closed.
constexpr std::intptr_t kClosed = -1;

enum class Contents { Same, Different, Unreadable };

// Whether the file holds `expected` at `offset`. It is read again through
// a small buffer, so that nothing is allocated once the new file is built.
// With `toTheEnd`, the file must end where `expected` does: one byte more
// than wanted is asked for, which behind the end only a file that grew has.
// A read that fails says nothing about the contents.
[[nodiscard]] Contents compareAt(OpenFile file, std::uint64_t offset, std::span<const std::uint8_t> expected,
                                 bool toTheEnd) {
    constexpr std::size_t kChunk = 65536;
    std::array<std::uint8_t, kChunk + 1> chunk;
    for (std::size_t done = 0;; done += kChunk) {
        const std::size_t wanted = std::min(kChunk, expected.size() - done);
        const bool last = done + wanted == expected.size();
        const std::size_t asked = last && !toTheEnd ? wanted : wanted + 1;
        const std::optional<std::size_t> got = file_access::readAt(file, offset + done, {chunk.data(), asked});
        if (!got) {
            return Contents::Unreadable;
        }
        const std::size_t gotRight = last ? wanted : wanted + 1;
        if (*got != gotRight || std::memcmp(chunk.data(), expected.data() + done, wanted) != 0) {
            return Contents::Different;
        }
        if (last) {
            return Contents::Same;
        }
    }
}

// Whether the file holds exactly `expected`: the bytes that were loaded,
// before writing, or the new ones, after.
[[nodiscard]] Contents compareWith(OpenFile file, std::span<const std::uint8_t> expected) {
    const std::optional<std::uint64_t> size = file_access::sizeOf(file);
    if (!size) {
        return Contents::Unreadable;
    }
    if (*size != expected.size()) {
        return Contents::Different;
    }
    return compareAt(file, 0, expected, true);
}

// The map's writes and cuts, and whether any of them changed it: a map
// that none changed holds its original bytes whatever failed.
struct MapWrites {
    OpenFile file;
    bool touched = false;

    [[nodiscard]] bool write(std::uint64_t offset, std::span<const std::uint8_t> bytes) {
        const std::size_t put = file_access::writeAt(file, offset, bytes);
        touched = touched || put > 0;
        return put == bytes.size();
    }
    [[nodiscard]] bool cut(std::uint64_t length) {
        const bool done = file_access::cutTo(file, length);
        touched = touched || done;
        return done;
    }
};

// ---- Step 2: the file beside the map ----

[[nodiscard]] Name nameWith(const char* mapPath, std::string_view suffix) {
    const std::size_t length = std::strlen(mapPath);
    Name name(static_cast<char*>(std::malloc(length + suffix.size() + 1)));
    if (name != nullptr) {
        std::memcpy(name.get(), mapPath, length);
        std::memcpy(name.get() + length, suffix.data(), suffix.size());
        name[length + suffix.size()] = '\0';
    }
    return name;
}

struct Beside {
    // The new file, its record after it (repair_record.h).
    Name newFile;
    // Where the folder's flush is shared; nothing to flush it alone.
    const FolderFlusher* folderFlusher = nullptr;
    // It is written whole and on the device: the map may be overwritten
    // under its cover.
    bool present = false;
};

[[nodiscard]] bool nameBeside(const char* mapPath, Beside& beside) {
    beside.newFile = nameWith(mapPath, kNewFileSuffix);
    return beside.newFile != nullptr;
}

void removeBeside(Beside& beside) {
    static_cast<void>(file_access::removeFile(beside.newFile.get()));
    beside.present = false;
}

[[nodiscard]] std::optional<RecordedMap> recordedMapOf(OpenFile map) {
    const std::optional<file_access::FileIdentity> identity = file_access::identityOf(map);
    if (!identity) {
        return std::nullopt;
    }
    return RecordedMap{identity->device, identity->file};
}

// The one flush of the map's folder in a rewrite, which puts the new
// file's name on the device; shared with the rewrites of the same folder
// at the same time where the run shares it, and asked for once the name
// is made.
[[nodiscard]] std::uint64_t askToFlushBesideNames(const Beside& beside, const char* mapPath) {
    return beside.folderFlusher != nullptr ? beside.folderFlusher->ask(beside.folderFlusher->context, mapPath) : 0;
}

[[nodiscard]] bool flushBesideNames(const Beside& beside, const char* mapPath, std::uint64_t ticket) {
    return beside.folderFlusher != nullptr
               ? beside.folderFlusher->wait(beside.folderFlusher->context, mapPath, ticket)
               : file_access::flushFolderOf(mapPath);
}

enum class BesideStatus {
    Written,
    FolderRefused,
    // Something that is not this tool's holds the name.
    InTheWay,
    Failed,
};

struct Creation {
    BesideStatus status;
    // The file was made by this run, whatever became of its write.
    bool created;
    // The flush of its folder asked for (askToFlushBesideNames).
    std::uint64_t folderFlush = 0;
};

// The file beside the map, written and flushed; its folder's flush is
// asked for as soon as its name is made.
[[nodiscard]] Creation createAndWrite(const char* path, OpenFile map, std::span<const std::uint8_t> bytes,
                                      const Beside& beside, const char* mapPath) {
    const file_access::CreatedFile created = file_access::createFileLike(path, map);
    switch (created.status) {
        case file_access::CreateStatus::Created: break;
        case file_access::CreateStatus::FolderRefused: return {BesideStatus::FolderRefused, false};
        case file_access::CreateStatus::Failed: return {BesideStatus::Failed, false};
    }
    const std::uint64_t folderFlush = askToFlushBesideNames(beside, mapPath);
    // One file, one flush: the record needs none of its own.
    const bool written = file_access::writeAt(created.file, 0, bytes) == bytes.size() &&
                         file_access::flushToDevice(created.file);
    file_access::closeFile(created.file);
    return {written ? BesideStatus::Written : BesideStatus::Failed, true, folderFlush};
}

// Whether the file under the name beside the map is what a run cut short
// while it wrote this same file left: this tool's own kind of file, no
// longer than `whole` and holding its first bytes. A run cut short there
// had not touched the map. Anything else under the name is kept.
[[nodiscard]] bool isBegunCopyOf(const char* path, OpenFile map, std::span<const std::uint8_t> whole) {
    const file_access::BesideFile found = file_access::openFileBeside(path, map);
    if (found.kind != file_access::BesideKind::Own) {
        return false;
    }
    const std::optional<std::uint64_t> size = file_access::sizeOf(found.file);
    const bool begun = size && *size <= whole.size() &&
                       compareAt(found.file, 0, whole.first(static_cast<std::size_t>(*size)), true) == Contents::Same;
    file_access::closeFile(found.file);
    return begun;
}

// Step 2 above. What this run began of it goes when it fails; what another
// left under the name goes only when it is a begun copy of this same file.
[[nodiscard]] BesideStatus writeBeside(const char* mapPath, OpenFile map, std::span<const std::uint8_t> original,
                                       std::span<const std::uint8_t> replacement, Beside& beside) {
    const std::optional<RecordedMap> recorded = recordedMapOf(map);
    const std::optional<FileBytes> file =
        recorded ? buildRepairFile(*recorded, original, replacement) : std::nullopt;
    if (!file) {
        return BesideStatus::Failed;
    }
    // A file-size limit that admits the map but not its record with it
    // leaves the map to be rewritten as a folder that refuses the file does.
    const std::optional<std::uint64_t> limit = file_access::fileSizeLimit();
    if (limit && *limit < file->size) {
        return BesideStatus::FolderRefused;
    }
    const char* path = beside.newFile.get();
    Creation creation = createAndWrite(path, map, file->view(), beside, mapPath);
    if (!creation.created && creation.status == BesideStatus::Failed &&
        file_access::openFileBeside(path, map).kind != file_access::BesideKind::Missing) {
        if (!isBegunCopyOf(path, map, file->view()) || !file_access::removeFile(path)) {
            return BesideStatus::InTheWay;
        }
        creation = createAndWrite(path, map, file->view(), beside, mapPath);
    }
    if (creation.status == BesideStatus::Written && !flushBesideNames(beside, mapPath, creation.folderFlush)) {
        creation.status = BesideStatus::Failed;
    }
    if (creation.status == BesideStatus::Written) {
        beside.present = true;
    } else if (creation.created) {
        removeBeside(beside);
    }
    return creation.status;
}

// Only the new file goes over the map: the record is cut off it, on the
// device, before a rename.
[[nodiscard]] bool cutRecordOff(const Beside& beside, std::size_t repairSize) {
    const std::optional<OpenFile> file =
        file_access::openRegularFile(beside.newFile.get(), file_access::Access::Update).file;
    if (!file) {
        return false;
    }
    const bool cut = file_access::cutTo(*file, repairSize) && file_access::flushToDevice(*file);
    file_access::closeFile(*file);
    return cut;
}

// Puts `bytes` in place of the file's contents. The part that lies beyond
// the file's present end goes first: on a full disk that write fails before
// a byte of the old contents is overwritten. Then the rest from offset 0,
// the cut to the new length, and the flush to the device.
[[nodiscard]] bool overwrite(MapWrites& writes, std::span<const std::uint8_t> bytes, std::size_t presentSize) {
    const std::size_t kept = std::min(bytes.size(), presentSize);
    return writes.write(kept, bytes.subspan(kept)) && writes.write(0, bytes.first(kept)) &&
           writes.cut(bytes.size()) && file_access::flushToDevice(writes.file);
}

// A failed write-back may have met a passing fault; it is tried again.
constexpr int kWriteBackTries = 3;

// Whether the original bytes are back after a failed write: put back, or,
// when every write-back reports a failure, found there on reading the file
// back. A file that cannot be read back is not known to hold them.
[[nodiscard]] bool putBack(MapWrites& writes, std::span<const std::uint8_t> original, std::size_t presentSize) {
    for (int attempt = 0; attempt < kWriteBackTries; ++attempt) {
        if (overwrite(writes, original, presentSize)) {
            return true;
        }
        // A growing repair wrote its tail beyond the original's end first.
        // Where writing in place fails (a full copy-on-write file system
        // fails overwrites too), the cut still works, and it alone may be
        // what the original lacks.
        if (presentSize > original.size()) {
            static_cast<void>(writes.cut(original.size()));
        }
    }
    return compareWith(writes.file, original) == Contents::Same;
}

// Whether the repair is where the map was: the path still names the file
// that was written, and that file, read back, holds the new bytes. Another
// program may have renamed a file over the map or written into it while
// the tool wrote; either way the file is now that program's, and nothing
// more is written to it. A read-back that fails cannot show what the file
// holds.
[[nodiscard]] StoreStatus confirm(const char* mapPath, OpenFile file, std::span<const std::uint8_t> replacement) {
    const std::optional<file_access::FileIdentity> written = file_access::identityOf(file);
    const std::optional<file_access::FileIdentity> named = file_access::identityOfPath(mapPath);
    if (!written || !named || *written != *named || file_access::leaseBrokenByWriter(file)) {
        return StoreStatus::Changed;
    }
    switch (compareWith(file, replacement)) {
        case Contents::Same: return StoreStatus::Stored;
        case Contents::Different: return StoreStatus::Changed;
        case Contents::Unreadable: break;
    }
    return StoreStatus::CannotRestore;
}

// Step 5's way out: the new file, whole on the device, in the map's place.
// Read back under the map's name, it must hold the new bytes. The map's
// own file is closed by then.
[[nodiscard]] bool renameOverMap(const char* mapPath, OpenFile& file, std::span<const std::uint8_t> replacement,
                                 Beside& beside) {
    if (!cutRecordOff(beside, replacement.size())) {
        return false;
    }
    const bool renamed = file_access::replaceOpenFile(beside.newFile.get(), mapPath, file);
    file = OpenFile{kClosed};
    if (!renamed) {
        return false;
    }
    const std::optional<OpenFile> inPlace = file_access::openRegularFile(mapPath, file_access::Access::Read).file;
    if (!inPlace) {
        return false;
    }
    const bool whole = compareWith(*inPlace, replacement) == Contents::Same;
    file_access::closeFile(*inPlace);
    return whole;
}

// Whether a rename over the map's name leaves the repair under every name
// of the map: not where it has other hard links, which would keep the old
// file.
[[nodiscard]] bool isOnlyName(OpenFile file) { return file_access::linkCountOf(file) == std::uint64_t{1}; }

// Step 5, once the overwrite changed the map and failed.
[[nodiscard]] StoreStatus putBackOrRename(const char* mapPath, OpenFile& file, MapWrites& writes,
                                          std::span<const std::uint8_t> original,
                                          std::span<const std::uint8_t> replacement, Beside& beside) {
    // The failed write may have left the file as long as the replacement:
    // that much is what the write-back must cover.
    if (putBack(writes, original, std::max(original.size(), replacement.size()))) {
        return StoreStatus::CannotWrite;
    }
    if (beside.present && isOnlyName(file) && renameOverMap(mapPath, file, replacement, beside)) {
        return StoreStatus::StoredByRename;
    }
    return StoreStatus::CannotRestore;
}

// Steps 3 to 5 on a locked map, under the cover of the files beside it
// when they are present.
[[nodiscard]] StoreStatus overwriteMap(const char* mapPath, OpenFile& file, std::span<const std::uint8_t> original,
                                       std::span<const std::uint8_t> replacement, Beside& beside) {
    // The lease is taken only now, so that the files beside the map, which
    // may take seconds to write, keep no other program from opening it.
    file_access::takeWriteLease(file);
    switch (compareWith(file, original)) {
        case Contents::Same: break;
        // Another run that repaired the map meanwhile wrote these same bytes.
        case Contents::Different:
            return compareWith(file, replacement) == Contents::Same ? StoreStatus::Stored : StoreStatus::Changed;
        // Whether another program wrote the file is unknown; nothing is
        // written to it either way.
        case Contents::Unreadable: return StoreStatus::CannotWrite;
    }
    if (file_access::leaseBrokenByWriter(file)) {
        return StoreStatus::Changed;
    }
    MapWrites writes{file};
    const std::size_t kept = std::min(original.size(), replacement.size());
    bool written = writes.write(kept, replacement.subspan(kept));
    // A tail written beyond the old end leaves the rest of the old bytes
    // open to another program's write until they are overwritten: they are
    // compared once more just before. Found changed, the tail goes again.
    if (written && replacement.size() > original.size()) {
        const Contents head = compareAt(file, 0, original.first(kept), false);
        if (head == Contents::Different || file_access::leaseBrokenByWriter(file)) {
            return writes.cut(original.size()) ? StoreStatus::Changed : StoreStatus::CannotRestore;
        }
        written = head == Contents::Same;
    }
    written = written && writes.write(0, replacement.first(kept)) && writes.cut(replacement.size());
    if (written) {
        return file_access::flushToDevice(file)
                   ? StoreStatus::Stored
                   : putBackOrRename(mapPath, file, writes, original, replacement, beside);
    }
    if (!writes.touched) {
        return StoreStatus::CannotWrite;
    }
    // A write or cut that reports a failure may have been made all the
    // same (a btrfs quota fails a cut that it lets through): read back, the
    // map may hold the whole repair, and needs only its flush. A failed
    // flush is never tried again: a second one would report nothing of
    // what the first lost.
    if (compareWith(file, replacement) == Contents::Same && file_access::flushToDevice(file)) {
        return StoreStatus::Stored;
    }
    return putBackOrRename(mapPath, file, writes, original, replacement, beside);
}

// Steps 2 to 6 on a locked map, which stays open unless the new file was
// renamed over it or a rename was tried. The files beside it are written here
// unless they already are, as when a cut-short rewrite is finished; they
// are removed once the map is whole, except where `keepBesideUnlessStored`
// asks to keep them for a map that does not hold the new bytes.
[[nodiscard]] StoreStatus rewriteLocked(const char* mapPath, OpenFile& file, std::span<const std::uint8_t> original,
                                        std::span<const std::uint8_t> replacement, Beside& beside,
                                        bool keepBesideUnlessStored) {
    // Past the limit a write fails halfway, and so would putting the
    // original back: such a rewrite is not begun.
    const std::optional<std::uint64_t> limit = file_access::fileSizeLimit();
    if (limit && *limit < std::max(original.size(), replacement.size())) {
        return StoreStatus::CannotWrite;
    }
    file_access::holdInterruptions();
    // A folder that may not be written leaves the map to be rewritten in
    // place as it could be without the files beside it, unprotected from
    // SIGKILL and power cuts, rather than not at all.
    if (!beside.present) {
        switch (writeBeside(mapPath, file, original, replacement, beside)) {
            case BesideStatus::Written:
            case BesideStatus::FolderRefused: break;
            case BesideStatus::InTheWay: file_access::releaseInterruptions(); return StoreStatus::BesideInTheWay;
            case BesideStatus::Failed: file_access::releaseInterruptions(); return StoreStatus::CannotWrite;
        }
    }
    StoreStatus status = overwriteMap(mapPath, file, original, replacement, beside);
    file_access::releaseInterruptions();
    // The file is whole: what the check finds decides only what is said.
    if (status == StoreStatus::Stored) {
        status = confirm(mapPath, file, replacement);
    }
    switch (status) {
        case StoreStatus::Stored: removeBeside(beside); break;
        // The new file is the map now.
        case StoreStatus::StoredByRename: break;
        case StoreStatus::Changed:
        case StoreStatus::CannotWrite:
            if (beside.present && !keepBesideUnlessStored) {
                removeBeside(beside);
            }
            break;
        case StoreStatus::CannotOpen:
        case StoreStatus::InUse:
        case StoreStatus::InUseByAnotherProgram:
        case StoreStatus::NoRoom:
        case StoreStatus::HeldOpen:
        case StoreStatus::ReadOnly:
        case StoreStatus::BesideInTheWay:
        case StoreStatus::CannotRestore: break;
    }
    return status;
}

void closeUnlessRenamedOver(OpenFile file) {
    if (file.handle != kClosed) {
        file_access::closeFile(file);
    }
}

[[nodiscard]] StoreStatus storeStatusOf(file_access::OpenStatus status) {
    switch (status) {
        case file_access::OpenStatus::InUse: return StoreStatus::InUse;
        case file_access::OpenStatus::InUseByAnotherProgram: return StoreStatus::InUseByAnotherProgram;
        case file_access::OpenStatus::HeldOpen: return StoreStatus::HeldOpen;
        case file_access::OpenStatus::ReadOnly: return StoreStatus::ReadOnly;
        case file_access::OpenStatus::Opened:
        case file_access::OpenStatus::CannotOpen: break;
    }
    return StoreStatus::CannotOpen;
}

// The room a rewrite takes on the map's file system: the new file and its
// record beside the map (4 bytes for each sector of the map), what a
// growing repair adds, and on a copy-on-write file system the overwrite
// and a put-back of the original as well, with its metadata (checksums,
// the trees it rewrites): a small share of that, a megabyte more at most.
struct RoomNeed {
    std::uint64_t bytes;
    // The rewrite is not begun for want of it, on a copy-on-write file
    // system: there an overwrite that fails for room fails its put-back
    // too, and a map with other names cannot be given its repair by a
    // rename, nor can any map where a quota fails the rename as well.
    bool refused;
};

[[nodiscard]] RoomNeed roomNeeded(const std::optional<file_access::Room>& room, std::span<const std::uint8_t> original,
                                  std::span<const std::uint8_t> replacement) {
    const std::uint64_t block = room && room->blockSize > 0 ? room->blockSize : 4096;
    const auto blocks = [&](std::uint64_t bytes) { return (bytes + block - 1) / block * block; };
    const std::uint64_t record = kRecordHeadSize + kRecordTrailerSize + 4 * (original.size() / kSectorSize + 2);
    std::uint64_t bytes = blocks(replacement.size() + record);
    const bool copyOnWrite = room && room->overwritesTakeRoom;
    if (copyOnWrite) {
        bytes += blocks(replacement.size()) + blocks(original.size());
        bytes += std::min<std::uint64_t>(bytes / 8, 1 << 20) + 16 * block;
    } else if (blocks(replacement.size()) > blocks(original.size())) {
        bytes += blocks(replacement.size()) - blocks(original.size());
    }
    return {bytes, copyOnWrite && room->freeBytes < bytes};
}

// ---- Finishing a rewrite that was cut short ----

// Reads exactly `into.size()` bytes at `offset`.
[[nodiscard]] bool readExactly(OpenFile file, std::uint64_t offset, std::span<std::uint8_t> into) {
    const std::optional<std::size_t> got = file_access::readAt(file, offset, into);
    return got && *got == into.size();
}

// What the file beside the map holds, read in this order and no further
// than each step allows: its trailer and its record's head, and only when
// they are of this map as it stands, the record whole.
enum class Reading { Record, Torn, OtherMap, Unreadable, OutOfMemory };

struct RecordRead {
    Reading reading;
    FileBytes bytes;
    std::optional<RepairRecord> record;
};

[[nodiscard]] RecordRead readRecord(OpenFile besideFile, OpenFile map) {
    RecordRead read{Reading::Unreadable, {}, std::nullopt};
    const std::optional<std::uint64_t> size = file_access::sizeOf(besideFile);
    const std::optional<std::uint64_t> mapSize = file_access::sizeOf(map);
    const std::optional<RecordedMap> recorded = recordedMapOf(map);
    if (!size || !mapSize || !recorded) {
        return read;
    }
    read.reading = Reading::Torn;
    std::array<std::uint8_t, kRecordTrailerSize> trailer{};
    if (*size < trailer.size()) {
        return read;
    }
    if (!readExactly(besideFile, *size - trailer.size(), trailer)) {
        read.reading = Reading::Unreadable;
        return read;
    }
    const std::optional<std::size_t> length = recordLengthOf(trailer, *size);
    std::array<std::uint8_t, kRecordHeadSize> headBytes{};
    if (!length || !readExactly(besideFile, *size - *length, headBytes)) {
        return read;
    }
    const std::optional<RecordHead> head = recordHeadOf(headBytes, *length, *size);
    if (!head) {
        return read;
    }
    if (!mayBeOfMap(*head, *recorded, *mapSize)) {
        read.reading = Reading::OtherMap;
        return read;
    }
    read.bytes.bytes = allocateBytes(head->recordLength);
    if (read.bytes.bytes == nullptr) {
        read.reading = Reading::OutOfMemory;
        return read;
    }
    read.bytes.size = head->recordLength;
    if (!readExactly(besideFile, *size - *length, {read.bytes.bytes.get(), read.bytes.size})) {
        return read;
    }
    read.record = repairRecordOf(read.bytes.view(), *head);
    if (read.record) {
        read.reading = Reading::Record;
    }
    return read;
}

// Whether a file beside the map without a whole record begins as a run
// cut short while writing it leaves it: its first bytes, and the map's.
[[nodiscard]] bool beginsAsRepair(OpenFile besideFile, OpenFile map) {
    GzipHeader first{};
    GzipHeader mapHead{};
    const std::optional<std::size_t> gotFirst = file_access::readAt(besideFile, 0, first);
    const std::optional<std::size_t> gotHead = file_access::readAt(map, 0, mapHead);
    return gotFirst && gotHead &&
           beginsAsRepairOf(std::span(first).first(*gotFirst), std::span(mapHead).first(*gotHead));
}

[[nodiscard]] RecoveryStatus recoveryStatusOf(StoreStatus status) {
    switch (status) {
        case StoreStatus::Stored: return RecoveryStatus::Finished;
        case StoreStatus::StoredByRename: return RecoveryStatus::FinishedByRename;
        case StoreStatus::CannotOpen: return RecoveryStatus::CannotOpen;
        case StoreStatus::HeldOpen: return RecoveryStatus::HeldOpen;
        case StoreStatus::ReadOnly: return RecoveryStatus::ReadOnly;
        case StoreStatus::InUse: return RecoveryStatus::InUse;
        case StoreStatus::InUseByAnotherProgram: return RecoveryStatus::InUseByAnotherProgram;
        case StoreStatus::NoRoom: return RecoveryStatus::CannotWrite;
        case StoreStatus::Changed: return RecoveryStatus::ChangedSince;
        case StoreStatus::BesideInTheWay: return RecoveryStatus::NotOwnBeside;
        case StoreStatus::CannotWrite: return RecoveryStatus::CannotWrite;
        case StoreStatus::CannotRestore: break;
    }
    return RecoveryStatus::CannotRestore;
}

// Judges what the file beside the open, locked map says, and finishes the
// rewrite or clears the file when `mayWrite`. The decisions:
//
//   the file beside the map             check              repairing run
//   record torn or missing, the file    BegunBeside        the same, unless
//   begun as a repair is                                   the map is bugged:
//                                                          its repair removes
//                                                          a begun copy
//   record torn or missing, the file    NotOwnBeside       the same
//   anything else
//   record of another file, or of       ChangedSince       the same
//   another length
//   map its original or its repair      judged as it is    file removed,
//                                                          judged as it is
//   map a cut write, the new file       CutShort           finished
//   whole and judged its repair
//   the new file not whole, or not      NotOwnBeside       the same
//   judged a repair
//   map neither                         ChangedSince       the same
//
// The first three rows read no more of the file than its last 56 bytes
// and its first 10.
[[nodiscard]] RecoveryStatus recoverFrom(const char* mapPath, OpenFile& map, OpenFile besideFile, Beside& beside,
                                         bool mayWrite, RepairTest judgesRepaired) {
    const RecordRead read = readRecord(besideFile, map);
    switch (read.reading) {
        case Reading::Record: break;
        case Reading::Torn: return beginsAsRepair(besideFile, map) ? RecoveryStatus::BegunBeside
                                                                   : RecoveryStatus::NotOwnBeside;
        case Reading::OtherMap: return RecoveryStatus::ChangedSince;
        case Reading::Unreadable: return RecoveryStatus::CannotOpen;
        case Reading::OutOfMemory: return RecoveryStatus::OutOfMemory;
    }
    const RepairRecord& record = *read.record;
    FileBytes mapBytes;
    switch (readWholeFile(map, mapBytes)) {
        case ReadStatus::Read: break;
        case ReadStatus::OutOfMemory: return RecoveryStatus::OutOfMemory;
        case ReadStatus::HeldOpen: return RecoveryStatus::HeldOpen;
        case ReadStatus::CannotOpen:
        case ReadStatus::NotGzip:
        case ReadStatus::InUse:
        case ReadStatus::InUseByAnotherProgram: return RecoveryStatus::CannotOpen;
    }
    if (isRepair(mapBytes.view(), record) || isOriginal(mapBytes.view(), record)) {
        if (mayWrite) {
            removeBeside(beside);
        }
        return RecoveryStatus::NothingLeft;
    }
    FileBytes repair;
    repair.bytes = allocateBytes(static_cast<std::size_t>(record.head.repairSize));
    if (repair.bytes == nullptr) {
        return RecoveryStatus::OutOfMemory;
    }
    repair.size = static_cast<std::size_t>(record.head.repairSize);
    if (!readExactly(besideFile, 0, {repair.bytes.get(), repair.size})) {
        return RecoveryStatus::CannotOpen;
    }
    if (!isRepair(repair.view(), record)) {
        return RecoveryStatus::NotOwnBeside;
    }
    if (!isCutWrite(mapBytes.view(), record, repair.view())) {
        return RecoveryStatus::ChangedSince;
    }
    const std::span<const std::uint8_t> mapHead = mapBytes.view().first(std::min<std::size_t>(mapBytes.size, 10));
    if (!judgesRepaired(repair.view(), mapHead)) {
        return RecoveryStatus::NotOwnBeside;
    }
    if (!mayWrite) {
        return RecoveryStatus::CutShort;
    }
    beside.present = true;
    return recoveryStatusOf(rewriteLocked(mapPath, map, mapBytes.view(), repair.view(), beside, true));
}

// A symbolic link stays one: the map it leads to is rewritten, and the
// file beside it goes beside that map, in the folder where a rename
// replaces the map and not the link. `path` is left as it is for a map
// that is no link; false when the link's target cannot be had.
[[nodiscard]] bool followMapLink(const char* mapPath, Name& target, const char*& path) {
    const file_access::FollowedLink link = file_access::followLink(mapPath);
    target.reset(link.target);
    if (target != nullptr) {
        path = target.get();
    }
    return link.status != file_access::LinkStatus::Failed;
}

}  // namespace

StoreStatus rewriteMapFile(const char* mapPath, std::span<const std::uint8_t> original,
                           std::span<const std::uint8_t> replacement, StoreOptions options) {
    StoreDetail unasked;
    StoreDetail& detail = options.detail != nullptr ? *options.detail : unasked;
    Name target;
    const char* path = mapPath;
    if (!followMapLink(mapPath, target, path)) {
        return StoreStatus::CannotWrite;
    }
    // Held on where the caller names the files beside a linked map.
    detail.besideOf = std::move(target);
    Beside beside;
    beside.folderFlusher = options.folderFlusher;
    if (!nameBeside(path, beside)) {
        return StoreStatus::CannotWrite;
    }
    const file_access::LockedOpen opened = file_access::openLocked(path, file_access::Access::Update);
    if (opened.status != file_access::OpenStatus::Opened) {
        detail.holder = opened.holder;
        return storeStatusOf(opened.status);
    }
    OpenFile file = opened.file;
    const std::optional<file_access::Room> room = file_access::roomOf(file);
    const RoomNeed need = roomNeeded(room, original, replacement);
    StoreStatus status = StoreStatus::NoRoom;
    if (!need.refused) {
        status = rewriteLocked(path, file, original, replacement, beside, false);
    }
    // A repair that failed where there was less room than it needs failed
    // for want of it, and says so with the room there was: a copy-on-write
    // file system gives back what the file beside the map took only once
    // its transaction is on the device.
    if (status == StoreStatus::CannotWrite && room && room->freeBytes < need.bytes) {
        status = StoreStatus::NoRoom;
    }
    if (status == StoreStatus::NoRoom) {
        detail.freeBytes = room->freeBytes;
        detail.neededBytes = need.bytes;
    }
    closeUnlessRenamedOver(file);
    return status;
}

RecoveryStatus finishInterruptedRewrite(const char* mapPath, bool mayWrite, RepairTest judgesRepaired,
                                        StoreDetail* detail) {
    Name target;
    if (!followMapLink(mapPath, target, mapPath)) {
        return RecoveryStatus::OutOfMemory;
    }
    // The caller names the files beside a linked map where they lie; the
    // name stays where mapPath points, held by the caller or by this call.
    if (detail != nullptr) {
        detail->besideOf = std::move(target);
    }
    Beside beside;
    if (!nameBeside(mapPath, beside)) {
        return RecoveryStatus::OutOfMemory;
    }
    const bool newFileThere = file_access::identityOfPath(beside.newFile.get()).has_value();
    // Version 1.4.0's record binds nothing: neither it nor the new file
    // beside it is opened, whatever the map holds.
    const Name oldRecord = nameWith(mapPath, kOldRecordSuffix);
    if (oldRecord == nullptr) {
        return RecoveryStatus::OutOfMemory;
    }
    if (file_access::identityOfPath(oldRecord.get())) {
        return newFileThere ? RecoveryStatus::OldVersionRepair : RecoveryStatus::OldVersionRecord;
    }
    if (!newFileThere) {
        return RecoveryStatus::NothingLeft;
    }
    const file_access::LockedOpen opened =
        file_access::openLocked(mapPath, mayWrite ? file_access::Access::Update : file_access::Access::Read);
    if (detail != nullptr) {
        detail->holder = opened.holder;
    }
    switch (opened.status) {
        case file_access::OpenStatus::Opened: break;
        case file_access::OpenStatus::CannotOpen: return RecoveryStatus::CannotOpen;
        case file_access::OpenStatus::HeldOpen: return RecoveryStatus::HeldOpen;
        case file_access::OpenStatus::ReadOnly: return RecoveryStatus::ReadOnly;
        case file_access::OpenStatus::InUse: return RecoveryStatus::InUse;
        case file_access::OpenStatus::InUseByAnotherProgram: return RecoveryStatus::InUseByAnotherProgram;
    }
    // What another run was writing under the lock is gone once it is held.
    OpenFile file = opened.file;
    RecoveryStatus status = RecoveryStatus::NothingLeft;
    const file_access::BesideFile found = file_access::openFileBeside(beside.newFile.get(), file);
    switch (found.kind) {
        case file_access::BesideKind::Missing: break;
        case file_access::BesideKind::NotOwn: status = RecoveryStatus::NotOwnBeside; break;
        case file_access::BesideKind::CannotOpen: status = RecoveryStatus::CannotOpen; break;
        case file_access::BesideKind::Own:
            status = recoverFrom(mapPath, file, found.file, beside, mayWrite, judgesRepaired);
            file_access::closeFile(found.file);
            break;
    }
    closeUnlessRenamedOver(file);
    return status;
}

}  // namespace mapscripts
