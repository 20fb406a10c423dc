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

struct SectionCheck {
    Verdict verdict;
    // What the walk met up to its end or its stop: the counted blocks with
    // a trailer word that breaks the rule, and the stray unused blocks that
    // a repair drops.
    std::int64_t wrongBlocks = 0;
    std::int64_t strayBlocks = 0;
    // Damaged: the offset of what the walk could not read (walkStopped).
    std::int64_t stoppedAt = 0;
};

// Judges the trailers of the counted blocks of the section that starts at
// `startOffset` by `expectedTrailer` (walk.h). Counts, descriptors and
// unused blocks are stepped over, never judged.
[[nodiscard]] SectionCheck checkScriptSection(ImageBytes image, std::int64_t startOffset);

}  // namespace mapscripts
