/*
 * Puts the console interface on the C library's streams and isatty, while the calls that concern a
 * console window of the tool's own do nothing here.
 */
#include <unistd.h>

#include <cstdio>

#include "console/console.h"

namespace mapscripts::console {

void print(std::string_view text) { std::fwrite(text.data(), 1, text.size(), stdout); }

void printError(std::string_view text) { std::fwrite(text.data(), 1, text.size(), stderr); }

void flush() { std::fflush(stdout); }

void readInputByteByByte() {
    if (!inputIsInteractive()) {
        std::setvbuf(stdin, nullptr, _IONBF, 0);
    }
}

bool inputIsInteractive() { return ::isatty(STDIN_FILENO) != 0; }

// Being false, it keeps sayNextStep silent on this platform.
bool aloneOnItsConsole() { return false; }

void endTheAnswerUnderWay() {}

void keepWhatWasTyped(std::string_view) {}

}  // namespace mapscripts::console
