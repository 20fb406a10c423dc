#include <algorithm>
#include <memory>

#include <libdeflate.h>
#ifdef __linux__
#include <sys/mman.h>
#endif

#include "container/gzip_codec.h"

namespace mapscripts {

namespace {

// Below this a block gains nothing from huge pages: the system gives
// one only for a whole aligned 2 MiB of it.
constexpr std::size_t kLargeBlockBytes = 4 << 20;

// Repaired maps are written at level 6, the level zlib's gzip file writer
// uses by default.
constexpr int kCompressionLevel = 6;

// A deflate code of two bits at the shortest, a length code and a
// distance code, copies at most 258 bytes: a byte of deflate data never
// stands for more than 1032 bytes.
constexpr std::uint64_t kMostInflatedPerByte = 1032;

// The header's flag bits (RFC 1952, 2.3.1).
constexpr std::uint8_t kHeaderCrcFlag = 0x02;
constexpr std::uint8_t kExtraFlag = 0x04;
constexpr std::uint8_t kNameFlag = 0x08;
constexpr std::uint8_t kCommentFlag = 0x10;

struct FreeDecompressor {
    void operator()(libdeflate_decompressor* decompressor) const { libdeflate_free_decompressor(decompressor); }
};
struct FreeCompressor {
    void operator()(libdeflate_compressor* compressor) const { libdeflate_free_compressor(compressor); }
};

[[nodiscard]] std::uint32_t readLE32(const std::uint8_t* at) {
    return std::uint32_t{at[0]} | (std::uint32_t{at[1]} << 8) | (std::uint32_t{at[2]} << 16) |
           (std::uint32_t{at[3]} << 24);
}

// Whether another gzip member follows where one ended. zlib's reader asks
// the same of the next two bytes; whatever else follows is ignored.
[[nodiscard]] bool memberFollows(std::span<const std::uint8_t> rest) {
    return rest.size() >= 2 && rest[0] == 0x1f && rest[1] == 0x8b;
}

// False when the member's header carries a header CRC (FHCRC) that does
// not match the bytes before it, which zlib's reader calls corrupt and
// libdeflate skips unread. A header cut short passes here: libdeflate
// finds it damaged itself, as zlib does.
[[nodiscard]] bool headerCrcHolds(std::span<const std::uint8_t> member) {
    if (member.size() < GzipHeaderTemplate.size() || (member[3] & kHeaderCrcFlag) == 0) {
        return true;
    }
    const std::uint8_t flags = member[3];
    std::size_t length = GzipHeaderTemplate.size();
    if ((flags & kExtraFlag) != 0) {
        if (member.size() < length + 2) {
            return true;
        }
        length += 2 + (std::size_t{member[length]} | (std::size_t{member[length + 1]} << 8));
    }
    for (const std::uint8_t zeroEnded : {kNameFlag, kCommentFlag}) {
        if ((flags & zeroEnded) != 0) {
            const auto rest = member.subspan(std::min(length, member.size()));
            const auto zero = std::find(rest.begin(), rest.end(), std::uint8_t{0});
            if (zero == rest.end()) {
                return true;
            }
            length += static_cast<std::size_t>(zero - rest.begin()) + 1;
        }
    }
    if (member.size() < length + 2) {
        return true;
    }
    const std::uint32_t crc = libdeflate_crc32(0, member.data(), length);
    return (crc & 0xFFFF) == (std::uint32_t{member[length]} | (std::uint32_t{member[length + 1]} << 8));
}

// Inflates every member into `image`. Each member's CRC-32 and length
// are checked by libdeflate; a member that would yield more than the image
// has room for leaves it no space, and the image is right only when the
// members fill it exactly.
[[nodiscard]] LoadStatus inflateMembers(std::span<const std::uint8_t> file, MapImage& image) {
    const std::unique_ptr<libdeflate_decompressor, FreeDecompressor> decompressor(libdeflate_alloc_decompressor());
    if (decompressor == nullptr) {
        return LoadStatus::OutOfMemory;
    }
    std::span<const std::uint8_t> rest = file;
    std::size_t produced = 0;
    do {
        if (!headerCrcHolds(rest)) {
            return LoadStatus::Damaged;
        }
        std::size_t taken = 0;
        std::size_t yielded = 0;
        const libdeflate_result result =
            libdeflate_gzip_decompress_ex(decompressor.get(), rest.data(), rest.size(), image.bytes.get() + produced,
                                          image.size - produced, &taken, &yielded);
        switch (result) {
            case LIBDEFLATE_SUCCESS: break;
            // Corrupt or cut short, a failed check, or more bytes than the
            // trailer claims.
            case LIBDEFLATE_BAD_DATA:
            case LIBDEFLATE_SHORT_OUTPUT:
            case LIBDEFLATE_INSUFFICIENT_SPACE: return LoadStatus::Damaged;
        }
        produced += yielded;
        rest = rest.subspan(taken);
    } while (memberFollows(rest));
    return produced == image.size ? LoadStatus::Loaded : LoadStatus::Damaged;
}

// The advice covers the block's whole pages alone: the allocator's own
// bookkeeping lies in front of it, in the page where it begins.
void adviseHugePages([[maybe_unused]] std::uint8_t* block, [[maybe_unused]] std::size_t size) {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    constexpr std::uintptr_t kPage = 4096;
    const std::uintptr_t start = (reinterpret_cast<std::uintptr_t>(block) + kPage - 1) & ~(kPage - 1);
    const std::uintptr_t end = (reinterpret_cast<std::uintptr_t>(block) + size) & ~(kPage - 1);
    static_cast<void>(::madvise(reinterpret_cast<void*>(start), end - start, MADV_HUGEPAGE));
#endif
}

}  // namespace

ByteBuffer allocateBytes(std::size_t size) {
    ByteBuffer block(static_cast<std::uint8_t*>(std::malloc(size > 0 ? size : 1)));
    if (block != nullptr && size >= kLargeBlockBytes) {
        adviseHugePages(block.get(), size);
    }
    return block;
}

std::optional<LoadStatus> screenGzipFile(std::span<const std::uint8_t> head, std::span<const std::uint8_t> tail,
                                         std::uint64_t fileSize) {
    if (!beginsWithGzipHeader(head) || tail.size() < kClaimedSizeLength) {
        return LoadStatus::NotGzip;
    }
    // The trailer may claim up to 4 GiB. No deflate stream yields more than
    // its own length times kMostInflatedPerByte: a larger claim is a file
    // cut short or corrupt, whose last four bytes are no trailer, and it is
    // damaged whatever memory there is.
    if (readLE32(tail.data() + tail.size() - kClaimedSizeLength) > fileSize * kMostInflatedPerByte) {
        return LoadStatus::Damaged;
    }
    return std::nullopt;
}

DecompressResult decompressMapFile(std::span<const std::uint8_t> file) {
    if (!beginsWithMapHeader(file)) {
        return {LoadStatus::NotGzip, {}};
    }
    return decompressGzipFile(file);
}

DecompressResult decompressGzipFile(std::span<const std::uint8_t> file) {
    DecompressResult result{LoadStatus::Loaded, {}};
    const std::span<const std::uint8_t> tail = file.last(std::min(file.size(), kClaimedSizeLength));
    if (const std::optional<LoadStatus> refused =
            screenGzipFile(file.first(std::min(file.size(), GzipHeaderTemplate.size())), tail, file.size())) {
        result.status = *refused;
        return result;
    }
    const std::uint32_t claimedSize = readLE32(tail.data());
    MapImage& image = result.image;
    image.size = claimedSize;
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

std::optional<FileBytes> compressMapFile(std::span<const std::uint8_t> image) {
    const std::unique_ptr<libdeflate_compressor, FreeCompressor> compressor(
        libdeflate_alloc_compressor(kCompressionLevel));
    if (compressor == nullptr) {
        return std::nullopt;
    }
    // The bound is that of stored blocks, about the image's own size; only
    // the pages the compressed data reach are ever touched.
    const std::size_t capacity = libdeflate_gzip_compress_bound(compressor.get(), image.size());
    FileBytes file;
    file.bytes = allocateBytes(capacity);
    if (file.bytes == nullptr) {
        return std::nullopt;
    }
    file.size = libdeflate_gzip_compress(compressor.get(), image.data(), image.size(), file.bytes.get(), capacity);
    if (file.size < GzipHeaderTemplate.size()) {
        return std::nullopt;
    }
    // libdeflate's header says "unknown OS" and marks the level in its
    // extra flags; a map's header is the template, and no checksum covers
    // the header.
    std::copy(GzipHeaderTemplate.begin(), GzipHeaderTemplate.end(), file.bytes.get());
    return file;
}

std::uint32_t crc32Of(std::span<const std::uint8_t> bytes) { return libdeflate_crc32(0, bytes.data(), bytes.size()); }

}  // namespace mapscripts
