// The gzip envelope in memory: map files decompressed exactly as zlib's
// gzip file reader reads them, and new map files that it reads back. zlib's
// file interface itself is the reference here, run on temporary files.

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdio>
#include <memory>
#include <optional>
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

// The rules the tool loads maps by, written again with zlib: the template
// header, the size from the file's last four bytes, one read of that many
// bytes through zlib's gzip reader and one byte more, and any zlib error or
// a short or long read makes the map damaged.
// With `anyHeader`, a file is taken that begins with the magic, deflate and
// no reserved flag, and zlib's reader steps over the rest of its header.
Decoded readByZlib(const Bytes& file, bool anyHeader = false) {
    const bool taken = file.size() >= 10 &&
                       (anyHeader ? file[0] == 0x1f && file[1] == 0x8b && file[2] == 8 && (file[3] & 0xE0) == 0
                                  : std::equal(mapbuild::kMapGzipHeader.begin(), mapbuild::kMapGzipHeader.end(), file.begin()));
    if (!taken) {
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

Decoded readInMemory(const Bytes& file, bool anyHeader = false) {
    const mapscripts::DecompressResult result =
        anyHeader ? mapscripts::decompressGzipFile(file) : mapscripts::decompressMapFile(file);
    const auto image = result.image.view();
    return {result.status, {image.begin(), image.end()}};
}

void expectSameAsZlib(const Bytes& file, bool anyHeader = false) {
    const Decoded want = readByZlib(file, anyHeader);
    const Decoded got = readInMemory(file, anyHeader);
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
        // Yielding more than 1025 bytes per byte, as deflate can.
        {"ten million zero bytes at level 9", mapbuild::gzipMember(Bytes(10000000, 0), 9), LoadStatus::Loaded},
        {"nine bytes", Bytes(member.begin(), member.begin() + 9), LoadStatus::NotGzip},
        {"the header alone", Bytes(member.begin(), member.begin() + 10), LoadStatus::Damaged},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(readInMemory(c.file).status, c.status);
        expectSameAsZlib(c.file);
    }
}

// What a gzip file's two ends decide before the rest is read: a file of any
// size that does not begin with a gzip header is none, and a trailer that
// claims more than 1032 bytes for each byte of the file is damaged.
TEST(Screen, DecidesOnAFilesTwoEndsWhateverItsSize) {
    const Bytes header(mapbuild::kMapGzipHeader.begin(), mapbuild::kMapGzipHeader.end());
    Bytes otherHeader = header;
    otherHeader[9] = 0x0B;
    constexpr std::uint64_t kThreeGiB = 3ull << 30;
    struct Case {
        const char* name;
        Bytes head;
        Bytes tail;
        std::uint64_t size;
        std::optional<LoadStatus> want;
    };
    const Case cases[] = {
        {"3 GiB of zeros", Bytes(10, 0), le32(0), kThreeGiB, LoadStatus::NotGzip},
        {"an empty file", {}, {}, 0, LoadStatus::NotGzip},
        {"the header cut short", Bytes(header.begin(), header.end() - 1), Bytes(header.end() - 4, header.end() - 1), 9,
         LoadStatus::NotGzip},
        {"the header and 3 GiB of zeros", header, le32(0), kThreeGiB, std::nullopt},
        {"another header and 3 GiB of zeros", otherHeader, le32(0), kThreeGiB, std::nullopt},
        {"another header claiming 4 GiB in 100 bytes", otherHeader, le32(0xFFFFFFFF), 100, LoadStatus::Damaged},
        {"a reserved flag", {0x1f, 0x8b, 8, 0x20, 0, 0, 0, 0, 0, 3}, le32(0), kThreeGiB, LoadStatus::NotGzip},
        {"a claim of 4 GiB in 3 GiB", header, le32(0xFFFFFFFF), kThreeGiB, std::nullopt},
        {"a claim of 4 GiB in 100 bytes", header, le32(0xFFFFFFFF), 100, LoadStatus::Damaged},
        {"as much as 100 bytes can yield", header, le32(103200), 100, std::nullopt},
        {"a byte more", header, le32(103201), 100, LoadStatus::Damaged},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(mapscripts::screenGzipFile(c.head, c.tail, c.size), c.want);
    }
}

// A member of `image` whose header has the flags and method given and, behind
// its first 10 bytes, `fields`: what a later member may carry.
Bytes memberWithHeader(const Bytes& image, std::uint8_t flags, const Bytes& fields, std::uint8_t method = 8) {
    Bytes member = mapbuild::gzipMember(image);
    member[2] = method;
    member[3] = flags;
    member.insert(member.begin() + 10, fields.begin(), fields.end());
    return member;
}

// The header CRC that FHCRC announces: the low half of the CRC-32 of every
// header byte before it.
Bytes headerCrc(const Bytes& member, std::size_t headerLength) {
    const uLong crc = crc32(0, member.data(), static_cast<uInt>(headerLength));
    return {static_cast<std::uint8_t>(crc), static_cast<std::uint8_t>(crc >> 8)};
}

TEST(Decompress, ChecksTheHeadersOfLaterMembersAsZlibsReaderDoes) {
    const Bytes image = sampleImage(500, 1);
    const Bytes first = mapbuild::gzipMember(image);
    const Bytes secondImage = sampleImage(40, 2);
    const Bytes total = le32(static_cast<std::uint32_t>(image.size() + secondImage.size()));
    const Bytes extra = {5, 0, 'a', 'b', 'c', 'd', 'e'};
    const Bytes name = {'m', 'a', 'p', 0};
    const Bytes comment = {'h', 'i', 0};

    // FHCRC over a header with every optional field, the CRC right.
    Bytes fields = concat({extra, name, comment});
    Bytes everything = memberWithHeader(secondImage, 0x02 | 0x04 | 0x08 | 0x10, fields);
    fields = concat({fields, headerCrc(everything, 10 + fields.size())});
    everything = memberWithHeader(secondImage, 0x02 | 0x04 | 0x08 | 0x10, fields);
    Bytes wrongCrc = everything;
    wrongCrc[10 + fields.size() - 1] ^= 0x01;
    // FHCRC behind an extra field alone: its two length bytes count too.
    Bytes extraAndCrc = memberWithHeader(secondImage, 0x02 | 0x04, concat({extra, {0, 0}}));
    extraAndCrc = memberWithHeader(secondImage, 0x02 | 0x04, concat({extra, headerCrc(extraAndCrc, 10 + extra.size())}));
    Bytes crcOnly = memberWithHeader(secondImage, 0x02, {0, 0});
    const Bytes crcOfTen = headerCrc(crcOnly, 10);
    crcOnly = memberWithHeader(secondImage, 0x02, crcOfTen);

    struct Case {
        const char* name;
        Bytes second;
        LoadStatus status;
    };
    const Case cases[] = {
        {"a header CRC", crcOnly, LoadStatus::Loaded},
        {"a wrong header CRC", memberWithHeader(secondImage, 0x02, {crcOfTen[0], static_cast<std::uint8_t>(crcOfTen[1] ^ 0x80)}),
         LoadStatus::Damaged},
        {"every field and a header CRC", everything, LoadStatus::Loaded},
        {"an extra field and a header CRC", extraAndCrc, LoadStatus::Loaded},
        {"every field and a wrong header CRC", wrongCrc, LoadStatus::Damaged},
        {"an extra field", memberWithHeader(secondImage, 0x04, extra), LoadStatus::Loaded},
        {"a name", memberWithHeader(secondImage, 0x08, name), LoadStatus::Loaded},
        {"a comment", memberWithHeader(secondImage, 0x10, comment), LoadStatus::Loaded},
        {"the text flag", memberWithHeader(secondImage, 0x01, {}), LoadStatus::Loaded},
        {"reserved flag 0x20", memberWithHeader(secondImage, 0x20, {}), LoadStatus::Damaged},
        {"reserved flag 0x40", memberWithHeader(secondImage, 0x40, {}), LoadStatus::Damaged},
        {"reserved flag 0x80", memberWithHeader(secondImage, 0x80, {}), LoadStatus::Damaged},
        {"method 7", memberWithHeader(secondImage, 0x00, {}, 7), LoadStatus::Damaged},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes file = concat({first, c.second, {0}, total});
        EXPECT_EQ(readInMemory(file).status, c.status);
        expectSameAsZlib(file);
    }
    // Cut anywhere in the header with every field, or any byte of it
    // flipped, and still ending in the size.
    for (std::size_t length = 0; length < 10 + fields.size() + 4; ++length) {
        SCOPED_TRACE("second member cut to " + std::to_string(length) + " bytes");
        expectSameAsZlib(concat({first, Bytes(everything.begin(), everything.begin() + static_cast<std::ptrdiff_t>(length)), total}));
    }
    for (std::size_t at = 0; at < 10 + fields.size(); ++at) {
        SCOPED_TRACE("byte " + std::to_string(at) + " of the second header flipped");
        Bytes flipped = everything;
        flipped[at] ^= 0xA5;
        expectSameAsZlib(concat({first, flipped, {0}, total}));
    }
}

TEST(Decompress, TakesAFirstMemberOfAnyGzipHeaderOnlyWhenAskedTo) {
    const Bytes image = sampleImage(500, 1);
    const Bytes name = {'a', 'r', 'c', 'a', 'v', 'e', 's', '.', 'm', 'a', 'p', 0};
    const Bytes extra = {3, 0, 'x', 'y', 'z'};
    const Bytes comment = {'o', 'k', 0};
    Bytes fields = concat({extra, name, comment});
    Bytes everything = memberWithHeader(image, 0x02 | 0x04 | 0x08 | 0x10, concat({fields, {0, 0}}));
    everything = memberWithHeader(image, 0x02 | 0x04 | 0x08 | 0x10, concat({fields, headerCrc(everything, 10 + fields.size())}));
    Bytes wrongCrc = everything;
    wrongCrc[10 + fields.size()] ^= 0x01;
    Bytes timed = mapbuild::gzipMember(image, 9);
    timed[4] = 0x5e;
    timed[7] = 0x61;
    timed[8] = 0x02;
    timed[9] = 0x0B;
    Bytes named = memberWithHeader(image, 0x08, name);
    named[9] = 0xFF;
    Bytes cut = named;
    cut.resize(16);

    struct Case {
        const char* name;
        Bytes file;
        LoadStatus templateOnly;
        LoadStatus anyHeader;
    };
    const Case cases[] = {
        {"the template", mapbuild::gzipMember(image), LoadStatus::Loaded, LoadStatus::Loaded},
        {"level 9, a time, another system", timed, LoadStatus::NotGzip, LoadStatus::Loaded},
        {"a name and an unknown system", named, LoadStatus::NotGzip, LoadStatus::Loaded},
        {"every field and a header CRC", everything, LoadStatus::NotGzip, LoadStatus::Loaded},
        {"every field and a wrong header CRC", wrongCrc, LoadStatus::NotGzip, LoadStatus::Damaged},
        {"a name cut short", cut, LoadStatus::NotGzip, LoadStatus::Damaged},
        {"a second member behind another header",
         concat({named, mapbuild::gzipMember(image), {0}, le32(static_cast<std::uint32_t>(2 * image.size()))}),
         LoadStatus::NotGzip, LoadStatus::Loaded},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(readInMemory(c.file).status, c.templateOnly);
        EXPECT_EQ(readInMemory(c.file, true).status, c.anyHeader);
        expectSameAsZlib(c.file, true);
    }
    // What no gzip reader takes is no gzip file, whatever follows its header.
    for (const Bytes& file : {memberWithHeader(image, 0x20, {}), memberWithHeader(image, 0x00, {}, 7), image, Bytes{0x1f, 0x8b, 8}}) {
        EXPECT_EQ(readInMemory(file, true).status, LoadStatus::NotGzip);
    }
}

TEST(ReadMapFile, ReadsWhatTheHeaderTestAdmitsAndNothingElse) {
    const ScratchFile scratch;
    const Bytes file = {0, 0, 0, 20, 1, 2, 3, 4, 5, 6, 7, 8};
    ASSERT_TRUE(mapbuild::writeFile(scratch.path(), file));
    const mapscripts::ReadResult refused = mapscripts::readMapFile(scratch.path());
    EXPECT_EQ(refused.status, mapscripts::ReadStatus::NotGzip);
    EXPECT_EQ(refused.file.size, 0u);
    const mapscripts::ReadResult read =
        mapscripts::readMapFile(scratch.path(), [](std::span<const std::uint8_t> first) { return first.size() == 10 && first[3] == 20; });
    ASSERT_EQ(read.status, mapscripts::ReadStatus::Read);
    EXPECT_EQ(Bytes(read.file.view().begin(), read.file.view().end()), file);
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

TEST(Compress, WritesOneMemberUnderTheMapHeaderThatZlibsReaderReadsBack) {
    const Bytes large = sampleImage(3 << 20, 5);
    struct Case {
        const char* name;
        Bytes image;
    };
    const Case cases[] = {
        {"a map", sampleImage(2000, 4)},
        {"an empty image", {}},
        {"megabytes of noise", large},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<mapscripts::FileBytes> file = mapscripts::compressMapFile(c.image);
        ASSERT_TRUE(file.has_value());
        const auto bytes = file->view();
        const Bytes written(bytes.begin(), bytes.end());
        ASSERT_GE(written.size(), 18u);
        // Magic, deflate, no flags, no time, no extra flags, OS Unix: the
        // header of every map, whatever the compressor writes itself.
        EXPECT_EQ(Bytes(written.begin(), written.begin() + 10),
                  Bytes({0x1f, 0x8b, 0x08, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x03}));
        int members = 0;
        EXPECT_TRUE(mapbuild::gunzip(written, &members) == c.image) << "zlib reads other bytes back";
        EXPECT_EQ(members, 1);
        const Decoded decoded = readByZlib(written);
        EXPECT_EQ(decoded.status, LoadStatus::Loaded);
        EXPECT_TRUE(decoded.image == c.image) << "zlib's file reader reads other bytes back";
    }
}

// The level every repaired map is written at, zlib's default: the deflate
// data are libdeflate's level 6 to the byte.
TEST(Compress, DeflatesAtLevel6) {
    for (const Bytes& image : {sampleImage(2000, 4), sampleImage(300000, 6)}) {
        SCOPED_TRACE(image.size());
        const std::optional<mapscripts::FileBytes> file = mapscripts::compressMapFile(image);
        ASSERT_TRUE(file.has_value());
        const auto bytes = file->view();
        EXPECT_TRUE(Bytes(bytes.begin(), bytes.end()) == mapbuild::gzipMemberByLibdeflate(image, 6))
            << "not libdeflate's level 6";
    }
}

// The kernel's signal mask of the calling thread, all 64 signals.
std::uint64_t threadSignalMask(int how, const std::uint64_t* mask) {
    std::uint64_t before = 0;
    syscall(SYS_rt_sigprocmask, how, mask, &before, sizeof before);
    return before;
}

void doNothing(int) {}

// A rewrite holds signals and ignores SIGXFSZ only while it writes: the
// thread's mask, 32 and 33 included, and SIGXFSZ's action are as they were
// afterwards.
TEST(Rewrite, PutsBackTheSignalMaskAndTheActionOfSIGXFSZ) {
    const std::uint64_t chosen = (std::uint64_t{1} << (SIGUSR1 - 1)) | (std::uint64_t{1} << (33 - 1));
    const std::uint64_t saved = threadSignalMask(SIG_SETMASK, &chosen);
    struct sigaction handler {};
    handler.sa_handler = doNothing;
    sigemptyset(&handler.sa_mask);
    struct sigaction savedAction {};
    ASSERT_EQ(sigaction(SIGXFSZ, &handler, &savedAction), 0);

    const Bytes original(5000, 1);
    const Bytes replacement(7000, 2);
    const ScratchFile scratch;
    ASSERT_TRUE(mapbuild::writeFile(scratch.path(), original));
    EXPECT_EQ(mapscripts::rewriteMapFile(scratch.path(), original, replacement), mapscripts::StoreStatus::Stored);
    EXPECT_TRUE(mapbuild::readFile(scratch.path()) == replacement);
    EXPECT_EQ(threadSignalMask(SIG_BLOCK, nullptr), chosen) << "the signal mask was not put back";
    struct sigaction now {};
    ASSERT_EQ(sigaction(SIGXFSZ, nullptr, &now), 0);
    EXPECT_EQ(now.sa_handler, doNothing) << "SIGXFSZ's action was not put back";

    sigaction(SIGXFSZ, &savedAction, nullptr);
    threadSignalMask(SIG_SETMASK, &saved);
}

}  // namespace
