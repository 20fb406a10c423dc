/*
 * Prints a message with its value filled in and returns the exit status that the message carries,
 * so a caller can report and return in one step. The load and store functions choose the message
 * by status.
 */
#include "cli/messages.h"

#include <string_view>

#include "cli/console.h"

namespace mapscripts {

ExitStatus say(const Message& message, const char* value) {
    // The value goes in as text where the template has its %s, so that a
    // '%' in a path is never read as a conversion.
    const std::string_view text = message.text;
    const std::size_t at = text.find("%s");
    // Only the first %s is filled; a template without one drops the value.
    if (at == std::string_view::npos) {
        console::print(text);
    } else {
        console::print(text.substr(0, at));
        console::print(value);
        console::print(text.substr(at + 2));
    }
    return message.status;
}

ExitStatus sayLoadFailure(LoadStatus status, const char* mapPath) {
    switch (status) {
        case LoadStatus::CannotOpen: return say(messages::CannotOpen, mapPath);
        case LoadStatus::NotGzip: return say(messages::NotGzip, mapPath);
        case LoadStatus::OutOfMemory: return say(messages::OutOfMemory, mapPath);
        case LoadStatus::Damaged:
        // Loaded would be reported as damaged, so callers must rule it out first.
        case LoadStatus::Loaded: break;
    }
    return say(messages::Damaged, mapPath);
}

ExitStatus sayStoreResult(StoreStatus status, const char* mapPath) {
    switch (status) {
        case StoreStatus::Stored: return ExitStatus::Success;
        case StoreStatus::CannotOpen: return say(messages::CannotOpen, mapPath);
        case StoreStatus::Changed: return say(messages::Changed, mapPath);
        case StoreStatus::CannotWrite: return say(messages::CannotWrite, mapPath);
        case StoreStatus::CannotRestore: break;
    }
    // Two messages are printed here, and the second one's status is returned.
    say(messages::CannotWrite, mapPath);
    return say(messages::CannotRestore, mapPath);
}

}  // namespace mapscripts
