#pragma once

// What git's textconv shows of a map: `git diff` of two versions of a map
// then shows what changed in its script section, a line a fact, rather
// than "Binary files differ".

#include "judge/messages.h"

namespace mapscripts::scan {

// Prints the file at `path` as lines that depend on its bytes alone, never
// on its name (git hands over a temporary file): the form it is stored in,
// the header's words that place the script section, each sequence's count
// and each block's two trailer words as `mapscripts i` words them, and the
// verdict, by its JSON name. A file that is no map gets the one verdict
// line. Reads and writes nothing else: a repair cut short is left for a run
// that may repair. Success for any file that could be read; otherwise the
// message on standard error and its status.
[[nodiscard]] ExitStatus printTextconv(const char* path);

}  // namespace mapscripts::scan
