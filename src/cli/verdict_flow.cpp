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

// The corrected section is built completely, and from it the new map file,
// before the map file is opened for writing.
ExitStatus repair(const char* mapPath, const LoadedMap& map, std::int64_t startOffset, std::int64_t endOffset) {
    const MapImage& image = map.image;
    ByteBuffer repairBuffer = allocateBytes(image.size);
    if (repairBuffer == nullptr) {
        return say(messages::OutOfMemory, mapPath);
    }
    const std::optional<std::int64_t> repairedLength =
        repairScriptSection(image.view(), startOffset, {repairBuffer.get(), image.size});
    if (!repairedLength) {
        return say(messages::Damaged, mapPath);
    }
    return sayStoreResult(
        storeRepairedMap(mapPath, map, startOffset, endOffset, std::move(repairBuffer), *repairedLength), mapPath);
}

}  // namespace

ExitStatus runVerdictFlow(RunMode mode, const char* mapPath, const LoadedMap& map, std::int64_t startOffset) {
    const ImageBytes image = map.image.view();
    if (mode == RunMode::Info) {
        const ReportSink toStandardOutput{[](void*, std::string_view line) { console::print(line); }, nullptr};
        if (!reportScriptSection(image, startOffset, toStandardOutput)) {
            return say(messages::Damaged, mapPath);
        }
    }

    std::int64_t endOffset = startOffset;
    switch (checkScriptSection(image, endOffset)) {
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
    return repair(mapPath, map, startOffset, endOffset);
}

}  // namespace mapscripts
