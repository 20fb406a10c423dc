#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "map/fields.h"

namespace mapscripts {

// Writes the whole repaired image to `out`: the bytes before the section,
// the corrected section and the rest of the map behind it. The corrected
// section has every count and every counted block, each counted block's
// trailer set to its `expectedTrailer` (walk.h), and no unused block.
//
// `out` must be at least as large as the image, and may be the image's
// own bytes: the repair then happens in place, since every byte is written
// at or before the offset it was read from, after it was read. Returns the
// repaired image's size, never more than the image's. Nothing when the
// walk would read outside the image, as the check reports first; `out`
// may then hold part of the repair.
[[nodiscard]] std::optional<std::int64_t> repairMap(ImageBytes image, std::int64_t startOffset,
                                                   std::span<std::uint8_t> out);

}  // namespace mapscripts
