// Interrupts mapscripts.exe while it repairs a map, as a person at its
// console would, and judges every run by the map's bytes afterwards: the
// original or the repair, never anything between. The tool's exit status
// says nothing: under wine it is 0 whether the event ended the tool or not.
// mapscripts-scan.exe (MODE --fix) ends a run that the event stopped with
// STATUS_CONTROL_C_EXIT itself, under wine too: there the status is required.
//
//   ctrl_c_hold TOOL MAP WORK REPAIRED RUNS [MODE]
//
// MODE is the tool's argument before the map, f by default (--fix for
// mapscripts-scan.exe).
// MAP is a bugged map whose repair grows the file; every run repairs a copy
// of it at WORK. A first run, not interrupted, gives the repair, which goes
// to REPAIRED for the caller to check. Then RUNS runs each get a Ctrl-C at
// the first change of the file, and so does a Ctrl-Break where the console
// can send one. Exits 1 when a run lost the map or a run went wrong.
//
// A console event reaches the tool only from a process on its console:
// this one leaves the console it was given for one of its own, starts the
// tool on it in the same process group, and lets its own copy of each
// event pass. The file is watched through its size and last-write time, the
// cheapest calls that see the first write.

#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;

[[nodiscard]] std::optional<Bytes> readWhole(const std::wstring& path) {
    HANDLE file = ::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return std::nullopt;
    }
    std::optional<Bytes> bytes(std::in_place);
    unsigned char chunk[1 << 16];
    for (DWORD got = 0;; bytes->insert(bytes->end(), chunk, chunk + got)) {
        if (!::ReadFile(file, chunk, sizeof chunk, &got, nullptr)) {
            bytes.reset();
            break;
        }
        if (got == 0) {
            break;
        }
    }
    ::CloseHandle(file);
    return bytes;
}

[[nodiscard]] bool writeWhole(const std::wstring& path, const Bytes& bytes) {
    HANDLE file = ::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return false;
    }
    DWORD put = 0;
    const bool written = ::WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &put, nullptr) &&
                         put == bytes.size();
    return ::CloseHandle(file) && written;
}

struct Stamp {
    LONGLONG size = 0;
    FILETIME lastWrite{};

    [[nodiscard]] bool operator==(const Stamp& other) const {
        return size == other.size && lastWrite.dwLowDateTime == other.lastWrite.dwLowDateTime &&
               lastWrite.dwHighDateTime == other.lastWrite.dwHighDateTime;
    }
};

// GetFileSizeEx with GetFileTime costs a few microseconds a poll under
// wine; GetFileInformationByHandle, which gives both, costs a hundred times
// more and would let the tool write most of the file between two polls.
[[nodiscard]] std::optional<Stamp> stampOf(HANDLE file) {
    Stamp stamp;
    LARGE_INTEGER size{};
    if (!::GetFileSizeEx(file, &size) || !::GetFileTime(file, nullptr, nullptr, &stamp.lastWrite)) {
        return std::nullopt;
    }
    stamp.size = size.QuadPart;
    return stamp;
}

// Every event this program sends reaches it too.
BOOL WINAPI letPass(DWORD) { return TRUE; }

struct Setup {
    std::wstring tool;
    std::wstring mode;
    std::wstring work;
    Bytes original;
    Bytes repair;
    // Every interrupted run must end with STATUS_CONTROL_C_EXIT.
    bool endsWithControlCStatus = false;
};

// Starts `TOOL MODE WORK` on this console; no new process group, so that an
// event sent to the console's group 0 reaches it.
[[nodiscard]] std::optional<PROCESS_INFORMATION> startRepair(const Setup& setup) {
    std::wstring commandLine = L"\"" + setup.tool + L"\" " + setup.mode + L" \"" + setup.work + L"\"";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    // Under load wine now and then fails to start a process at all (error
    // 1359, an internal error) before the tool has run: that says nothing of
    // the hold, and the start is tried again.
    constexpr int kTries = 3;
    for (int attempt = 1; attempt <= kTries; ++attempt) {
        if (::CreateProcessW(setup.tool.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                             &startup, &process)) {
            ::CloseHandle(process.hThread);
            return process;
        }
        std::printf("cannot start the tool (error %lu), try %d of %d\n", ::GetLastError(), attempt, kTries);
        ::Sleep(200);
    }
    return std::nullopt;
}

