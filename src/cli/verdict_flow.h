#pragma once

#include <cstdint>

#include "cli/command_line.h"
#include "cli/messages.h"
#include "container/map_file.h"

namespace mapscripts {

// Reports (Info mode), judges, and by mode stops, asks or repairs the map
// and writes it back. A map that is not bugged is never rewritten; a
// repair is made in the map's own image.
[[nodiscard]] ExitStatus runVerdictFlow(RunMode mode, const char* mapPath, LoadedMap& map,
                                        std::int64_t startOffset);

}  // namespace mapscripts
