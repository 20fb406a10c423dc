#include "map/walk.h"

namespace mapscripts {

std::optional<std::int32_t> walkBlock(ImageBytes image, std::int64_t& cursor) {
    std::int64_t at = cursor;
    for (int descriptor = 0; descriptor < kDescriptorsPerBlock; ++descriptor) {
        // Only the type byte is used, but the whole first word of each
        // descriptor must be inside the image.
        if (!fits(image, at, 4)) {
            return std::nullopt;
        }
        at += descriptorSize(static_cast<std::int8_t>(image[static_cast<std::size_t>(at)]));
    }
    if (!fits(image, at, kTrailerSize)) {
        return std::nullopt;
    }
    const std::int32_t usedCount = readBE32(image, at);
    cursor = at + kTrailerSize;
    return usedCount;
}

bool startsUnusedBlock(ImageBytes image, std::int64_t cursor) {
    return fits(image, cursor, 4) && readBE32(image, cursor) >= kUnusedBlockThreshold;
}

}  // namespace mapscripts
