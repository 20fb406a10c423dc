/*
 * Assembles synthetic map images in memory, compresses them into gzip members and unpacks such
 * files again. Builder methods append to one growing byte vector and return the builder, so the
 * order of chained calls is the order of the bytes in the image. Map integers are big-endian,
 * while the gzip trailer is little-endian. The sections helpers and repairCompressingWorse compose
 * whole layouts, some in pairs that differ only by blocks a repair would drop.
 */
#include "map_builder.h"

#include <cstdio>

#include <libdeflate.h>
#include <zlib.h>

namespace mapbuild {

namespace {

void appendBE32(Bytes& out, std::int32_t value) {
    const auto word = static_cast<std::uint32_t>(value);
    out.push_back(static_cast<std::uint8_t>(word >> 24));
    out.push_back(static_cast<std::uint8_t>(word >> 16));
    out.push_back(static_cast<std::uint8_t>(word >> 8));
    out.push_back(static_cast<std::uint8_t>(word));
}

// Overwrites in place, so at + 4 must not exceed the current size; the constructor sizes the
// header before calling this.
void putBE32(Bytes& out, std::size_t at, std::int32_t value) {
    const auto word = static_cast<std::uint32_t>(value);
    for (int shift = 24, i = 0; i < 4; ++i, shift -= 8) {
        out[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(word >> shift);
    }
}

void appendLE32(Bytes& out, std::uint32_t value) {
    for (int shift = 0; shift < 32; shift += 8) {
        out.push_back(static_cast<std::uint8_t>(value >> shift));
    }
}

// The top byte of a descriptor's first word selects its length, which includes that word:
// 0x0100002A has top byte 1 and takes 72 bytes.
std::int64_t descriptorLength(std::int32_t firstWord) {
    switch (static_cast<std::int8_t>(static_cast<std::uint32_t>(firstWord) >> 24)) {
        case 1: return 72;
        case 2: return 68;
        default: return 64;
    }
}

}  // namespace

// Only slot 0 gets a nonzero first word, so this block is 8 bytes longer than one whose first
// words are all zero.
Block Block::unused(std::int32_t usedCount, std::int32_t unknownWord) {
    Block block{usedCount, unknownWord, {}, 0x55};
    block.firstWords[0] = 0x0100002A;
    return block;
}

Block Block::uniform(std::int32_t firstWord, std::int32_t usedCount, std::int32_t unknownWord) {
    Block block{usedCount, unknownWord, {}, 0};
    block.firstWords.fill(firstWord);
    return block;
}

MapBuilder::MapBuilder(HeaderFields fields) {
    bytes_.assign(236, 0);
    putBE32(bytes_, 0, fields.version);
    putBE32(bytes_, 32, fields.varCount1);
    putBE32(bytes_, 40, fields.mapFlags);
    putBE32(bytes_, 48, fields.varCount2);
    // Widening before the addition keeps two large counts from overflowing 32 bits.
    const std::int64_t variables = 4 * (std::int64_t{fields.varCount1} + fields.varCount2);
    if (fields.withAreas && variables > 0) {
        fill(variables, 0);
    }
    // A set bit means the area is absent, so flags of 0xE add nothing and flags of 0 add three
    // areas of 40000 bytes.
    for (const std::int32_t bit : {0x2, 0x4, 0x8}) {
        if (fields.withAreas && (fields.mapFlags & bit) == 0) {
            fill(40000, 0);
        }
    }
    // Marks where the sections begin, behind the header and whatever areas were written.
    start_ = size();
}

MapBuilder& MapBuilder::word(std::int32_t value) {
    appendBE32(bytes_, value);
    return *this;
}

// Filler is a running byte counter that continues from one descriptor into the next, so pattern 0
// yields 7, 14, 21 and a different pattern shifts the whole run. Descriptor lengths follow the
// first words, which makes the block size vary with its contents.
MapBuilder& MapBuilder::block(const Block& block) {
    std::uint32_t along = block.pattern * 31u;
    for (const std::int32_t firstWord : block.firstWords) {
        appendBE32(bytes_, firstWord);
        for (std::int64_t i = 4; i < descriptorLength(firstWord); ++i) {
            bytes_.push_back(static_cast<std::uint8_t>(along += 7));
        }
    }
    appendBE32(bytes_, block.usedCount);
    appendBE32(bytes_, block.unknownWord);
    return *this;
}

MapBuilder& MapBuilder::block(std::int32_t usedCount, std::int32_t unknownWord) {
    return block(Block{usedCount, unknownWord, {}, 0});
}

// Writes the count, then as many blocks as it takes to hold it: 17 gives one block with 16 used
// and one with 1 used, while 0 gives the count alone. Slots beyond the used number are filled in
// as well.
MapBuilder& MapBuilder::sequence(std::int32_t count) {
    word(count);
    for (std::int32_t left = count; left > 0; left -= 16) {
        const std::int32_t used = left >= 16 ? 16 : left;
        // Mixed descriptor kinds, as real maps have: spatial, timer, item.
        Block next{used, 0, {}, static_cast<std::uint8_t>(left)};
        for (std::size_t slot = 0; slot < next.firstWords.size(); ++slot) {
            next.firstWords[slot] = static_cast<std::int32_t>(((slot % 3) << 24) | slot);
        }
        block(next);
    }
    return *this;
}

MapBuilder& MapBuilder::bytes(const Bytes& more) {
    bytes_.insert(bytes_.end(), more.begin(), more.end());
    return *this;
}

MapBuilder& MapBuilder::fill(std::int64_t length, std::uint8_t value) {
    bytes_.insert(bytes_.end(), static_cast<std::size_t>(length), value);
    return *this;
}

// Repeatable for a given seed and practically incompressible. The + 1 lets seed 0 start from state
// 1, because a xorshift state of zero would stay zero.
MapBuilder& MapBuilder::noise(std::int64_t length, std::uint32_t seed) {
    std::uint32_t state = seed * 2654435761u + 1;
    for (std::int64_t i = 0; i < length; ++i) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        bytes_.push_back(static_cast<std::uint8_t>(state >> 24));
    }
    return *this;
}

// A length above the current size pads with zero bytes instead of cutting.
MapBuilder& MapBuilder::truncate(std::int64_t length) {
    bytes_.resize(static_cast<std::size_t>(length));
    return *this;
}

namespace sections {

MapBuilder& clean(MapBuilder& map, const std::array<std::int32_t, 5>& counts) {
    for (const std::int32_t count : counts) {
        map.sequence(count);
    }
    return map;
}

// The used counts 15 and 2 already make up the 17, so the third block, which claims 6, is surplus.
// The other four sections are empty.
MapBuilder& workedExample(MapBuilder& map) {
    Block unused = Block::unused(6, 3);
    return map.count(17).block(15, 5).block(2, 9).block(unused).count(0).count(0).count(0).count(0);
}

// Same 17 descriptors packed as 16 + 1, with the surplus block gone and the first block's second
// word still 5.
MapBuilder& repairedWorkedExample(MapBuilder& map) {
    return map.count(17).block(16, 5).block(1, 0).count(0).count(0).count(0).count(0);
}

}  // namespace sections

// Comes to 1040 bytes: 72 for slot 0, 15 times 64 for the others and 8 for the closing words. Each
// slot gets its own noise seed, so nothing repeats within the block.
void appendNoisyUnusedBlock(MapBuilder& map, std::uint32_t seed) {
    map.word(0x0100002A).noise(68, seed);
    for (std::uint32_t slot = 1; slot < 16; ++slot) {
        map.word(static_cast<std::int32_t>(slot)).noise(60, seed * 16 + slot);
    }
    map.word(3).word(4);
}

// Returns an image with the surplus blocks and one without. Dropping the middle copy shortens the
// image by 14560 bytes, yet the last copy then has no earlier match within reach and its noise
// must be coded again, so the shorter image deflates to more bytes.
MapPair repairCompressingWorse(const Bytes& rest) {
    MapBuilder unused;
    // Removes the header, leaving only the noisy blocks to be copied.
    unused.truncate(0);
    for (std::uint32_t seed = 1; seed <= 14; ++seed) {
        appendNoisyUnusedBlock(unused, seed);
    }
    const Bytes& copy = unused.image();
    // The copies lie 25 KB and 27 KB apart, the first and the last 37 KB:
    // within the 32506 bytes that zlib looks back, and beyond the 32768 of
    // any deflate coder.
    const std::int32_t varCount = 6000;  // a 24000-byte variable area
    const auto build = [&](bool withUnused) {
        MapBuilder map({.version = 20, .varCount1 = varCount, .mapFlags = 0xE, .withAreas = false});
        // The areas were switched off above because this line supplies the variable area itself:
        // 14560 bytes of copy plus 9440 zeros make 24000. The copy must stay within that size, or
        // the fill length turns negative.
        map.bytes(copy).fill(4 * varCount - static_cast<std::int64_t>(copy.size()), 0);
        map.count(1).block(withUnused ? Block{1, 5, {}, 0} : Block{1, 0, {}, 0});
        if (withUnused) {
            map.bytes(copy);
        }
        map.count(0).count(0).count(0).count(0).fill(12000, 0).bytes(copy).bytes(rest);
        return map.image();
    };
    return {build(true), build(false)};
}

Bytes gzipMember(const Bytes& image, int level, const std::array<std::uint8_t, 10>& header) {
    Bytes out(header.begin(), header.end());
    z_stream stream{};
    // Negative window bits select raw deflate, since the caller's header and the trailer below are
    // written by hand.
    deflateInit2(&stream, level, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
    // An output buffer of this size lets a single Z_FINISH call complete the stream.
    const std::size_t bound = deflateBound(&stream, static_cast<uLong>(image.size()));
    out.resize(header.size() + bound);
    stream.next_in = const_cast<Bytef*>(image.data());
    stream.avail_in = static_cast<uInt>(image.size());
    stream.next_out = out.data() + header.size();
    stream.avail_out = static_cast<uInt>(bound);
    deflate(&stream, Z_FINISH);
    out.resize(header.size() + stream.total_out);
    deflateEnd(&stream);
    // The gzip trailer holds the CRC-32 of the uncompressed data, then its length modulo 2^32.
    appendLE32(out, static_cast<std::uint32_t>(crc32(0, image.data(), static_cast<uInt>(image.size()))));
    appendLE32(out, static_cast<std::uint32_t>(image.size()));
    return out;
}

// Same framing as gzipMember but with the fixed header and another encoder, whose levels run up to
// 12 rather than 9.
Bytes gzipMemberByLibdeflate(const Bytes& image, int level) {
    Bytes out(kMapGzipHeader.begin(), kMapGzipHeader.end());
    libdeflate_compressor* compressor = libdeflate_alloc_compressor(level);
    const std::size_t bound = libdeflate_deflate_compress_bound(compressor, image.size());
    out.resize(kMapGzipHeader.size() + bound);
    const std::size_t length = libdeflate_deflate_compress(compressor, image.data(), image.size(),
                                                           out.data() + kMapGzipHeader.size(), bound);
    libdeflate_free_compressor(compressor);
    out.resize(kMapGzipHeader.size() + length);
    appendLE32(out, static_cast<std::uint32_t>(crc32(0, image.data(), static_cast<uInt>(image.size()))));
    appendLE32(out, static_cast<std::uint32_t>(image.size()));
    return out;
}

// Joins the output of consecutive members. Damaged, truncated or empty input gives an empty result
// and a member count of 0, which tells it apart from a valid member with no content, where the
// count is 1.
Bytes gunzip(const Bytes& file, int* members) {
    Bytes out;
    int count = 0;
    z_stream stream{};
    // Adding 16 accepts gzip framing only and makes inflate check the CRC and length of each
    // member.
    inflateInit2(&stream, 16 + MAX_WBITS);
    stream.next_in = const_cast<Bytef*>(file.data());
    stream.avail_in = static_cast<uInt>(file.size());
    std::uint8_t chunk[1 << 16];
    // Valid only when the input ends right behind a complete member.
    bool valid = false;
    while (!file.empty()) {
        stream.next_out = chunk;
        stream.avail_out = sizeof chunk;
        const int status = inflate(&stream, Z_NO_FLUSH);
        out.insert(out.end(), chunk, chunk + (sizeof chunk - stream.avail_out));
        if (status == Z_STREAM_END) {
            ++count;
            valid = stream.avail_in == 0;
            if (valid) {
                break;
            }
            // Keeps the input position, so the next pass starts at the following member; bytes
            // that are no gzip header then end the loop as an error.
            inflateReset(&stream);
        } else if (status != Z_OK || (stream.avail_in == 0 && stream.avail_out != 0)) {
            // Input used up with room left in the chunk means the member was cut short. A full
            // chunk may still have output pending, so that case loops again.
            break;
        }
    }
    inflateEnd(&stream);
    if (members != nullptr) {
        *members = valid ? count : 0;
    }
    return valid ? out : Bytes{};
}

// An unopenable file and an empty one both return no bytes.
Bytes readFile(const char* path) {
    Bytes bytes;
    std::FILE* file = std::fopen(path, "rb");
    if (file == nullptr) {
        return bytes;
    }
    std::uint8_t chunk[1 << 16];
    for (std::size_t got; (got = std::fread(chunk, 1, sizeof chunk, file)) > 0;) {
        bytes.insert(bytes.end(), chunk, chunk + got);
    }
    std::fclose(file);
    return bytes;
}

bool writeFile(const char* path, const Bytes& bytes) {
    std::FILE* file = std::fopen(path, "wb");
    if (file == nullptr) {
        return false;
    }
    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    // Closing comes first so that it happens even after a short write, and its result counts
    // because buffered data may fail only when flushed.
    return std::fclose(file) == 0 && written;
}

}  // namespace mapbuild
