// Any bytes as a map file, run through the whole tool in one of its modes:
// the gzip loader, the verdict and, for a bugged map in Fix mode or after a
// y at the prompt, the repair and the rewrite. Afterwards the file must
// hold either its old bytes or a map that is not bugged, and at the prompt
// only a y may change it.

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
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

// The map file and the file that the prompt reads its answer from, made
// once; the tool's messages are not what is being tested here.
struct Files {
    std::string map;
    std::string answer;
};

std::string temporaryFile(const char* stem) {
    std::string pattern = std::string("/tmp/") + stem + "-XXXXXX";
    const int fd = mkstemp(pattern.data());
    require(fd >= 0, "a temporary file");
    close(fd);
    return pattern;
}

const Files& files() {
    static const Files made = [] {
        require(std::freopen("/dev/null", "w", stdout) != nullptr, "stdout to /dev/null");
        return Files{temporaryFile("fuzz-map"), temporaryFile("fuzz-answer")};
    }();
    return made;
}

void writeFile(const std::string& path, const std::uint8_t* data, std::size_t size) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    require(file != nullptr && std::fwrite(data, 1, size, file) == size && std::fclose(file) == 0, "write a file");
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

// The finding of a file as `mapscripts` judges it: a map file only under
// the map header.
mapscripts::Finding findingOf(const std::vector<std::uint8_t>& file) {
    if (!mapscripts::beginsWithMapHeader(file)) {
        return mapscripts::Finding::NotGzip;
    }
    mapscripts::FileBytes bytes{mapscripts::allocateBytes(file.size()), file.size()};
    require(bytes.bytes != nullptr, "memory for the file");
    std::copy(file.begin(), file.end(), bytes.bytes.get());
    return mapscripts::judgeStoredFile(std::move(bytes)).finding;
}

// One run of the tool on the input: a mode letter, or none for the prompt,
// and what is typed at the prompt.
struct Run {
    const char* mode;
    std::string_view answer;
};

// The first y or n decides wherever it stands; none at all is no answer.
constexpr Run kRuns[] = {
    {"c", ""}, {"i", ""}, {"f", ""}, {nullptr, "y"}, {nullptr, " \r\nx N y"}, {nullptr, ""},
};

void runOnce(const Run& run, const std::vector<std::uint8_t>& input, bool bugged) {
    const Files& paths = files();
    writeFile(paths.map, input.data(), input.size());
    writeFile(paths.answer, reinterpret_cast<const std::uint8_t*>(run.answer.data()), run.answer.size());
    require(std::freopen(paths.answer.c_str(), "r", stdin) != nullptr, "stdin from the answer");

    const char* withMode[] = {"mapscripts", run.mode, paths.map.c_str(), nullptr};
    const char* atThePrompt[] = {"mapscripts", paths.map.c_str(), nullptr};
    const auto status = static_cast<int>(run.mode != nullptr ? mapscripts::runCommandLine(3, withMode)
                                                             : mapscripts::runCommandLine(2, atThePrompt));
    require(status >= 0 && status <= 6, "an exit status of the tool");

    const std::vector<std::uint8_t> after = readAll(paths.map.c_str());
    if (run.mode == nullptr && bugged) {
        // A bugged map at the prompt: the answer was read, to its deciding
        // letter or to its end.
        require(std::ftell(stdin) > 0 || run.answer.empty(), "the prompt reads the answer");
        const std::size_t decisive = run.answer.find_first_of("yYnN");
        if (decisive == std::string_view::npos) {
            require(after == input && status == 1, "no answer leaves the map, as bugged");
        } else if (run.answer[decisive] == 'n' || run.answer[decisive] == 'N') {
            require(after == input && status == 0, "an n leaves the map and ends well");
        } else {
            require(status != 0 || after != input, "a y repairs the map");
        }
    }
    if (after == input) {
        return;
    }
    require(status == 0, "only a completed repair changes the file");
    require(findingOf(after) == mapscripts::Finding::NotBugged, "the repaired file is not bugged");
}

void runEveryMode(const std::vector<std::uint8_t>& file) {
    const bool bugged = findingOf(file) == mapscripts::Finding::Bugged;
    for (const Run& run : kRuns) {
        runOnce(run, file, bugged);
    }
}

}  // namespace

// Every input goes through every mode, and through the prompt with each
// kind of answer, twice: as a map file, which reaches the loader's every
// path, and as the image of a map, stored as the tool stores it, which
// reaches the verdicts, the prompt and the rewrite on whatever the image
// holds, since a change to a map file's bytes rarely leaves its checksum
// right.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (claimedSize(data, size) > kLargestClaim) {
        return 0;
    }
    runEveryMode(std::vector<std::uint8_t>(data, data + size));
    if (const std::optional<mapscripts::FileBytes> stored = mapscripts::compressMapFile({data, size})) {
        const std::span<const std::uint8_t> bytes = stored->view();
        runEveryMode(std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
    }
    return 0;
}
