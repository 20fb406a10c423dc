#include "run_tool.h"

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <cstdlib>
#include <filesystem>

#include <gtest/gtest.h>

extern char** environ;

namespace testing_support {

namespace {

std::string readWhole(const std::string& path) {
    const mapbuild::Bytes bytes = mapbuild::readFile(path.c_str());
    return {bytes.begin(), bytes.end()};
}

// Whether the scan is asked for JSON Lines without a prompt among them,
// which --ask puts on standard output.
bool printsJsonLines(const std::vector<std::string>& args) {
    bool json = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--") {
            break;
        }
        if (args[i] == "--ask" || args[i] == "--textconv") {
            return false;
        }
        json = json || args[i] == "--format=json" || (args[i] == "--format" && i + 1 < args.size() && args[i + 1] == "json");
    }
    return json;
}

// The nobody user of Debian; any id without rights on the test files does.
constexpr uid_t kUnprivilegedId = 65534;

double now() {
    timespec time{};
    clock_gettime(CLOCK_MONOTONIC, &time);
    return static_cast<double>(time.tv_sec) + static_cast<double>(time.tv_nsec) / 1e9;
}

// `input` is the file or the pipe's read end for standard input, -1 for none.
[[noreturn]] void execChild(const std::string& program, const std::vector<std::string>& argv, const RunOptions& options,
                            int input, const std::string& outPath, const std::string& errPath) {
    if (!options.workingDirectory.empty() && chdir(options.workingDirectory.c_str()) != 0) {
        _exit(125);
    }
    if (input < 0) {
        close(STDIN_FILENO);
    } else {
        dup2(input, STDIN_FILENO);
        close(input);
    }
    const int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(out, STDOUT_FILENO);
    dup2(err, STDERR_FILENO);
    close(out);
    close(err);
    if (options.fileSizeLimit > 0) {
        const rlimit limit{static_cast<rlim_t>(options.fileSizeLimit),
                           options.softFileSizeLimitOnly ? RLIM_INFINITY : static_cast<rlim_t>(options.fileSizeLimit)};
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    // The tool starts as from a fresh shell, whatever the test runner
    // ignores or blocks: a test that sends it a signal sees its default
    // action.
    for (int number = 1; number < NSIG; ++number) {
        ::signal(number, SIG_DFL);
    }
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    // An interrupted run may end by SIGQUIT: no core files in the build.
    const rlimit noCore{0, 0};
    setrlimit(RLIMIT_CORE, &noCore);
    if (options.addressSpaceLimit > 0) {
        const rlimit limit{static_cast<rlim_t>(options.addressSpaceLimit),
                           static_cast<rlim_t>(options.addressSpaceLimit)};
        setrlimit(RLIMIT_AS, &limit);
    }
    if (options.ownProcessGroup) {
        setpgid(0, 0);
    }
    if (options.unprivileged && geteuid() == 0) {
        if (setgroups(0, nullptr) != 0 || setgid(kUnprivilegedId) != 0 || setuid(kUnprivilegedId) != 0) {
            _exit(126);
        }
    }
    std::vector<char*> args;
    for (const std::string& arg : argv) {
        args.push_back(const_cast<char*>(arg.c_str()));
    }
    args.push_back(nullptr);
    std::vector<char*> env;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        env.push_back(*entry);
    }
    for (const std::string& entry : options.environment) {
        env.push_back(const_cast<char*>(entry.c_str()));
    }
    env.push_back(nullptr);
    execve(program.c_str(), args.data(), env.data());
    _exit(127);
}

}  // namespace

// MAPSCRIPTS_TOOL, when set, is another build of the tool to test, such as
// the Windows one run through wine.
const char* toolPath() {
    const char* tool = std::getenv("MAPSCRIPTS_TOOL");
    return tool != nullptr && *tool != '\0' ? tool : MAPSCRIPTS_TOOL_PATH;
}

const char* scanPath() {
    const char* scan = std::getenv("MAPSCRIPTS_SCAN");
    return scan != nullptr && *scan != '\0' ? scan : MAPSCRIPTS_SCAN_PATH;
}

bool runsWindowsBuild() {
    const char* platform = std::getenv("MAPSCRIPTS_TOOL_PLATFORM");
    return platform != nullptr && std::string(platform) == "windows";
}