// What a run left: the tool's exit status and the map file's bytes.
struct Ended {
    DWORD exitCode = 0;
    Bytes map;
};

// Waits for the tool, then reads the map. A tool still running after two
// minutes is ended, and nothing is returned.
[[nodiscard]] std::optional<Ended> finish(const Setup& setup, HANDLE process) {
    const bool ended = ::WaitForSingleObject(process, 120000) == WAIT_OBJECT_0;
    if (!ended) {
        std::printf("the tool did not end within two minutes\n");
        ::TerminateProcess(process, 1);
        ::WaitForSingleObject(process, INFINITE);
    }
    Ended run;
    ::GetExitCodeProcess(process, &run.exitCode);
    ::CloseHandle(process);
    std::optional<Bytes> map = readWhole(setup.work);
    if (!map) {
        std::printf("cannot read the map after the run\n");
    }
    if (!ended || !map) {
        return std::nullopt;
    }
    run.map = std::move(*map);
    return run;
}

enum class Outcome { Original, Repair, Lost, NeverWrote, NotEnded, Failed };

struct Run {
    Outcome outcome = Outcome::Failed;
    DWORD exitCode = 0;
};

// One run: a fresh copy of the map, the tool started on it, `event` sent
// to the console at the first change of the file.
[[nodiscard]] Run interruptedRun(const Setup& setup, DWORD event) {
    if (!writeWhole(setup.work, setup.original)) {
        std::printf("cannot copy the map\n");
        return {};
    }
    HANDLE watched = ::CreateFileW(setup.work.c_str(), FILE_READ_ATTRIBUTES,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                   FILE_ATTRIBUTE_NORMAL, nullptr);
    const std::optional<Stamp> before = watched == INVALID_HANDLE_VALUE ? std::nullopt : stampOf(watched);
    const std::optional<PROCESS_INFORMATION> process = before ? startRepair(setup) : std::nullopt;
    if (!process) {
        if (watched != INVALID_HANDLE_VALUE) {
            ::CloseHandle(watched);
        }
        return {};
    }
    bool changed = false;
    // Whether the tool has ended is asked only now and then: the question
    // goes to the wine server and costs more than a poll.
    for (unsigned polls = 1; !changed; ++polls) {
        const std::optional<Stamp> now = stampOf(watched);
        changed = now && *now != *before;
        if (!changed && polls % 1024 == 0 && ::WaitForSingleObject(process->hProcess, 0) == WAIT_OBJECT_0) {
            break;
        }
    }
    if (changed && !::GenerateConsoleCtrlEvent(event, 0)) {
        std::printf("cannot send the event (error %lu)\n", ::GetLastError());
    }
    ::CloseHandle(watched);
    const std::optional<Ended> ended = finish(setup, process->hProcess);
    if (!ended) {
        return {};
    }
    const bool notEnded = setup.endsWithControlCStatus && ended->exitCode != STATUS_CONTROL_C_EXIT;
    const Outcome outcome = !changed                         ? Outcome::NeverWrote
                            : ended->map != setup.original && ended->map != setup.repair ? Outcome::Lost
                            : notEnded                     ? Outcome::NotEnded
                            : ended->map == setup.original ? Outcome::Original
                                                           : Outcome::Repair;
    return {outcome, ended->exitCode};
}

