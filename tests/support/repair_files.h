#pragma once

// The maps and checks that the end-to-end repair tests share: bugged maps
// with the file a repair must leave, what a written file holds, and the
// fault library preloaded into the tool.

#include <cstddef>
#include <string>
#include <vector>

#include "map_builder.h"
#include "run_tool.h"

namespace testing_support {

// What the prompt prints behind the map's path.
inline constexpr const char* kPrompt = " is bugged\nDo you want fix it? <y/n>";

// One tile plane and some variables in front, objects behind: the
// worked-example section with wrong trailers and an unused block, and the
// same map as a repair must leave it.
[[nodiscard]] mapbuild::MapPair workedExampleMaps();

// The file at `path` is one gzip member under the map header whose
// content is `image`.
void expectMapFile(const std::string& path, const mapbuild::Bytes& image);

// A bugged map file compressed tighter than the tool compresses, whose
// repair needs more room than the map has. The repaired size is that of
// what the tool writes: libdeflate's level 6 under the map header.
struct GrowingRepair {
    mapbuild::MapPair maps;
    mapbuild::Bytes original;
    std::size_t repairedSize;
};

[[nodiscard]] GrowingRepair growingRepair();

// A bugged map file of a few 64 KiB chunks, which the tool compares one
// chunk at a time before it writes and after.
[[nodiscard]] mapbuild::Bytes mapFileOfSomeChunks();

// Options that preload the fault library with MAPSCRIPTS_FAULT=`fault`.
[[nodiscard]] RunOptions withFault(const std::string& fault);

// The names in the map's folder that a rewrite puts beside it (the map's
// name with ".mapscripts-" and more added), sorted.
[[nodiscard]] std::vector<std::string> filesBeside(const std::string& mapPath);

// Why the tool cannot be granted a write lease on a map of the tests' here,
// or nothing when it can.
[[nodiscard]] std::string whyNoLease();

// Waits until the file at `path` exists, as a fault's gate does once the
// tool is there; false after `seconds`.
[[nodiscard]] bool waitForFile(const std::string& path, double seconds);

// `text` with each %s replaced by `value`, as the tool fills in a message.
[[nodiscard]] std::string filledIn(std::string text, const std::string& value);

}  // namespace testing_support
