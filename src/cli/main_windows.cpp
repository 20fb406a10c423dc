// The Windows entry: the command line arrives as UTF-16, so that a map
// named in any script opens; the tool carries it on as UTF-8.

#include <windows.h>

#include <cstdlib>

#include "cli/command_line.h"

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

}  // namespace

int wmain(int argc, wchar_t** wideArgv) {
    char** argv = utf8Arguments(argc, wideArgv);
    if (argv == nullptr) {
        return static_cast<int>(mapscripts::ExitStatus::OutOfMemory);
    }
    const int status = static_cast<int>(mapscripts::runCommandLine(argc, argv));
    std::free(argv);
    return status;
}
