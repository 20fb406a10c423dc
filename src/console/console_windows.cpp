#include <conio.h>
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <string>
#include <vector>

#include "console/console.h"
#include "console/say.h"
#include "judge/messages.h"

namespace mapscripts::console {

namespace {

[[nodiscard]] bool isConsole(HANDLE handle) {
    DWORD mode = 0;
    return ::GetConsoleMode(handle, &mode) != 0;
}

// The copy of what a window of the tool's own shows, like the window one
// for the whole process: open from the start of runProgram to the line
// that names it, before the wait for a key, and written by every print.
struct WindowCopy {
    HANDLE file = INVALID_HANDLE_VALUE;
    // As UTF-8, for that line.
    std::string path;
};
WindowCopy windowCopy;

// Into the copy, with Windows line ends for Notepad.
void copyToTheLog(std::string_view text) {
    if (windowCopy.file == INVALID_HANDLE_VALUE) {
        return;
    }
    while (!text.empty()) {
        const std::size_t lineEnd = text.find('\n');
        const std::string_view piece = text.substr(0, lineEnd);
        DWORD written = 0;
        ::WriteFile(windowCopy.file, piece.data(), static_cast<DWORD>(piece.size()), &written, nullptr);
        if (lineEnd == std::string_view::npos) {
            return;
        }
        ::WriteFile(windowCopy.file, "\r\n", 2, &written, nullptr);
        text.remove_prefix(lineEnd + 1);
    }
}

// A console takes UTF-16 whatever its code page; a pipe or a file gets the
// bytes, through the C library's text mode. A window's copy gets both
// streams, as the window shows them.
void printTo(DWORD handle, std::FILE* stream, std::string_view text) {
    copyToTheLog(text);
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

void keepWhatWasTyped(std::string_view shown) { copyToTheLog(shown); }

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
    // The copy ends with what the window showed before this line.
    if (windowCopy.file != INVALID_HANDLE_VALUE) {
        ::CloseHandle(windowCopy.file);
        windowCopy.file = INVALID_HANDLE_VALUE;
        say(messages::WindowLog, windowCopy.path.c_str());
    }
    print(prompt);
    flush();
    ::FlushConsoleInputBuffer(::GetStdHandle(STD_INPUT_HANDLE));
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

[[nodiscard]] std::string utf8Of(std::wstring_view wide) {
    const int size = static_cast<int>(wide.size());
    std::string text(
        static_cast<std::size_t>(::WideCharToMultiByte(CP_UTF8, 0, wide.data(), size, nullptr, 0, nullptr, nullptr)),
        '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), size, text.data(), static_cast<int>(text.size()), nullptr, nullptr);
    return text;
}

[[nodiscard]] std::wstring thisProgram() {
    std::wstring wide(32768, L'\0');
    wide.resize(::GetModuleFileNameW(nullptr, wide.data(), 32768));
    return wide;
}

// The copies of the last runs: each window's in a file of its own,
// "mapscripts-scan 2027-01-04 15-30-00 4242.txt", in one folder under
// %LOCALAPPDATA%, where the oldest are removed to keep this many.
constexpr std::size_t kRunsKept = 10;

// Removes the oldest copies in `folder` (ending in a backslash) so that
// one more leaves kRunsKept.
void removeOldCopies(const std::wstring& folder) {
    struct Copy {
        FILETIME written;
        std::wstring name;
    };
    std::vector<Copy> copies;
    WIN32_FIND_DATAW found;
    HANDLE listing = ::FindFirstFileW((folder + L"*.txt").c_str(), &found);
    if (listing == INVALID_HANDLE_VALUE) {
        return;
    }
    do {
        if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
            copies.push_back({found.ftLastWriteTime, found.cFileName});
        }
    } while (::FindNextFileW(listing, &found));
    ::FindClose(listing);
    if (copies.size() < kRunsKept) {
        return;
    }
    std::sort(copies.begin(), copies.end(),
              [](const Copy& a, const Copy& b) { return ::CompareFileTime(&a.written, &b.written) < 0; });
    for (std::size_t i = 0; i + kRunsKept <= copies.size(); ++i) {
        ::DeleteFileW((folder + copies[i].name).c_str());
    }
}

// Opens the copy of this run's window, where one can be kept.
void startTheWindowsCopy() {
    wchar_t local[32768];
    const DWORD length = ::GetEnvironmentVariableW(L"LOCALAPPDATA", local, 32768);
    if (length == 0 || length >= 32768) {
        return;
    }
    const std::wstring folder = std::wstring(local, length) + L"\\mapscripts\\";
    ::CreateDirectoryW(folder.c_str(), nullptr);
    removeOldCopies(folder);
    std::wstring name = thisProgram();
    name.erase(0, name.find_last_of(L"\\/") + 1);
    if (name.size() > 4 && ::lstrcmpiW(name.c_str() + name.size() - 4, L".exe") == 0) {
        name.resize(name.size() - 4);
    }
    SYSTEMTIME now;
    ::GetLocalTime(&now);
    wchar_t stamp[64];
    std::swprintf(stamp, 64, L" %04u-%02u-%02u %02u-%02u-%02u %lu.txt", now.wYear, now.wMonth, now.wDay, now.wHour,
                  now.wMinute, now.wSecond, ::GetCurrentProcessId());
    const std::wstring path = folder + name + stamp;
    windowCopy.path = utf8Of(path);
    windowCopy.file = ::CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
}

}  // namespace

std::string besideThisProgram(std::string_view name) {
    const std::wstring program = thisProgram();
    const std::size_t folderEnd = program.find_last_of(L"\\/");
    return utf8Of(std::wstring_view(program).substr(0, folderEnd == std::wstring::npos ? 0 : folderEnd + 1))
        .append(name);
}

int runProgram(int argc, wchar_t** wideArgv, Program program) {
    const bool inAWindowOfItsOwn = aloneOnItsConsole();
    if (inAWindowOfItsOwn) {
        startTheWindowsCopy();
    }
    const WholeArguments whole = sayWhetherTheDropWasCut(argc);
    char** argv = utf8Arguments(whole.count, wideArgv);
    if (argv == nullptr) {
        return static_cast<int>(ExitStatus::OutOfMemory);
    }
    int status = program(whole.count, argv);
    std::free(argv);
    if (whole.cut) {
        status = std::max(status, static_cast<int>(messages::DropCut.status));
        // The first line has scrolled away from a person's sight by now.
        if (inAWindowOfItsOwn) {
            say(messages::DropCut, std::to_string(whole.count - 1).c_str());
        }
    }
    waitForAKeyInAWindowOfItsOwn(messages::CloseWindowPrompt.text);
    return status;
}

}  // namespace mapscripts::console
