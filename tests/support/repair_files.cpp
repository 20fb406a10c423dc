/*
 * Builds maps for the repair tests in memory and checks a written map file by reading it back and
 * taking its gzip framing and content apart. The other helpers prepare a run with a fault, list
 * files beside a map, poll for a file or fill in message text. None of them keeps state between
 * calls.
 */
#include "repair_files.h"

#include <algorithm>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdint>

namespace testing_support {

using mapbuild::Bytes;
using mapbuild::MapBuilder;
using mapbuild::MapPair;

namespace {

struct WrittenFile {
    Bytes header;
    int members = 0;
    std::uint32_t isize = 0;
    Bytes content;
};

WrittenFile inspect(const Bytes& file) {
    WrittenFile written;
    // A gzip member takes at least a 10-byte header and an 8-byte trailer. A shorter file yields
    // the empty record, so the caller's expectations fail and no index runs out of bounds.
    if (file.size() < 18) {
        return written;
    }
    written.header.assign(file.begin(), file.begin() + 10);
    for (int i = 0; i < 4; ++i) {
        // The trailer ends with the content's size modulo 2^32, lowest byte first: 88 13 00 00
        // gives 0x1388, which is 5000.
        written.isize |= std::uint32_t{file[file.size() - 4 + static_cast<std::size_t>(i)]} << (8 * i);
    }
    written.content = mapbuild::gunzip(file, &written.members);
    return written;
}

}  // namespace

MapPair workedExampleMaps() {
    const mapbuild::HeaderFields fields{.version = 20, .varCount1 = 5, .varCount2 = 2, .mapFlags = 0xC};
    MapBuilder bugged(fields);
    mapbuild::sections::workedExample(bugged);
    // The first word of the rest looks like an unused block's: it is not one
    // behind sequence 4 and must be written back as it was.
    bugged.word(0x01000000).noise(5000, 3);
    MapBuilder repaired(fields);
    mapbuild::sections::repairedWorkedExample(repaired);
    repaired.word(0x01000000).noise(5000, 3);
    return {bugged.image(), repaired.image()};
}

void expectMapFile(const std::string& path, const Bytes& image) {
    const WrittenFile written = inspect(mapbuild::readFile(path.c_str()));
    EXPECT_EQ(written.header, Bytes(mapbuild::kMapGzipHeader.begin(), mapbuild::kMapGzipHeader.end()));
    EXPECT_EQ(written.members, 1);
    EXPECT_EQ(written.isize, image.size());
    // Compared as a bool, so that a mismatch prints the message and not both byte vectors.
    EXPECT_TRUE(written.content == image) << "decompressed content differs";
}

GrowingRepair growingRepair() {
    MapBuilder rest;
    rest.truncate(0);
    GrowingRepair growing{mapbuild::repairCompressingWorse(rest.noise(2000, 9).image()), {}, 0};
    // The maps must be in place first, as both compressed forms are made from them.
    growing.original = mapbuild::gzipMemberByLibdeflate(growing.maps.bugged, 12);
    growing.repairedSize = mapbuild::gzipMemberByLibdeflate(growing.maps.repaired, 6).size();
    return growing;
}

Bytes mapFileOfSomeChunks() {
    MapBuilder map;
    mapbuild::sections::workedExample(map);
    map.noise(200000, 17);
    return mapbuild::gzipMember(map.image());
}

RunOptions withFault(const std::string& fault) {
    RunOptions options;
    // AddressSanitizer refuses to start when another library is loaded ahead of its runtime,
    // unless this check is off.
    options.environment = {std::string("LD_PRELOAD=") + FAULTS_PATH, "MAPSCRIPTS_FAULT=" + fault,
                           "ASAN_OPTIONS=verify_asan_link_order=0"};
    return options;
}

std::vector<std::string> filesBeside(const std::string& mapPath) {
    const std::size_t slash = mapPath.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : mapPath.substr(0, slash);
    const std::string prefix = mapPath.substr(slash == std::string::npos ? 0 : slash + 1) + ".mapscripts-";
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        if (name.starts_with(prefix)) {
            names.push_back(name);
        }
    }
    // Directory iteration has no fixed order.
    std::sort(names.begin(), names.end());
    return names;
}

std::string whyNoLease() {
    if (runsWindowsBuild()) {
        return "Windows has no write leases";
    }
    std::ifstream enabled("/proc/sys/fs/leases-enable");
    int on = 0;
    // A setting that cannot be read counts as switched off.
    if (!(enabled >> on) || on != 1) {
        return "leases are switched off here (/proc/sys/fs/leases-enable)";
    }
    return "";
}

std::string filledIn(std::string text, const std::string& value) {
    // The search resumes behind the inserted value, so a %s inside it stays: "%s-%s" with "a%s"
    // gives "a%s-a%s".
    for (std::size_t at = 0; (at = text.find("%s", at)) != std::string::npos; at += value.size()) {
        text.replace(at, 2, value);
    }
    return text;
}

bool waitForFile(const std::string& path, double seconds) {
    // Counts sleeps of a millisecond, not elapsed time: 0.5 allows 500 checks, and 0 returns false
    // without looking.
    for (int waited = 0; waited < seconds * 1000; ++waited) {
        if (std::filesystem::exists(path)) {
            return true;
        }
        usleep(1000);
    }
    return false;
}

}  // namespace testing_support
