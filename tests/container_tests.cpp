// The gzip envelope in memory: map files decompressed exactly as zlib's
// gzip file reader reads them, and new map files compressed exactly as its
// gzip file writer writes them. zlib's file interface itself is the
// reference here, run on temporary files.

#include <gtest/gtest.h>

#include <unistd.h>
#include <zlib.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "container/map_file.h"
#include "map_builder.h"

namespace {

using mapbuild::Bytes;
using mapscripts::LoadStatus;

class ScratchFile {
public:
    ScratchFile() {
        char pattern[] = "/tmp/mapscripts-container-XXXXXX";
        const int fd = mkstemp(pattern);
        EXPECT_GE(fd, 0);
        close(fd);
        path_ = pattern;
    }
    ~ScratchFile() { std::remove(path_.c_str()); }
    ScratchFile(const ScratchFile&) = delete;
    ScratchFile& operator=(const ScratchFile&) = delete;
    [[nodiscard]] const char* path() const { return path_.c_str(); }

private:
    std::string path_;
};

struct Decoded {
    LoadStatus status;
    Bytes image;
};

// The rules the tool has always loaded maps by: the template header, the
// size from the file's last four bytes, one read of that many bytes through
// zlib's gzip reader and one byte more, and any zlib error or a short or
// long read makes the map damaged.
Decoded readByZlib(const Bytes& file) {
    if (file.size() < 10 || !std::equal(mapbuild::kMapGzipHeader.begin(), mapbuild::kMapGzipHeader.end(), file.begin())) {
        return {LoadStatus::NotGzip, {}};
    }
    const ScratchFile scratch;
    EXPECT_TRUE(mapbuild::writeFile(scratch.path(), file));
    std::uint32_t size = 0;
    for (int i = 0; i < 4; ++i) {
        size |= std::uint32_t{file[file.size() - 4 + static_cast<std::size_t>(i)]} << (8 * i);
    }
    // Not zero-filled: a trailer may claim 4 GiB.
    const std::unique_ptr<std::uint8_t[]> image(new std::uint8_t[size]);
    gzFile stream = gzopen(scratch.path(), "rb");
    const z_size_t got = gzfread(image.get(), 1, size, stream);
    std::uint8_t beyond = 0;
    const int extra = gzread(stream, &beyond, 1);
    int error = Z_OK;
    gzerror(stream, &error);
    const int closed = gzclose(stream);
    if (got != size || extra != 0 || error != Z_OK || closed != Z_OK) {
        return {LoadStatus::Damaged, {}};
    }
    return {LoadStatus::Loaded, Bytes(image.get(), image.get() + size)};
}

Decoded readInMemory(const Bytes& file) {
    const mapscripts::DecompressResult result = mapscripts::decompressMapFile(file);
    const auto image = result.image.view();
    return {result.status, {image.begin(), image.end()}};
}

void expectSameAsZlib(const Bytes& file) {
    const Decoded want = readByZlib(file);
    const Decoded got = readInMemory(file);
    EXPECT_EQ(got.status, want.status);
    EXPECT_TRUE(got.image == want.image) << "the decompressed images differ";
}

Bytes concat(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes& part : parts) {
        all.insert(all.end(), part.begin(), part.end());
    }
    return all;
}

Bytes le32(std::uint32_t value) {
    return {static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8),
            static_cast<std::uint8_t>(value >> 16), static_cast<std::uint8_t>(value >> 24)};
}

Bytes sampleImage(std::int64_t noise, std::uint32_t seed) {
    mapbuild::MapBuilder map;
    mapbuild::sections::workedExample(map);
    return map.noise(noise, seed).fill(3000, 7).image();
}

