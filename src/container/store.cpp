#include <algorithm>
#include <array>
#include <cstring>

#include "container/file_access.h"
#include "container/map_file.h"

namespace mapscripts {

namespace {

using file_access::OpenFile;

enum class Contents { Original, Changed, Unreadable };

// Whether the file holds exactly the bytes that were loaded. It is read
// again through a small buffer, so that nothing is allocated once the new
// file is built. A read that fails says nothing about the contents.
[[nodiscard]] Contents compareWith(OpenFile file, std::span<const std::uint8_t> original) {
    const std::optional<std::uint64_t> size = file_access::sizeOf(file);
    if (!size) {
        return Contents::Unreadable;
    }
    if (*size != original.size()) {
        return Contents::Changed;
    }
    constexpr std::size_t kChunk = 65536;
    std::array<std::uint8_t, kChunk + 1> chunk;
    for (std::size_t offset = 0;; offset += kChunk) {
        const std::size_t wanted = std::min(kChunk, original.size() - offset);
        const bool last = offset + wanted == original.size();
        // One byte more than wanted is asked for: it must be there before
        // the original's end, and behind it only a file that grew has one.
        const std::optional<std::size_t> got = file_access::readAt(file, offset, {chunk.data(), wanted + 1});
        if (!got) {
            return Contents::Unreadable;
        }
        const std::size_t expected = last ? wanted : wanted + 1;
        if (*got != expected || std::memcmp(chunk.data(), original.data() + offset, wanted) != 0) {
            return Contents::Changed;
        }
        if (last) {
            return Contents::Original;
        }
    }
}

// Puts `bytes` in place of the file's contents. The part that lies beyond
// the file's present end goes first: on a full disk that write fails before
// a byte of the old contents is overwritten. Then the rest from offset 0,
// the cut to the new length, and the flush to the device.
[[nodiscard]] bool overwrite(OpenFile file, std::span<const std::uint8_t> bytes, std::size_t presentSize) {
    const std::size_t kept = std::min(bytes.size(), presentSize);
    return file_access::writeAt(file, kept, bytes.subspan(kept)) && file_access::writeAt(file, 0, bytes.first(kept)) &&
           file_access::cutTo(file, bytes.size()) && file_access::flushToDevice(file);
}

// A failed write-back may have met a passing fault; it is tried again.
constexpr int kWriteBackTries = 3;

// What a failed write leaves: the original bytes put back, or, when every
// write-back reports a failure, whatever the file holds then. Only a file
// that no longer holds the original is called unrestored: a failure that
// came before any byte was written left it as it was.
[[nodiscard]] StoreStatus putBack(OpenFile file, std::span<const std::uint8_t> original, std::size_t presentSize) {
    for (int attempt = 0; attempt < kWriteBackTries; ++attempt) {
        if (overwrite(file, original, presentSize)) {
            return StoreStatus::CannotWrite;
        }
    }
    return compareWith(file, original) == Contents::Original ? StoreStatus::CannotWrite : StoreStatus::CannotRestore;
}

[[nodiscard]] StoreStatus rewrite(OpenFile file, std::span<const std::uint8_t> original,
                                  std::span<const std::uint8_t> replacement) {
    switch (compareWith(file, original)) {
        case Contents::Original: break;
        case Contents::Changed: return StoreStatus::Changed;
        // Whether another program wrote the file is unknown; nothing is
        // written to it either way.
        case Contents::Unreadable: return StoreStatus::CannotWrite;
    }
    // Past the limit a write fails halfway, and so would putting the
    // original back: such a rewrite is not begun.
    const std::optional<std::uint64_t> limit = file_access::fileSizeLimit();
    if (limit && *limit < std::max(original.size(), replacement.size())) {
        return StoreStatus::CannotWrite;
    }
    file_access::holdInterruptions();
    StoreStatus status = StoreStatus::Stored;
    if (!overwrite(file, replacement, original.size())) {
        // The failed write may have left the file as long as the
        // replacement: that much is what the write-back must cover.
        status = putBack(file, original, std::max(original.size(), replacement.size()));
    }
    file_access::releaseInterruptions();
    return status;
}

}  // namespace

StoreStatus rewriteMapFile(const char* mapPath, std::span<const std::uint8_t> original,
                           std::span<const std::uint8_t> replacement) {
    const std::optional<OpenFile> file = file_access::openRegularFile(mapPath, file_access::Access::Update);
    if (!file) {
        return StoreStatus::CannotOpen;
    }
    const StoreStatus status = rewrite(*file, original, replacement);
    file_access::closeFile(*file);
    return status;
}

}  // namespace mapscripts
