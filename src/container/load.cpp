#include <algorithm>
#include <cstring>

#include "container/file_access.h"
#include "container/map_file.h"
#include "container/read_whole.h"

namespace mapscripts {

namespace {

// The first read takes this much: a small map whole, in one read, or the
// header of a larger file, so that a file of any size that is no map
// costs one small read.
constexpr std::size_t kFirstRead = 64 << 10;

// Reads the file's first bytes into `contents` and asks them: the whole
// file when it is no longer than kFirstRead.
[[nodiscard]] ReadStatus readFirstBytes(file_access::OpenFile file, HeaderTest admits, FileBytes& contents) {
    contents.bytes = allocateBytes(kFirstRead + 1);
    if (contents.bytes == nullptr) {
        return ReadStatus::OutOfMemory;
    }
    const std::optional<std::size_t> got = file_access::readAt(file, 0, {contents.bytes.get(), kFirstRead + 1});
    if (!got) {
        return ReadStatus::CannotOpen;
    }
    contents.size = *got;
    return admits(contents.view().first(std::min(contents.size, GzipHeaderTemplate.size()))) ? ReadStatus::Read
                                                                                             : ReadStatus::NotGzip;
}

// Grows `contents` to hold `capacity` bytes, keeping the first `kept`.
[[nodiscard]] bool regrow(FileBytes& contents, std::size_t kept, std::size_t capacity) {
    ByteBuffer grown = allocateBytes(capacity);
    if (grown == nullptr) {
        return false;
    }
    if (kept > 0) {
        std::memcpy(grown.get(), contents.bytes.get(), kept);
    }
    contents.bytes = std::move(grown);
    return true;
}

}  // namespace

// One byte more than the guess lets the read that finds the end need no
// second buffer.
ReadStatus readWholeFile(file_access::OpenFile file, FileBytes& contents) {
    const std::optional<std::uint64_t> guess = file_access::sizeOf(file);
    if (!guess) {
        return ReadStatus::CannotOpen;
    }
    std::size_t capacity = std::max(static_cast<std::size_t>(*guess), contents.size) + 1;
    if (!regrow(contents, contents.size, capacity)) {
        return ReadStatus::OutOfMemory;
    }
    for (;;) {
        if (contents.size == capacity) {
            capacity += capacity / 2 + 65536;
            if (!regrow(contents, contents.size, capacity)) {
                return ReadStatus::OutOfMemory;
            }
        }
        const std::size_t room = capacity - contents.size;
        const std::optional<std::size_t> got =
            file_access::readAt(file, contents.size, {contents.bytes.get() + contents.size, room});
        if (!got) {
            return ReadStatus::CannotOpen;
        }
        contents.size += *got;
        // readAt stops short only at the end of the file.
        if (*got < room) {
            return ReadStatus::Read;
        }
    }
}

ReadResult readMapFile(const char* mapPath, HeaderTest admits) {
    ReadResult result{ReadStatus::CannotOpen, {}};
    // The shared lock keeps a map that another run of the tools is writing
    // from being read half-written.
    const file_access::LockedOpen opened = file_access::openLocked(mapPath, file_access::Access::Read);
    switch (opened.status) {
        case file_access::OpenStatus::Opened: break;
        case file_access::OpenStatus::CannotOpen:
        case file_access::OpenStatus::ReadOnly: return result;
        case file_access::OpenStatus::InUse: result.status = ReadStatus::InUse; return result;
        case file_access::OpenStatus::InUseByAnotherProgram:
            result.status = ReadStatus::InUseByAnotherProgram;
            result.holder = opened.holder;
            return result;
        case file_access::OpenStatus::HeldOpen: result.status = ReadStatus::HeldOpen; return result;
    }
    result.status = readFirstBytes(opened.file, admits, result.file);
    if (result.status == ReadStatus::Read && result.file.size > kFirstRead) {
        result.status = readWholeFile(opened.file, result.file);
    }
    file_access::closeFile(opened.file);
    if (result.status != ReadStatus::Read) {
        result.file = FileBytes{};
    }
    return result;
}

}  // namespace mapscripts