std::string windowsPath(const std::string& path) {
    std::string converted = "Z:" + path;
    for (char& character : converted) {
        character = character == '/' ? '\\' : character;
    }
    return converted;
}

// MAPSCRIPTS_TOOL_WRAPPER, when set, holds the words that run the tool
// under a checker, the checker's absolute path first; scripts/valgrind.sh
// runs the whole suite under memcheck that way.
std::vector<std::string> wrapperWords() {
    std::vector<std::string> words;
    const char* wrapper = std::getenv("MAPSCRIPTS_TOOL_WRAPPER");
    std::string word;
    for (const char* at = wrapper == nullptr ? "" : wrapper;; ++at) {
        if (*at == ' ' || *at == '\0') {
            if (!word.empty()) words.push_back(word);
            word.clear();
            if (*at == '\0') break;
        } else {
            word += *at;
        }
    }
    return words;
}

bool runsUnderWrapper() { return !wrapperWords().empty(); }

namespace {

// Whether the tool runs with an allocator of a checker's: AddressSanitizer
// in a sanitized build, or valgrind's as a wrapper.
bool runsWithCheckersAllocator() {
    if (runsUnderWrapper()) {
        return true;
    }
#if defined(__SANITIZE_ADDRESS__)
    return true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
    return true;
#endif
#endif
    return false;
}

}  // namespace

std::string whyNoAddressSpaceLimit() {
    if (runsWindowsBuild()) {
        return "wine gives a Windows program no address-space limit";
    }
    if (runsWithCheckersAllocator()) {
        return "an address-space limit cannot be combined with AddressSanitizer or valgrind";
    }
    return "";
}

std::string whyNoPreload() { return runsWindowsBuild() ? "no library can be preloaded into a Windows program" : ""; }

std::string whyNoAllocatorPreload() {
    if (const std::string why = whyNoPreload(); !why.empty()) {
        return why;
    }
    if (runsWithCheckersAllocator()) {
        return "AddressSanitizer and valgrind replace the allocator that a preloaded one would stand in for";
    }
    return "";
}

RunningTool::RunningTool(const std::vector<std::string>& args, const RunOptions& options) {
    // The captured output lives apart from the folder under test, so that
    // it is neither limited by a file size limit nor seen by the tool.
    const std::string inputPath = capture_.write("stdin", {options.input.begin(), options.input.end()});
    const std::string outPath = capture_.file("stdout");
    const std::string errPath = capture_.file("stderr");

    // The unprivileged user may not reach the build folder: it runs a copy
    // from the capture folder, which everybody may enter.
    std::string tool = options.program.empty() ? toolPath() : options.program;
    printsJsonLines_ = tool == scanPath() && printsJsonLines(args);
    if (options.unprivileged && geteuid() == 0) {
        tool = capture_.write("mapscripts", mapbuild::readFile(tool.c_str()));
        chmod(tool.c_str(), 0755);
    }
    // A raw argument vector cannot pass through a wrapper, which would
    // give the tool a name of its own.
    std::vector<std::string> argv;
    if (!options.rawArgv) {
        argv = wrapperWords();
        argv.push_back(tool);
    }
    argv.insert(argv.end(), args.begin(), args.end());
    const std::string program = options.rawArgv || wrapperWords().empty() ? tool : argv[0];

    int input = -1;
    if (options.inputPipe) {
        int ends[2];
        if (pipe2(ends, O_CLOEXEC) != 0) {
            std::perror("pipe");
            std::abort();
        }
        input = ends[0];
        inputFd_ = ends[1];
    } else if (!options.closeInput) {
        input = open(inputPath.c_str(), O_RDONLY | O_CLOEXEC);
    }
    std::fflush(nullptr);
    startedAt_ = now();
    pid_ = fork();
    if (pid_ == 0) {
        execChild(program, argv, options, input, outPath, errPath);
    }
    if (input >= 0) {
        close(input);
    }
}

RunningTool::~RunningTool() {
    if (inputFd_ >= 0) {
        close(inputFd_);
    }
    if (pid_ > 0 && !ended_) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
}

bool RunningTool::waitForOutput(const std::string& text, double seconds) {
    for (const double end = now() + seconds; now() < end; usleep(1000)) {
        if (readWhole(capture_.file("stdout")).find(text) != std::string::npos) {
            return true;
        }
    }
    return false;
}

