/*
 * Builds and checks the file kept beside a map during a rewrite: the repair's bytes followed by a
 * record of the map's identity, both sizes, the repair's CRC and one CRC for each piece of the
 * original. A reader works from the end of the file: the trailer gives the record's length, the
 * length leads to the head, and only then is the whole record checked against its own CRC. The
 * checked record then tells whether a map holds its old bytes, the repair, or a mixture left by a
 * cut write. Building and judging walk the pieces with the same pieceEnd, so a change to how
 * pieces are cut changes the format.
 */
#include "container/repair_record.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace mapscripts {

namespace {

// Stands at the very end of the file, where a reader looks first.
constexpr std::array<std::uint8_t, 8> kRecordMagic = {'m', 'a', 'p', 's', 'n', 'e', 'w', '2'};
// The record's length field and CRC, before the magic.
constexpr std::size_t kCheckedEnd = kRecordTrailerSize - kRecordMagic.size();

// Stores the low `bytes` bytes and silently drops the rest, so a value written in 4 bytes must fit
// in 32 bits.
void putLE(std::uint8_t* at, std::uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) {
        at[i] = static_cast<std::uint8_t>(value >> (8 * i));
    }
}

[[nodiscard]] std::uint64_t getLE(const std::uint8_t* at, int bytes) {
    std::uint64_t value = 0;
    for (int i = 0; i < bytes; ++i) {
        // Widened before the shift: a plain byte would be promoted to int, too narrow for the
        // shifts of an 8-byte field.
        value |= std::uint64_t{at[i]} << (8 * i);
    }
    return value;
}

// With a grain of 512, 1025 becomes 1536, while 0 and 1024 stay as they are.
[[nodiscard]] std::uint64_t roundUp(std::uint64_t value, std::uint64_t grain) {
    return (value + grain - 1) / grain * grain;
}

// Where the piece that begins at `start` ends: at the next sector boundary
// or the original's end, or, within a sector, at a shorter repair's end.
[[nodiscard]] std::uint64_t pieceEnd(std::uint64_t start, std::uint64_t originalSize, std::uint64_t repairSize) {
    // Were a sector 512 bytes, an original of 1300 with a repair of 700 would have pieces ending
    // at 512, 700, 1024 and 1300.
    std::uint64_t end = std::min((start / kSectorSize + 1) * kSectorSize, originalSize);
    // Both comparisons are strict, so no piece is empty. The split lets a map already cut to the
    // repair's length end exactly where a piece ends.
    if (repairSize > start && repairSize < end) {
        end = repairSize;
    }
    return end;
}

// Must equal the number of steps pieceEnd takes over the original. For 1300 cut to 700 with
// 512-byte sectors: three sectors plus one for the split, four pieces.
[[nodiscard]] std::uint64_t piecesOf(std::uint64_t originalSize, std::uint64_t repairSize) {
    const bool split = repairSize < originalSize && repairSize % kSectorSize != 0;
    return roundUp(originalSize, kSectorSize) / kSectorSize + (split ? 1 : 0);
}

[[nodiscard]] constexpr std::uint64_t recordLengthFor(std::uint64_t pieces) {
    return kRecordHeadSize + 4 * pieces + kRecordTrailerSize;
}

// The longest record: the largest original, split once.
constexpr std::uint64_t kLongestRecord = recordLengthFor((kLargestMap + kSectorSize - 1) / kSectorSize + 1);

struct HeadFields {
    RecordHead head;
    std::uint64_t pieces;
};

// The offsets mirror those buildRepairFile writes. The record's length is not in the head, so the
// caller's is passed through, and the piece count comes back separately to be checked against the
// sizes.
[[nodiscard]] HeadFields headFieldsOf(std::span<const std::uint8_t> head, std::size_t recordLength) {
    return {{{getLE(head.data(), 8), getLE(head.data() + 8, 8)},
             getLE(head.data() + 16, 8),
             getLE(head.data() + 24, 8),
             static_cast<std::uint32_t>(getLE(head.data() + 32, 4)),
             recordLength},
            getLE(head.data() + 36, 4)};
}

[[nodiscard]] bool sameHead(const RecordHead& a, const RecordHead& b) {
    return a.map == b.map && a.originalSize == b.originalSize && a.repairSize == b.repairSize &&
           a.repairCrc == b.repairCrc && a.recordLength == b.recordLength;
}

[[nodiscard]] std::uint32_t pieceCrc(const RepairRecord& record, std::size_t piece) {
    return static_cast<std::uint32_t>(getLE(record.pieceCrcs.data() + 4 * piece, 4));
}

[[nodiscard]] bool allZero(std::span<const std::uint8_t> bytes) {
    return std::all_of(bytes.begin(), bytes.end(), [](std::uint8_t byte) { return byte == 0; });
}

