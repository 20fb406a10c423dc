#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "map/fields.h"

namespace mapscripts {

// Appends the structure of the script section to `lines`, one line per
// item in walk order: each sequence's count, both trailer words of each
// counted block (and once more the last block's unknown word when it is
// not 0), and each unused block with its trailer. Judges nothing.
//
// Returns the section's end offset; nothing when the walk would read
// outside the image, in which case `lines` holds what was read before.
[[nodiscard]] std::optional<std::int64_t> reportScriptSection(ImageBytes image, std::int64_t startOffset,
                                                             std::string& lines);

}  // namespace mapscripts
