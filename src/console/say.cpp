#include "console/say.h"

#include "console/console.h"

namespace mapscripts {

const char* programName(int argc, const char* const* argv, const char* ownName) {
    return argc > 0 && argv[0] != nullptr && argv[0][0] != '\0' ? argv[0] : ownName;
}

ExitStatus say(const Message& message, const char* value) {
    const FilledMessage filled = fillIn(message, value);
    console::print(filled.before);
    console::print(filled.value);
    console::print(filled.after);
    return message.status;
}

ExitStatus sayReadFailure(ReadStatus status, const char* mapPath) {
    switch (status) {
        case ReadStatus::NotGzip: return say(messages::NotGzip, mapPath);
        case ReadStatus::OutOfMemory: return say(messages::OutOfMemory, mapPath);
        case ReadStatus::CannotOpen:
        case ReadStatus::Read: break;
    }
    return say(messages::CannotOpen, mapPath);
}

ExitStatus sayStoreResult(StoreStatus status, const char* mapPath) {
    switch (status) {
        case StoreStatus::Stored: return ExitStatus::Success;
        case StoreStatus::CannotOpen: return say(messages::CannotOpen, mapPath);
        case StoreStatus::Changed: return say(messages::Changed, mapPath);
        case StoreStatus::CannotWrite: return say(messages::CannotWrite, mapPath);
        case StoreStatus::CannotRestore: break;
    }
    say(messages::CannotWrite, mapPath);
    return say(messages::CannotRestore, mapPath);
}

}  // namespace mapscripts
