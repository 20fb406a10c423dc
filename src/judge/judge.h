#pragma once

// The deciding that every front end shares: what a map file's bytes are,
// and the repaired file of a bugged one. It works on bytes in memory, with
// the container's gzip work and the map layout, and never opens a file; a
// front end reads the file, says what was found and writes the result.

#include <cstdint>
#include <optional>
#include <span>

#include "container/map_file.h"

namespace mapscripts {

enum class Finding {
    NotBugged,
    Bugged,
    NotGzip,
    NotFallout2Map,
    // The compressed data are truncated or corrupt, or the map's fields
    // lead outside the image.
    Damaged,
    // The image, or the memory to decompress it, cannot be had.
    OutOfMemory,
};

struct Judgement {
    Finding finding;
    // The decompressed map; empty when none was had.
    MapImage image;
    // Where the script section starts, once the map is located: the report
    // and the page's picture walk from here, even through a damaged section.
    std::optional<std::int64_t> sectionStart;
};

// Decompresses a map file's bytes and judges its script section.
[[nodiscard]] Judgement judgeMapFile(std::span<const std::uint8_t> file);

// Judges a map image as the game reads it, out of whatever file held it.
[[nodiscard]] Judgement judgeMapImage(MapImage image);

// The repaired image of a bugged map: the section's trailers corrected and
// its unused blocks dropped, every other byte as it was. The repair is made
// in the judged image itself, which a copy of a large map would double, so
// the judgement is taken. Nothing when it is not the judgement of a bugged
// map.
[[nodiscard]] std::optional<MapImage> repairMapImage(Judgement bugged);

// The repaired map file of a bugged map: its image repaired as above and
// compressed as every rewritten map is. Nothing when it is not the
// judgement of a bugged map, or when the memory for the new file cannot be
// had.
[[nodiscard]] std::optional<FileBytes> buildRepairedFile(Judgement bugged);

}  // namespace mapscripts
