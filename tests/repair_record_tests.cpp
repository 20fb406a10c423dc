// The file beside a map and its record: read back from any bytes only when
// whole and of this map, and the states of a map that a cut write may leave,
// told from another program's change at the device's grain.

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "container/repair_record.h"

namespace {

using mapscripts::kCutBlockSize;
using mapscripts::kRecordHeadSize;
using mapscripts::kRecordTrailerSize;
using mapscripts::kSectorSize;
using mapscripts::RecordedMap;
using mapscripts::RepairRecord;
using Bytes = std::vector<std::uint8_t>;

// Device number first, then file number, as the cases that ask about {7, 4243} and {8, 4242} show.
// fileOf uses it by default, so the records built here belong to this map unless a caller names
// another.
constexpr RecordedMap kMap{7, 4242};

// Bytes that no sector of another such run repeats, and none zero.
Bytes noise(std::size_t size, std::uint32_t seed) {
    // Runs a 32-bit linear generator whose multiplication wraps on purpose, so one seed gives the
    // same bytes on each run.
    Bytes bytes(size);
    for (std::uint8_t& byte : bytes) {
        seed = seed * 1103515245u + 12345u;
        // Taking the remainder by 255 and adding 1 keeps the result in 1 to 255. Seed 1 steps to
        // 1103527590, whose upper half is 16838; that leaves 8, so the first byte is 9. With no
        // zero in the noise, a zero in a built state can only come from zeroed or resized.
        byte = static_cast<std::uint8_t>(1 + (seed >> 16) % 255);
    }
    return bytes;
}

// The bytes are copied out because the built file is a local that ends with this function. If
// building fails, the test is marked failed and an empty vector comes back, in which readBack
// finds no record.
Bytes fileOf(const Bytes& original, const Bytes& repair, RecordedMap map = kMap) {
    const std::optional<mapscripts::FileBytes> file = mapscripts::buildRepairFile(map, original, repair);
    EXPECT_TRUE(file.has_value());
    return file ? Bytes(file->view().begin(), file->view().end()) : Bytes{};
}

// The record read back from the file's bytes as the recovery reads it, and
// the bytes it spans, which the record's view points into.
struct Read {
    // Must stay alive and unchanged while record is in use. A copy of a Read would hold a record
    // that still points into the first one's bytes, so readBack fills a Read by reference.
    Bytes recordBytes;
    std::optional<mapscripts::RecordHead> head;
    std::optional<RepairRecord> record;
};

// Works from the end of the file backwards: the trailer gives the record's length, the length
// gives the place of the head, and the head lets the whole record be checked. It stops at the
// first step that fails and leaves the later fields empty, so head can be set while record is not.
void readBack(const Bytes& file, Read& read) {
    const std::span<const std::uint8_t> bytes = file;
    // Asking a span for more last bytes than it has is undefined, so a file shorter than a trailer
    // has to leave here.
    if (bytes.size() < kRecordTrailerSize) {
        return;
    }
    const std::optional<std::size_t> length = mapscripts::recordLengthOf(bytes.last(kRecordTrailerSize), bytes.size());
    if (!length) {
        return;
    }
    // Relies on recordLengthOf accepting only a length that fits in the file and has room for a
    // head. A greater length would make the subtraction wrap and the subspan start outside the
    // bytes.
    read.head = mapscripts::recordHeadOf(bytes.subspan(bytes.size() - *length, kRecordHeadSize), *length, bytes.size());
    if (!read.head) {
        return;
    }
    // The record is parsed from this copy and not from the file, because callers pass temporaries
    // that are gone before they look at the record.
    read.recordBytes.assign(bytes.end() - static_cast<std::ptrdiff_t>(*length), bytes.end());
    read.record = mapscripts::repairRecordOf(read.recordBytes, *read.head);
}

// Writes the lowest byte first: the value 12 over 4 bytes becomes 0C 00 00 00. The count may be at
// most 8, as a shift by 64 or more is undefined, and the bytes must already exist.
void putLE(Bytes& bytes, std::size_t at, std::uint64_t value, int count) {
    for (int i = 0; i < count; ++i) {
        bytes[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(value >> (8 * i));
    }
}

TEST(RepairRecord, IsReadBackOnlyWhenWholeAndUnchanged) {
    const Bytes original = noise(5000, 1);
    const Bytes repair = noise(3000, 2);
    const Bytes whole = fileOf(original, repair);
    // The record follows the repair's last byte directly, so the repair's size, 3000, is also the
    // record's offset. The cases below reach the head's fields from here: the file number at 8,
    // the original's size at 16, the repair's size at 24 and the piece count at 36.
    const std::size_t recordAt = repair.size();
    // The trailer begins with the record's length in 4 bytes, which two of the cases overwrite.
    const std::size_t trailerAt = whole.size() - kRecordTrailerSize;
    struct Case {
        const char* name;
        std::function<void(Bytes&)> change;
        bool read;
    };
    // The sizes near 2^32 and 2^64 are there to catch length sums that wrap round and seem to fit.
    // A repair size of 2999 leaves one byte between the repair and the record at 3000. The last
    // case is still read, since readBack hands none of the repair's bytes to the parser: a
    // readable record says nothing about whether the repair beside it is intact.
    const Case cases[] = {
        {"as written", [](Bytes&) {}, true},
        {"empty", [](Bytes& file) { file.clear(); }, false},
        {"its last byte lost", [](Bytes& file) { file.pop_back(); }, false},
        {"a byte more", [](Bytes& file) { file.push_back(0); }, false},
        {"the magic changed", [&](Bytes& file) { file[whole.size() - 1] ^= 1; }, false},
        {"a record length past the file", [&](Bytes& file) { putLE(file, trailerAt, whole.size() + 1, 4); }, false},
        {"a record length near 2^32", [&](Bytes& file) { putLE(file, trailerAt, 0xFFFFFFF0u, 4); }, false},
        {"an original size near 2^64",
         [&](Bytes& file) { putLE(file, recordAt + 16, 0xFFFFFFFFFFFFF000ull, 8); }, false},
        {"an original 4 KiB longer", [&](Bytes& file) { putLE(file, recordAt + 16, 5000 + 4096, 8); }, false},
        {"a repair size that leaves a gap", [&](Bytes& file) { putLE(file, recordAt + 24, 2999, 8); }, false},
        {"a piece count of one more", [&](Bytes& file) { putLE(file, recordAt + 36, 12, 4); }, false},
        {"a piece's CRC changed", [&](Bytes& file) { file[recordAt + kRecordHeadSize] ^= 1; }, false},
        {"the map's file number changed", [&](Bytes& file) { file[recordAt + 8] ^= 1; }, false},
        {"a byte of the repair changed", [&](Bytes& file) { file[0] ^= 1; }, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each change edits the file in place, so it starts from a fresh copy; the lambdas take
        // their offsets from the untouched whole.
        Bytes file = whole;
        c.change(file);
        Read read;
        readBack(file, read);
        EXPECT_EQ(read.record.has_value(), c.read);
    }
    // Every write of it cut short leaves no record.
    for (std::size_t size = 0; size < whole.size(); ++size) {
        Read read;
        readBack(Bytes(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(size)), read);
        // An assertion, so that the test ends at the first bad cut and does not report thousands
        // of them.
        ASSERT_FALSE(read.record.has_value()) << "cut at " << size;
    }
}

TEST(RepairRecord, BelongsOnlyToItsOwnMapAtALengthThatACutWriteLeaves) {
    struct Case {
        const char* name;
        std::size_t originalSize;
        std::size_t repairSize;
        // The map that is asked about. The record itself is built for kMap in each case.
        RecordedMap map;
        std::size_t mapSize;
        bool belongs;
    };
    // A shrinking map may have only its old or its new length, so 4096 between 5000 and 3000 is
    // refused although it is a multiple of the sector size. A growing map may have any length from
    // the old to the new, both included, and 4100 shows that it need not end on a sector.
    const Case cases[] = {
        {"shrinking, the old length", 5000, 3000, kMap, 5000, true},
        {"shrinking, the new length", 5000, 3000, kMap, 3000, true},
        {"shrinking, a length between", 5000, 3000, kMap, 4096, false},
        {"shrinking, longer than the old", 5000, 3000, kMap, 5001, false},
        {"growing, the old length", 3000, 5000, kMap, 3000, true},
        {"growing, a length between", 3000, 5000, kMap, 4100, true},
        {"growing, the new length", 3000, 5000, kMap, 5000, true},
        {"growing, past the new length", 3000, 5000, kMap, 5001, false},
        {"growing, shorter than the old", 3000, 5000, kMap, 2999, false},
        {"another file on the device", 5000, 3000, {7, 4243}, 5000, false},
        {"the same file number on another device", 5000, 3000, {8, 4242}, 5000, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Read read;
        readBack(fileOf(noise(c.originalSize, 1), noise(c.repairSize, 2)), read);
        // Only the head is needed here: identity and length are judged before any of the map's
        // contents.
        ASSERT_TRUE(read.head.has_value());
        EXPECT_EQ(mapscripts::mayBeOfMap(*read.head, c.map, c.mapSize), c.belongs);
    }
}

// The answers in the order in which expectStates tries them; the first that holds is taken.
enum class Is { Original, Repair, CutWrite, Neither };

// Builds a state of the map from the original and the repair.
using State = std::function<Bytes(const Bytes& original, const Bytes& repair)>;

// The map's sectors over [start, end) from `from`, the rest as it is.
Bytes with(Bytes map, const Bytes& from, std::size_t start, std::size_t end) {
    // Copies between equal offsets, so both files must reach to the end given. The growing cases
    // therefore lengthen the original with resized before they call this. The map is taken by
    // value, which leaves the caller's original as it was.
    for (std::size_t at = start; at < end; ++at) {
        map[at] = from[at];
    }
    return map;
}

Bytes zeroed(Bytes map, std::size_t start, std::size_t end) {
    // The length stays the same, so the end must lie within the map: the furthest used is 8704 in
    // a map of 9000 bytes.
    for (std::size_t at = start; at < end; ++at) {
        map[at] = 0;
    }
    return map;
}

Bytes resized(Bytes map, std::size_t size) {
    // Cuts the map, or lengthens it with zeros as setting a file's length does.
    map.resize(size, 0);
    return map;
}

struct StateCase {
    const char* name;
    State state;
    Is is;
};

// Makes one original and one repair from different seeds, reads their record back once, and sorts
// each case's state into one of the four answers.
void expectStates(std::size_t originalSize, std::size_t repairSize, const std::vector<StateCase>& cases) {
    const Bytes original = noise(originalSize, 11);
    const Bytes repair = noise(repairSize, 12);
    // Declared outside the loop because the record points into its bytes for as long as the cases
    // run.
    Read read;
    readBack(fileOf(original, repair), read);
    ASSERT_TRUE(read.record.has_value());
    for (const StateCase& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes map = c.state(original, repair);
        const bool isOriginal = mapscripts::isOriginal(map, *read.record);
        const bool isRepair = mapscripts::isRepair(map, *read.record);
        // Asked only when the map is neither whole file, so these tests do not pin down what
        // isCutWrite says of the original or the repair themselves. It is given the repair's bytes
        // as well as the record.
        const bool cut = !isOriginal && !isRepair && mapscripts::isCutWrite(map, *read.record, repair);
        const Is is = isOriginal ? Is::Original : isRepair ? Is::Repair : cut ? Is::CutWrite : Is::Neither;
        // Compared as integers because a scoped enum has no readable form in a failure message.
        EXPECT_EQ(static_cast<int>(is), static_cast<int>(c.is));
    }
}

// A repair 2000 bytes shorter, its end inside a sector and inside the
// block it shares with old bytes.
TEST(RepairRecord, TellsEveryStateOfAShrinkingCutWriteFromAnotherProgramsChange) {
    // With 512-byte sectors and 4096-byte blocks, 7000 lies 344 bytes into its sector and 2904
    // into its block, so the repair's end splits both. The 9000 old bytes go on past that block's
    // end, which leaves room to test zeros beyond it.
    constexpr std::size_t kOld = 9000;
    constexpr std::size_t kNew = 7000;
    // The repair's last sector begins at 6656, its block ends at 8192.
    static_assert(kNew % kSectorSize != 0 && kNew / kCutBlockSize == 1);
    const std::vector<StateCase> cases = {
        {"the original", [](const Bytes& o, const Bytes&) { return o; }, Is::Original},
        {"the repair", [](const Bytes&, const Bytes& r) { return r; }, Is::Repair},
        {"the first sector new", [](const Bytes& o, const Bytes& r) { return with(o, r, 0, 512); }, Is::CutWrite},
        {"every other sector new",
         [](const Bytes& o, const Bytes& r) {
             Bytes map = o;
             // Takes the sectors at 0, 1024 and so on up to 6144, seven in all. The condition
             // keeps to whole sectors, so the repair's partial one at 6656 stays old.
             for (std::size_t at = 0; at + 512 <= kNew; at += 1024) {
                 map = with(map, r, at, at + 512);
             }
             return map;
         },
         Is::CutWrite},
        {"all new, not yet cut", [](const Bytes& o, const Bytes& r) { return with(o, r, 0, kNew); }, Is::CutWrite},
        {"all new, zeros to the block's end, not cut",
         [](const Bytes& o, const Bytes& r) { return zeroed(with(o, r, 0, kNew), kNew, 8192); }, Is::CutWrite},
        {"old, zeros to the block's end, not cut", [](const Bytes& o, const Bytes&) { return zeroed(o, kNew, 8192); },
         Is::CutWrite},
        // A sector reaches the device whole: the cut's zeros fill its rest.
        {"zeros in part of a sector", [](const Bytes& o, const Bytes&) { return zeroed(o, kNew, kNew + 10); },
         Is::Neither},
        {"zeros past the block's end", [](const Bytes& o, const Bytes&) { return zeroed(o, kNew, 8192 + 512); },
         Is::Neither},
        {"the cut alone", [](const Bytes& o, const Bytes&) { return resized(o, kNew); }, Is::CutWrite},
        {"the cut and some sectors new",
         [](const Bytes& o, const Bytes& r) { return resized(with(o, r, 1024, 2048), kNew); }, Is::CutWrite},
        {"cut to a length between", [](const Bytes& o, const Bytes& r) { return resized(with(o, r, 0, kNew), 8192); },
         Is::Neither},
        {"the repair's last piece new, its sector's rest old",
         [](const Bytes& o, const Bytes& r) { return with(o, r, 6656, kNew); }, Is::CutWrite},
        {"a sector torn inside", [](const Bytes& o, const Bytes& r) { return with(o, r, 512, 700); }, Is::Neither},
        {"a byte changed in an old sector",
         [](const Bytes& o, const Bytes& r) {
             Bytes map = with(o, r, 0, 512);
             // The last byte of the old file, past the repair's end. While the map has its old
             // length this part must still match the original, even though the cut would drop it.
             map[kOld - 1] ^= 0x40;
             return map;
         },
         Is::Neither},
        {"a byte changed in a new sector",
         [](const Bytes& o, const Bytes& r) {
             Bytes map = with(o, r, 0, kNew);
             // The first sector now matches neither the original nor the repair, and one such
             // sector is enough to refuse the map.
             map[100] ^= 0x40;
             return map;
         },
         Is::Neither},
        {"a byte changed in the zeros",
         [](const Bytes& o, const Bytes& r) {
             Bytes map = zeroed(with(o, r, 0, kNew), kNew, 8192);
             // Within the zeros from 7000 to 8192. Without this byte the state is the accepted one
             // of new data with zeros to the block's end.
             map[8000] = 1;
             return map;
         },
         Is::Neither},
    };
    expectStates(kOld, kNew, cases);
}

TEST(RepairRecord, TellsEveryStateOfAGrowingCutWriteFromAnotherProgramsChange) {
    // The old end lies 392 bytes into the sector that begins at 4608, so that sector holds old
    // bytes and bytes that are only in the repair. Up to 5000 a sector may be old or new; beyond
    // it, new or zeros.
    constexpr std::size_t kOld = 5000;
    constexpr std::size_t kNew = 7300;
    const std::vector<StateCase> cases = {
        {"the original", [](const Bytes& o, const Bytes&) { return o; }, Is::Original},
        {"the repair", [](const Bytes&, const Bytes& r) { return r; }, Is::Repair},
        {"the tail written, the head old",
         [](const Bytes& o, const Bytes& r) { return with(resized(o, kNew), r, kOld, kNew); }, Is::CutWrite},
        {"part of the tail written",
         [](const Bytes& o, const Bytes& r) { return with(resized(o, 6000), r, kOld, 6000); }, Is::CutWrite},
        {"the length grown, zeros beyond the old end", [](const Bytes& o, const Bytes&) { return resized(o, kNew); },
         Is::CutWrite},
        {"some sectors beyond the old end new, some zeros",
         [](const Bytes& o, const Bytes& r) { return with(resized(o, kNew), r, 5120, 5632); }, Is::CutWrite},
        {"the tail and some of the head new",
         [](const Bytes& o, const Bytes& r) { return with(with(resized(o, kNew), r, kOld, kNew), r, 1024, 3072); },
         Is::CutWrite},
        {"a sector beyond the old end neither new nor zeros",
         [](const Bytes& o, const Bytes& r) {
             Bytes map = with(resized(o, kNew), r, kOld, kNew);
             // In the sector from 5632 to 6144, which had matched the repair. The length is still
             // an allowed one, so only the contents can refuse this map.
             map[6000] ^= 0x40;
             return map;
         },
         Is::Neither},
        {"longer than the repair", [](const Bytes&, const Bytes& r) { return resized(r, kNew + 1); }, Is::Neither},
        {"shorter than the original", [](const Bytes& o, const Bytes&) { return resized(o, kOld - 1); }, Is::Neither},
        {"a byte of the head changed",
         [](const Bytes& o, const Bytes& r) {
             Bytes map = with(resized(o, kNew), r, kOld, kNew);
             // The head was wholly old and the tail wholly new, an accepted state; this one byte
             // leaves the first sector matching neither file.
             map[10] ^= 0x40;
             return map;
         },
         Is::Neither},
    };
    expectStates(kOld, kNew, cases);
}

// What a run cut short while it wrote the file beside the map leaves
// begins as the repair does; nothing else is taken for it.
TEST(RepairRecord, OnlyABegunRepairBeginsAsOne) {
    // Differs from the template header below at its fourth and its last byte, so a file that
    // copies this map's own header is told from a begun repair.
    const Bytes gzipMap = {0x1f, 0x8b, 0x08, 0x08, 0x00, 0x00, 0x00, 0x00, 0x00, 0x0b};
    // Has no gzip signature. The repair of such a map is expected to begin with the map's own
    // first bytes, and a gzip header beside it is refused.
    const Bytes uncompressedMap = {0x00, 0x00, 0x00, 0x14, 'a', 'r', 't', 'e', 'm', '1'};
    struct Case {
        const char* name;
        Bytes first;
        const Bytes& map;
        bool begins;
    };
    // The map decides which beginning is expected, so the same gzip bytes are accepted beside one
    // map and refused beside the other. An empty file counts as begun, since a run may be cut
    // before its first byte is written, and a shorter piece of the right beginning counts too.
    const Case cases[] = {
        {"nothing written yet", {}, gzipMap, true},
        {"the template header", {0x1f, 0x8b, 0x08, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x03}, gzipMap, true},
        {"part of the template header", {0x1f, 0x8b, 0x08}, gzipMap, true},
        {"the map's own other gzip header", gzipMap, gzipMap, false},
        {"text", {'h', 'e', 'l', 'l', 'o', '\n'}, gzipMap, false},
        {"zeros", Bytes(10, 0), gzipMap, false},
        {"the uncompressed map's first bytes", uncompressedMap, uncompressedMap, true},
        {"zeros beside an uncompressed map", Bytes(10, 0), uncompressedMap, false},
        {"a gzip file beside an uncompressed map", {0x1f, 0x8b, 0x08, 0x00}, uncompressedMap, false},
        {"more than ten bytes", Bytes(11, 0x1f), gzipMap, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(mapscripts::beginsAsRepairOf(c.first, c.map), c.begins);
    }
}

}  // namespace
