#include "cli/verdict_flow.h"

#include <cstdio>
#include <memory>
#include <new>
#include <optional>
#include <string>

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

ExitStatus sayStoreResult(StoreStatus status, const char* mapPath) {
    switch (status) {
        case StoreStatus::Stored: return ExitStatus::Success;
        case StoreStatus::CannotOpen:
        case StoreStatus::CannotReopen: return say(messages::CannotOpen, mapPath);
        case StoreStatus::WriteFailedRestored:
        case StoreStatus::HeaderWriteFailed: return say(messages::CannotWrite, mapPath);
        case StoreStatus::WriteFailedNotRestored: break;
    }
    say(messages::CannotWrite, mapPath);
    return say(messages::CannotRestore, mapPath);
}

// The corrected section is built completely before the file is opened for
// writing, so nothing is truncated until there is something to write.
ExitStatus repair(const char* mapPath, const LoadedMap& map, std::int64_t startOffset, std::int64_t endOffset) {
    const MapImage& image = map.image;
    std::unique_ptr<std::uint8_t[]> repairBuffer(new (std::nothrow) std::uint8_t[image.size]);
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
        std::string lines;
        const bool complete = reportScriptSection(image, startOffset, lines).has_value();
        std::fwrite(lines.data(), 1, lines.size(), stdout);
        if (!complete) {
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
            std::fflush(stdout);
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
