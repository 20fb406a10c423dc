#include <algorithm>
#include <array>
#include <cstring>

#include "container/file_access.h"
#include "container/map_file.h"
#include "container/read_whole.h"

// How a map is rewritten, in the order that lets it survive the machine's
// failures as well as the write's own:
//
//   1. The map is opened and locked against the other runs of the tools.
//   2. The whole new file is written beside the map, under the map's name
//      with kNewFileSuffix added, with the map's permission bits and owner,
//      and flushed; then the record of what the map held (its size and the
//      CRC-32 of each of its blocks, the new file's size and CRC-32), under
//      kMapRecordSuffix, flushed; then the folder, so that both names are
//      on the device. No room for them: the map is not touched.
//   3. The map is leased where the system grants it, and compared with
//      what was loaded just before it is overwritten, and, where the write
//      grows it, the part not yet overwritten again before that part is.
//   4. The map is overwritten in place (it keeps its identity: hard links,
//      owner, permissions), the new bytes beyond its old end first, then
//      the rest from offset 0, cut to its new length and flushed.
//   5. A failed overwrite puts the original bytes back; where that fails
//      too, the new file is renamed over the map.
//   6. The map is read back; then the two files beside it are removed.
//
// A run cut short anywhere (SIGKILL, a crash, a power cut) leaves the map
// whole or, from step 4 on, the new file and the record beside it; the
// next run that may repair tells a cut write from another program's change
// by the record and finishes the job (finishInterruptedRewrite).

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

// ---- The files beside the map ----

struct FreeName {
    void operator()(char* name) const { std::free(name); }
};
using Name = std::unique_ptr<char[], FreeName>;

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
    Name newFile;
    Name record;
    // Both are written whole and on the device: the map may be overwritten
    // under their cover.
    bool present = false;
};

[[nodiscard]] bool nameBeside(const char* mapPath, Beside& beside) {
    beside.newFile = nameWith(mapPath, kNewFileSuffix);
    beside.record = nameWith(mapPath, kMapRecordSuffix);
    return beside.newFile != nullptr && beside.record != nullptr;
}

void removeBeside(Beside& beside) {
    static_cast<void>(file_access::removeFile(beside.newFile.get()));
    static_cast<void>(file_access::removeFile(beside.record.get()));
    beside.present = false;
}

// The record: a magic, the map's size, the new file's size and CRC-32, the
// CRC-32 of each piece of the map, and the CRC-32 of all that, every
// number little-endian. Blocks of the size that file systems write whole
// let a cut write be told from another program's change even after a power
// cut, which may keep some of the new blocks and lose others.
constexpr std::array<std::uint8_t, 8> kRecordMagic = {'m', 'a', 'p', 's', 'w', 'a', 's', '1'};
constexpr std::size_t kRecordBlock = 4096;
constexpr std::size_t kRecordHead = kRecordMagic.size() + 8 + 8 + 4;

// The map's pieces whose CRC-32 the record holds: its blocks, the one in
// which a shorter new file ends split there, since the write from offset 0
// stops at that point and the old bytes after it stay.
[[nodiscard]] std::size_t pieceEnd(std::size_t start, std::uint64_t originalSize, std::uint64_t replacementSize) {
    std::uint64_t end = std::min<std::uint64_t>((start / kRecordBlock + 1) * kRecordBlock, originalSize);
    if (replacementSize > start && replacementSize < end) {
        end = replacementSize;
    }
    return static_cast<std::size_t>(end);
}

[[nodiscard]] std::size_t piecesOf(std::uint64_t originalSize, std::uint64_t replacementSize) {
    const bool split = replacementSize < originalSize && replacementSize % kRecordBlock != 0;
    return static_cast<std::size_t>((originalSize + kRecordBlock - 1) / kRecordBlock) + (split ? 1 : 0);
}

void putLE(std::uint8_t* at, std::uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) {
        at[i] = static_cast<std::uint8_t>(value >> (8 * i));
    }
}

