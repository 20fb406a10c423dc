#pragma once

// The console side of the platform, picked by the build like the file work:
// the process entry, which hands the arguments on as text, and standard
// output. On Linux the arguments are bytes and are printed as given. On
// Windows they arrive as UTF-16 and travel as UTF-8; a console shows them in
// its own characters, a file or a pipe receives them as UTF-8.

#include <string_view>

namespace mapscripts::console {

// Writes `text` to standard output, buffered.
void print(std::string_view text);
// Pushes what was printed out, before the tool waits for an answer.
void flush();

// Makes standard input hand over one byte per read when it is a pipe or a
// file, so that whatever follows the answer stays there for the next
// program: a batch file or a shell loop that pipes answers to several runs
// gives each run its own. A terminal or a console hands over whole typed
// lines, and keeps the C library's buffer. Called before the first read.
void readInputByteByByte();

}  // namespace mapscripts::console