// Whether the map holds the repair's bytes over [start, end).
[[nodiscard]] bool holdsRepair(std::span<const std::uint8_t> map, std::span<const std::uint8_t> repair,
                               std::uint64_t start, std::uint64_t end) {
    // The bounds are tested before the compare, so a piece reaching past the end of either one
    // counts as not held.
    return end <= repair.size() && end <= map.size() &&
           std::memcmp(map.data() + start, repair.data() + start, static_cast<std::size_t>(end - start)) == 0;
}

}  // namespace

// Nothing comes back both for a size over the limit and for memory that cannot be had.
std::optional<FileBytes> buildRepairFile(RecordedMap map, std::span<const std::uint8_t> original,
                                         std::span<const std::uint8_t> repair) {
    if (original.size() > kLargestMap || repair.size() > kLargestMap) {
        return std::nullopt;
    }
    const std::uint64_t pieces = piecesOf(original.size(), repair.size());
    const std::size_t length = static_cast<std::size_t>(recordLengthFor(pieces));
    FileBytes file;
    file.size = repair.size() + length;
    file.bytes = allocateBytes(file.size);
    if (file.bytes == nullptr) {
        return std::nullopt;
    }
    if (!repair.empty()) {
        std::memcpy(file.bytes.get(), repair.data(), repair.size());
    }
    std::uint8_t* record = file.bytes.get() + repair.size();
    putLE(record, map.device, 8);
    putLE(record + 8, map.file, 8);
    putLE(record + 16, original.size(), 8);
    putLE(record + 24, repair.size(), 8);
    putLE(record + 32, crc32Of(repair), 4);
    putLE(record + 36, pieces, 4);
    std::size_t piece = 0;
    // Writes as many CRCs as `pieces` counted; one more would run into the trailer. An empty
    // original has none.
    for (std::uint64_t start = 0; start < original.size(); ++piece) {
        const std::uint64_t end = pieceEnd(start, original.size(), repair.size());
        putLE(record + kRecordHeadSize + 4 * piece,
              crc32Of(original.subspan(static_cast<std::size_t>(start), static_cast<std::size_t>(end - start))), 4);
        start = end;
    }
    std::uint8_t* trailer = record + length - kRecordTrailerSize;
    putLE(trailer, length, 4);
    // Covers the record from its head through the length field just written, so the length must be
    // stored first. The repair's bytes are left to their own CRC in the head.
    putLE(trailer + 4, crc32Of({record, length - kRecordTrailerSize + 4}), 4);
    std::memcpy(trailer + kCheckedEnd, kRecordMagic.data(), kRecordMagic.size());
    return file;
}

std::optional<std::size_t> recordLengthOf(std::span<const std::uint8_t> trailer, std::uint64_t fileSize) {
    if (trailer.size() != kRecordTrailerSize ||
        !std::equal(kRecordMagic.begin(), kRecordMagic.end(), trailer.begin() + kCheckedEnd)) {
        return std::nullopt;
    }
    const std::uint64_t length = getLE(trailer.data(), 4);
    // The lower bound comes first so that the subtraction cannot wrap. The length is only
    // plausible at this point, as no CRC has been checked.
    if (length < recordLengthFor(0) || (length - recordLengthFor(0)) % 4 != 0 || length > fileSize ||
        length > kLongestRecord) {
        return std::nullopt;
    }
    return static_cast<std::size_t>(length);
}

std::optional<RecordHead> recordHeadOf(std::span<const std::uint8_t> head, std::size_t recordLength,
                                       std::uint64_t fileSize) {
    if (head.size() != kRecordHeadSize || recordLength > fileSize) {
        return std::nullopt;
    }
    const HeadFields fields = headFieldsOf(head, recordLength);
    const RecordHead& read = fields.head;
    // The head is not yet covered by a checked CRC, so its fields must agree with each other: the
    // repair fills all of the file before the record, and the piece count follows from the two
    // sizes.
    if (read.originalSize > kLargestMap || read.repairSize > kLargestMap ||
        read.repairSize != fileSize - recordLength || fields.pieces != piecesOf(read.originalSize, read.repairSize) ||
        recordLength != recordLengthFor(fields.pieces)) {
        return std::nullopt;
    }
    return read;
}

bool mayBeOfMap(const RecordHead& head, RecordedMap map, std::uint64_t mapSize) {
    if (head.map != map) {
        return false;
    }
    // The cut to a shorter length is one step; a longer file grows as its
    // tail is written.
    if (head.repairSize < head.originalSize) {
        // From 1300 to 700 only those two lengths pass; from 700 to 1300, any length between them
        // does too.
        return mapSize == head.originalSize || mapSize == head.repairSize;
    }
    return mapSize >= head.originalSize && mapSize <= head.repairSize;
}

