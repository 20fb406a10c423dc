#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>

namespace mapscripts {

// A map file is one gzip member whose 10-byte header carries no name, time
// or flags; a file that begins otherwise was not written by the game's
// tools and is left alone.
using GzipHeader = std::array<std::uint8_t, 10>;
inline constexpr GzipHeader GzipHeaderTemplate = {0x1f, 0x8b, 0x08, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x03};

// The whole decompressed map, exactly as long as the gzip trailer says.
struct MapImage {
    std::unique_ptr<std::uint8_t[]> bytes;
    std::uint32_t size = 0;

    [[nodiscard]] std::span<const std::uint8_t> view() const { return {bytes.get(), size}; }
};

struct LoadedMap {
    MapImage image;
    // The file's first 10 bytes as loaded; written back over the gzip
    // writer's own header after a repair.
    GzipHeader savedHeader{};
};

enum class LoadStatus {
    Loaded,
    CannotOpen,
    NotGzip,
    OutOfMemory,
    // The stream is truncated or corrupt, fails its CRC-32, or yields
    // fewer or more bytes than its trailer claims.
    Damaged,
};

struct LoadResult {
    LoadStatus status;
    LoadedMap map;
};

// Reads the header and the trailer's size with plain file access, then
// decompresses the whole map with one read into a buffer of that size. No
// file handle is left open.
[[nodiscard]] LoadResult loadMap(const char* mapPath);

enum class StoreStatus {
    Stored,
    // The gzip writer could not open the file; it is untouched.
    CannotOpen,
    // Compressing into the file failed; the original image was written
    // back under the saved header.
    WriteFailedRestored,
    // Compressing failed, and so did writing the original back: the file
    // is incomplete.
    WriteFailedNotRestored,
    // The repaired map is complete, but under the gzip writer's own header.
    CannotReopen,
    HeaderWriteFailed,
};

// Rewrites the map file in place as one gzip member holding the image's
// bytes before `startOffset`, the first `repairedLength` bytes of
// `repairBuffer` and the image's bytes from `endOffset` on; then puts the
// saved header over the first 10 bytes. Requires start offset <= end offset
// <= size. The repair buffer is released once the stream is closed.
[[nodiscard]] StoreStatus storeRepairedMap(const char* mapPath, const LoadedMap& map, std::int64_t startOffset,
                                           std::int64_t endOffset, std::unique_ptr<std::uint8_t[]> repairBuffer,
                                           std::int64_t repairedLength);

}  // namespace mapscripts