// A tool that has already ended has closed the pipe: the write fails
// instead of ending the test by SIGPIPE, and the test sees how it ended.
void RunningTool::send(const std::string& input) {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    struct sigaction before {};
    sigaction(SIGPIPE, &ignore, &before);
    if (write(inputFd_, input.data(), input.size()) != static_cast<ssize_t>(input.size())) {
        std::perror("write to the tool's input");
    }
    sigaction(SIGPIPE, &before, nullptr);
}

void RunningTool::signal(int number) { kill(pid_, number); }

bool RunningTool::running() {
    int status = 0;
    if (!ended_ && waitpid(pid_, &status, WNOHANG) == pid_) {
        ended_ = true;
        status_ = status;
    }
    return !ended_;
}

bool RunningTool::waitUntilStopped(double seconds) {
    for (const double end = now() + seconds; !ended_ && now() < end; usleep(1000)) {
        int status = 0;
        if (waitpid(pid_, &status, WNOHANG | WUNTRACED) != pid_) {
            continue;
        }
        if (WIFSTOPPED(status)) {
            return true;
        }
        ended_ = true;
        status_ = status;
    }
    return false;
}

RunResult RunningTool::finish(double seconds) {
    if (inputFd_ >= 0) {
        close(inputFd_);
        inputFd_ = -1;
    }
    int status = status_;
    // Short runs are the rule: look often at first, then less often.
    useconds_t pause = 50;
    for (const double end = now() + seconds; !ended_ && waitpid(pid_, &status, WNOHANG) == 0;) {
        if (now() > end) {
            kill(pid_, SIGKILL);
            waitpid(pid_, &status, 0);
            break;
        }
        usleep(pause);
        pause = pause < 5000 ? pause * 2 : pause;
    }
    pid_ = -1;
    RunResult result;
    result.seconds = now() - startedAt_;
    result.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    result.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    result.out = readWhole(capture_.file("stdout"));
    result.err = readWhole(capture_.file("stderr"));
    if (runsWindowsBuild()) {
        // The C library's text mode ends each line with \r\n.
        for (std::string* text : {&result.out, &result.err}) {
            for (std::size_t at = 0; (at = text->find("\r\n", at)) != std::string::npos;) {
                text->erase(at, 1);
            }
        }
    }
    if (printsJsonLines_ && result.exitStatus >= 0) {
        const std::optional<std::string> faults = schemaFaults(result.out);
        EXPECT_EQ(faults.value_or(""), "") << "the scan's JSON Lines do not meet doc/mapscripts-scan.schema.json";
    }
    return result;
}

std::optional<std::string> schemaFaults(const std::string& lines) {
    const TempDir dir;
    const std::string linesPath = dir.write("lines", {lines.begin(), lines.end()});
    const std::string faultsPath = dir.file("faults");
    const std::string command = std::string("python3 '") + MAPSCRIPTS_SOURCE_DIR +
                                "/tests/support/check_json_lines.py' '" + MAPSCRIPTS_SOURCE_DIR +
                                "/doc/mapscripts-scan.schema.json' '" + linesPath + "' >'" + faultsPath + "' 2>&1";
    const int status = std::system(command.c_str());
    if (!WIFEXITED(status) || WEXITSTATUS(status) == 77 || WEXITSTATUS(status) == 127) {
        return std::nullopt;
    }
    const std::string faults = readWhole(faultsPath);
    return WEXITSTATUS(status) == 0 ? faults : faults + "(status " + std::to_string(WEXITSTATUS(status)) + ")";
}

RunResult runTool(const std::vector<std::string>& args, const RunOptions& options) {
    return RunningTool(args, options).finish();
}

TempDir::TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "mapscripts-test-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) {
        std::perror("mkdtemp");
        std::abort();
    }
    path_ = pattern;
    chmod(path_.c_str(), 0755);
}

TempDir::~TempDir() {
    std::error_code error;
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, error);
    std::filesystem::remove_all(path_, error);
}

std::string TempDir::write(const std::string& name, const mapbuild::Bytes& bytes) const {
    const std::string path = file(name);
    if (!mapbuild::writeFile(path.c_str(), bytes)) {
        std::perror(path.c_str());
        std::abort();
    }
    return path;
}

}  // namespace testing_support
