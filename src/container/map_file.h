#pragma once

// A map file on the disk: read once, whole, and rewritten in place. The
// bytes are the gzip work's (gzip_codec.h).

#include <cstdint>
#include <span>
#include <string_view>

#include "container/gzip_codec.h"

namespace mapscripts {

enum class ReadStatus {
    Read,
    // Missing, unreadable, or not a regular file (a FIFO, a device, a
    // directory), which is refused before anything could block on it.
    CannotOpen,
    // Another program holds it open and lets nobody read it.
    HeldOpen,
    // The file's first bytes were refused, and it was read no further.
    NotGzip,
    OutOfMemory,
    // Another run of the tools was writing it for longer than they wait.
    InUse,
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

// A rewrite writes the whole new file beside the map before it overwrites a
// byte of the map, under the map's name with this added, and beside that a
// record of what the map held, under the name with kMapRecordSuffix added.
// No mod ships such names, and the scan, which takes *.map files, never
// judges them. Both go once the map holds its new bytes or its old ones.
inline constexpr std::string_view kNewFileSuffix = ".mapscripts-new";
inline constexpr std::string_view kMapRecordSuffix = ".mapscripts-was";

enum class StoreStatus {
    Stored,
    // The map could not be written in place, nor its original bytes put
    // back; the new file, written whole beside it, was renamed over it.
    // The map is the repair, in a new file: other hard links to the old
    // one keep the old bytes.
    StoredByRename,
    // The file could not be opened for update; it is untouched.
    CannotOpen,
    // Another run of the tools held the map for longer than they wait;
    // it is untouched.
    InUse,
    // It could not be opened for update for another program holds it open
    // and lets nobody write it, or for it may not be written (read-only);
    // it is untouched.
    HeldOpen,
    ReadOnly,
    // The file no longer holds what was loaded: another program wrote it
    // meanwhile, and its bytes are left as they are. Or, once the repair
    // was written, the path names another file, the file read back holds
    // other bytes than were written, or another program opened it for
    // writing while it was written: the file is now that program's, and
    // nothing more is written.
    Changed,
    // The file holds its original bytes: nothing was written (the new file
    // beside it could not be written, the file could not be read again to
    // make sure it is unchanged, or the rewrite could not have been undone
    // under the file-size limit), or no write changed a byte of it, or
    // writing failed and the original bytes are back.
    CannotWrite,
    // Writing changed the file and failed, and neither the original bytes
    // nor the new file could be put in its place; or the repair was
    // written and could not be read back. The new file and the record, as
    // far as they were written, are left beside it for the next run that
    // may repair (finishInterruptedRewrite).
    CannotRestore,
};

// Rewrites the map file in place, in the same file, with `replacement`,
// once it still holds `original`, the bytes it was loaded from. The map is
// compared with `original` just before each overwrite; it is locked
// against the other runs of the tools from the first comparison to the
// last read-back. Any failure once writing has begun puts the original
// bytes back, or else the new file. Stored only once the path still names
// the file written and that file, read back, holds `replacement`. Where
// the map's folder may not be written, the map is rewritten in place
// without the new file beside it.
[[nodiscard]] StoreStatus rewriteMapFile(const char* mapPath, std::span<const std::uint8_t> original,
                                         std::span<const std::uint8_t> replacement);

enum class RecoveryStatus {
    // No rewrite was cut short; or one was, and left the map whole (its
    // original bytes, or all of the new ones), and what it left beside the
    // map is gone (only where it may write). The map is judged as it is.
    NothingLeft,
    // A rewrite was cut short in the map's overwrite: the new file beside
    // it is now in its place (by rename for StoredByRename).
    Finished,
    FinishedByRename,
    // The same, found where nothing may be written: the map is part new
    // and part old, and a run that may repair finishes it.
    CutShort,
    // The map is neither its old bytes, nor the new ones, nor a cut write
    // of the one over the other: another program changed it since. The
    // map and the files beside it are kept as they are.
    ChangedSince,
    CannotOpen,
    InUse,
    OutOfMemory,
    // Finishing it failed: the map holds what it held (CannotWrite), or
    // it was changed and could not be put right (CannotRestore); the files
    // beside it stay for the next run.
    CannotWrite,
    CannotRestore,
};

// What a rewrite of the map that was cut short (by SIGKILL, a crash or a
// power cut) left, and, when `mayWrite`, the job finished: the map is given
// the new file's bytes when it is a cut write of them over the bytes it
// held, and what was left beside a whole map is removed. Without `mayWrite`
// nothing is written. Costs one look at the folder when nothing was left.
[[nodiscard]] RecoveryStatus finishInterruptedRewrite(const char* mapPath, bool mayWrite);

}  // namespace mapscripts
