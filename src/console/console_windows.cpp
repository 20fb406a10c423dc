#include <conio.h>
#include <windows.h>

#include <cstdio>
#include <cstdlib>

#include "console/console.h"
#include "judge/messages.h"

namespace mapscripts::console {

namespace {

[[nodiscard]] bool isConsole(HANDLE handle) {
    DWORD mode = 0;
    return ::GetConsoleMode(handle, &mode) != 0;
}

}  // namespace

// A console takes UTF-16 whatever its code page; a pipe or a file gets the
// bytes, through the C library's text mode.
void print(std::string_view text) {
    HANDLE output = ::GetStdHandle(STD_OUTPUT_HANDLE);
    if (!isConsole(output) || text.empty()) {
        std::fwrite(text.data(), 1, text.size(), stdout);
        return;
    }
    // A longer text goes in turns, each cut before the first byte of a
    // character.
    wchar_t wide[4096];
    while (!text.empty()) {
        std::size_t turn = text.size() < 2048 ? text.size() : 2048;
        while (turn < text.size() && (static_cast<unsigned char>(text[turn]) & 0xC0) == 0x80) {
            --turn;
        }
        const int length = ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(turn), wide, 4096);
        DWORD written = 0;
        ::WriteConsoleW(output, wide, static_cast<DWORD>(length), &written, nullptr);
        text.remove_prefix(turn);
    }
}

void flush() { std::fflush(stdout); }

void readInputByteByByte() {
    if (!inputIsInteractive()) {
        std::setvbuf(stdin, nullptr, _IONBF, 0);
    }
}

bool inputIsInteractive() { return isConsole(::GetStdHandle(STD_INPUT_HANDLE)); }

char** utf8Arguments(int argc, wchar_t** wideArgv) {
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

void waitForAKeyInAWindowOfItsOwn(std::string_view prompt) {
    DWORD processes[2];
    if (::GetConsoleProcessList(processes, 2) != 1 || !isConsole(::GetStdHandle(STD_OUTPUT_HANDLE))) {
        return;
    }
    print(prompt);
    flush();
    _getch();
}

int runProgram(int argc, wchar_t** wideArgv, Program program) {
    char** argv = utf8Arguments(argc, wideArgv);
    if (argv == nullptr) {
        return static_cast<int>(ExitStatus::OutOfMemory);
    }
    const int status = program(argc, argv);
    std::free(argv);
    waitForAKeyInAWindowOfItsOwn(messages::CloseWindowPrompt.text);
    return status;
}

}  // namespace mapscripts::console
