// The judge that both front ends call: a map file's bytes judged, and the
// repaired file built. Files are made by the tests' builder and read back
// with zlib, the independent reference.

#include <gtest/gtest.h>

#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "judge/judge.h"
#include "map_builder.h"

namespace mapscripts {
namespace {

using mapbuild::Block;
using mapbuild::Bytes;
using mapbuild::MapBuilder;
using mapbuild::view;

// The door takes the file's bytes over, as a front end hands over what it read.
Judgement judge(const Bytes& file) {
    FileBytes bytes;
    bytes.size = file.size();
    // The size and the buffer are set in separate steps, so both must come from the same file:
    // view() is later expected to give back exactly these bytes.
    bytes.bytes = allocateBytes(file.size());
    std::copy(file.begin(), file.end(), bytes.bytes.get());
    // The move hands the buffer to the judgement. The tests read it back through judgement.file,
    // so they compare against their own copy, the file argument.
    return judgeStoredFile(std::move(bytes));
}

// Judges and repairs in one step, for tests that ask only whether a repair comes out; an empty
// optional means none was built. The judgement is gone on return, so a test that also looks at the
// judged file calls the two steps itself.
std::optional<FileBytes> repairOf(const Bytes& file) {
    Judgement judgement = judge(file);
    return buildRepairedStoredFile(judgement);
}

// Copies a view into a vector, because std::span has no operator== and EXPECT_EQ needs one.
Bytes bytesOf(std::span<const std::uint8_t> bytes) { return {bytes.begin(), bytes.end()}; }

// A bugged map: the section followed by 300 bytes of noise. repairedWorkedExample passes the same
// arguments to noise, so the two images can differ only in what the repair changes. Change one and
// the other must follow.
MapBuilder workedExample() {
    MapBuilder map;
    mapbuild::sections::workedExample(map).noise(300, 7);
    return map;
}

MapBuilder repairedWorkedExample() {
    MapBuilder map;
    mapbuild::sections::repairedWorkedExample(map).noise(300, 7);
    return map;
}

TEST(Judge, SaysWhatAMapFileIsAndWhereItsSectionStarts) {
    struct Case {
        const char* name;
        Bytes file;
        Finding finding;
        // Kept apart from the finding because Damaged does not settle it: a section cut short was
        // reached, while a cut header or a wrong CRC-32 leaves sectionStart empty.
        bool reachesSection;
    };
    MapBuilder clean;
    mapbuild::sections::clean(clean, {0, 3, 0, 17, 2});
    MapBuilder cut = workedExample();
    // With blocks of 1032 bytes after a 4-byte count, the second counted block spans offsets 1036
    // to 2068 of the section. A cut at 1500 therefore falls inside it.
    cut.truncate(cut.start() + 1500);
    const MapBuilder older({.version = 19});
    const MapBuilder headerOnly({.withAreas = false});
    Bytes corrupt = mapbuild::gzipMember(workedExample().image());
    // A gzip member ends in four bytes of CRC-32 and four of length, so the eighth byte from the
    // end is the lowest of the CRC. The compressed data stays intact and only the check after it
    // fails.
    corrupt[corrupt.size() - 8] ^= 1;  // the CRC-32
    // The version counts before the length: 40 zero bytes carry version word 0 and are no Fallout
    // 2 map, while 48 bytes cut from a header with the builder's default version are a damaged
    // one.
    const std::vector<Case> cases = {
        {"a clean map", mapbuild::gzipMember(clean.image()), Finding::NotBugged, true},
        {"a bugged map", mapbuild::gzipMember(workedExample().image()), Finding::Bugged, true},
        {"a section cut short", mapbuild::gzipMember(cut.image()), Finding::Damaged, true},
        {"a map that ends in its header", mapbuild::gzipMember(Bytes(40, 0)), Finding::NotFallout2Map, false},
        {"version 19", mapbuild::gzipMember(older.image()), Finding::NotFallout2Map, false},
        {"a header too short to locate the section",
         mapbuild::gzipMember(Bytes(headerOnly.image().begin(), headerOnly.image().begin() + 48)), Finding::Damaged,
         false},
        {"a wrong CRC-32", corrupt, Finding::Damaged, false},
        {"no bytes", {}, Finding::NotGzip, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Judgement judgement = judge(c.file);
        EXPECT_EQ(judgement.finding, c.finding);
        EXPECT_EQ(judgement.sectionStart.has_value(), c.reachesSection);
        // EXPECT_EQ does not stop the test, so the optional is tested again before it is read. The
        // cases that reach the section are built with the default header, so a default builder's
        // start() serves them all.
        if (judgement.sectionStart) {
            EXPECT_EQ(*judgement.sectionStart, MapBuilder().start());
        }
    }
}

// Where a damaged map's walk stopped: the word or block that runs off the
// image, or the count whose blocks it cannot hold.
TEST(Judge, SaysWhereADamagedMapsWalkStopped) {
    struct Case {
        const char* name;
        MapBuilder map;
        // Counted from the start of the section, whereas damagedAt counts from the start of the
        // image; the check below adds the two.
        std::int64_t offsetFromStart;
    };
    // The shortest block, 1032 bytes: sixteen descriptors of 64 bytes and 8 bytes more.
    const std::int64_t kBlock = 16 * 64 + 8;
    // The worked example's two counted blocks, and its unused block cut.
    MapBuilder cutInUnusedBlock = workedExample();
    // The unused block begins at 4 + 2 * 1032 = 2068 and keeps 100 bytes. The walk is to report
    // 2068, where that block begins, and not 2168, where the image ends.
    cutInUnusedBlock.truncate(cutInUnusedBlock.start() + 4 + 2 * kBlock + 100);
    // Four zero counts take 16 bytes and bring no blocks, so the fifth count word would begin at
    // offset 16, just where the image ends.
    MapBuilder noFifthCount;
    noFifthCount.count(0).count(0).count(0).count(0);
    // The largest 32-bit signed count, where rounding up to whole blocks in 32 bits would
    // overflow. At sixteen to a block it asks for 134217728 blocks, against 2000 bytes present.
    // The offset expected is 4, the count word itself, and not 8, where its first block would
    // begin.
    MapBuilder impossibleCount;
    impossibleCount.count(0).count(2147483647).noise(2000, 3);
    // One block fits by the shortest size, but its descriptors are 72 bytes.
    MapBuilder longDescriptors;
    // A count of 5 needs one block, and 1032 bytes fit into the 1052 given, so the count passes.
    // With descriptors of 72 bytes the block needs 16 * 72 + 8 = 1160 and runs off the end, so the
    // offset is that of the block, 8.
    longDescriptors.count(0).count(5).fill(kBlock + 20, 0x01);
    const std::vector<Case> cases = {
        {"a block cut short", cutInUnusedBlock, 4 + 2 * kBlock},
        {"a count word beyond the end", noFifthCount, 16},
        {"a count whose blocks cannot fit", impossibleCount, 4},
        {"a block that runs off the end", longDescriptors, 8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The same image compressed and bare: damagedAt is an offset into the decompressed image,
        // so the way the map is stored must not shift it.
        for (const Bytes& file : {mapbuild::gzipMember(c.map.image()), c.map.image()}) {
            const Judgement judgement = judge(file);
            EXPECT_EQ(judgement.finding, Finding::Damaged);
            EXPECT_EQ(judgement.damagedAt, c.map.start() + c.offsetFromStart);
        }
    }
    // When the header is too short to locate the section, the damage is put at offset 0 rather
    // than left empty.
    const MapBuilder headerOnly({.withAreas = false});
    EXPECT_EQ(judge(mapbuild::gzipMember(Bytes(headerOnly.image().begin(), headerOnly.image().begin() + 48))).damagedAt,
              0);
    Bytes corrupt = mapbuild::gzipMember(workedExample().image());
    corrupt[corrupt.size() - 8] ^= 1;
    // A wrong CRC-32 condemns the file as a whole and no place in the image, so there is no
    // offset, just as for the undamaged map below.
    EXPECT_EQ(judge(corrupt).damagedAt, std::nullopt);
    EXPECT_EQ(judge(mapbuild::gzipMember(workedExample().image())).damagedAt, std::nullopt);
}

TEST(Judge, RepairsABuggedMapIntoTheFileOfTheRepairAndKeepsTheFileJudged) {
    const Bytes file = mapbuild::gzipMember(workedExample().image());
    Judgement judgement = judge(file);
    const std::optional<FileBytes> repaired = buildRepairedStoredFile(judgement);
    ASSERT_TRUE(repaired.has_value());
    // What a rewrite compares the map file with is still there.
    EXPECT_EQ(bytesOf(judgement.file.view()), file);
    const Bytes repairedFile = bytesOf(repaired->view());
    // gunzip reports through this how many gzip members it read. One member shows that the repair
    // is a single fresh stream with nothing appended to it.
    int members = 0;
    EXPECT_EQ(mapbuild::gunzip(repairedFile, &members), repairedWorkedExample().image());
    EXPECT_EQ(members, 1);
    EXPECT_TRUE(std::equal(mapbuild::kMapGzipHeader.begin(), mapbuild::kMapGzipHeader.end(), repairedFile.begin()));
    // A repaired file judged again is not bugged, so a second run would find nothing to repair.
    EXPECT_EQ(judge(repairedFile).finding, Finding::NotBugged);
}

TEST(Judge, RepairsNothingButABuggedMap) {
    MapBuilder clean;
    // Counts chosen around the block size of sixteen: 1 and 16 need one block, 17 needs two, 0
    // none and 33 three.
    mapbuild::sections::clean(clean, {1, 16, 17, 0, 33});
    MapBuilder cut = workedExample();
    cut.truncate(cut.start() + 1500);
    const std::pair<const char*, Bytes> files[] = {
        {"a clean map", mapbuild::gzipMember(clean.image())},
        {"a cut map", mapbuild::gzipMember(cut.image())},
        {"no gzip file", Bytes{1, 2, 3}},
    };
    for (const auto& [name, file] : files) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(repairOf(file).has_value());
    }
}

// The worked example's gzip file under a header that is not the template:
// level 9, a time, a name and the system byte of NTFS.
Bytes underAnotherHeader(const Bytes& image) {
    Bytes file = mapbuild::gzipMember(image, 9);
    // Sets the flag for a stored name, which binds it to the insertion below: without the name, a
    // reader would take compressed data up to the next zero byte for it.
    file[3] = 0x08;
    file[4] = 0x5e;
    file[8] = 0x02;
    file[9] = 0x0B;
    const Bytes name = {'m', '.', 'm', 'a', 'p', 0};
    // The name goes after the ten fixed header bytes and ends with its zero. The CRC-32 and length
    // at the end cover only the decompressed data, so they still hold.
    file.insert(file.begin() + 10, name.begin(), name.end());
    return file;
}

// What Git LFS leaves where a map should be, when the checkout did not
// fetch the LFS objects.
constexpr const char* kLfsPointer =
    "version https://git-lfs.github.com/spec/v1\n"
    "oid sha256:4d7a214614ab2935c943f9e0ff69d22eadbb8f32b1258daaa5e2ca24d17e2393\n"
    "size 12345\n";

// Going through string_view leaves out the terminating zero of a literal, which would otherwise
// become a byte of the file.
Bytes textBytes(std::string_view text) { return Bytes(text.begin(), text.end()); }

TEST(StoredFiles, AdmitsTheFirstBytesOfEveryFormAndNothingElse) {
    struct Case {
        const char* name;
        Bytes firstBytes;
        bool admitted;
    };
    const Bytes bugged = workedExample().image();
    const Bytes other = underAnotherHeader(bugged);
    // Admission only means worth reading on. Version 19 and a Git LFS pointer are admitted though
    // neither can be repaired, because the judge has a finding of its own for them. Ten bytes
    // suffice for another gzip header, whose name lies beyond them.
    const std::vector<Case> cases = {
        {"the template", Bytes(mapbuild::kMapGzipHeader.begin(), mapbuild::kMapGzipHeader.end()), true},
        {"another gzip header", Bytes(other.begin(), other.begin() + 10), true},
        {"the version word 20", Bytes(bugged.begin(), bugged.begin() + 10), true},
        {"the version word alone", {0, 0, 0, 20}, true},
        {"the version word 19, Fallout 1's", {0, 0, 0, 19, 0, 0, 0, 0, 0, 0}, true},
        {"the version word 18", {0, 0, 0, 18, 0, 0, 0, 0, 0, 0}, false},
        {"a Git LFS pointer", {'v', 'e', 'r', 's', 'i', 'o', 'n', ' ', 'h', 't'}, true},
        {"another version line", {'v', 'e', 'r', 's', 'i', 'o', 'n', ' ', '1', '\n'}, false},
        {"a reserved gzip flag", {0x1f, 0x8b, 8, 0x20, 0, 0, 0, 0, 0, 3}, false},
        {"a method other than deflate", {0x1f, 0x8b, 7, 0, 0, 0, 0, 0, 0, 3}, false},
        {"a gzip header cut short", {0x1f, 0x8b, 8, 0, 0, 0, 0, 0, 0}, false},
        {"text", {'h', 'e', 'l', 'l', 'o', ' ', 'm', 'a', 'p', '\n'}, false},
        {"nothing", {}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(mayBeStoredMap(view(c.firstBytes)), c.admitted);
    }
}

TEST(StoredFiles, JudgesEachFormAsTheGzipCopyOfItsMapIsJudged) {
    struct Case {
        const char* name;
        Bytes file;
        // MapGzip is also the form expected of a file that matches no form, such as a Git LFS
        // pointer or an empty file, so it means something only together with the finding.
        StorageForm form;
        Finding finding;
    };
    MapBuilder clean;
    mapbuild::sections::clean(clean, {0, 3, 0, 17, 2});
    const Bytes bugged = workedExample().image();
    MapBuilder cut = workedExample();
    cut.truncate(cut.start() + 1500);
    const MapBuilder older({.version = 19});
    Bytes corrupt = underAnotherHeader(bugged);
    // Counted from the end, so the longer header in front does not move it.
    corrupt[corrupt.size() - 8] ^= 1;  // the CRC-32
    const std::vector<Case> cases = {
        {"a bugged map, the template", mapbuild::gzipMember(bugged), StorageForm::MapGzip, Finding::Bugged},
        {"a clean map, the template", mapbuild::gzipMember(clean.image()), StorageForm::MapGzip, Finding::NotBugged},
        {"a bugged map, another header", underAnotherHeader(bugged), StorageForm::OtherGzip, Finding::Bugged},
        {"a clean map, another header", underAnotherHeader(clean.image()), StorageForm::OtherGzip, Finding::NotBugged},
        {"version 19, another header", underAnotherHeader(older.image()), StorageForm::OtherGzip, Finding::NotFallout2Map},
        {"a wrong CRC-32, another header", corrupt, StorageForm::OtherGzip, Finding::Damaged},
        {"a bugged map, uncompressed", bugged, StorageForm::Uncompressed, Finding::Bugged},
        {"a clean map, uncompressed", clean.image(), StorageForm::Uncompressed, Finding::NotBugged},
        {"a section cut short, uncompressed", cut.image(), StorageForm::Uncompressed, Finding::Damaged},
        {"the version word alone, uncompressed", {0, 0, 0, 20}, StorageForm::Uncompressed, Finding::Damaged},
        {"version 19, uncompressed", older.image(), StorageForm::Uncompressed, Finding::NotFallout2Map},
        {"version 19's word alone, uncompressed", {0, 0, 0, 19}, StorageForm::Uncompressed, Finding::NotFallout2Map},
        {"version 18, uncompressed", MapBuilder({.version = 18}).image(), StorageForm::MapGzip, Finding::NotGzip},
        {"a Git LFS pointer", textBytes(kLfsPointer), StorageForm::MapGzip, Finding::LfsPointer},
        {"a Git LFS pointer's first line alone", textBytes("version https://git-lfs.github.com/spec/v1"),
         StorageForm::MapGzip, Finding::LfsPointer},
        {"the first line cut short", textBytes("version https://git-lfs.github.com/spec/"), StorageForm::MapGzip,
         Finding::NotGzip},
        {"another version line", textBytes("version https://git-lfs.example/spec/v1\n"), StorageForm::MapGzip,
         Finding::NotGzip},
        {"a reserved gzip flag", {0x1f, 0x8b, 8, 0x20, 0, 0, 0, 0, 0, 3, 1, 2, 3, 4, 5, 6, 7, 8}, StorageForm::MapGzip,
         Finding::NotGzip},
        {"no bytes", {}, StorageForm::MapGzip, Finding::NotGzip},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Judgement stored = judge(c.file);
        EXPECT_EQ(stored.form, c.form);
        EXPECT_EQ(stored.finding, c.finding);
        // The bytes are kept whatever the finding, also for files refused as no map.
        EXPECT_EQ(bytesOf(stored.file.view()), c.file);
        // An uncompressed map is judged where it lies, without a copy.
        if (c.form == StorageForm::Uncompressed) {
            EXPECT_EQ(stored.decompressed.bytes, nullptr);
            // Equal addresses, not just equal bytes, show that the image is a view into the file's
            // own buffer. The judgement must therefore keep that buffer as long as the image is
            // used.
            EXPECT_EQ(stored.image().data(), stored.file.view().data());
            // The gzip copy of the same bytes takes the path through decompression, and its result
            // is the yardstick for the fields compared below.
            const Judgement ofCopy = judge(mapbuild::gzipMember(c.file));
            EXPECT_EQ(stored.finding, ofCopy.finding);
            EXPECT_EQ(stored.sectionStart, ofCopy.sectionStart);
            EXPECT_EQ(stored.wrongBlocks, ofCopy.wrongBlocks);
            EXPECT_EQ(stored.strayBlocks, ofCopy.strayBlocks);
            EXPECT_EQ(stored.damagedAt, ofCopy.damagedAt);
            EXPECT_EQ(bytesOf(stored.image()), bytesOf(ofCopy.image()));
        }
        // The worked example's two wrong trailers and its unused block.
        if (c.finding == Finding::Bugged) {
            EXPECT_EQ(stored.wrongBlocks, 2);
            EXPECT_EQ(stored.strayBlocks, 1);
        }
    }
}

// A file's two ends decide before the rest is read, at any size: no file
// of 3 GiB need be held to be told from a map.
TEST(StoredFiles, ScreensAFileOnItsTwoEndsWhateverItsSize) {
    struct Case {
        const char* name;
        Bytes head;
        // The last four bytes, where gzip stores the decompressed length, lowest byte first. In an
        // uncompressed map they are ordinary content.
        Bytes tail;
        std::uint64_t size;
        // Empty when the two ends give no ground to refuse the file and it is to be read on; it
        // does not say that the file is a map.
        std::optional<Finding> refused;
        StorageForm form;
    };
    constexpr std::uint64_t kThreeGiB = 3ull << 30;
    const Bytes header(mapbuild::kMapGzipHeader.begin(), mapbuild::kMapGzipHeader.end());
    const Bytes bugged = workedExample().image();
    const Bytes other = underAnotherHeader(bugged);
    const Bytes otherHead(other.begin(), other.begin() + 10);
    const Bytes versionHead(bugged.begin(), bugged.begin() + 10);
    // Read as a gzip length, this claims 0 bytes. That is no contradiction even in a file of 3
    // GiB, because gzip stores the length modulo 4 GiB.
    const Bytes none = {0, 0, 0, 0};
    // Claims 4 GiB less one byte. Deflate expands at most about 1032 to 1, so a file of 100 bytes
    // could yield only some 100 KB and the claim cannot be true.
    const Bytes claims4GiB = {0xFF, 0xFF, 0xFF, 0xFF};
    const Bytes lfsHead = textBytes("version ht");
    // The sizes around 1024 fix the bound for a Git LFS pointer: at 1023 bytes the file is read
    // on, at 1024 the same start is refused. The tail FF FF FF FF is paired with both gzip
    // headers, so neither form escapes the length check.
    const std::vector<Case> cases = {
        {"3 GiB of zeros", Bytes(10, 0), none, kThreeGiB, Finding::NotGzip, StorageForm::MapGzip},
        {"no bytes", {}, {}, 0, Finding::NotGzip, StorageForm::MapGzip},
        {"the template, 3 GiB", header, none, kThreeGiB, std::nullopt, StorageForm::MapGzip},
        {"the template, 4 GiB claimed in 100 bytes", header, claims4GiB, 100, Finding::Damaged, StorageForm::MapGzip},
        {"another header, 3 GiB", otherHead, none, kThreeGiB, std::nullopt, StorageForm::OtherGzip},
        {"another header, 4 GiB claimed in 100 bytes", otherHead, claims4GiB, 100, Finding::Damaged,
         StorageForm::OtherGzip},
        {"uncompressed, 3 GiB", versionHead, none, kThreeGiB, std::nullopt, StorageForm::Uncompressed},
        {"uncompressed, past 4 GiB", versionHead, none, (4ull << 30) + 1, Finding::Damaged, StorageForm::Uncompressed},
        {"the version word 19, 3 GiB", {0, 0, 0, 19}, none, kThreeGiB, std::nullopt, StorageForm::Uncompressed},
        {"the version word 18", {0, 0, 0, 18}, none, kThreeGiB, Finding::NotGzip, StorageForm::MapGzip},
        {"a Git LFS pointer's size", lfsHead, none, 1023, std::nullopt, StorageForm::MapGzip},
        {"a Git LFS pointer's start, 1024 bytes", lfsHead, none, 1024, Finding::NotGzip, StorageForm::MapGzip},
        {"a Git LFS pointer's start, 3 GiB", lfsHead, none, kThreeGiB, Finding::NotGzip, StorageForm::MapGzip},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Only the two ends and a size are passed, so the sizes in the table are mere numbers and
        // nothing that large is allocated.
        const Screening screened = screenStoredFile(view(c.head), view(c.tail), c.size);
        EXPECT_EQ(screened.refused, c.refused);
        EXPECT_EQ(screened.form, c.form);
    }
}

TEST(StoredFiles, RepairsEachFormIntoTheFormItWasStoredIn) {
    const Bytes bugged = workedExample().image();
    // The exact bytes expected for both gzip forms. A map under another header thus comes out
    // under the template, without its name and time; only an uncompressed map stays uncompressed.
    const Bytes mapscriptsWrites = mapbuild::gzipMemberByLibdeflate(repairedWorkedExample().image(), 6);
    struct Case {
        const char* name;
        Bytes file;
        Bytes repaired;
    };
    const std::vector<Case> cases = {
        {"the template", mapbuild::gzipMember(bugged), mapscriptsWrites},
        {"another header", underAnotherHeader(bugged), mapscriptsWrites},
        {"uncompressed", bugged, repairedWorkedExample().image()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Judgement judgement = judge(c.file);
        const std::optional<FileBytes> repaired = buildRepairedStoredFile(judgement);
        ASSERT_TRUE(repaired.has_value());
        EXPECT_EQ(bytesOf(repaired->view()), c.repaired);
        // The file judged stays as it was read, for the rewrite.
        EXPECT_EQ(bytesOf(judgement.file.view()), c.file);
        // Or it is used up, for the same repair.
        Judgement consumed = judge(c.file);
        // Needs a judgement of its own, since this mode may use up the file's bytes. Nothing reads
        // consumed.file afterwards; only the result is compared, and it must equal the repair that
        // kept the file.
        const std::optional<FileBytes> repairedInPlace = buildRepairedStoredFile(consumed, JudgedFile::Consumed);
        ASSERT_TRUE(repairedInPlace.has_value());
        EXPECT_EQ(bytesOf(repairedInPlace->view()), c.repaired);
    }

    MapBuilder clean;
    mapbuild::sections::clean(clean, {1, 16, 17, 0, 33});
    // The last two fail for different reasons: the bare version word 20 is taken for an
    // uncompressed map and found damaged, while 1, 2, 3 matches no form at all.
    for (const Bytes& file : {clean.image(), underAnotherHeader(clean.image()), Bytes{0, 0, 0, 20}, Bytes{1, 2, 3}}) {
        EXPECT_FALSE(repairOf(file).has_value());
    }
}

}  // namespace
}  // namespace mapscripts
