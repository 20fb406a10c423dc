// Writes map files for the samples, the benchmark and the fuzzing seeds.
//
//   mapgen samples DIR               DIR/clean.map and DIR/bugged.map
//   mapgen map OUT OBJECT_BYTES [clean|bugged|huge-count|last-word|no-scripts] [SEED]
//                                    a typical map with that much object data;
//                                    huge-count puts a count of 2147483647
//                                    into sequence 0, last-word a second word
//                                    of 7 into the last block of sequence 1
//                                    as its only fault, no-scripts has all
//                                    five counts 0
//   mapgen growing OUT REPAIRED IMAGE_BYTES
//                                    a bugged map with IMAGE_BYTES behind its
//                                    section, stored at libdeflate's level 12,
//                                    whose repair needs more room; REPAIRED
//                                    gets the repaired image, uncompressed
//   mapgen batch DIR COUNT           COUNT typical maps, every tenth bugged
//   mapgen bugged-like MAP OUT       a bugged map about as large as the map
//                                    file MAP: the typical bugged section,
//                                    then MAP's decompressed bytes
//   mapgen seeds DIR                 DIR/image/* decompressed images and
//                                    DIR/file/* map files for the fuzzers

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "map_builder.h"

namespace {

using mapbuild::Block;
using mapbuild::Bytes;
using mapbuild::MapBuilder;

// Object records after the script section: small words with a few
// varying fields, which deflate about as well as the objects of real maps.
void appendObjects(MapBuilder& map, std::int64_t length, std::uint32_t seed) {
    std::uint32_t state = seed * 2246822519u + 7;
    while (length > 0) {
        const std::int64_t record = length < 88 ? length : 88;
        for (std::int64_t at = 0; at < record; at += 4) {
            state = state * 1664525u + 1013904223u;
            const std::int32_t value = (at % 16 == 0) ? static_cast<std::int32_t>(state >> 20) : static_cast<std::int32_t>(at);
            if (record - at >= 4) {
                map.word(value);
            } else {
                map.fill(record - at, 0);
            }
        }
        length -= record;
    }
}

// Five sequences holding a few hundred scripts. A bugged section has wrong
// trailers in two sequences and stray blocks behind one of them.
enum class Kind { Clean, Bugged, HugeCount, LastWord, NoScripts };

void appendTypicalSection(MapBuilder& map, Kind kind) {
    const std::array<std::int32_t, 5> counts = {0, 120, 33, 90, 150};
    if (kind == Kind::Clean) {
        mapbuild::sections::clean(map, counts);
    } else if (kind == Kind::HugeCount) {
        map.count(2147483647);
        mapbuild::sections::clean(map, {120, 33, 90, 150, 0});
    } else if (kind == Kind::LastWord) {
        map.sequence(counts[0]);
        map.count(counts[1]);
        for (int block = 0; block < 7; ++block) {
            map.block(16, block);
        }
        map.block(8, 7);  // the right count, and a second word that should be 0
        map.sequence(counts[2]).sequence(counts[3]).sequence(counts[4]);
    } else if (kind == Kind::NoScripts) {
        mapbuild::sections::clean(map, {0, 0, 0, 0, 0});
    } else {
        map.sequence(counts[0]);
        map.count(counts[1]);
        for (int block = 0; block < 7; ++block) {
            map.block(16, block);
        }
        map.block(5, 1);  // the last block of 120 scripts should use 8, with a zero word
        map.block(Block::unused(3, 0)).block(Block::unused(16, 77));
        map.count(counts[2]).block(16, 0).block(15, 0).block(1, 0);  // 16 expected in block 1
        map.sequence(counts[3]);
        map.sequence(counts[4]);
    }
}

// Three levels with tiles, some variables, the typical section, then the
// objects.
Bytes typicalMap(std::int64_t objectBytes, Kind kind, std::uint32_t seed) {
    MapBuilder map({.version = 20, .varCount1 = 40, .varCount2 = 12, .mapFlags = 0x1});
    appendTypicalSection(map, kind);
    appendObjects(map, objectBytes, seed);
    return map.image();
}

bool writeMap(const std::string& path, const Bytes& image) {
    if (!mapbuild::writeFile(path.c_str(), mapbuild::gzipMember(image))) {
        std::fprintf(stderr, "mapgen: cannot write %s\n", path.c_str());
        return false;
    }
    return true;
}

int samples(const std::string& dir) {
    MapBuilder clean;
    mapbuild::sections::clean(clean, {0, 3, 0, 17, 2});
    clean.noise(64, 1);
    MapBuilder bugged;
    mapbuild::sections::workedExample(bugged);
    bugged.noise(64, 2);
    return writeMap(dir + "/clean.map", clean.image()) && writeMap(dir + "/bugged.map", bugged.image()) ? 0 : 1;
}

// A fifth of the rest is pseudo-random and the rest zeros: a file of a
// fifth of the image, which any deflate coder stores about as tightly.
int growing(const std::string& out, const std::string& repairedOut, std::int64_t imageBytes) {
    MapBuilder rest;
    rest.truncate(0);
    rest.noise(imageBytes / 5, 41).fill(imageBytes - imageBytes / 5, 0);
    mapbuild::MapPair maps = mapbuild::repairCompressingWorse(rest.image());
    if (!mapbuild::writeFile(out.c_str(), mapbuild::gzipMemberByLibdeflate(maps.bugged, 12)) ||
        !mapbuild::writeFile(repairedOut.c_str(), maps.repaired)) {
        std::fprintf(stderr, "mapgen: cannot write %s or %s\n", out.c_str(), repairedOut.c_str());
        return 1;
    }
    return 0;
}

int batch(const std::string& dir, int count) {
    for (int i = 0; i < count; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "/map%04d.map", i);
        const auto seed = static_cast<std::uint32_t>(i + 1);
        if (!writeMap(dir + name, typicalMap(200000 + 1000 * (i % 100), i % 10 == 0 ? Kind::Bugged : Kind::Clean, seed))) {
            return 1;
        }
    }
    return 0;
}

