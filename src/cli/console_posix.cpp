#include <cstdio>

#include "cli/console.h"

namespace mapscripts::console {

void print(std::string_view text) { std::fwrite(text.data(), 1, text.size(), stdout); }

void flush() { std::fflush(stdout); }

}  // namespace mapscripts::console
