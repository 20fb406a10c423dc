#include <cstdio>

#include <zlib.h>

#include "container/map_file.h"

namespace mapscripts {

namespace {

struct Piece {
    const std::uint8_t* bytes;
    std::int64_t length;
};

enum class Compressed { Written, CannotOpen, Failed };

// Truncates the file and writes the pieces through one gzip stream at the
// default level, so they form one member. Every write and the close are
// checked: the close writes the last deflate data and the trailer.
[[nodiscard]] Compressed compressPieces(const char* mapPath, std::span<const Piece> pieces) {
    gzFile stream = gzopen(mapPath, "wb");
    if (stream == nullptr) {
        return Compressed::CannotOpen;
    }
    bool written = true;
    for (const Piece& piece : pieces) {
        const auto length = static_cast<z_size_t>(piece.length);
        written = written && gzfwrite(piece.bytes, 1, length, stream) == length;
    }
    written = gzclose(stream) == Z_OK && written;
    return written ? Compressed::Written : Compressed::Failed;
}

enum class HeaderPut { Put, CannotReopen, Failed };

// zlib's writer may put another OS byte into its header than the saved one;
// the header is exactly 10 bytes and covered by no checksum, so overwriting
// it keeps the member valid.
[[nodiscard]] HeaderPut putHeader(const char* mapPath, const GzipHeader& header) {
    std::FILE* file = std::fopen(mapPath, "rb+");
    if (file == nullptr) {
        return HeaderPut::CannotReopen;
    }
    const bool written = std::fwrite(header.data(), 1, header.size(), file) == header.size();
    const bool closed = std::fclose(file) == 0;
    return written && closed ? HeaderPut::Put : HeaderPut::Failed;
}

// The file was truncated when the failed write began, so the map now lives
// only in memory: write the unchanged image back the same way.
[[nodiscard]] bool restoreOriginal(const char* mapPath, const LoadedMap& map) {
    const Piece whole[] = {{map.image.bytes.get(), map.image.size}};
    return compressPieces(mapPath, whole) == Compressed::Written && putHeader(mapPath, map.savedHeader) == HeaderPut::Put;
}

}  // namespace

StoreStatus storeRepairedMap(const char* mapPath, const LoadedMap& map, std::int64_t startOffset,
                             std::int64_t endOffset, std::unique_ptr<std::uint8_t[]> repairBuffer,
                             std::int64_t repairedLength) {
    const std::uint8_t* image = map.image.bytes.get();
    const Piece pieces[] = {
        {image, startOffset},
        {repairBuffer.get(), repairedLength},
        {image + endOffset, map.image.size - endOffset},
    };
    const Compressed compressed = compressPieces(mapPath, pieces);
    repairBuffer.reset();

    switch (compressed) {
        case Compressed::CannotOpen:
            return StoreStatus::CannotOpen;
        case Compressed::Failed:
            return restoreOriginal(mapPath, map) ? StoreStatus::WriteFailedRestored
                                                 : StoreStatus::WriteFailedNotRestored;
        case Compressed::Written:
            break;
    }
    switch (putHeader(mapPath, map.savedHeader)) {
        case HeaderPut::CannotReopen:
            return StoreStatus::CannotReopen;
        case HeaderPut::Failed:
            return StoreStatus::HeaderWriteFailed;
        case HeaderPut::Put:
            break;
    }
    return StoreStatus::Stored;
}

}  // namespace mapscripts
