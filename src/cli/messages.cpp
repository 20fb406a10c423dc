#include "cli/messages.h"

#include <cstdio>

namespace mapscripts {

ExitStatus say(const Message& message, const char* value) {
    // The template is one of the constants above, never outside text; the
    // path goes in as an argument and so is never read as a format.
    std::printf(message.text, value);
    return message.status;
}

}  // namespace mapscripts
