#pragma once

// The console side of the platform, picked by the build like the file work:
// the process entry, which hands the arguments on as text, standard output
// and the answers read from standard input. On Linux the arguments are bytes
// and are printed as given. On Windows they arrive as UTF-16 and travel as
// UTF-8; a console shows them in its own characters, a file or a pipe
// receives them as UTF-8. Every front end on a console shares it.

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

// Whether standard input is a terminal or a console, where a person may
// answer; a pipe, a file or nothing at all is not.
[[nodiscard]] bool inputIsInteractive();

enum class Answer { Yes, No, None };

// Reads standard input up to the first y, Y, n or N, which decides,
// wherever it stands; everything else, line ends and blanks included, is
// skipped. None when the input ends first; a read that a signal
// interrupts is made again.
[[nodiscard]] Answer readAnswer();

#ifdef _WIN32
// A console front end's whole run on its arguments as text; its exit status.
using Program = int (*)(int argc, const char* const* argv);

// The process entry of every console front end on Windows: wmain's UTF-16
// arguments handed to `program` as UTF-8, then the wait for a key in a
// window of its own. Not enough memory for the arguments is its status.
[[nodiscard]] int runProgram(int argc, wchar_t** wideArgv, Program program);

// The UTF-16 arguments of wmain as UTF-8, in one block to be freed with
// std::free; null when the memory cannot be had.
[[nodiscard]] char** utf8Arguments(int argc, wchar_t** wideArgv);

// Explorer starts a console program in a console window of its own, which
// closes as the program ends: a tool alone on its console, writing to it,
// prints `prompt` and waits for a key so that its lines can be read. Run
// from cmd, or with its output in a pipe or a file, it returns at once.
void waitForAKeyInAWindowOfItsOwn(std::string_view prompt);
#endif

}  // namespace mapscripts::console
