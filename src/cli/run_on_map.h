#pragma once

#include "cli/command_line.h"
#include "console/say.h"

namespace mapscripts {

// One run on one map: reads the file, judges it, prints the report (Info
// mode), and by mode stops, asks or repairs the map and writes it back. A
// map that is not bugged is never rewritten.
[[nodiscard]] ExitStatus runOnMap(RunMode mode, const char* mapPath);

}  // namespace mapscripts
