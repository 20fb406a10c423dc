#pragma once

// Saying a message of the table on the console, as every console front end
// says it: the verdict lines, and what a failed read or store leaves.

#include "container/map_file.h"
#include "judge/messages.h"

namespace mapscripts {

// The name a usage line gives the program: its argv[0], or `ownName` for an
// empty argument vector, which reaches Linux programs as one empty name.
[[nodiscard]] const char* programName(int argc, const char* const* argv, const char* ownName);

// Prints the message to standard output with `value` as its %s, and returns
// the message's status for the caller to pass on.
ExitStatus say(const Message& message, const char* value);

// What a failed read says; the status is never Read.
ExitStatus sayReadFailure(ReadStatus status, const char* mapPath);
// What a store says: nothing when it stored the map.
ExitStatus sayStoreResult(StoreStatus status, const char* mapPath);

}  // namespace mapscripts