[[nodiscard]] std::uint64_t getLE(const std::uint8_t* at, int bytes) {
    std::uint64_t value = 0;
    for (int i = 0; i < bytes; ++i) {
        value |= std::uint64_t{at[i]} << (8 * i);
    }
    return value;
}

[[nodiscard]] std::optional<FileBytes> buildRecord(std::span<const std::uint8_t> original,
                                                   std::span<const std::uint8_t> replacement) {
    const std::size_t pieces = piecesOf(original.size(), replacement.size());
    FileBytes record;
    record.size = kRecordHead + 4 * pieces + 4;
    record.bytes = allocateBytes(record.size);
    if (record.bytes == nullptr) {
        return std::nullopt;
    }
    std::uint8_t* at = record.bytes.get();
    std::memcpy(at, kRecordMagic.data(), kRecordMagic.size());
    putLE(at + 8, original.size(), 8);
    putLE(at + 16, replacement.size(), 8);
    putLE(at + 24, crc32Of(replacement), 4);
    std::size_t piece = 0;
    for (std::size_t start = 0; start < original.size(); ++piece) {
        const std::size_t end = pieceEnd(start, original.size(), replacement.size());
        putLE(at + kRecordHead + 4 * piece, crc32Of(original.subspan(start, end - start)), 4);
        start = end;
    }
    putLE(at + record.size - 4, crc32Of(record.view().first(record.size - 4)), 4);
    return record;
}

struct Record {
    std::uint64_t originalSize;
    std::uint64_t replacementSize;
    std::uint32_t replacementCrc;
    std::span<const std::uint8_t> pieceCrcs;

    [[nodiscard]] std::uint32_t pieceCrc(std::size_t piece) const {
        return static_cast<std::uint32_t>(getLE(pieceCrcs.data() + 4 * piece, 4));
    }
};

// Nothing for a record that is not whole: its run was cut short before it
// was on the device, and so before the map was touched.
[[nodiscard]] std::optional<Record> parseRecord(std::span<const std::uint8_t> bytes) {
    if (bytes.size() < kRecordHead + 4 || !std::equal(kRecordMagic.begin(), kRecordMagic.end(), bytes.begin()) ||
        getLE(bytes.data() + bytes.size() - 4, 4) != crc32Of(bytes.first(bytes.size() - 4))) {
        return std::nullopt;
    }
    Record record{getLE(bytes.data() + 8, 8), getLE(bytes.data() + 16, 8),
                  static_cast<std::uint32_t>(getLE(bytes.data() + 24, 4)),
                  bytes.subspan(kRecordHead, bytes.size() - kRecordHead - 4)};
    if (record.pieceCrcs.size() != 4 * piecesOf(record.originalSize, record.replacementSize)) {
        return std::nullopt;
    }
    return record;
}

[[nodiscard]] bool writeWholeFile(OpenFile file, std::span<const std::uint8_t> bytes) {
    return file_access::writeAt(file, 0, bytes) == bytes.size() && file_access::flushToDevice(file);
}

enum class BesideStatus { Written, FolderRefused, Failed };

[[nodiscard]] BesideStatus createAndWrite(const char* path, OpenFile map, std::span<const std::uint8_t> bytes) {
    const file_access::CreatedFile created = file_access::createFileLike(path, map);
    switch (created.status) {
        case file_access::CreateStatus::Created: break;
        case file_access::CreateStatus::FolderRefused: return BesideStatus::FolderRefused;
        case file_access::CreateStatus::Failed: return BesideStatus::Failed;
    }
    const bool written = writeWholeFile(created.file, bytes);
    file_access::closeFile(created.file);
    return written ? BesideStatus::Written : BesideStatus::Failed;
}

