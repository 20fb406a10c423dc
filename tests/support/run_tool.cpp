#include "run_tool.h"

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

extern char** environ;

namespace testing_support {

namespace {

std::string readWhole(const std::string& path) {
    const mapbuild::Bytes bytes = mapbuild::readFile(path.c_str());
    return {bytes.begin(), bytes.end()};
}

// The nobody user of Debian; any id without rights on the test files does.
constexpr uid_t kUnprivilegedId = 65534;

[[noreturn]] void execChild(const std::string& program, const std::vector<std::string>& argv, const RunOptions& options,
                            const std::string& inputPath, const std::string& outPath, const std::string& errPath) {
    if (!options.workingDirectory.empty() && chdir(options.workingDirectory.c_str()) != 0) {
        _exit(125);
    }
    if (options.closeInput) {
        close(STDIN_FILENO);
    } else {
        const int input = open(inputPath.c_str(), O_RDONLY);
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
        const rlimit limit{static_cast<rlim_t>(options.fileSizeLimit), static_cast<rlim_t>(options.fileSizeLimit)};
        setrlimit(RLIMIT_FSIZE, &limit);
        signal(SIGXFSZ, SIG_IGN);
    }
    if (options.addressSpaceLimit > 0) {
        const rlimit limit{static_cast<rlim_t>(options.addressSpaceLimit),
                           static_cast<rlim_t>(options.addressSpaceLimit)};
        setrlimit(RLIMIT_AS, &limit);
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

const char* toolPath() { return MAPSCRIPTS_TOOL_PATH; }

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

bool addressSpaceLimitWorks() {
    if (!wrapperWords().empty()) {
        return false;
    }
#if defined(__SANITIZE_ADDRESS__)
    return false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
    return false;
#endif
#endif
    return true;
}

RunResult runTool(const std::vector<std::string>& args, const RunOptions& options) {
    // The captured output lives apart from the folder under test, so that
    // it is neither limited by a file size limit nor seen by the tool.
    const TempDir capture;
    const std::string inputPath = capture.write("stdin", {options.input.begin(), options.input.end()});
    const std::string outPath = capture.file("stdout");
    const std::string errPath = capture.file("stderr");

    // The unprivileged user may not reach the build folder: it runs a copy
    // from the capture folder, which everybody may enter.
    std::string tool = toolPath();
    if (options.unprivileged && geteuid() == 0) {
        tool = capture.write("mapscripts", mapbuild::readFile(toolPath()));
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

    std::fflush(nullptr);
    const pid_t child = fork();
    if (child == 0) {
        execChild(program, argv, options, inputPath, outPath, errPath);
    }
    int status = 0;
    waitpid(child, &status, 0);
    RunResult result;
    result.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    result.out = readWhole(outPath);
    result.err = readWhole(errPath);
    return result;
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