// Runs `runs` interrupted runs and says what they left; true when every
// run left the original or the repair.
[[nodiscard]] bool series(const Setup& setup, DWORD event, const char* name, int runs) {
    std::map<Outcome, int> outcomes;
    std::map<DWORD, int> exitCodes;
    for (int run = 0; run < runs; ++run) {
        const Run result = interruptedRun(setup, event);
        ++outcomes[result.outcome];
        if (result.outcome != Outcome::Failed) {
            ++exitCodes[result.exitCode];
        }
        if (result.outcome == Outcome::Lost) {
            std::printf("%s, run %d: the map is neither the original nor the repair\n", name, run + 1);
        } else if (result.outcome == Outcome::NeverWrote) {
            std::printf("%s, run %d: the tool ended without writing the map\n", name, run + 1);
        } else if (result.outcome == Outcome::NotEnded) {
            std::printf("%s, run %d: the event did not end the tool (exit status 0x%lX)\n", name, run + 1,
                        result.exitCode);
        }
    }
    std::printf("%s while writing, %d runs: %d lost the map, %d left the repair, %d the original", name, runs,
                outcomes[Outcome::Lost], outcomes[Outcome::Repair], outcomes[Outcome::Original]);
    const int others = outcomes[Outcome::NeverWrote] + outcomes[Outcome::NotEnded] + outcomes[Outcome::Failed];
    if (others > 0) {
        std::printf(", %d went wrong", others);
    }
    std::printf("; exit statuses:");
    for (const auto& [code, count] : exitCodes) {
        std::printf(" 0x%lX (%d)", code, count);
    }
    std::printf("\n");
    return outcomes[Outcome::Repair] + outcomes[Outcome::Original] == runs;
}

// The repair as a run that nobody interrupts leaves it.
[[nodiscard]] bool referenceRepair(Setup& setup, const std::wstring& repairedPath) {
    if (!writeWhole(setup.work, setup.original)) {
        std::printf("cannot copy the map\n");
        return false;
    }
    const ULONGLONG started = ::GetTickCount64();
    const std::optional<PROCESS_INFORMATION> process = startRepair(setup);
    if (!process) {
        return false;
    }
    const std::optional<Ended> ended = finish(setup, process->hProcess);
    if (!ended || ended->exitCode != 0 || ended->map == setup.original) {
        std::printf("the tool did not repair the map (exit status 0x%lX)\n", ended ? ended->exitCode : 0);
        return false;
    }
    setup.repair = ended->map;
    std::printf("one repair: %llu ms, the file grows from %zu to %zu bytes\n", ::GetTickCount64() - started,
                setup.original.size(), setup.repair.size());
    if (setup.repair.size() <= setup.original.size()) {
        std::printf("the repair does not grow the file: the map no longer tests what it should\n");
        return false;
    }
    if (!writeWhole(repairedPath, setup.repair)) {
        std::printf("cannot write the repair\n");
        return false;
    }
    return true;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc != 6 && argc != 7) {
        std::fprintf(stderr, "usage: ctrl_c_hold TOOL MAP WORK REPAIRED RUNS [MODE]\n");
        return 2;
    }
    // Lines for the log as they come, with Unix line ends.
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    _setmode(_fileno(stdout), _O_BINARY);
    Setup setup;
    setup.tool = argv[1];
    setup.mode = argc == 7 ? argv[6] : L"f";
    setup.endsWithControlCStatus = setup.mode == L"--fix";
    setup.work = argv[3];
    const std::optional<Bytes> original = readWhole(argv[2]);
    if (!original) {
        std::printf("cannot read the map\n");
        return 1;
    }
    setup.original = *original;
    const int runs = _wtoi(argv[5]);

    // The console it was given, if any, is left first: a process has one.
    ::FreeConsole();
    if (!::AllocConsole() || !::SetConsoleCtrlHandler(letPass, TRUE)) {
        std::printf("cannot open a console of its own (error %lu)\n", ::GetLastError());
        return 1;
    }
    if (!referenceRepair(setup, argv[4])) {
        return 1;
    }
    bool held = series(setup, CTRL_C_EVENT, "Ctrl-C", runs);
    if (::GenerateConsoleCtrlEvent(CTRL_BREAK_EVENT, 0)) {
        held = series(setup, CTRL_BREAK_EVENT, "Ctrl-Break", runs) && held;
    } else {
        std::printf("skipped: Ctrl-Break while writing: this console cannot send it "
                    "(GenerateConsoleCtrlEvent fails with error %lu)\n",
                    ::GetLastError());
    }
    std::printf("skipped: closing the console while writing: wine sends no close event when the console's "
                "process is killed\n");
    return held ? 0 : 1;
}