// Step 2 above. Whatever was begun of it goes when it fails.
[[nodiscard]] BesideStatus writeBeside(const char* mapPath, OpenFile map, std::span<const std::uint8_t> original,
                                       std::span<const std::uint8_t> replacement, Beside& beside) {
    const std::optional<FileBytes> record = buildRecord(original, replacement);
    if (!record) {
        return BesideStatus::Failed;
    }
    BesideStatus status = createAndWrite(beside.newFile.get(), map, replacement);
    if (status == BesideStatus::Written) {
        status = createAndWrite(beside.record.get(), map, record->view());
    }
    if (status == BesideStatus::Written && !file_access::flushFolderOf(mapPath)) {
        status = BesideStatus::Failed;
    }
    if (status == BesideStatus::Written) {
        beside.present = true;
    } else if (status == BesideStatus::Failed) {
        removeBeside(beside);
    }
    return status;
}

// Step 5's way out: the new file, whole on the device, in the map's place.
// Read back under the map's name, it must hold the new bytes. The map's
// own file is closed by then.
[[nodiscard]] bool renameOverMap(const char* mapPath, OpenFile& file, std::span<const std::uint8_t> replacement,
                                 Beside& beside) {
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

// Steps 3 to 5 on a locked map, under the cover of the files beside it
// when they are present.
[[nodiscard]] StoreStatus overwriteMap(const char* mapPath, OpenFile& file, std::span<const std::uint8_t> original,
                                       std::span<const std::uint8_t> replacement, Beside& beside) {
    // The lease is taken only now, so that the files beside the map, which
    // may take seconds to write, keep no other program from opening it.
    file_access::takeWriteLease(file);
    switch (compareWith(file, original)) {
        case Contents::Same: break;
        case Contents::Different: return StoreStatus::Changed;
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
    written = written && writes.write(0, replacement.first(kept)) && writes.cut(replacement.size()) &&
              file_access::flushToDevice(file);
    if (written) {
        return StoreStatus::Stored;
    }
    if (!writes.touched) {
        return StoreStatus::CannotWrite;
    }
    // The failed write may have left the file as long as the replacement:
    // that much is what the write-back must cover.
    if (putBack(writes, original, std::max(original.size(), replacement.size()))) {
        return StoreStatus::CannotWrite;
    }
    if (beside.present && renameOverMap(mapPath, file, replacement, beside)) {
        return StoreStatus::StoredByRename;
    }
    return StoreStatus::CannotRestore;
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
    if (!beside.present && writeBeside(mapPath, file, original, replacement, beside) == BesideStatus::Failed) {
        file_access::releaseInterruptions();
        return StoreStatus::CannotWrite;
    }
    StoreStatus status = overwriteMap(mapPath, file, original, replacement, beside);
    file_access::releaseInterruptions();
    // The file is whole: what the check finds decides only what is said.
    if (status == StoreStatus::Stored) {
        status = confirm(mapPath, file, replacement);
    }
    switch (status) {
        case StoreStatus::Stored: removeBeside(beside); break;
        case StoreStatus::StoredByRename: static_cast<void>(file_access::removeFile(beside.record.get())); break;
        case StoreStatus::Changed:
        case StoreStatus::CannotWrite:
            if (beside.present && !keepBesideUnlessStored) {
                removeBeside(beside);
            }
            break;
        case StoreStatus::CannotOpen:
        case StoreStatus::InUse:
        case StoreStatus::HeldOpen:
        case StoreStatus::ReadOnly:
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
        case file_access::OpenStatus::HeldOpen: return StoreStatus::HeldOpen;
        case file_access::OpenStatus::ReadOnly: return StoreStatus::ReadOnly;
        case file_access::OpenStatus::Opened:
        case file_access::OpenStatus::CannotOpen: break;
    }
    return StoreStatus::CannotOpen;
}

// ---- Finishing a rewrite that was cut short ----

// Whether `map` is what a rewrite cut short anywhere in its overwrite may
// leave of `replacement` written over the bytes the record describes: each
// piece of the old bytes is old or new, what lies beyond the old end is new
// or, after a power cut, zeros, and the length lies between the two.
[[nodiscard]] bool isCutWrite(std::span<const std::uint8_t> map, const Record& record,
                              std::span<const std::uint8_t> replacement) {
    const std::uint64_t shorter = std::min(record.originalSize, record.replacementSize);
    const std::uint64_t longer = std::max(record.originalSize, record.replacementSize);
    if (map.size() < shorter || map.size() > longer) {
        return false;
    }
    const auto isNew = [&](std::size_t start, std::size_t end) {
        return end <= replacement.size() && std::memcmp(map.data() + start, replacement.data() + start, end - start) == 0;
    };
    std::size_t piece = 0;
    std::size_t start = 0;
    for (; start < std::min<std::uint64_t>(map.size(), record.originalSize); ++piece) {
        const std::size_t end = pieceEnd(start, record.originalSize, record.replacementSize);
        const bool old = end <= map.size() && crc32Of(map.subspan(start, end - start)) == record.pieceCrc(piece);
        if (!old && !isNew(start, std::min(end, map.size()))) {
            return false;
        }
        start = end;
    }
    for (; start < map.size(); start += kRecordBlock) {
        const std::size_t end = std::min(start + kRecordBlock, map.size());
        const std::span<const std::uint8_t> tail = map.subspan(start, end - start);
        if (!isNew(start, end) && std::any_of(tail.begin(), tail.end(), [](std::uint8_t byte) { return byte != 0; })) {
            return false;
        }
    }
    return true;
}

[[nodiscard]] bool isOriginal(std::span<const std::uint8_t> map, const Record& record) {
    if (map.size() != record.originalSize) {
        return false;
    }
    std::size_t piece = 0;
    for (std::size_t start = 0; start < map.size(); ++piece) {
        const std::size_t end = pieceEnd(start, record.originalSize, record.replacementSize);
        if (crc32Of(map.subspan(start, end - start)) != record.pieceCrc(piece)) {
            return false;
        }
        start = end;
    }
    return true;
}

[[nodiscard]] bool isReplacement(std::span<const std::uint8_t> bytes, const Record& record) {
    return bytes.size() == record.replacementSize && crc32Of(bytes) == record.replacementCrc;
}

// The whole of a file beside the map; nothing where it cannot be read.
[[nodiscard]] std::optional<FileBytes> readBeside(const char* path, ReadStatus& failure) {
    const std::optional<OpenFile> file = file_access::openRegularFile(path, file_access::Access::Read).file;
    if (!file) {
        return std::nullopt;
    }
    FileBytes bytes;
    const ReadStatus read = readWholeFile(*file, bytes);
    file_access::closeFile(*file);
    if (read != ReadStatus::Read) {
        failure = read;
        return std::nullopt;
    }
    return bytes;
}

[[nodiscard]] RecoveryStatus recoveryStatusOf(StoreStatus status) {
    switch (status) {
        case StoreStatus::Stored: return RecoveryStatus::Finished;
        case StoreStatus::StoredByRename: return RecoveryStatus::FinishedByRename;
        case StoreStatus::CannotOpen: return RecoveryStatus::CannotOpen;
        case StoreStatus::HeldOpen: return RecoveryStatus::HeldOpen;
        case StoreStatus::ReadOnly: return RecoveryStatus::ReadOnly;
        case StoreStatus::InUse: return RecoveryStatus::InUse;
        case StoreStatus::Changed: return RecoveryStatus::ChangedSince;
        case StoreStatus::CannotWrite: return RecoveryStatus::CannotWrite;
        case StoreStatus::CannotRestore: break;
    }
    return RecoveryStatus::CannotRestore;
}

// Judges what was left beside the open, locked map, and finishes or
// clears it when `mayWrite`.
[[nodiscard]] RecoveryStatus recoverLocked(const char* mapPath, OpenFile& file, Beside& beside, bool mayWrite) {
    ReadStatus failure = ReadStatus::CannotOpen;
    const std::optional<FileBytes> recordBytes = readBeside(beside.record.get(), failure);
    if (failure == ReadStatus::OutOfMemory) {
        return RecoveryStatus::OutOfMemory;
    }
    const std::optional<Record> record = recordBytes ? parseRecord(recordBytes->view()) : std::nullopt;
    // Without a whole record the run was cut short before it could touch
    // the map: a new file beside it is unfinished.
    if (!record) {
        if (mayWrite) {
            removeBeside(beside);
        }
        return RecoveryStatus::NothingLeft;
    }
    FileBytes map;
    switch (readWholeFile(file, map)) {
        case ReadStatus::Read: break;
        case ReadStatus::OutOfMemory: return RecoveryStatus::OutOfMemory;
        case ReadStatus::CannotOpen:
        case ReadStatus::NotGzip:
        case ReadStatus::InUse: return RecoveryStatus::CannotOpen;
        case ReadStatus::HeldOpen: return RecoveryStatus::HeldOpen;
    }
    failure = ReadStatus::CannotOpen;
    const std::optional<FileBytes> newFile = readBeside(beside.newFile.get(), failure);
    if (failure == ReadStatus::OutOfMemory) {
        return RecoveryStatus::OutOfMemory;
    }
    const bool newFileWhole = newFile && isReplacement(newFile->view(), *record);
    if (isReplacement(map.view(), *record) || isOriginal(map.view(), *record)) {
        if (mayWrite) {
            removeBeside(beside);
        }
        return RecoveryStatus::NothingLeft;
    }
    if (!newFileWhole || !isCutWrite(map.view(), *record, newFile->view())) {
        return RecoveryStatus::ChangedSince;
    }
    if (!mayWrite) {
        return RecoveryStatus::CutShort;
    }
    beside.present = true;
    return recoveryStatusOf(rewriteLocked(mapPath, file, map.view(), newFile->view(), beside, true));
}

}  // namespace

StoreStatus rewriteMapFile(const char* mapPath, std::span<const std::uint8_t> original,
                           std::span<const std::uint8_t> replacement) {
    Beside beside;
    if (!nameBeside(mapPath, beside)) {
        return StoreStatus::CannotWrite;
    }
    const file_access::LockedOpen opened = file_access::openLocked(mapPath, file_access::Access::Update);
    if (opened.status != file_access::OpenStatus::Opened) {
        return storeStatusOf(opened.status);
    }
    OpenFile file = opened.file;
    const StoreStatus status = rewriteLocked(mapPath, file, original, replacement, beside, false);
    closeUnlessRenamedOver(file);
    return status;
}

RecoveryStatus finishInterruptedRewrite(const char* mapPath, bool mayWrite) {
    Beside beside;
    if (!nameBeside(mapPath, beside)) {
        return RecoveryStatus::OutOfMemory;
    }
    const auto left = [&] {
        return file_access::identityOfPath(beside.newFile.get()) || file_access::identityOfPath(beside.record.get());
    };
    if (!left()) {
        return RecoveryStatus::NothingLeft;
    }
    const file_access::LockedOpen opened =
        file_access::openLocked(mapPath, mayWrite ? file_access::Access::Update : file_access::Access::Read);
    switch (opened.status) {
        case file_access::OpenStatus::Opened: break;
        case file_access::OpenStatus::CannotOpen: return RecoveryStatus::CannotOpen;
        case file_access::OpenStatus::HeldOpen: return RecoveryStatus::HeldOpen;
        case file_access::OpenStatus::ReadOnly: return RecoveryStatus::ReadOnly;
        case file_access::OpenStatus::InUse: return RecoveryStatus::InUse;
    }
    // What another run was writing under the lock is gone once it is held.
    OpenFile file = opened.file;
    const RecoveryStatus status = left() ? recoverLocked(mapPath, file, beside, mayWrite) : RecoveryStatus::NothingLeft;
    closeUnlessRenamedOver(file);
    return status;
}

}  // namespace mapscripts