// The bugged typical section in front of another map's decompressed bytes:
// a bugged map about as large as that map, whose rest compresses as that
// map does.
int buggedLike(const std::string& like, const std::string& out) {
    int members = 0;
    const Bytes rest = mapbuild::gunzip(mapbuild::readFile(like.c_str()), &members);
    if (members == 0) {
        std::fprintf(stderr, "mapgen: %s is no gzip file\n", like.c_str());
        return 1;
    }
    MapBuilder map;
    appendTypicalSection(map, Kind::Bugged);
    return writeMap(out, map.bytes(rest).image()) ? 0 : 1;
}

// Small images that reach every point of the walk: the examples, clean and
// bugged sections, unused blocks, huge and negative counts, cut images.
int seeds(const std::string& dir) {
    std::vector<Bytes> images;
    {
        MapBuilder map;
        images.push_back(mapbuild::sections::workedExample(map).image());
    }
    {
        MapBuilder map;
        images.push_back(mapbuild::sections::clean(map, {1, 16, 17, 0, 33}).word(0x01000000).image());
    }
    {
        MapBuilder map;
        map.count(-5).block(Block::unused(1, 2)).count(2147483647).block(16, 0).block(16, 0);
        images.push_back(map.image());
    }
    {
        MapBuilder map({.version = 20, .varCount1 = 3, .varCount2 = -2, .mapFlags = 0x5});
        images.push_back(mapbuild::sections::clean(map, {0, 0, 0, 0, 0}).image());
    }
    {
        MapBuilder map;
        mapbuild::sections::workedExample(map);
        images.push_back(map.truncate(map.size() - 30).image());
    }
    images.push_back(typicalMap(2000, Kind::Bugged, 3));
    std::error_code error;
    std::filesystem::create_directories(dir + "/image", error);
    std::filesystem::create_directories(dir + "/file", error);
    int index = 0;
    for (const Bytes& image : images) {
        char name[32];
        std::snprintf(name, sizeof name, "/seed%02d", index++);
        if (!mapbuild::writeFile((dir + "/image" + name).c_str(), image) ||
            !writeMap(dir + "/file" + name + ".map", image)) {
            return 1;
        }
    }
    return 0;
}

int usage() {
    std::fprintf(stderr,
                 "usage: mapgen samples DIR\n"
                 "       mapgen map OUT OBJECT_BYTES [clean|bugged|huge-count|last-word|no-scripts] [SEED]\n"
                 "       mapgen growing OUT REPAIRED IMAGE_BYTES\n"
                 "       mapgen batch DIR COUNT\n"
                 "       mapgen bugged-like MAP OUT\n"
                 "       mapgen seeds DIR\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        return usage();
    }
    const std::string command = argv[1];
    if (command == "samples" || command == "batch") {
        std::error_code error;
        std::filesystem::create_directories(argv[2], error);
    }
    if (command == "samples") {
        return samples(argv[2]);
    }
    if (command == "seeds") {
        return seeds(argv[2]);
    }
    if (command == "batch" && argc == 4) {
        return batch(argv[2], std::atoi(argv[3]));
    }
    if (command == "bugged-like" && argc == 4) {
        return buggedLike(argv[2], argv[3]);
    }
    if (command == "growing" && argc == 5) {
        return growing(argv[2], argv[3], std::strtoll(argv[4], nullptr, 10));
    }
    if (command == "map" && argc >= 4) {
        const std::string kindName = argc >= 5 ? argv[4] : "clean";
        const Kind kind = kindName == "bugged"       ? Kind::Bugged
                          : kindName == "huge-count" ? Kind::HugeCount
                          : kindName == "last-word"  ? Kind::LastWord
                          : kindName == "no-scripts" ? Kind::NoScripts
                                                     : Kind::Clean;
        const auto seed = static_cast<std::uint32_t>(argc >= 6 ? std::strtoul(argv[5], nullptr, 10) : 1);
        return writeMap(argv[2], typicalMap(std::strtoll(argv[3], nullptr, 10), kind, seed)) ? 0 : 1;
    }
    return usage();
}
