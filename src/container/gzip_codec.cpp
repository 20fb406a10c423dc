#include <algorithm>
#include <climits>

#include <zlib.h>

#include "container/map_file.h"

namespace mapscripts {

namespace {

// zlib's gzip-only window bits, as its gzip file reader and writer use them.
constexpr int kGzipWindowBits = 15 + 16;
constexpr int kDefaultMemLevel = 8;

// zlib counts in unsigned ints: longer spans go through in turns.
[[nodiscard]] uInt turn(std::size_t length) { return static_cast<uInt>(std::min<std::size_t>(length, UINT_MAX)); }

[[nodiscard]] std::uint32_t readLE32(const std::uint8_t* at) {
    return std::uint32_t{at[0]} | (std::uint32_t{at[1]} << 8) | (std::uint32_t{at[2]} << 16) |
           (std::uint32_t{at[3]} << 24);
}

// Whether another gzip member follows where one ended. zlib's reader asks
// the same of the next two bytes; whatever else follows is ignored.
[[nodiscard]] bool memberFollows(const std::uint8_t* next, std::size_t left) {
    return left >= 2 && next[0] == 0x1f && next[1] == 0x8b;
}

// Inflates every member into `image`, and one byte beyond it into a spare
// byte that shows a stream longer than its trailer claims. The image is
// right only when the members fill it exactly.
[[nodiscard]] LoadStatus inflateMembers(std::span<const std::uint8_t> file, MapImage& image) {
    z_stream stream{};
    const int started = inflateInit2(&stream, kGzipWindowBits);
    if (started != Z_OK) {
        return started == Z_MEM_ERROR ? LoadStatus::OutOfMemory : LoadStatus::Damaged;
    }
    const std::uint8_t* next = file.data();
    std::size_t left = file.size();
    std::size_t produced = 0;
    std::uint8_t beyond = 0;
    LoadStatus status = LoadStatus::Loaded;
    for (;;) {
        stream.next_in = const_cast<Bytef*>(next);
        stream.avail_in = turn(left);
        const bool imageFull = produced == image.size;
        stream.next_out = imageFull ? &beyond : image.bytes.get() + produced;
        stream.avail_out = imageFull ? 1 : turn(image.size - produced);
        const uInt inBefore = stream.avail_in;
        const uInt outBefore = stream.avail_out;
        const int result = inflate(&stream, Z_NO_FLUSH);
        next += inBefore - stream.avail_in;
        left -= inBefore - stream.avail_in;
        produced += outBefore - stream.avail_out;
        if (produced > image.size) {
            status = LoadStatus::Damaged;
            break;
        }
        if (result == Z_STREAM_END) {
            if (!memberFollows(next, left)) {
                break;
            }
            inflateReset(&stream);
        } else if (result == Z_MEM_ERROR) {
            status = LoadStatus::OutOfMemory;
            break;
        } else if (result != Z_OK) {
            // Corrupt data, a failed check, or the data ending inside a
            // member (no progress is possible without more input).
            status = LoadStatus::Damaged;
            break;
        }
    }
    inflateEnd(&stream);
    if (status == LoadStatus::Loaded && produced != image.size) {
        status = LoadStatus::Damaged;
    }
    return status;
}

// Feeds `input` to deflate in turns, appending what comes out to `file`,
// which has room for `capacity` bytes. Returns deflate's last result: Z_OK
// once the input is taken, Z_STREAM_END once Z_FINISH is done.
[[nodiscard]] int deflateInto(z_stream& stream, std::span<const std::uint8_t> input, int flush, FileBytes& file,
                              std::size_t capacity) {
    const std::uint8_t* next = input.data();
    std::size_t left = input.size();
    // deflate calls a turn without input and without a flush an error.
    while (left > 0 || flush != Z_NO_FLUSH) {
        stream.next_in = const_cast<Bytef*>(next);
        stream.avail_in = turn(left);
        stream.next_out = file.bytes.get() + file.size;
        stream.avail_out = turn(capacity - file.size);
        const uInt inBefore = stream.avail_in;
        const uInt outBefore = stream.avail_out;
        const int result = deflate(&stream, left > stream.avail_in ? Z_NO_FLUSH : flush);
        next += inBefore - stream.avail_in;
        left -= inBefore - stream.avail_in;
        file.size += outBefore - stream.avail_out;
        if (result != Z_OK) {
            return result;
        }
    }
    return Z_OK;
}

}  // namespace

DecompressResult decompressMapFile(std::span<const std::uint8_t> file) {
    DecompressResult result{LoadStatus::Loaded, {}};
    if (file.size() < GzipHeaderTemplate.size() ||
        !std::equal(GzipHeaderTemplate.begin(), GzipHeaderTemplate.end(), file.begin())) {
        result.status = LoadStatus::NotGzip;
        return result;
    }
    // The trailer may claim up to 4 GiB.
    MapImage& image = result.image;
    image.size = readLE32(file.data() + file.size() - 4);
    image.bytes = allocateBytes(image.size);
    if (image.bytes == nullptr) {
        result.status = LoadStatus::OutOfMemory;
    } else {
        result.status = inflateMembers(file, image);
    }
    if (result.status != LoadStatus::Loaded) {
        image = MapImage{};
    }
    return result;
}

std::optional<FileBytes> compressMapFile(std::span<const std::span<const std::uint8_t>> pieces) {
    std::size_t total = 0;
    for (const std::span<const std::uint8_t> piece : pieces) {
        total += piece.size();
    }
    z_stream stream{};
    if (deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, kGzipWindowBits, kDefaultMemLevel,
                     Z_DEFAULT_STRATEGY) != Z_OK) {
        return std::nullopt;
    }
    // More than deflate can ever need (stored blocks cost 5 bytes in 16 KiB,
    // the gzip envelope 18), worked out in size_t: zlib's own bound is an
    // unsigned long, 32 bits on Windows.
    const std::size_t capacity = total + total / 1024 + 1024;
    FileBytes file;
    file.bytes = allocateBytes(capacity);
    int result = file.bytes == nullptr ? Z_MEM_ERROR : Z_OK;
    for (const std::span<const std::uint8_t> piece : pieces) {
        if (result == Z_OK) {
            result = deflateInto(stream, piece, Z_NO_FLUSH, file, capacity);
        }
    }
    if (result == Z_OK) {
        result = deflateInto(stream, {}, Z_FINISH, file, capacity);
    }
    deflateEnd(&stream);
    if (result != Z_STREAM_END) {
        return std::nullopt;
    }
    // zlib's header differs from the template at most in its OS byte; the
    // header is covered by no checksum.
    std::copy(GzipHeaderTemplate.begin(), GzipHeaderTemplate.end(), file.bytes.get());
    return file;
}

}  // namespace mapscripts
