#pragma once

#include <cstdint>
#include <optional>

#include "map/fields.h"

namespace mapscripts {

// The words of the 236-byte map header that the tool reads; no other header
// byte matters to it.
struct MapHeader {
    static constexpr std::int64_t kVersionOffset = 0;
    static constexpr std::int64_t kVarCount1Offset = 32;
    static constexpr std::int64_t kMapFlagsOffset = 40;
    static constexpr std::int64_t kVarCount2Offset = 48;
    // The last word read ends here: an image this short cannot be located.
    static constexpr std::int64_t kFieldsEnd = kVarCount2Offset + 4;
    static constexpr std::int64_t kSize = 236;
    static constexpr std::int32_t kFallout2Version = 20;
    // Fallout 1's maps, which mods bring into Fallout 2 as they are.
    static constexpr std::int32_t kFallout1Version = 19;
};

// True when the image holds the version word 20. An image too short to hold
// the word is no Fallout 2 map either.
[[nodiscard]] bool isFallout2Map(ImageBytes image);

// True when the image begins with the version word of a map of either
// game, 19 or 20: a map, though perhaps not one of Fallout 2's.
[[nodiscard]] bool beginsWithMapVersion(ImageBytes image);

// Byte offset of the script section: the header, the variable area and one
// 40000-byte tile plane for each level whose flag bit is clear. The counts
// are signed and unvalidated, so the exact sum may be negative or lie far
// beyond the image; the walk's bounds test deals with that. Empty when the
// image ends before the header words that the sum needs.
[[nodiscard]] std::optional<std::int64_t> locateScriptSection(ImageBytes image);

}  // namespace mapscripts
