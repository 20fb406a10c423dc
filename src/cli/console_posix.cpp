/*
 * Printed text waits in the C library's buffer until flush; input loses its buffer unless it is a
 * terminal.
 */
#include <unistd.h>

#include <cstdio>

#include "cli/console.h"

namespace mapscripts::console {

void print(std::string_view text) { std::fwrite(text.data(), 1, text.size(), stdout); }

void flush() { std::fflush(stdout); }

void readInputByteByByte() {
    if (::isatty(STDIN_FILENO) == 0) {
        std::setvbuf(stdin, nullptr, _IONBF, 0);
    }
}

}  // namespace mapscripts::console
