#pragma once

// A map file on the disk: read once, whole, and rewritten in place. The
// bytes are the gzip work's (gzip_codec.h).

#include <cstdint>
#include <span>
#include <string_view>

#include "container/file_status.h"
#include "container/gzip_codec.h"

namespace mapscripts {


struct ReadResult {
    ReadStatus status;
    // The file exactly as it was read: what a rewrite must find still
    // there, and what a failed one puts back.
    FileBytes file;
    // For InUseByAnotherProgram, its process id; 0 where the system does
    // not say.
    std::uint64_t holder = 0;
};

// Asks of a file's first bytes (its first 10, or all of a shorter file)
// whether the file may be worth reading whole.
using HeaderTest = bool (*)(std::span<const std::uint8_t> firstBytes);

// Reads the map file's header and, when `admits` it, the whole file once:
// a file that is refused is refused on its first bytes, whatever its size
// (NotGzip). No file handle is left open.
[[nodiscard]] ReadResult readMapFile(const char* mapPath, HeaderTest admits = beginsWithMapHeader);

// A rewrite writes the whole new file beside the map before it overwrites a
// byte of the map, under the map's name with this added, and after it in
// the same file the record of what the map held. No mod ships such a name,
// and the scan, which takes *.map files, never judges it. It goes once the
// map holds its new bytes or its old ones.
inline constexpr std::string_view kNewFileSuffix = ".mapscripts-new";
// Version 1.4.0 left the whole new file under kNewFileSuffix with no record
// after it, and the record under this name. That record names no file, so
// anyone could have written it: the pair is never read, written or removed,
// only named, for the person to keep the repair or drop it.
inline constexpr std::string_view kOldRecordSuffix = ".mapscripts-was";
// Every name that finishInterruptedRewrite looks for beside a map: a map
// whose folder holds none of them has nothing left beside it.
inline constexpr std::string_view kBesideSuffixes[] = {kNewFileSuffix, kOldRecordSuffix};


// Flushes the names in the folder that holds `path` to the device
// (file_access::flushFolderOf), in two steps: `ask` once the name is made,
// and `wait` until a flush that began after the ask has ended, true when
// every flush that covered it went through. A run that repairs many maps
// at once passes one that lets the flushes of one folder that are asked
// for meanwhile share a single one; the rewrite flushes its new file
// between the two steps, so that another's flush of the folder may cover
// the name meanwhile.
struct FolderFlusher {
    std::uint64_t (*ask)(void* context, const char* path);
    bool (*wait)(void* context, const char* path, std::uint64_t ticket);
    void* context;
};

struct StoreOptions {
    // Nothing: each rewrite flushes its folder itself.
    const FolderFlusher* folderFlusher = nullptr;
    StoreDetail* detail = nullptr;
};

// Rewrites the map file in place, in the same file, with `replacement`,
// once it still holds `original`, the bytes it was loaded from. The map is
// compared with `original` just before each overwrite; it is locked
// against the other runs of the tools from the first comparison to the
// last read-back. Any failure once writing has begun puts the original
// bytes back, or else the new file. Stored only once the path still names
// the file written and that file, read back, holds `replacement`. Where
// the map's folder may not be written, the map is rewritten in place
// without the new file beside it. A map reached through a symbolic link is
// rewritten where the link leads, and the link stays; a map with other
// hard links is never replaced by another file, and on a copy-on-write
// file system no rewrite is begun without the room that its overwrite and
// a put-back of the original need.
[[nodiscard]] StoreStatus rewriteMapFile(const char* mapPath, std::span<const std::uint8_t> original,
                                         std::span<const std::uint8_t> replacement, StoreOptions options = {});


// Whether `repair`, the new file found beside a map whose first bytes are
// `mapHead` (its first 10, or all of a shorter map), is a repair the tools
// would write for it: a map in that map's storage form, not bugged. The
// judge's, passed by the front end: the container knows no map.
using RepairTest = bool (*)(std::span<const std::uint8_t> repair, std::span<const std::uint8_t> mapHead);

// What a rewrite of the map that was cut short (by SIGKILL, a crash or a
// power cut) left, and, when `mayWrite`, the job finished: the map is given
// the new file's bytes when it is a cut write of them over the bytes it
// held and the new file `judgesRepaired`, and what was left beside a whole
// map is removed. Without `mayWrite` nothing is written or removed. Costs
// two looks at the folder when nothing was left (the new file's name
// and version 1.4.0's record's). `detail`, where given, is
// told the holder for InUseByAnotherProgram.
[[nodiscard]] RecoveryStatus finishInterruptedRewrite(const char* mapPath, bool mayWrite, RepairTest judgesRepaired,
                                                      StoreDetail* detail = nullptr);

}  // namespace mapscripts
