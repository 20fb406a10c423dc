#include <conio.h>
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "console/console.h"
#include "console/say.h"
#include "judge/messages.h"

namespace mapscripts::console {

namespace {

[[nodiscard]] bool isConsole(HANDLE handle) {
    DWORD mode = 0;
    return ::GetConsoleMode(handle, &mode) != 0;
}

// A console takes UTF-16 whatever its code page; a pipe or a file gets the
// bytes, through the C library's text mode.
void printTo(DWORD handle, std::FILE* stream, std::string_view text) {
    HANDLE output = ::GetStdHandle(handle);
    if (!isConsole(output) || text.empty()) {
        std::fwrite(text.data(), 1, text.size(), stream);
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

}  // namespace

void print(std::string_view text) { printTo(STD_OUTPUT_HANDLE, stdout, text); }

void printError(std::string_view text) { printTo(STD_ERROR_HANDLE, stderr, text); }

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

// A waiting read takes what is typed as it comes: Ctrl-Z and Enter, typed
// with the echo off, end it. Where no read waited, they are taken out of
// the console's input again.
void endTheAnswerUnderWay() {
    HANDLE input = ::GetStdHandle(STD_INPUT_HANDLE);
    DWORD mode = 0;
    if (!::GetConsoleMode(input, &mode)) {
        return;
    }
    ::SetConsoleMode(input, mode & ~static_cast<DWORD>(ENABLE_ECHO_INPUT));
    INPUT_RECORD keys[4]{};
    const struct {
        WORD key;
        wchar_t character;
    } typed[] = {{'Z', 0x1A}, {VK_RETURN, L'\r'}};
    for (int i = 0; i < 4; ++i) {
        KEY_EVENT_RECORD& key = keys[i].Event.KeyEvent;
        keys[i].EventType = KEY_EVENT;
        key.bKeyDown = i % 2 == 0;
        key.wRepeatCount = 1;
        key.wVirtualKeyCode = typed[i / 2].key;
        key.uChar.UnicodeChar = typed[i / 2].character;
        key.dwControlKeyState = i < 2 ? LEFT_CTRL_PRESSED : 0;
    }
    DWORD written = 0;
    ::WriteConsoleInputW(input, keys, 4, &written);
    ::FlushConsoleInputBuffer(input);
    ::SetConsoleMode(input, mode);
}

bool aloneOnItsConsole() {
    DWORD processes[2];
    return ::GetConsoleProcessList(processes, 2) == 1 && isConsole(::GetStdHandle(STD_OUTPUT_HANDLE));
}

void waitForAKeyInAWindowOfItsOwn(std::string_view prompt) {
    if (!aloneOnItsConsole()) {
        return;
    }
    print(prompt);
    flush();
    _getch();
}

namespace {

enum class CommandLineEnd { Whole, CutAfterTheLastArgument, CutInTheLastArgument };

// The C library's reading of the line: a quote opens or closes a quoted
// piece unless an odd number of backslashes stands before it. A name that
// Explorer passes holds no quote of its own.
[[nodiscard]] CommandLineEnd howTheCommandLineEnds(std::wstring_view line) {
    constexpr std::size_t kLongestLine = 32766;
    bool quoted = false;
    std::size_t backslashes = 0;
    for (const wchar_t unit : line) {
        if (unit == L'"' && backslashes % 2 == 0) {
            quoted = !quoted;
        }
        backslashes = unit == L'\\' ? backslashes + 1 : 0;
    }
    if (quoted) {
        return CommandLineEnd::CutInTheLastArgument;
    }
    if (line.size() < kLongestLine) {
        return CommandLineEnd::Whole;
    }
    const wchar_t last = line.back();
    return last == L'"' || last == L' ' || last == L'\t' ? CommandLineEnd::CutAfterTheLastArgument
                                                          : CommandLineEnd::CutInTheLastArgument;
}

struct WholeArguments {
    int count;
    bool cut;
};

// How many of wmain's `argc` arguments came whole, the program's own name
// included: the piece of a name is left out. Said in plain words first.
[[nodiscard]] WholeArguments sayWhetherTheDropWasCut(int argc) {
    const CommandLineEnd end = howTheCommandLineEnds(::GetCommandLineW());
    if (end == CommandLineEnd::Whole) {
        return {argc, false};
    }
    const int whole = end == CommandLineEnd::CutInTheLastArgument && argc > 1 ? argc - 1 : argc;
    say(messages::DropCut, std::to_string(whole - 1).c_str());
    return {whole, true};
}

}  // namespace

std::string besideThisProgram(std::string_view name) {
    wchar_t wide[32768];
    const DWORD units = ::GetModuleFileNameW(nullptr, wide, 32768);
    std::wstring_view program(wide, units);
    const std::size_t folderEnd = program.find_last_of(L"\\/");
    program = program.substr(0, folderEnd == std::wstring_view::npos ? 0 : folderEnd + 1);
    const int size = static_cast<int>(program.size());
    std::string path(static_cast<std::size_t>(::WideCharToMultiByte(CP_UTF8, 0, program.data(), size, nullptr, 0,
                                                                     nullptr, nullptr)),
                     '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, program.data(), size, path.data(), static_cast<int>(path.size()), nullptr,
                          nullptr);
    return path.append(name);
}

int runProgram(int argc, wchar_t** wideArgv, Program program) {
    const WholeArguments whole = sayWhetherTheDropWasCut(argc);
    char** argv = utf8Arguments(whole.count, wideArgv);
    if (argv == nullptr) {
        return static_cast<int>(ExitStatus::OutOfMemory);
    }
    int status = program(whole.count, argv);
    std::free(argv);
    if (whole.cut) {
        status = std::max(status, static_cast<int>(messages::DropCut.status));
    }
    waitForAKeyInAWindowOfItsOwn(messages::CloseWindowPrompt.text);
    return status;
}

}  // namespace mapscripts::console