// The piece CRCs are a subspan of `record`, whose bytes must outlive the result.
std::optional<RepairRecord> repairRecordOf(std::span<const std::uint8_t> record, const RecordHead& head) {
    if (record.size() != head.recordLength || record.size() < recordLengthFor(0)) {
        return std::nullopt;
    }
    const std::size_t checked = record.size() - kRecordTrailerSize + 4;
    const std::span<const std::uint8_t> trailer = record.last(kRecordTrailerSize);
    if (getLE(trailer.data(), 4) != record.size() || getLE(trailer.data() + 4, 4) != crc32Of(record.first(checked)) ||
        !std::equal(kRecordMagic.begin(), kRecordMagic.end(), trailer.begin() + kCheckedEnd)) {
        return std::nullopt;
    }
    // The bytes read whole must say what their head said when read alone.
    const HeadFields fields = headFieldsOf(record.first(kRecordHeadSize), head.recordLength);
    if (!sameHead(fields.head, head) || recordLengthFor(fields.pieces) != record.size()) {
        return std::nullopt;
    }
    return RepairRecord{head, record.subspan(kRecordHeadSize, 4 * static_cast<std::size_t>(fields.pieces))};
}

// Compares piece by piece because the record holds no CRC of the original as a whole.
bool isOriginal(std::span<const std::uint8_t> map, const RepairRecord& record) {
    const RecordHead& head = record.head;
    if (map.size() != head.originalSize) {
        return false;
    }
    std::size_t piece = 0;
    for (std::uint64_t start = 0; start < map.size(); ++piece) {
        const std::uint64_t end = pieceEnd(start, head.originalSize, head.repairSize);
        if (crc32Of(map.subspan(static_cast<std::size_t>(start), static_cast<std::size_t>(end - start))) !=
            pieceCrc(record, piece)) {
            return false;
        }
        start = end;
    }
    return true;
}

bool isRepair(std::span<const std::uint8_t> bytes, const RepairRecord& record) {
    return bytes.size() == record.head.repairSize && crc32Of(bytes) == record.head.repairCrc;
}

// Each piece is judged alone, so old and new ones may be mixed in any order; a map wholly old or
// wholly new passes too. The record's own identity is handed to mayBeOfMap, which leaves only the
// size tested here: matching the map's identity is up to the caller.
bool isCutWrite(std::span<const std::uint8_t> map, const RepairRecord& record, std::span<const std::uint8_t> repair) {
    const RecordHead& head = record.head;
    if (!mayBeOfMap(head, head.map, map.size()) || !isRepair(repair, record)) {
        return false;
    }
    // With 4096-byte blocks, a repair of 700 and an original of 9000, zeros are accepted from 700
    // up to 4096. A repair ending on a block boundary leaves no such range.
    const bool shrinking = head.repairSize < head.originalSize;
    // Where a shrinking cut's zeros may stand in for old bytes.
    const std::uint64_t zerosEnd = shrinking ? std::min(roundUp(head.repairSize, kCutBlockSize), head.originalSize) : 0;
    const std::uint64_t oldPart = std::min<std::uint64_t>(map.size(), head.originalSize);
    std::size_t piece = 0;
    std::uint64_t start = 0;
    for (; start < oldPart; ++piece) {
        const std::uint64_t end = pieceEnd(start, head.originalSize, head.repairSize);
        if (end > map.size()) {
            return false;
        }
        const std::span<const std::uint8_t> bytes =
            map.subspan(static_cast<std::size_t>(start), static_cast<std::size_t>(end - start));
        const bool old = crc32Of(bytes) == pieceCrc(record, piece);
        const bool zeros = start >= head.repairSize && start < zerosEnd && allZero(bytes);
        if (!old && !zeros && !holdsRepair(map, repair, start, end)) {
            return false;
        }
        start = end;
    }
    // Reached only when the map has grown past the original. No old bytes exist there, so a piece
    // must be the repair's or still all zeros.
    while (start < map.size()) {
        const std::uint64_t end = std::min<std::uint64_t>((start / kSectorSize + 1) * kSectorSize, map.size());
        const std::span<const std::uint8_t> bytes =
            map.subspan(static_cast<std::size_t>(start), static_cast<std::size_t>(end - start));
        if (!allZero(bytes) && !holdsRepair(map, repair, start, end)) {
            return false;
        }
        start = end;
    }
    return true;
}

// A map under any gzip header is expected to get a repair under the template's; otherwise the
// repair must begin as the map does. Fewer bytes than expected pass if they match so far, even
// none at all.
bool beginsAsRepairOf(std::span<const std::uint8_t> firstBytes, std::span<const std::uint8_t> mapHead) {
    const std::span<const std::uint8_t> expected =
        beginsWithGzipHeader(mapHead) ? std::span<const std::uint8_t>(GzipHeaderTemplate) : mapHead;
    return firstBytes.size() <= expected.size() &&
           std::equal(firstBytes.begin(), firstBytes.end(), expected.begin());
}

}  // namespace mapscripts
