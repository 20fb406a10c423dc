#include <windows.h>

#include <cstdio>

#include "cli/console.h"

namespace mapscripts::console {

namespace {

[[nodiscard]] bool isConsole(HANDLE handle) {
    DWORD mode = 0;
    return ::GetConsoleMode(handle, &mode) != 0;
}

}  // namespace

// A console takes UTF-16 whatever its code page; anything else gets the
// bytes, through the C library's text mode as before.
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
    if (!isConsole(::GetStdHandle(STD_INPUT_HANDLE))) {
        std::setvbuf(stdin, nullptr, _IONBF, 0);
    }
}

}  // namespace mapscripts::console
