#include "cli/run_on_map.h"

#include <optional>
#include <string_view>

#include "console/console.h"
#include "judge/judge.h"
#include "map/report.h"

namespace mapscripts {

namespace {

void printReport(const Judgement& judgement) {
    const ReportSink toStandardOutput{[](void*, std::string_view line) { console::print(line); }, nullptr};
    // A walk that stops has printed what it read; the verdict says the rest.
    static_cast<void>(reportScriptSection(judgement.image.view(), *judgement.sectionStart, toStandardOutput));
}

}  // namespace

ExitStatus runOnMap(RunMode mode, const char* mapPath) {
    const ReadResult read = readMapFile(mapPath);
    if (read.status != ReadStatus::Read) {
        return sayReadFailure(read.status, mapPath);
    }
    Judgement judgement = judgeMapFile(read.file.view());
    if (mode == RunMode::Info && judgement.sectionStart) {
        printReport(judgement);
    }
    if (judgement.finding != Finding::Bugged) {
        return say(verdictMessage(judgement.finding), mapPath);
    }

    switch (mode) {
        case RunMode::Check:
        case RunMode::Info: return say(messages::Bugged, mapPath);
        case RunMode::Fix: break;
        case RunMode::Interactive:
            say(messages::FixPrompt, mapPath);
            console::flush();
            switch (console::readAnswer()) {
                case console::Answer::Yes: break;
                case console::Answer::No: return ExitStatus::Success;
                case console::Answer::None: return say(messages::NoAnswer, "");
            }
            break;
    }
    // The new file is built whole before the map file is opened for writing.
    const std::optional<FileBytes> replacement = buildRepairedFile(std::move(judgement));
    if (!replacement) {
        return say(messages::OutOfMemory, mapPath);
    }
    return sayStoreResult(rewriteMapFile(mapPath, read.file.view(), replacement->view()), mapPath);
}

}  // namespace mapscripts
