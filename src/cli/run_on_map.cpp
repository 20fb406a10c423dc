#include "cli/run_on_map.h"

#include <optional>
#include <string_view>
#include <utility>

#include "console/console.h"
#include "container/map_file.h"
#include "console/say.h"
#include "judge/judge.h"
#include "judge/outcome.h"
#include "map/report.h"

namespace mapscripts {

namespace {

void printReport(const Judgement& judgement) {
    const ReportSink toStandardOutput{[](void*, std::string_view line) { console::print(line); }, nullptr};
    // A walk that stops has printed what it read; the verdict says the rest.
    static_cast<void>(reportScriptSection(judgement.image(), *judgement.sectionStart, toStandardOutput));
}

}  // namespace

ExitStatus runOnMap(RunMode mode, const char* mapPath) {
    // A repair that was cut short is finished by a run that may repair,
    // without asking: it was asked for once.
    const bool mayRepair = mode == RunMode::Fix || mode == RunMode::Interactive;
    StoreDetail detail;
    if (const std::optional<Outcome> recovered = outcomeOf(finishInterruptedRewrite(mapPath, mayRepair, judgesAsRepairOf, &detail))) {
        return sayOutcome(*recovered, mapPath, numbersOf(*recovered, detail));
    }
    ReadResult read = readMapFile(mapPath);
    if (read.status != ReadStatus::Read) {
        const Outcome outcome = outcomeOf(read.status);
        return sayOutcome(outcome, mapPath, numbersOf(outcome, StoreDetail{.holder = read.holder}));
    }
    Judgement judgement = judgeStoredFile(std::move(read.file));
    if (mode == RunMode::Info && judgement.sectionStart) {
        printReport(judgement);
    }
    if (judgement.finding != Finding::Bugged) {
        return sayOutcome(outcomeOf(judgement.finding), mapPath);
    }

    switch (mode) {
        case RunMode::Check:
        case RunMode::Info: return sayOutcome(Outcome::Bugged, mapPath);
        case RunMode::Fix: break;
        case RunMode::Interactive:
            say(messages::FixPrompt, mapPath);
            console::flush();
            console::AnswerReader reader;
            switch (console::readAnswer(reader, console::Answers::YesOrNo).answer) {
                case console::Answer::Yes: break;
                case console::Answer::No:
                case console::Answer::All:
                case console::Answer::Quit: return ExitStatus::Success;
                case console::Answer::None: return say(messages::NoAnswer, "");
            }
            break;
    }
    // The new file is built whole before the map file is opened for writing.
    const std::optional<FileBytes> replacement = buildRepairedStoredFile(judgement);
    if (!replacement) {
        return sayOutcome(Outcome::OutOfMemory, mapPath);
    }
    // A repair that is stored is not said.
    const StoreStatus stored = rewriteMapFile(mapPath, judgement.file.view(), replacement->view(), {nullptr, &detail});
    if (stored == StoreStatus::Stored) {
        return ExitStatus::Success;
    }
    const Outcome outcome = inToolWords(outcomeOf(stored, judgement.form));
    return sayOutcome(outcome, mapPath, numbersOf(outcome, detail));
}

}  // namespace mapscripts
