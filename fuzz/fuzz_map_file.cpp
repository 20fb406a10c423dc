// Any bytes as a map file, run through the whole tool in one of its modes:
// the gzip loader, the verdict and, for a bugged map in Fix mode or after a
// y at the prompt, the repair and the rewrite. Afterwards the file must
// hold either its old bytes or a map that is not bugged.

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "cli/command_line.h"
#include "container/map_file.h"
#include "judge/judge.h"

namespace {

void require(bool condition, const char* what) {
    if (!condition) {
        std::fprintf(stderr, "property violated: %s\n", what);
        std::abort();
    }
}

std::vector<std::uint8_t> readAll(const char* path) {
    std::vector<std::uint8_t> bytes;
    if (std::FILE* file = std::fopen(path, "rb")) {
        for (int c; (c = std::fgetc(file)) != EOF;) bytes.push_back(static_cast<std::uint8_t>(c));
        std::fclose(file);
    }
    return bytes;
}

const std::string& mapPath() {
    static const std::string path = [] {
        char pattern[] = "/tmp/fuzz-map-XXXXXX";
        const int fd = mkstemp(pattern);
        close(fd);
        // The tool's messages are not what is being tested here; the
        // prompt is always answered y.
        require(std::freopen("/dev/null", "w", stdout) != nullptr, "stdout to /dev/null");
        char answer[] = "/tmp/fuzz-answer-XXXXXX";
        const int answerFd = mkstemp(answer);
        require(answerFd >= 0 && write(answerFd, "y", 1) == 1, "write the answer");
        close(answerFd);
        require(std::freopen(answer, "r", stdin) != nullptr, "stdin from the answer");
        unlink(answer);
        return std::string(pattern);
    }();
    return path;
}

// The trailer's size is allocated as claimed; claims of gigabytes are the
// end-to-end tests' business, not a fuzzing run's memory limit.
constexpr std::uint32_t kLargestClaim = 16u << 20;

std::uint32_t claimedSize(const std::uint8_t* data, std::size_t size) {
    if (size < 4) {
        return 0;
    }
    const std::uint8_t* tail = data + size - 4;
    return std::uint32_t{tail[0]} | (std::uint32_t{tail[1]} << 8) | (std::uint32_t{tail[2]} << 16) |
           (std::uint32_t{tail[3]} << 24);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (claimedSize(data, size) > kLargestClaim) {
        return 0;
    }
    const std::string& path = mapPath();
    std::FILE* file = std::fopen(path.c_str(), "wb");
    require(file != nullptr && std::fwrite(data, 1, size, file) == size && std::fclose(file) == 0, "write input");

    // The input's length picks the mode, so that every mode sees every
    // kind of file without a byte of the file spent on it.
    static const char* const kModes[] = {"c", "i", "f", "interactive"};
    std::rewind(stdin);
    const char* argv[] = {"mapscripts", kModes[size % 4], path.c_str(), nullptr};
    const auto status = static_cast<int>(mapscripts::runCommandLine(3, argv));
    require(status >= 0 && status <= 6, "an exit status of the tool");

    const std::vector<std::uint8_t> after = readAll(path.c_str());
    if (after == std::vector<std::uint8_t>(data, data + size)) {
        return 0;
    }
    require(status == 0, "only a completed repair changes the file");
    require(mapscripts::judgeMapFile(after).finding == mapscripts::Finding::NotBugged, "the repaired file is not bugged");
    return 0;
}
