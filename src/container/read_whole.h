#pragma once

// The container's own reading of an open file, which the rewrite's
// recovery shares with readMapFile.

#include "container/file_access.h"
#include "container/map_file.h"

namespace mapscripts {

// Reads the open file whole into `contents`, after the bytes from its
// start that `contents` already holds: Read, CannotOpen on a read error,
// or OutOfMemory. The size found on opening is only a first guess: what
// the reads return is what counts, should the file grow meanwhile.
[[nodiscard]] ReadStatus readWholeFile(file_access::OpenFile file, FileBytes& contents);

}  // namespace mapscripts
