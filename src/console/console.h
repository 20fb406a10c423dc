#pragma once

// The console side of the platform, picked by the build like the file work:
// the process entry, which hands the arguments on as text, standard output
// and the answers read from standard input. On Linux the arguments are bytes
// and are printed as given. On Windows they arrive as UTF-16 and travel as
// UTF-8; a console shows them in its own characters, a file or a pipe
// receives them as UTF-8. Every front end on a console shares it.

#include <string>
#include <string_view>

namespace mapscripts::console {

// Writes `text` to standard output, buffered.
void print(std::string_view text);
// Writes `text` to standard error, unbuffered: what went wrong with the
// command itself, which a program reading the output must not take for it.
void printError(std::string_view text);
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

// All: this map and every later one; Quit: none from here on. None: the
// input ended first (on Windows, Ctrl-Z at a console ends it too).
enum class Answer { Yes, No, All, Quit, None };

// The answers a prompt takes: `mapscripts` takes y and n alone, as it
// always has; the scan, which asks about one map after another, a and q as
// well.
enum class Answers { YesOrNo, AlsoAllOrQuit };

// Where standard input stands between answers: read through a line's end,
// the next read waits for a new line. Held by the one who asks, from one
// answer to the next.
struct AnswerReader {
    bool atLineStart = true;
};

struct ReadAnswer {
    Answer answer;
    // The answer came on a line typed after the prompt, which the terminal
    // or console showed, line end and all; not so for one typed ahead on the
    // line of an earlier answer, nor for any answer from a pipe or a file.
    bool onALineShown;
};

// Reads standard input up to the first answer that `answers` takes (y, n,
// and with AlsoAllOrQuit a and q, in either case), which decides wherever
// it stands; everything else, line ends and blanks included, is skipped. A
// read that a signal interrupts is made again. At a terminal or a console,
// a line typed after the prompt that answers nothing (Enter alone) is
// answered with the answers it takes, and the read goes on.
[[nodiscard]] ReadAnswer readAnswer(AnswerReader& reader, Answers answers);

// What the console showed of an answer typed on it, which the tool did
// not print, for the copy of a window's text (runProgram); nothing where no
// copy is kept.
void keepWhatWasTyped(std::string_view shown);

// Ends a read of an answer that waits on the console, from another thread,
// as the end of the input would, with nothing shown; the thread that
// reads gets Answer::None. Windows ends such a read itself at Ctrl-C, wine
// does not: a console read still waiting would take the keys meant for
// what comes next. Nothing on Linux, where a signal ends the process.
void endTheAnswerUnderWay();

// Whether the program is alone on a console that shows its output: started
// from Explorer, on a console window of its own, where nobody typed a
// command line. Never on Linux, where a terminal always belongs to a shell
// or another program.
[[nodiscard]] bool aloneOnItsConsole();

#ifdef _WIN32
// A console front end's whole run on its arguments as text; its exit status.
using Program = int (*)(int argc, const char* const* argv);

// The process entry of every console front end on Windows: wmain's UTF-16
// arguments handed to `program` as UTF-8, then the wait for a key in a
// window of its own. Not enough memory for the arguments is its status.
//
// Windows passes a program at most 32,766 characters of command line: a
// drop of more names than that holds arrives cut, with no error, the names
// after the cut gone and the cut one a piece of a name (`C:\maps\m1.map`
// may arrive as `C:`, a whole drive). A line that long, or one that ends
// inside an open quote, has been cut; only a closing quote at its very end
// shows the last name whole. The piece is left out, a plain line says
// first how many names arrived, and again after the program's last line,
// in a window of its own; the status is at least a usage problem's.
//
// In a window of its own, what the window shows is also kept in a text
// file under %LOCALAPPDATA%\mapscripts, the last few runs' files kept, and
// the last line names it, for a bug report.
[[nodiscard]] int runProgram(int argc, wchar_t** wideArgv, Program program);

// The UTF-16 arguments of wmain as UTF-8, in one block to be freed with
// std::free; null when the memory cannot be had.
[[nodiscard]] char** utf8Arguments(int argc, wchar_t** wideArgv);

// Explorer starts a console program in a console window of its own, which
// closes as the program ends: a tool alone on its console says where the
// copy of the window's text is (runProgram), prints `prompt` and waits for
// a key so that its lines can be read; the keys typed while it worked are
// thrown away first, so that only a new one closes it. Run from cmd, or
// with its output in a pipe or a file, it returns at once.
void waitForAKeyInAWindowOfItsOwn(std::string_view prompt);

// The path of the file `name` in the folder of the running program, as
// UTF-8.
[[nodiscard]] std::string besideThisProgram(std::string_view name);
#endif

}  // namespace mapscripts::console
