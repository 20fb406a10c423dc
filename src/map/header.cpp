#include "map/header.h"

namespace mapscripts {

namespace {

constexpr std::int64_t kTilePlaneSize = 40000;
// Bits 0x2, 0x4 and 0x8 of the map flags each mark a level without tiles;
// bit 0x1 and the higher bits say nothing about tile planes.
constexpr std::int32_t kLevelWithoutTilesBits[] = {0x2, 0x4, 0x8};

}  // namespace

bool isFallout2Map(ImageBytes image) {
    return fits(image, MapHeader::kVersionOffset, 4) &&
           readBE32(image, MapHeader::kVersionOffset) == MapHeader::kFallout2Version;
}

bool beginsWithMapVersion(ImageBytes image) {
    if (!fits(image, MapHeader::kVersionOffset, 4)) {
        return false;
    }
    const std::int32_t version = readBE32(image, MapHeader::kVersionOffset);
    return version == MapHeader::kFallout2Version || version == MapHeader::kFallout1Version;
}

std::optional<std::int64_t> locateScriptSection(ImageBytes image) {
    if (!fits(image, 0, MapHeader::kFieldsEnd)) {
        return std::nullopt;
    }
    const std::int64_t varCount1 = readBE32(image, MapHeader::kVarCount1Offset);
    const std::int64_t varCount2 = readBE32(image, MapHeader::kVarCount2Offset);
    const std::int32_t mapFlags = readBE32(image, MapHeader::kMapFlagsOffset);

    std::int64_t tilePlanes = 0;
    for (const std::int32_t bit : kLevelWithoutTilesBits) {
        if ((mapFlags & bit) == 0) {
            ++tilePlanes;
        }
    }
    return MapHeader::kSize + 4 * varCount1 + 4 * varCount2 + kTilePlaneSize * tilePlanes;
}

}  // namespace mapscripts
