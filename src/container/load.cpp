#include <cstring>

#include "container/file_access.h"
#include "container/map_file.h"

namespace mapscripts {

namespace {

enum class ReadOutcome { Read, CannotOpen, OutOfMemory };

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

// The size found on opening is only a first guess: what the reads return
// is what counts, should the file grow meanwhile. One byte more than the
// guess lets the read that finds the end need no second buffer.
[[nodiscard]] ReadOutcome readWhole(file_access::OpenFile file, FileBytes& contents) {
    const std::optional<std::uint64_t> guess = file_access::sizeOf(file);
    if (!guess) {
        return ReadOutcome::CannotOpen;
    }
    std::size_t capacity = static_cast<std::size_t>(*guess) + 1;
    if (!regrow(contents, 0, capacity)) {
        return ReadOutcome::OutOfMemory;
    }
    for (;;) {
        if (contents.size == capacity) {
            capacity += capacity / 2 + 65536;
            if (!regrow(contents, contents.size, capacity)) {
                return ReadOutcome::OutOfMemory;
            }
        }
        const std::size_t room = capacity - contents.size;
        const std::optional<std::size_t> got =
            file_access::readAt(file, contents.size, {contents.bytes.get() + contents.size, room});
        if (!got) {
            return ReadOutcome::CannotOpen;
        }
        contents.size += *got;
        // readAt stops short only at the end of the file.
        if (*got < room) {
            return ReadOutcome::Read;
        }
    }
}

}  // namespace

LoadResult loadMap(const char* mapPath) {
    LoadResult result{LoadStatus::CannotOpen, {}};
    const std::optional<file_access::OpenFile> file = file_access::openRegularFile(mapPath, file_access::Access::Read);
    if (!file) {
        return result;
    }
    const ReadOutcome read = readWhole(*file, result.map.file);
    file_access::closeFile(*file);
    if (read != ReadOutcome::Read) {
        result.map.file = FileBytes{};
        result.status = read == ReadOutcome::OutOfMemory ? LoadStatus::OutOfMemory : LoadStatus::CannotOpen;
        return result;
    }
    DecompressResult decompressed = decompressMapFile(result.map.file.view());
    result.status = decompressed.status;
    result.map.image = std::move(decompressed.image);
    if (result.status != LoadStatus::Loaded) {
        result.map.file = FileBytes{};
    }
    return result;
}

}  // namespace mapscripts
