#pragma once

// The gzip work over bytes in memory, knowing nothing of files or of what a
// map holds: the header tests, the decompressing of a map file into its
// image and the compressing of an image into a new map file. The console
// programs take it with the file layer (map_file.h); the browser page,
// which has no file layer, takes it alone.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <span>

namespace mapscripts {

// The game writes a map file as one gzip member whose 10-byte header
// carries no name, time or flags, and a rewritten map begins with the same
// 10 bytes. A file under another gzip header was written by other tools:
// mapscripts leaves it alone, the scan and the page read it as well.
using GzipHeader = std::array<std::uint8_t, 10>;
inline constexpr GzipHeader GzipHeaderTemplate = {0x1f, 0x8b, 0x08, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x03};

// Whether `bytes` begin with the template: the one test of a map file's
// first bytes, asked before anything else is read or decompressed.
[[nodiscard]] inline bool beginsWithMapHeader(std::span<const std::uint8_t> bytes) {
    return bytes.size() >= GzipHeaderTemplate.size() &&
           std::equal(GzipHeaderTemplate.begin(), GzipHeaderTemplate.end(), bytes.begin());
}

// Whether `bytes` begin with the fixed 10 bytes of any gzip member that a
// gzip reader takes (RFC 1952, 2.3): the magic, deflate, and no reserved
// flag bit. The level, the system, a time and the optional fields that the
// flags announce may be anything.
[[nodiscard]] inline bool beginsWithGzipHeader(std::span<const std::uint8_t> bytes) {
    constexpr std::uint8_t kReservedFlags = 0xE0;
    return bytes.size() >= GzipHeaderTemplate.size() && bytes[0] == GzipHeaderTemplate[0] &&
           bytes[1] == GzipHeaderTemplate[1] && bytes[2] == GzipHeaderTemplate[2] && (bytes[3] & kReservedFlags) == 0;
}

struct FreeBytes {
    void operator()(std::uint8_t* bytes) const { std::free(bytes); }
};
// One heap block of bytes, not zero-filled: the image and the files may be
// gigabytes, and only the pages written to are ever touched.
using ByteBuffer = std::unique_ptr<std::uint8_t[], FreeBytes>;

// Null when the memory cannot be had. The C library's allocator says so by
// its result; the C++ runtime's nothrow new cannot be trusted to, since it
// needs memory of its own to raise the failure it then swallows. A block
// of megabytes, a large map's image or file, is asked to be backed by
// huge pages where the system grants them on request: filling it then
// takes one page fault for every 2 MiB instead of one for every 4 KiB,
// most of the kernel's part in reading and decompressing a large map.
[[nodiscard]] ByteBuffer allocateBytes(std::size_t size);

// A map file's contents as read or as about to be written. A file, unlike
// a map, may be longer than 4 GiB.
struct FileBytes {
    ByteBuffer bytes;
    std::size_t size = 0;

    [[nodiscard]] std::span<const std::uint8_t> view() const { return {bytes.get(), size}; }
};

// The whole decompressed map, exactly as long as the gzip trailer says.
struct MapImage {
    ByteBuffer bytes;
    std::uint32_t size = 0;

    [[nodiscard]] std::span<const std::uint8_t> view() const { return {bytes.get(), size}; }
};

enum class LoadStatus {
    Loaded,
    NotGzip,
    OutOfMemory,
    // The stream is truncated or corrupt, fails its CRC-32, or yields
    // fewer or more bytes than its trailer claims.
    Damaged,
};

struct DecompressResult {
    LoadStatus status;
    MapImage image;
};

// A gzip file ends with the size of what it holds, four bytes little-endian.
inline constexpr std::size_t kClaimedSizeLength = 4;

// What a gzip file's two ends already say of it, before the rest is read:
// `head` is its first bytes (the template's length, or all of a shorter
// file), `tail` its last kClaimedSizeLength (or all of a shorter file).
// NotGzip for a file that does not begin with a gzip header
// (beginsWithGzipHeader); Damaged for a trailer that claims more than a
// file of `fileSize` bytes could yield; nothing for a file that only its
// whole bytes can tell.
[[nodiscard]] std::optional<LoadStatus> screenGzipFile(std::span<const std::uint8_t> head,
                                                       std::span<const std::uint8_t> tail, std::uint64_t fileSize);

// Decompresses a map file held in memory. Only a file that begins with the
// template is a map; its last four bytes give the image's size. Further
// members and trailing bytes are read the way zlib's gzip file reader reads
// them: a member that follows is decompressed too, anything else behind a
// member is ignored. The file is screened as above before any memory is
// taken for its image.
[[nodiscard]] DecompressResult decompressMapFile(std::span<const std::uint8_t> file);

// The same for a file that begins with any gzip header (beginsWithGzipHeader),
// the template's or another: its optional fields are stepped over and a
// header CRC is checked, in every member.
[[nodiscard]] DecompressResult decompressGzipFile(std::span<const std::uint8_t> file);

// Compresses the image into one gzip member at level 6 under the
// template's header: a new map file. All the memory it needs is taken
// before it compresses; nothing when some of it cannot be had.
[[nodiscard]] std::optional<FileBytes> compressMapFile(std::span<const std::uint8_t> image);

// The CRC-32 of gzip (RFC 1952), with which a rewrite records what the map
// held.
[[nodiscard]] std::uint32_t crc32Of(std::span<const std::uint8_t> bytes);

}  // namespace mapscripts