TEST(Decompress, ReadsMembersAndTrailingBytesAsZlibsReaderDoes) {
    const Bytes image = sampleImage(500, 1);
    const Bytes member = mapbuild::gzipMember(image);
    const Bytes second = mapbuild::gzipMember(sampleImage(40, 2), 1);
    const Bytes empty = mapbuild::gzipMember({});
    const auto total = static_cast<std::uint32_t>(image.size() + sampleImage(40, 2).size());
    Bytes otherHeader = second;
    otherHeader[9] = 0x0B;
    struct Case {
        const char* name;
        Bytes file;
        LoadStatus status;
    };
    const Case cases[] = {
        {"one member", member, LoadStatus::Loaded},
        {"an empty image", empty, LoadStatus::Loaded},
        {"two members, the second's size last", concat({member, second}), LoadStatus::Damaged},
        {"two members and their joint size", concat({member, second, {0}, le32(total)}), LoadStatus::Loaded},
        {"a second member with another header", concat({member, otherHeader, {0}, le32(total)}), LoadStatus::Loaded},
        {"an empty second member", concat({member, empty, {1}, le32(static_cast<std::uint32_t>(image.size()))}),
         LoadStatus::Loaded},
        {"garbage ending in the size", concat({member, {9, 9, 9}, le32(static_cast<std::uint32_t>(image.size()))}),
         LoadStatus::Loaded},
        {"a lone 1f behind the member", concat({member, {0x1f}}), LoadStatus::Damaged},
        {"a member's magic and no more", concat({member, {0x1f, 0x8b}, le32(static_cast<std::uint32_t>(image.size()))}),
         LoadStatus::Damaged},
        {"the size one too large", concat({Bytes(member.begin(), member.end() - 4), le32(static_cast<std::uint32_t>(image.size() + 1))}),
         LoadStatus::Damaged},
        {"the size one too small", concat({Bytes(member.begin(), member.end() - 4), le32(static_cast<std::uint32_t>(image.size() - 1))}),
         LoadStatus::Damaged},
        {"a size of 4 GiB", concat({Bytes(member.begin(), member.end() - 4), le32(0xFFFFFFFF)}), LoadStatus::Damaged},
        {"nine bytes", Bytes(member.begin(), member.begin() + 9), LoadStatus::NotGzip},
        {"the header alone", Bytes(member.begin(), member.begin() + 10), LoadStatus::Damaged},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(readInMemory(c.file).status, c.status);
        expectSameAsZlib(c.file);
    }
}

// A claim of gigabytes is in the table above; a sanitizer makes each one
// slow to allocate.
bool claimsLittle(const Bytes& file) { return file.size() < 4 || file.back() == 0; }

TEST(Decompress, AgreesWithZlibsReaderOnEveryCutAndEveryFlippedByte) {
    const Bytes image = sampleImage(120, 3);
    const Bytes member = mapbuild::gzipMember(image);
    // Cut anywhere, and still ending in the image's size: a stream that
    // stops early, in its header, its data or its trailer.
    for (std::size_t length = 0; length < member.size(); ++length) {
        SCOPED_TRACE("cut to " + std::to_string(length) + " bytes");
        expectSameAsZlib(concat({Bytes(member.begin(), member.begin() + static_cast<std::ptrdiff_t>(length)),
                                 le32(static_cast<std::uint32_t>(image.size()))}));
    }
    for (std::size_t at = 0; at < member.size(); ++at) {
        SCOPED_TRACE("byte " + std::to_string(at) + " flipped");
        Bytes flipped = member;
        flipped[at] ^= 0xA5;
        if (claimsLittle(flipped)) {
            expectSameAsZlib(flipped);
        }
    }
}

// What zlib's gzip file writer makes of the pieces, with the template
// written over its header, as the tool once wrote every repaired map.
Bytes writtenByZlib(const std::vector<Bytes>& pieces) {
    const ScratchFile scratch;
    gzFile stream = gzopen(scratch.path(), "wb");
    for (const Bytes& piece : pieces) {
        EXPECT_EQ(gzfwrite(piece.data(), 1, piece.size(), stream), piece.size());
    }
    EXPECT_EQ(gzclose(stream), Z_OK);
    Bytes file = mapbuild::readFile(scratch.path());
    std::copy(mapbuild::kMapGzipHeader.begin(), mapbuild::kMapGzipHeader.end(), file.begin());
    return file;
}

TEST(Compress, MakesWhatZlibsWriterMakesAndDecompressesToThePiecesJoined) {
    const Bytes image = sampleImage(2000, 4);
    const Bytes large = sampleImage(3 << 20, 5);
    const Bytes section(image.begin() + 236, image.begin() + 2304);
    struct Case {
        const char* name;
        std::vector<Bytes> pieces;
    };
    const Case cases[] = {
        {"three pieces", {Bytes(image.begin(), image.begin() + 236), section, Bytes(image.begin() + 3360, image.end())}},
        {"an empty last piece", {Bytes(image.begin(), image.begin() + 236), section, {}}},
        {"an empty first piece", {{}, section, Bytes(image.begin() + 3360, image.end())}},
        {"nothing at all", {{}, {}, {}}},
        {"megabytes of noise", {Bytes(large.begin(), large.begin() + 236), section, Bytes(large.begin() + 236, large.end())}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::span<const std::uint8_t>> spans(c.pieces.begin(), c.pieces.end());
        const std::optional<mapscripts::FileBytes> file = mapscripts::compressMapFile(spans);
        ASSERT_TRUE(file.has_value());
        const auto bytes = file->view();
        const Bytes written(bytes.begin(), bytes.end());
        EXPECT_TRUE(written == writtenByZlib(c.pieces)) << "the file differs from zlib's writer's";

        Bytes joined;
        for (const Bytes& piece : c.pieces) {
            joined.insert(joined.end(), piece.begin(), piece.end());
        }
        const Decoded decoded = readInMemory(written);
        EXPECT_EQ(decoded.status, LoadStatus::Loaded);
        EXPECT_TRUE(decoded.image == joined) << "the round trip lost bytes";
    }
}

}  // namespace
