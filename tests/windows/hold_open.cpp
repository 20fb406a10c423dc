// Holds a file open as another program would, a mapper say, for the tests
// of what the tools say of a map they cannot have; or holds it as another
// run of the tools that writes it does. A Windows program: the tests run it
// under wine.
//
//   hold_open [--share-read | --as-a-writer] FILE
//
// Opens FILE for reading and writing, sharing it with nobody, or with
// readers alone under --share-read. With --as-a-writer it opens FILE
// through the tools' own file layer as a repair does, taking their lock for
// writing, so that a second writer meets a first one. Says "held" on
// standard output once it holds it, and lets go when its standard input
// ends. Exits 1 when FILE cannot be opened.

#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "console/console.h"
#include "container/file_access.h"

namespace {

void holdUntilTheInputEnds() {
    std::printf("held\n");
    std::fflush(stdout);
    char rest[256];
    DWORD got = 0;
    while (::ReadFile(::GetStdHandle(STD_INPUT_HANDLE), rest, sizeof rest, &got, nullptr) && got > 0) {
    }
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    const std::wstring option = argc == 3 ? argv[1] : L"";
    if (argc != (option.empty() ? 2 : 3) || (!option.empty() && option != L"--share-read" && option != L"--as-a-writer")) {
        std::fprintf(stderr, "usage: hold_open [--share-read | --as-a-writer] FILE\n");
        return 1;
    }
    if (option == L"--as-a-writer") {
        char** utf8 = mapscripts::console::utf8Arguments(argc, argv);
        namespace file_access = mapscripts::file_access;
        const file_access::LockedOpen opened =
            utf8 == nullptr ? file_access::LockedOpen{file_access::OpenStatus::CannotOpen, {}}
                            : file_access::openLocked(utf8[2], file_access::Access::Update);
        std::free(utf8);
        if (opened.status != file_access::OpenStatus::Opened) {
            std::fprintf(stderr, "hold_open: the file layer cannot open the file for writing\n");
            return 1;
        }
        holdUntilTheInputEnds();
        file_access::closeFile(opened.file);
        return 0;
    }
    HANDLE file = ::CreateFileW(argv[argc - 1], GENERIC_READ | GENERIC_WRITE,
                                option == L"--share-read" ? FILE_SHARE_READ : 0, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        std::fprintf(stderr, "hold_open: cannot open the file (error %lu)\n", ::GetLastError());
        return 1;
    }
    holdUntilTheInputEnds();
    ::CloseHandle(file);
    return 0;
}
