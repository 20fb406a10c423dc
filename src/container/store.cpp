#include <algorithm>
#include <array>
#include <cstring>

#include "container/file_access.h"
#include "container/map_file.h"

namespace mapscripts {

namespace {

using file_access::OpenFile;

enum class Contents { Same, Different, Unreadable };

// Whether the file holds exactly `expected`: the bytes that were loaded,
// before writing, or the new ones, after. It is read again through a small
// buffer, so that nothing is allocated once the new file is built. A read
// that fails says nothing about the contents.
[[nodiscard]] Contents compareWith(OpenFile file, std::span<const std::uint8_t> expected) {
    const std::optional<std::uint64_t> size = file_access::sizeOf(file);
    if (!size) {
        return Contents::Unreadable;
    }
    if (*size != expected.size()) {
        return Contents::Different;
    }
    constexpr std::size_t kChunk = 65536;
    std::array<std::uint8_t, kChunk + 1> chunk;
    for (std::size_t offset = 0;; offset += kChunk) {
        const std::size_t wanted = std::min(kChunk, expected.size() - offset);
        const bool last = offset + wanted == expected.size();
        // One byte more than wanted is asked for: it must be there before
        // the end of `expected`, and behind it only a file that grew has one.
        const std::optional<std::size_t> got = file_access::readAt(file, offset, {chunk.data(), wanted + 1});
        if (!got) {
            return Contents::Unreadable;
        }
        const std::size_t gotRight = last ? wanted : wanted + 1;
        if (*got != gotRight || std::memcmp(chunk.data(), expected.data() + offset, wanted) != 0) {
            return Contents::Different;
        }
        if (last) {
            return Contents::Same;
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
// that, read back, holds the original is called restored: a failure that
// came before any byte was written left it as it was. A file that cannot
// be read back is not known to hold it.
[[nodiscard]] StoreStatus putBack(OpenFile file, std::span<const std::uint8_t> original, std::size_t presentSize) {
    for (int attempt = 0; attempt < kWriteBackTries; ++attempt) {
        if (overwrite(file, original, presentSize)) {
            return StoreStatus::CannotWrite;
        }
        // A growing repair wrote its tail beyond the original's end first.
        // Where writing in place fails (a full copy-on-write file system
        // fails overwrites too), the cut still works, and it alone may be
        // what the original lacks.
        if (presentSize > original.size()) {
            static_cast<void>(file_access::cutTo(file, original.size()));
        }
    }
    return compareWith(file, original) == Contents::Same ? StoreStatus::CannotWrite : StoreStatus::CannotRestore;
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
    if (!written || !named || *written != *named) {
        return StoreStatus::Changed;
    }
    switch (compareWith(file, replacement)) {
        case Contents::Same: return StoreStatus::Stored;
        case Contents::Different: return StoreStatus::Changed;
        case Contents::Unreadable: break;
    }
    return StoreStatus::CannotRestore;
}

[[nodiscard]] StoreStatus rewrite(const char* mapPath, OpenFile file, std::span<const std::uint8_t> original,
                                  std::span<const std::uint8_t> replacement) {
    switch (compareWith(file, original)) {
        case Contents::Same: break;
        case Contents::Different: return StoreStatus::Changed;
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
    if (!overwrite(file, replacement, original.size())) {
        // The failed write may have left the file as long as the
        // replacement: that much is what the write-back must cover.
        const StoreStatus status = putBack(file, original, std::max(original.size(), replacement.size()));
        file_access::releaseInterruptions();
        return status;
    }
    // The file is whole: what the check finds decides only what is said.
    file_access::releaseInterruptions();
    return confirm(mapPath, file, replacement);
}

}  // namespace

StoreStatus rewriteMapFile(const char* mapPath, std::span<const std::uint8_t> original,
                           std::span<const std::uint8_t> replacement) {
    const std::optional<OpenFile> file = file_access::openRegularFile(mapPath, file_access::Access::Update);
    if (!file) {
        return StoreStatus::CannotOpen;
    }
    const StoreStatus status = rewrite(mapPath, *file, original, replacement);
    file_access::closeFile(*file);
    return status;
}

}  // namespace mapscripts
