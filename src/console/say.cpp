/*
 * Prints table messages and hands their status back for the caller to pass on. Both streams share
 * sayThrough, which is given the print function to use; an outcome is first turned into its row's
 * messages.
 */
#include "console/say.h"

#include "console/console.h"

namespace mapscripts {

const char* programName(int argc, const char* const* argv, const char* ownName) {
    // The order matters: argv[0] is read only once argc is positive.
    return argc > 0 && argv[0] != nullptr && argv[0][0] != '\0' ? argv[0] : ownName;
}

namespace {

ExitStatus sayThrough(void (*print)(std::string_view), const Message& message, const char* value,
                      const MessageNumbers& numbers) {
    const FilledMessage filled = fillIn(message, value);
    print(filled.before);
    print(filled.value);
    // Numbers are filled in only after the value, so a path's own characters are never taken for
    // placeholders.
    fillInNumbers(filled.after, numbers, print);
    return message.status;
}

}  // namespace

ExitStatus say(const Message& message, const char* value, const MessageNumbers& numbers) {
    return sayThrough(console::print, message, value, numbers);
}

ExitStatus sayError(const Message& message, const char* value) {
    return sayThrough(console::printError, message, value, {});
}

ExitStatus sayOutcome(Outcome outcome, const char* mapPath, const MessageNumbers& numbers, const char* besideOf) {
    const OutcomeRow row = rowOf(outcome);
    if (row.firstLine != nullptr) {
        // This line's status is dropped; the row's main message decides.
        say(*row.firstLine, pathSaid(*row.firstLine, mapPath, besideOf));
    }
    return say(*row.message, pathSaid(*row.message, mapPath, besideOf), numbers);
}

void sayNextStep(Outcome outcome, const char* mapPath) {
    const Message* next = nextStepOf(outcome);
    if (next != nullptr && console::aloneOnItsConsole()) {
        say(*next, mapPath);
    }
}

}  // namespace mapscripts
