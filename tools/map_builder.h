#pragma once

// Builds decompressed map images and gzip map files for the tests, the
// samples, the benchmark and the fuzzing seeds. It writes its own
// big-endian bytes and gzip envelope instead of using the tool's code, so
// that a fault in one cannot hide in the other.

#include <array>
#include <cstdint>
#include <span>
#include <vector>

namespace mapbuild {

using Bytes = std::vector<std::uint8_t>;

// The bytes as the tool's functions take them.
inline std::span<const std::uint8_t> view(const Bytes& bytes) { return {bytes.data(), bytes.size()}; }

// One script block. Each descriptor's first word decides its length by its
// top byte: 1 gives 72 bytes, 2 gives 68, anything else 64. The rest of a
// descriptor is filled with a pattern that varies along the block and
// with `pattern`, so that a copy that drops, moves or mixes up bytes shows.
struct Block {
    std::int32_t usedCount = 16;
    std::int32_t unknownWord = 0;
    std::array<std::int32_t, 16> firstWords{};
    std::uint8_t pattern = 0;

    // A stray block whose first word (0x0100002A) marks it as unused.
    static Block unused(std::int32_t usedCount, std::int32_t unknownWord);
    // All 16 descriptors with the same first word.
    static Block uniform(std::int32_t firstWord, std::int32_t usedCount = 16, std::int32_t unknownWord = 0);
};

struct HeaderFields {
    std::int32_t version = 20;
    std::int32_t varCount1 = 0;
    std::int32_t varCount2 = 0;
    // No tile planes by default, to keep images small.
    std::int32_t mapFlags = 0xE;
    // False for the header alone, whatever the counts and flags ask for: a
    // map whose section would lie outside the image.
    bool withAreas = true;
};

class MapBuilder {
public:
    // The 236-byte header, the variable area and the tile planes that the
    // fields ask for (negative counts give no variable area).
    explicit MapBuilder(HeaderFields fields = {});

    // Offset at which the script section starts: where the next append goes
    // right after construction.
    [[nodiscard]] std::int64_t start() const { return start_; }
    [[nodiscard]] std::int64_t size() const { return static_cast<std::int64_t>(bytes_.size()); }

    MapBuilder& word(std::int32_t value);
    MapBuilder& count(std::int32_t value) { return word(value); }
    MapBuilder& block(const Block& block);
    MapBuilder& block(std::int32_t usedCount, std::int32_t unknownWord);
    // A count and exactly its counted blocks, every trailer as it should be.
    MapBuilder& sequence(std::int32_t count);
    MapBuilder& bytes(const Bytes& more);
    MapBuilder& fill(std::int64_t length, std::uint8_t value);
    // Pseudo-random bytes from `seed`, for a rest of the map that does not
    // compress to nothing.
    MapBuilder& noise(std::int64_t length, std::uint32_t seed);
    // Cuts the image down to `length` bytes.
    MapBuilder& truncate(std::int64_t length);

    [[nodiscard]] const Bytes& image() const { return bytes_; }

private:
    Bytes bytes_;
    std::int64_t start_;
};

// Script sections that real maps have: a few sequences of scripts, the
// ones a bugged map has, and the tests' worked examples.
namespace sections {
// Five sequences with the given counts, all trailers as they should be.
MapBuilder& clean(MapBuilder& map, const std::array<std::int32_t, 5>& counts);
// Sequence 0 with 17 scripts whose two blocks both carry wrong trailers
// (15 and 5; 2 and 9), an unused block (6 and 3) behind them, and four
// empty sequences: the example of a bugged section, 3124 bytes long.
MapBuilder& workedExample(MapBuilder& map);
// The worked example as a repair leaves it: the trailers 16 and 5, then 1
// and 0, and no unused block.
MapBuilder& repairedWorkedExample(MapBuilder& map);
}  // namespace sections

// A bugged map and the same map as a repair must leave it.
struct MapPair {
    Bytes bugged;
    Bytes repaired;
};

// An unused block whose descriptor bodies are pseudo-random, so that it
// only compresses as a copy of bytes seen shortly before.
void appendNoisyUnusedBlock(MapBuilder& map, std::uint32_t seed);

// A bugged map whose repair compresses worse than the map, `rest` at its
// end: the repair of such a map, stored tighter than the tool compresses,
// needs more room than the map has. Its unused blocks are pseudo-random
// and stand in the variable area and behind the section as well, each copy
// within deflate's 32 KiB window of the one before, so the map codes them
// once; dropping the middle copy puts the other two too far apart, and the
// repaired map codes them twice, about 14 KiB more.
[[nodiscard]] MapPair repairCompressingWorse(const Bytes& rest);

// The 10-byte header that a map file must begin with.
inline constexpr std::array<std::uint8_t, 10> kMapGzipHeader = {0x1f, 0x8b, 0x08, 0x00, 0x00, 0x00,
                                                                0x00, 0x00, 0x00, 0x03};

// A gzip member (RFC 1952) of `image` deflated at `level`, with `header` as
// its first 10 bytes and the CRC-32 and ISIZE trailer.
[[nodiscard]] Bytes gzipMember(const Bytes& image, int level = 6,
                               const std::array<std::uint8_t, 10>& header = kMapGzipHeader);

// The same with the deflate data from libdeflate at `level`: at 6 the bytes
// a repair writes, at 12 tighter than zlib's best.
[[nodiscard]] Bytes gzipMemberByLibdeflate(const Bytes& image, int level);

// Decompresses every gzip member of `file` in turn; `members` counts them.
// Empty with members 0 when the data is not valid gzip.
[[nodiscard]] Bytes gunzip(const Bytes& file, int* members = nullptr);

[[nodiscard]] Bytes readFile(const char* path);
[[nodiscard]] bool writeFile(const char* path, const Bytes& bytes);

}  // namespace mapbuild
