// Starts a program the way Explorer does when files are dropped on it, so
// that the drop tests give the program exactly the command line a drop
// gives: the program's path in quotes, then each dropped name, in quotes
// only where it holds a space, one space apart. No cmd reads that line, so
// nothing in a name is expanded. A Windows program: the tests run it under
// wine.
//
//   explorer_drop [--alone] [--cut] PROGRAM NAMES
//   explorer_drop --make-folder FOLDER
//
// NAMES is a UTF-8 file with one name a line; its lines may be longer than
// any command line that the tests could hand to this program, hence the
// file. The program gets this program's standard input, output and error,
// the test's pipes; this program ends with the program's exit status and
// says on standard error how long the command line was. Windows takes at
// most 32,767 characters, its end included: a longer line is refused with
// status 125, as CreateProcessW refuses it. With --cut, it is cut to
// 32,766 characters instead and passed on without a word, as wine passes
// it. Other failures are 126, and a program still running after two
// minutes is ended, status 124.
//
// With --alone, the program is left alone on this program's console, as a
// drop leaves it on a console window of its own: this program leaves the
// console as soon as the program has started on it.
//
// --make-folder makes FOLDER, an absolute path of any length, and the
// folders above it, through the \\?\ form, the only one in which Windows
// makes a folder whose path passes 260 characters.

#include <windows.h>

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

namespace {

constexpr int kTooLong = 125;
constexpr int kFailed = 126;
constexpr int kHung = 124;
// CreateProcessW's limit, the line's terminating NUL included.
constexpr std::size_t kLongestCommandLine = 32767;

[[nodiscard]] std::optional<std::string> readWhole(const wchar_t* path) {
    HANDLE file = ::CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                                nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return std::nullopt;
    }
    std::optional<std::string> text(std::in_place);
    char chunk[1 << 16];
    for (DWORD got = 0;; text->append(chunk, got)) {
        if (!::ReadFile(file, chunk, sizeof chunk, &got, nullptr)) {
            text.reset();
            break;
        }
        if (got == 0) {
            break;
        }
    }
    ::CloseHandle(file);
    return text;
}

[[nodiscard]] std::optional<std::wstring> widened(const std::string& text) {
    if (text.empty()) {
        return std::wstring();
    }
    const int size = static_cast<int>(text.size());
    const int units = ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), size, nullptr, 0);
    if (units <= 0) {
        return std::nullopt;
    }
    std::wstring wide(static_cast<std::size_t>(units), L'\0');
    ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), size, wide.data(), units);
    return wide;
}

// The names of the file, one a line, a \r before the line end dropped.
[[nodiscard]] std::optional<std::vector<std::wstring>> readNames(const wchar_t* path) {
    const std::optional<std::string> text = readWhole(path);
    if (!text) {
        return std::nullopt;
    }
    std::vector<std::wstring> names;
    for (std::size_t start = 0; start < text->size();) {
        std::size_t end = text->find('\n', start);
        end = end == std::string::npos ? text->size() : end;
        std::string line = text->substr(start, end - start);
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        const std::optional<std::wstring> name = widened(line);
        if (!name) {
            return std::nullopt;
        }
        if (!name->empty()) {
            names.push_back(*name);
        }
        start = end + 1;
    }
    return names;
}

[[nodiscard]] std::wstring explorersCommandLine(const std::wstring& program, const std::vector<std::wstring>& names) {
    std::wstring line = L"\"" + program + L"\"";
    for (const std::wstring& name : names) {
        line += name.find(L' ') == std::wstring::npos ? L" " + name : L" \"" + name + L"\"";
    }
    return line;
}

// A copy of a standard handle that the program inherits; none where this
// program has none.
[[nodiscard]] HANDLE inheritable(DWORD which) {
    HANDLE handle = ::GetStdHandle(which);
    HANDLE copy = nullptr;
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE ||
        !::DuplicateHandle(::GetCurrentProcess(), handle, ::GetCurrentProcess(), &copy, 0, TRUE,
                           DUPLICATE_SAME_ACCESS)) {
        return nullptr;
    }
    return copy;
}

