#include "cli/verdict_flow.h"

#include <cstdio>
#include <optional>
#include <string_view>

#include "cli/console.h"
#include "map/check.h"
#include "map/repair.h"
#include "map/report.h"

namespace mapscripts {

namespace {

enum class Answer { Yes, No, None };

// The first y, Y, n or N decides, wherever it stands; everything else,
// line ends and blanks included, is skipped.
Answer readAnswer() {
    for (int character = std::getchar(); character != EOF; character = std::getchar()) {
        switch (character) {
            case 'y':
            case 'Y': return Answer::Yes;
            case 'n':
            case 'N': return Answer::No;
            default: break;
        }
    }
    return Answer::None;
}

// The map is repaired in its own buffer, which a joined copy of a large
// map would double, and the new file is built from it whole before the
// map file is opened for writing.
ExitStatus repair(const char* mapPath, LoadedMap& map, std::int64_t startOffset) {
    MapImage& image = map.image;
    const std::optional<std::int64_t> repairedSize =
        repairMap(image.view(), startOffset, {image.bytes.get(), image.size});
    if (!repairedSize) {
        return say(messages::Damaged, mapPath);
    }
    const std::optional<FileBytes> replacement =
        compressMapFile({image.bytes.get(), static_cast<std::size_t>(*repairedSize)});
    if (!replacement) {
        return say(messages::OutOfMemory, mapPath);
    }
    return sayStoreResult(rewriteMapFile(mapPath, map.file.view(), replacement->view()), mapPath);
}

}  // namespace

ExitStatus runVerdictFlow(RunMode mode, const char* mapPath, LoadedMap& map, std::int64_t startOffset) {
    const ImageBytes image = map.image.view();
    if (mode == RunMode::Info) {
        const ReportSink toStandardOutput{[](void*, std::string_view line) { console::print(line); }, nullptr};
        if (!reportScriptSection(image, startOffset, toStandardOutput)) {
            return say(messages::Damaged, mapPath);
        }
    }

    switch (checkScriptSection(image, startOffset)) {
        case Verdict::Damaged: return say(messages::Damaged, mapPath);
        case Verdict::NotBugged: return say(messages::NotBugged, mapPath);
        case Verdict::Bugged: break;
    }

    switch (mode) {
        case RunMode::Check:
        case RunMode::Info: return say(messages::Bugged, mapPath);
        case RunMode::Fix: break;
        case RunMode::Interactive:
            say(messages::FixPrompt, mapPath);
            console::flush();
            switch (readAnswer()) {
                case Answer::Yes: break;
                case Answer::No: return ExitStatus::Success;
                case Answer::None: return say(messages::NoAnswer, "");
            }
            break;
    }
    return repair(mapPath, map, startOffset);
}

}  // namespace mapscripts
