#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "map/fields.h"

namespace mapscripts {

// Builds the corrected script section at the start of `repairBuffer`: every
// count and every counted block copied, each counted block's trailer set
// to what the check expects (16 used descriptors, or the count's remainder
// and a zero unknown word in the last block of a sequence), and every
// unused block left out. The image is not changed.
//
// Returns the repaired length: the section's length less its unused
// blocks, so never more than the section itself. `repairBuffer` must be at
// least as large as the image; then every write lands inside it. Nothing
// when the walk would read outside the image, as the check reports first.
[[nodiscard]] std::optional<std::int64_t> repairScriptSection(ImageBytes image, std::int64_t startOffset,
                                                             std::span<std::uint8_t> repairBuffer);

}  // namespace mapscripts
