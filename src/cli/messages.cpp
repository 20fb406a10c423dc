#include "cli/messages.h"

#include <cstdio>

namespace mapscripts {

ExitStatus say(const Message& message, const char* value) {
    // The template is one of the constants above, never outside text; the
    // path goes in as an argument and so is never read as a format.
    std::printf(message.text, value);
    return message.status;
}

ExitStatus sayLoadFailure(LoadStatus status, const char* mapPath) {
    switch (status) {
        case LoadStatus::CannotOpen: return say(messages::CannotOpen, mapPath);
        case LoadStatus::NotGzip: return say(messages::NotGzip, mapPath);
        case LoadStatus::OutOfMemory: return say(messages::OutOfMemory, mapPath);
        case LoadStatus::Damaged:
        case LoadStatus::Loaded: break;
    }
    return say(messages::Damaged, mapPath);
}

ExitStatus sayStoreResult(StoreStatus status, const char* mapPath) {
    switch (status) {
        case StoreStatus::Stored: return ExitStatus::Success;
        case StoreStatus::OutOfMemory: return say(messages::OutOfMemory, mapPath);
        case StoreStatus::CannotOpen: return say(messages::CannotOpen, mapPath);
        case StoreStatus::Changed: return say(messages::Changed, mapPath);
        case StoreStatus::CannotWrite: return say(messages::CannotWrite, mapPath);
        case StoreStatus::CannotRestore: break;
    }
    say(messages::CannotWrite, mapPath);
    return say(messages::CannotRestore, mapPath);
}

}  // namespace mapscripts
