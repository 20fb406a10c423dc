#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "map/fields.h"

namespace mapscripts {

// Takes the report's lines one at a time, each with its line end. The
// report keeps none of them: a section that claims millions of blocks
// costs no memory to report.
struct ReportSink {
    void (*take)(void* context, std::string_view line);
    void* context;
};

// Hands the structure of the script section to `sink`, one line per item
// in walk order: each sequence's count, both trailer words of each counted
// block (and once more the last block's unknown word when it is not 0),
// and each unused block with its trailer. Judges nothing.
//
// Returns the section's end offset; nothing when the walk would read
// outside the image, in which case the sink has had what was read before.
[[nodiscard]] std::optional<std::int64_t> reportScriptSection(ImageBytes image, std::int64_t startOffset,
                                                             ReportSink sink);

}  // namespace mapscripts
