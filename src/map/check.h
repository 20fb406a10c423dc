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
// `startOffset`: a block before the last of its sequence must use 16
// descriptors, the last one the count's remainder (16 when none) with a
// zero unknown word. Counts, descriptors and unused blocks are stepped
// over, never judged.
[[nodiscard]] Verdict checkScriptSection(ImageBytes image, std::int64_t startOffset);

}  // namespace mapscripts
