#pragma once

#include <cstdint>

#include "map/fields.h"

namespace mapscripts {

enum class Verdict {
    NotBugged,
    Bugged,
    // The walk would read outside the image: there is no verdict.
    Damaged,
};

// Judges the trailers of the counted blocks of the section that starts at
// `startOffset` by `expectedTrailer` (walk.h). Counts, descriptors and
// unused blocks are stepped over, never judged.
[[nodiscard]] Verdict checkScriptSection(ImageBytes image, std::int64_t startOffset);

}  // namespace mapscripts