int drop(const std::wstring& program, const wchar_t* namesPath, bool alone, bool cut) {
    const std::optional<std::vector<std::wstring>> names = readNames(namesPath);
    if (!names) {
        std::fprintf(stderr, "explorer_drop: cannot read the names, or they are not UTF-8\n");
        return kFailed;
    }
    std::wstring line = explorersCommandLine(program, *names);
    std::fprintf(stderr, "command line: %zu characters\n", line.size());
    if (cut && line.size() + 1 > kLongestCommandLine) {
        line.resize(kLongestCommandLine - 1);
        std::fprintf(stderr, "cut to %zu characters\n", line.size());
    }
    if (line.size() + 1 > kLongestCommandLine) {
        std::fprintf(stderr, "explorer_drop: Windows starts no program with a command line that long\n");
        return kTooLong;
    }
    // Alone, the program finds its standard handles on the console, as on
    // a console window of its own.
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    if (!alone) {
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdInput = inheritable(STD_INPUT_HANDLE);
        startup.hStdOutput = inheritable(STD_OUTPUT_HANDLE);
        startup.hStdError = inheritable(STD_ERROR_HANDLE);
    }
    PROCESS_INFORMATION process{};
    // No application name: Windows finds the program in the line's quoted
    // first word, as it does for Explorer.
    const bool started = ::CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup,
                                          &process);
    for (HANDLE handle : {startup.hStdInput, startup.hStdOutput, startup.hStdError}) {
        if (handle != nullptr) {
            ::CloseHandle(handle);
        }
    }
    if (!started) {
        std::fprintf(stderr, "explorer_drop: cannot start the program (error %lu)\n", ::GetLastError());
        return kFailed;
    }
    ::CloseHandle(process.hThread);
    if (alone) {
        ::FreeConsole();
    }
    if (::WaitForSingleObject(process.hProcess, 120000) != WAIT_OBJECT_0) {
        std::fprintf(stderr, "explorer_drop: the program did not end within two minutes\n");
        ::TerminateProcess(process.hProcess, kHung);
        ::WaitForSingleObject(process.hProcess, INFINITE);
        ::CloseHandle(process.hProcess);
        return kHung;
    }
    DWORD status = kFailed;
    ::GetExitCodeProcess(process.hProcess, &status);
    ::CloseHandle(process.hProcess);
    return static_cast<int>(status);
}

// Each folder of the path in turn, the drive's root left out.
int makeFolder(const std::wstring& folder) {
    const std::wstring path = L"\\\\?\\" + folder;
    const std::size_t root = path.find(L'\\', 4);
    if (root == std::wstring::npos) {
        std::fprintf(stderr, "explorer_drop: not an absolute path\n");
        return kFailed;
    }
    for (std::size_t end = path.find(L'\\', root + 1);; end = path.find(L'\\', end + 1)) {
        const std::wstring level = path.substr(0, end);
        if (!::CreateDirectoryW(level.c_str(), nullptr) && ::GetLastError() != ERROR_ALREADY_EXISTS) {
            std::fprintf(stderr, "explorer_drop: cannot make a folder of %zu characters (error %lu)\n",
                         level.size() - 4, ::GetLastError());
            return kFailed;
        }
        if (end == std::wstring::npos) {
            return 0;
        }
    }
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    std::vector<std::wstring> args(argv + 1, argv + argc);
    if (args.size() == 2 && args[0] == L"--make-folder") {
        return makeFolder(args[1]);
    }
    bool alone = false;
    bool cut = false;
    while (!args.empty() && (args[0] == L"--alone" || args[0] == L"--cut")) {
        (args[0] == L"--alone" ? alone : cut) = true;
        args.erase(args.begin());
    }
    if (args.size() == 2) {
        return drop(args[0], args[1].c_str(), alone, cut);
    }
    std::fprintf(stderr, "usage: explorer_drop [--alone] [--cut] PROGRAM NAMES\n"
                         "       explorer_drop --make-folder FOLDER\n");
    return kFailed;
}
