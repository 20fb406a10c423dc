#pragma once

#include <cstdint>

#include "map/fields.h"

namespace mapscripts {

enum class Verdict {
    NotBugged,
    Bugged,
    // The walk would read outside the image: there is no verdict and no
    // end offset.
    Damaged,
};

// Judges the trailers of the counted blocks: a block before the last of its
// sequence must use 16 descriptors, the last one the count's remainder (16
// when none) with a zero unknown word. Counts, descriptors and unused
// blocks are stepped over, never judged. On entry `cursor` is the section's
// start offset; unless the verdict is Damaged it holds the section's end
// offset on return, whatever the verdict, since a repair writes the rest of
// the map from there.
[[nodiscard]] Verdict checkScriptSection(ImageBytes image, std::int64_t& cursor);

}  // namespace mapscripts
