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

// The verdict in the tool's own words (inToolWords), which scripts read,
// then the next step for a person in a window of the tool's own, which
// names what to put right.
ExitStatus tell(Outcome outcome, const char* mapPath, const StoreDetail& detail = {}) {
    const Outcome said = inToolWords(outcome);
    const ExitStatus status = sayOutcome(said, mapPath, numbersOf(said, detail), detail.besideOf.get());
    sayNextStep(outcome, mapPath);
    return status;
}

}  // namespace

ExitStatus runOnMap(RunMode mode, const char* mapPath) {
    // A repair that was cut short is finished by a run that may repair,
    // without asking: it was asked for once.
    const bool mayRepair = mode == RunMode::Fix || mode == RunMode::Interactive;
    StoreDetail detail;
    const std::optional<Outcome> recovered =
        outcomeOf(finishInterruptedRewrite(mapPath, mayRepair, judgesAsRepairOf, &detail));
    // A file begun beside the map gives way to the repair of a bugged map
    // when it is a start of that repair (or names itself in the way); beside
    // any other map it stays, and is named in place of the verdict.
    const bool begunBeside = mayRepair && recovered == Outcome::BegunBeside;
    if (recovered && !begunBeside) {
        return tell(*recovered, mapPath, detail);
    }
    ReadResult read = readMapFile(mapPath);
    if (read.status != ReadStatus::Read) {
        return tell(outcomeOf(read.status), mapPath, StoreDetail{.holder = read.holder, .besideOf = nullptr});
    }
    Judgement judgement = judgeStoredFile(std::move(read.file));
    if (mode == RunMode::Info && judgement.sectionStart) {
        printReport(judgement);
    }
    if (judgement.finding != Finding::Bugged) {
        return tell(begunBeside ? Outcome::BegunBeside : outcomeOf(judgement.finding), mapPath, detail);
    }

    switch (mode) {
        case RunMode::Check:
        case RunMode::Info: return tell(Outcome::Bugged, mapPath);
        case RunMode::Fix: break;
        case RunMode::Interactive:
            say(messages::FixPrompt, mapPath);
            console::flush();
            console::AnswerReader reader;
            switch (console::readAnswer(reader, console::Answers::YesOrNo).answer) {
                case console::Answer::Yes: break;
                // What a script reads after an n is nothing; a person in a
                // window of the tool's own reads what became of the map.
                case console::Answer::No:
                case console::Answer::All:
                case console::Answer::Quit:
                    if (console::aloneOnItsConsole()) {
                        say(messages::ToolDeclined, mapPath);
                    }
                    return ExitStatus::Success;
                case console::Answer::None: return say(messages::NoAnswer, "");
            }
            break;
    }
    // The new file is built whole before the map file is opened for writing.
    const std::optional<FileBytes> replacement = buildRepairedStoredFile(judgement);
    if (!replacement) {
        return tell(Outcome::OutOfMemory, mapPath);
    }
    // A repair that is stored is not said, but to a person in a window of
    // the tool's own.
    const StoreStatus stored = rewriteMapFile(mapPath, judgement.file.view(), replacement->view(), {nullptr, &detail});
    if (stored != StoreStatus::Stored) {
        return tell(outcomeOf(stored, judgement.form), mapPath, detail);
    }
    if (console::aloneOnItsConsole()) {
        say(messages::ToolRepaired, mapPath);
    }
    return ExitStatus::Success;
}

}  // namespace mapscripts
