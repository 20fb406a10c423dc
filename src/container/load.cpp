#include <cstdio>
#include <new>

#include <zlib.h>

#include "container/map_file.h"

namespace mapscripts {

namespace {

struct Envelope {
    GzipHeader header{};
    bool headerComplete = false;
    std::uint32_t size = 0;
};

// The header and the trailer's ISIZE, read with plain file access. A read
// error (a directory, say) means the file cannot be read at all; a file too
// short for a header simply has none.
[[nodiscard]] bool readEnvelope(const char* mapPath, Envelope& envelope) {
    std::FILE* file = std::fopen(mapPath, "rb");
    if (file == nullptr) {
        return false;
    }
    const std::size_t headerRead = std::fread(envelope.header.data(), 1, envelope.header.size(), file);
    envelope.headerComplete = headerRead == envelope.header.size();
    bool readable = std::ferror(file) == 0;
    if (envelope.headerComplete) {
        std::uint8_t trailer[4] = {};
        readable = std::fseek(file, -4, SEEK_END) == 0 && std::fread(trailer, 1, 4, file) == 4;
        envelope.size = std::uint32_t{trailer[0]} | (std::uint32_t{trailer[1]} << 8) |
                        (std::uint32_t{trailer[2]} << 16) | (std::uint32_t{trailer[3]} << 24);
    }
    std::fclose(file);
    return readable;
}

// One read of exactly `size` bytes straight into the image. The read of one
// byte more shows a stream longer than its trailer claims (a second member,
// say), and makes zlib check the CRC-32 and ISIZE when the first read
// stopped right at the end of the deflate data. Any zlib error means the
// filled bytes cannot be trusted.
[[nodiscard]] LoadStatus decompressInto(const char* mapPath, MapImage& image) {
    gzFile stream = gzopen(mapPath, "rb");
    if (stream == nullptr) {
        return LoadStatus::CannotOpen;
    }
    const z_size_t got = gzfread(image.bytes.get(), 1, image.size, stream);
    std::uint8_t beyond = 0;
    const int extra = gzread(stream, &beyond, 1);
    int error = Z_OK;
    gzerror(stream, &error);
    const int closed = gzclose(stream);
    const bool exact = got == image.size && extra == 0 && error == Z_OK && closed == Z_OK;
    return exact ? LoadStatus::Loaded : LoadStatus::Damaged;
}

}  // namespace

LoadResult loadMap(const char* mapPath) {
    LoadResult result{LoadStatus::Loaded, {}};
    Envelope envelope;
    if (!readEnvelope(mapPath, envelope)) {
        result.status = LoadStatus::CannotOpen;
        return result;
    }
    if (!envelope.headerComplete || envelope.header != GzipHeaderTemplate) {
        result.status = LoadStatus::NotGzip;
        return result;
    }
    result.map.savedHeader = envelope.header;

    // Not zero-filled: the trailer may claim up to 4 GiB, and only the pages
    // that decompression fills are ever touched.
    MapImage& image = result.map.image;
    image.bytes.reset(new (std::nothrow) std::uint8_t[envelope.size]);
    if (image.bytes == nullptr) {
        result.status = LoadStatus::OutOfMemory;
        return result;
    }
    image.size = envelope.size;
    result.status = decompressInto(mapPath, image);
    if (result.status != LoadStatus::Loaded) {
        image = MapImage{};
    }
    return result;
}

}  // namespace mapscripts
