// Holds a file open as another program would, a mapper say, for the tests
// of what the tools say of a map they cannot have. A Windows program: the
// tests run it under wine.
//
//   hold_open [--share-read] FILE
//
// Opens FILE for reading and writing, sharing it with nobody, or with
// readers alone under --share-read; says "held" on standard output once it
// holds it, and lets go when its standard input ends. Exits 1 when FILE
// cannot be opened.

#include <windows.h>

#include <cstdio>
#include <string>

int wmain(int argc, wchar_t** argv) {
    const bool shareRead = argc == 3 && std::wstring(argv[1]) == L"--share-read";
    if (argc != (shareRead ? 3 : 2)) {
        std::fprintf(stderr, "usage: hold_open [--share-read] FILE\n");
        return 1;
    }
    HANDLE file = ::CreateFileW(argv[argc - 1], GENERIC_READ | GENERIC_WRITE, shareRead ? FILE_SHARE_READ : 0, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        std::fprintf(stderr, "hold_open: cannot open the file (error %lu)\n", ::GetLastError());
        return 1;
    }
    std::printf("held\n");
    std::fflush(stdout);
    char rest[256];
    DWORD got = 0;
    while (::ReadFile(::GetStdHandle(STD_INPUT_HANDLE), rest, sizeof rest, &got, nullptr) && got > 0) {
    }
    ::CloseHandle(file);
    return 0;
}
