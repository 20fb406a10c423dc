#pragma once

// A map file on the disk: read once, whole, and rewritten in place. The
// bytes are the gzip work's (gzip_codec.h).

#include <cstdint>
#include <span>

#include "container/gzip_codec.h"

namespace mapscripts {

enum class ReadStatus {
    Read,
    // Missing, unreadable, or not a regular file (a FIFO, a device, a
    // directory), which is refused before anything could block on it.
    CannotOpen,
    // The file's first bytes were refused, and it was read no further.
    NotGzip,
    OutOfMemory,
};

struct ReadResult {
    ReadStatus status;
    // The file exactly as it was read: what a rewrite must find still
    // there, and what a failed one puts back.
    FileBytes file;
};

// Asks of a file's first bytes (its first 10, or all of a shorter file)
// whether the file may be worth reading whole.
using HeaderTest = bool (*)(std::span<const std::uint8_t> firstBytes);

// Reads the map file's header and, when `admits` it, the whole file once:
// a file that is refused is refused on its first bytes, whatever its size
// (NotGzip). No file handle is left open.
[[nodiscard]] ReadResult readMapFile(const char* mapPath, HeaderTest admits = beginsWithMapHeader);

enum class StoreStatus {
    Stored,
    // The file could not be opened for update; it is untouched.
    CannotOpen,
    // The file no longer holds what was loaded: another program wrote it
    // meanwhile, and its bytes are left as they are. Or, once the repair
    // was written, the path names another file, or the file read back
    // holds other bytes than were written: another program renamed a file
    // over the map or wrote into it meanwhile, and nothing more is written.
    Changed,
    // Nothing was written: the file could not be read again to make sure
    // it is unchanged, or a write could not have been undone under the
    // file-size limit. Or writing failed and the original bytes are back.
    // Either way the file holds its original bytes.
    CannotWrite,
    // Writing failed, every try to put the original bytes back failed, and
    // the file, read back, no longer holds them, or could not be read back
    // to find out. Or the repair was written and could not be read back.
    CannotRestore,
};

// Rewrites the map file in place, in the same file, with `replacement`,
// once it still holds `original`, the bytes it was loaded from. Any
// failure once writing has begun puts the original bytes back. Stored only
// once the path still names the file written and that file, read back,
// holds `replacement`.
[[nodiscard]] StoreStatus rewriteMapFile(const char* mapPath, std::span<const std::uint8_t> original,
                                         std::span<const std::uint8_t> replacement);

}  // namespace mapscripts
