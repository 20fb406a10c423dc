// The Windows entry: the command line arrives as UTF-16, so that a map
// named in any script opens; the tool carries it on as UTF-8.

#include <conio.h>
#include <windows.h>

#include <cstdlib>

#include "cli/command_line.h"
#include "cli/console.h"

namespace {

// The arguments as UTF-8, in one block that lives as long as the run.
[[nodiscard]] char** utf8Arguments(int argc, wchar_t** wideArgv) {
    std::size_t bytes = sizeof(char*) * static_cast<std::size_t>(argc + 1);
    for (int i = 0; i < argc; ++i) {
        bytes += static_cast<std::size_t>(::WideCharToMultiByte(CP_UTF8, 0, wideArgv[i], -1, nullptr, 0, nullptr, nullptr));
    }
    char** argv = static_cast<char**>(std::malloc(bytes));
    if (argv == nullptr) {
        return nullptr;
    }
    char* next = reinterpret_cast<char*>(argv + argc + 1);
    const char* end = reinterpret_cast<char*>(argv) + bytes;
    for (int i = 0; i < argc; ++i) {
        argv[i] = next;
        next += ::WideCharToMultiByte(CP_UTF8, 0, wideArgv[i], -1, next, static_cast<int>(end - next), nullptr, nullptr);
    }
    argv[argc] = nullptr;
    return argv;
}

// Explorer starts a console program in a console window of its own, which
// closes as the program ends: a tool alone on its console, writing to it,
// waits for a key so that its lines can be read. Run from cmd, or with its
// output in a pipe or a file, it returns at once as ever.
void waitForAKeyInAWindowOfItsOwn() {
    DWORD processes[2];
    DWORD mode = 0;
    if (::GetConsoleProcessList(processes, 2) != 1 || ::GetConsoleMode(::GetStdHandle(STD_OUTPUT_HANDLE), &mode) == 0) {
        return;
    }
    mapscripts::say(mapscripts::messages::CloseWindowPrompt, "");
    mapscripts::console::flush();
    _getch();
}

}  // namespace

int wmain(int argc, wchar_t** wideArgv) {
    char** argv = utf8Arguments(argc, wideArgv);
    if (argv == nullptr) {
        return static_cast<int>(mapscripts::ExitStatus::OutOfMemory);
    }
    const int status = static_cast<int>(mapscripts::runCommandLine(argc, argv));
    std::free(argv);
    waitForAKeyInAWindowOfItsOwn();
    return status;
}
