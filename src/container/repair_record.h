#pragma once

// The file a rewrite leaves beside a map while it overwrites it: the whole
// new file, then the record of the map it belongs to and of what the map
// held. Pure functions over bytes: building the file, reading its record
// back from untrusted bytes, and telling whether a map is its original, its
// repair, or what a cut write of the one over the other may leave.
//
// The record follows the new file's bytes, every number little-endian:
//
//   device u64, file u64    the map's identity on its device
//   original size u64       the map's size before the rewrite
//   repair size u64         the new file's size, without the record
//   repair CRC-32 u32
//   piece count u32
//   piece CRC-32s           one u32 for each piece of the original
//   record length u32       from the device field to the magic's end
//   record CRC-32 u32       of everything above it in the record
//   magic, 8 bytes
//
// The pieces are the original's 512-byte sectors, the one in which a
// shorter repair ends split there: a power cut keeps or loses each sector
// of a write on its own, and the old bytes after the repair's end stay
// where the write from offset 0 stops.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "container/gzip_codec.h"

namespace mapscripts {

// What tells the map from every other file: its device and file number.
struct RecordedMap {
    std::uint64_t device;
    std::uint64_t file;

    friend bool operator==(const RecordedMap&, const RecordedMap&) = default;
};

inline constexpr std::size_t kRecordHeadSize = 40;
inline constexpr std::size_t kRecordTrailerSize = 16;
// The sector that a device writes whole or not at all.
inline constexpr std::size_t kSectorSize = 512;
// A cut to a shorter length zeros the rest of its last block in memory,
// and that block may reach the device before the new length does.
inline constexpr std::size_t kCutBlockSize = 4096;
// No map the tools write is larger; a record that says so is no record.
inline constexpr std::uint64_t kLargestMap = UINT32_MAX;

// The new file followed by its record; nothing when the memory cannot be
// had or a size is past kLargestMap.
[[nodiscard]] std::optional<FileBytes> buildRepairFile(RecordedMap map, std::span<const std::uint8_t> original,
                                                       std::span<const std::uint8_t> repair);

// The record's length, from the last kRecordTrailerSize bytes of a file
// of `fileSize` bytes: nothing unless the magic is there and the length
// fits both the file and the largest record.
[[nodiscard]] std::optional<std::size_t> recordLengthOf(std::span<const std::uint8_t> trailer, std::uint64_t fileSize);

struct RecordHead {
    RecordedMap map;
    std::uint64_t originalSize;
    std::uint64_t repairSize;
    std::uint32_t repairCrc;
    std::size_t recordLength;
};

// The record's first kRecordHeadSize bytes, read at `fileSize` less
// `recordLength`: nothing unless its sizes are within kLargestMap, the
// repair fills the file up to the record, and the piece count is the one
// its sizes make.
[[nodiscard]] std::optional<RecordHead> recordHeadOf(std::span<const std::uint8_t> head, std::size_t recordLength,
                                                     std::uint64_t fileSize);

// Whether the record may be of this map, as it stands: the same file, its
// size one that a cut write leaves (the old or the new one; for a growing
// rewrite, anything between). Decided before a byte more is read.
[[nodiscard]] bool mayBeOfMap(const RecordHead& head, RecordedMap map, std::uint64_t mapSize);

struct RepairRecord {
    RecordHead head;
    // The pieces' CRC-32s, kept as stored.
    std::span<const std::uint8_t> pieceCrcs;
};

// The whole record, `head.recordLength` bytes: nothing unless it checks
// itself.
[[nodiscard]] std::optional<RepairRecord> repairRecordOf(std::span<const std::uint8_t> record, const RecordHead& head);

// The map holds its bytes from before the rewrite.
[[nodiscard]] bool isOriginal(std::span<const std::uint8_t> map, const RepairRecord& record);
// The bytes are the whole repair.
[[nodiscard]] bool isRepair(std::span<const std::uint8_t> bytes, const RepairRecord& record);

// Whether `map` is a state that the overwrite of the original by `repair`
// may leave when it is cut short, by SIGKILL or by a power cut: each piece
// of the original old or new; its length the old or the new one (for a
// growing rewrite, anything between, the tail written first); after a
// shrinking rewrite, the bytes from the new end to the next kCutBlockSize
// boundary old or zeros; after a growing one, each sector beyond the old
// end new or zeros. Another program's change of any sector is none of
// these. `repair` must be the record's whole repair (isRepair).
[[nodiscard]] bool isCutWrite(std::span<const std::uint8_t> map, const RepairRecord& record,
                              std::span<const std::uint8_t> repair);

// Whether `firstBytes`, the first of a file beside a map that begins with
// `mapHead` (the first 10 bytes of each, or all of a shorter one), agree as
// far as they go with what a repair of that map begins with: the template
// gzip header for a gzip map, the map's own first bytes for an uncompressed
// one, whose header a repair keeps. What a run cut short while writing the
// file left does; text, zeros or another kind of file do not.
[[nodiscard]] bool beginsAsRepairOf(std::span<const std::uint8_t> firstBytes, std::span<const std::uint8_t> mapHead);

}  // namespace mapscripts
