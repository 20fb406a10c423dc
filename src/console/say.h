#pragma once

// Saying a message of the table on the console, as every console front end
// says it.

#include "judge/messages.h"
#include "judge/outcome.h"

namespace mapscripts {

// The name a usage line gives the program: its argv[0], or `ownName` for an
// empty argument vector, which reaches Linux programs as one empty name.
[[nodiscard]] const char* programName(int argc, const char* const* argv, const char* ownName);

// Prints the message to standard output with `value` as its %s, and returns
// the message's status for the caller to pass on.
ExitStatus say(const Message& message, const char* value, const MessageNumbers& numbers = {});
// The same on standard error, for a command line that was not understood.
ExitStatus sayError(const Message& message, const char* value);

// Prints the lines of an outcome's row for the map at `mapPath`, a line
// that names a file beside it with `besideOf` where a link led (pathSaid),
// and returns the status of its message.
ExitStatus sayOutcome(Outcome outcome, const char* mapPath, const MessageNumbers& numbers = {},
                      const char* besideOf = nullptr);

// In a console window of the tool's own, where a person reads the lines,
// prints what to do next about the outcome (nextStepOf), if anything;
// nothing anywhere else.
void sayNextStep(Outcome outcome, const char* mapPath);

}  // namespace mapscripts
