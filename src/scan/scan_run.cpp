#include "scan/scan_run.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

#include "console/console.h"
#include "console/say.h"
#include "container/map_file.h"
#include "judge/judge.h"
#include "scan/outcome.h"
#include "scan/scan_output.h"
#include "scan/stop.h"

namespace mapscripts::scan {

namespace {

enum class Stage {
    Queued,
    Started,
    // Judged bugged; the worker holds the map until the prompt is answered.
    AwaitingAnswer,
    Done,
};

// Unasked: checked only, or stopped before the prompt.
enum class Decision { Pending, Repair, Decline, NoAnswer, Unasked };

struct Slot {
    Stage stage = Stage::Queued;
    Decision decision = Decision::Pending;
    Outcome outcome;
};

[[nodiscard]] Verdict verdictOf(StoreStatus status) {
    switch (status) {
        case StoreStatus::Stored: return Verdict::Repaired;
        case StoreStatus::CannotOpen: return Verdict::CannotOpen;
        case StoreStatus::Changed: return Verdict::Changed;
        case StoreStatus::CannotWrite: return Verdict::CannotWrite;
        case StoreStatus::CannotRestore: break;
    }
    return Verdict::CannotRestore;
}

[[nodiscard]] std::optional<Verdict> verdictOf(Finding finding) {
    switch (finding) {
        case Finding::NotBugged: return Verdict::NotBugged;
        case Finding::NotGzip: return Verdict::NotGzip;
        case Finding::NotFallout2Map: return Verdict::NotFallout2Map;
        case Finding::Damaged: return Verdict::Damaged;
        case Finding::OutOfMemory: return Verdict::OutOfMemory;
        case Finding::Bugged: break;
    }
    return std::nullopt;
}

// One run: the workers take the targets in order, each one map at a time
// from its first read to its last write, so that no more than `jobs` maps
// are ever held at once; the main thread prints them in order and asks.
class Run {
public:
    Run(const Options& options, Mode mode, const std::vector<Target>& targets)
        : options_(options), mode_(mode), targets_(targets), slots_(targets.size()) {}

    [[nodiscard]] RunEnd run(unsigned jobs);
    void requestStop(int stop);

private:
    void work();
    [[nodiscard]] Outcome handle(std::size_t index, bool mayWait);
    [[nodiscard]] std::optional<Outcome> attempt(std::size_t index, bool lastTry);
    [[nodiscard]] Decision awaitAnswer(std::size_t index);
    void ask(std::unique_lock<std::mutex>& lock, std::size_t index);
    void waitToRunAlone(std::unique_lock<std::mutex>& lock);

    const Options options_;
    const Mode mode_;
    const std::vector<Target>& targets_;

    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Slot> slots_;
    std::size_t next_ = 0;
    // Workers holding a map, and those writing one.
    unsigned active_ = 0;
    unsigned writing_ = 0;
    // No map is started before every worker holds the signals that end a
    // run: one that reached a worker not yet holding them would end the
    // process during another's write.
    unsigned holding_ = 0;
    bool started_ = false;
    // A worker whose map did not fit beside the others' runs alone: no new
    // map starts while one waits for that or runs so.
    unsigned waitingAlone_ = 0;
    bool alone_ = false;
    int stop_ = 0;
    bool finished_ = false;
    // The main thread waits for an answer on standard input; a stop then
    // ends the run from the watcher's thread.
    bool prompting_ = false;
    bool takenOver_ = false;
    Counts counts_;
};

void Run::work() {
    holdStopsInThisThread();
    std::unique_lock lock(mutex_);
    ++holding_;
    changed_.notify_all();
    for (;;) {
        changed_.wait(lock, [&] {
            return stop_ != 0 || next_ == slots_.size() || (started_ && !alone_ && waitingAlone_ == 0);
        });
        if (stop_ != 0 || next_ == slots_.size()) {
            return;
        }
        const std::size_t index = next_++;
        slots_[index].stage = Stage::Started;
        ++active_;
        lock.unlock();
        const Outcome outcome = handle(index, options_.jobs > 1);
        lock.lock();
        slots_[index].outcome = outcome;
        slots_[index].stage = Stage::Done;
        --active_;
        changed_.notify_all();
    }
}

// Memory that ran out beside the other workers' maps may be there once
// they are done: the map is tried once more, alone.
Outcome Run::handle(std::size_t index, bool mayWait) {
    if (std::optional<Outcome> outcome = attempt(index, !mayWait)) {
        return *outcome;
    }
    std::unique_lock lock(mutex_);
    waitToRunAlone(lock);
    lock.unlock();
    const std::optional<Outcome> outcome = attempt(index, true);
    lock.lock();
    alone_ = false;
    changed_.notify_all();
    return *outcome;
}

void Run::waitToRunAlone(std::unique_lock<std::mutex>& lock) {
    --active_;
    ++waitingAlone_;
    changed_.notify_all();
    changed_.wait(lock, [&] { return active_ == 0 && !alone_; });
    --waitingAlone_;
    alone_ = true;
    ++active_;
}

// Nothing when memory ran out and this is not the last try.
std::optional<Outcome> Run::attempt(std::size_t index, bool lastTry) {
    const Target& target = targets_[index];
    Outcome outcome;
    if (target.unlistedFolder) {
        return outcome;
    }
    const ReadResult read = readMapFile(target.path.c_str(), mayBeStoredMap);
    switch (read.status) {
        case ReadStatus::Read: break;
        case ReadStatus::CannotOpen: return outcome;
        case ReadStatus::NotGzip: outcome.verdict = Verdict::NotGzip; return outcome;
        case ReadStatus::OutOfMemory:
            outcome.verdict = Verdict::OutOfMemory;
            return lastTry ? std::optional(outcome) : std::nullopt;
    }
    // The file's bytes are kept for the rewrite: an uncompressed map is
    // judged and repaired from them, without a copy.
    StoredJudgement stored = judgeStoredFileInPlace(read.file.view());
    const Judgement& judgement = stored.judgement;
    if (judgement.finding != Finding::NotGzip) {
        outcome.form = stored.form;
    }
    outcome.wrongBlocks = judgement.wrongBlocks;
    outcome.strayBlocks = judgement.strayBlocks;
    if (const std::optional<Verdict> verdict = verdictOf(judgement.finding)) {
        outcome.verdict = *verdict;
        return *verdict == Verdict::OutOfMemory && !lastTry ? std::nullopt : std::optional(outcome);
    }
    outcome.foundBugged = true;
    outcome.verdict = Verdict::Bugged;
    const Decision decision = mode_ == Mode::Fix ? Decision::Repair
                              : mode_ == Mode::Ask ? awaitAnswer(index)
                                                   : Decision::Unasked;
    outcome.asked = decision == Decision::Repair ? mode_ == Mode::Ask
                                                 : decision == Decision::Decline || decision == Decision::NoAnswer;
    if (decision == Decision::Decline) {
        outcome.verdict = Verdict::Declined;
    }
    if (decision != Decision::Repair) {
        return outcome;
    }
    // The new file is built whole before the map file is opened for writing.
    const std::optional<FileBytes> replacement = buildRepairedStoredFile(std::move(stored), read.file.view());
    if (!replacement) {
        outcome.verdict = Verdict::OutOfMemory;
        return lastTry ? std::optional(outcome) : std::nullopt;
    }
    {
        const std::lock_guard lock(mutex_);
        if (stop_ != 0) {
            return outcome;
        }
        ++writing_;
    }
    const StoreStatus written = rewriteMapFile(target.path.c_str(), read.file.view(), replacement->view());
    const std::lock_guard lock(mutex_);
    --writing_;
    changed_.notify_all();
    outcome.verdict = verdictOf(written);
    return outcome;
}

// A worker that waits for an answer holds its map but is not counted as
// active: a map that waits to run alone must not wait for a prompt that
// comes after it.
Decision Run::awaitAnswer(std::size_t index) {
    std::unique_lock lock(mutex_);
    Slot& slot = slots_[index];
    if (slot.decision == Decision::Pending) {
        slot.stage = Stage::AwaitingAnswer;
        --active_;
        changed_.notify_all();
        changed_.wait(lock, [&] { return slot.decision != Decision::Pending || stop_ != 0; });
        ++active_;
        slot.stage = Stage::Started;
    }
    return slot.decision == Decision::Pending ? Decision::Unasked : slot.decision;
}

void Run::ask(std::unique_lock<std::mutex>& lock, std::size_t index) {
    Slot& slot = slots_[index];
    say(messages::FixPrompt, targets_[index].path.c_str());
    console::flush();
    prompting_ = true;
    lock.unlock();
    const console::Answer answer = console::readAnswer();
    lock.lock();
    prompting_ = false;
    while (takenOver_) {
        changed_.wait(lock);
    }
    switch (answer) {
        case console::Answer::Yes: slot.decision = Decision::Repair; break;
        case console::Answer::No: slot.decision = Decision::Decline; break;
        case console::Answer::None: slot.decision = Decision::NoAnswer; break;
    }
    // A terminal echoes the line end typed after the answer; a pipe does not.
    if (answer == console::Answer::None || !console::inputIsInteractive()) {
        say(messages::NoAnswer, "");
    }
    changed_.notify_all();
}

RunEnd Run::run(unsigned jobs) {
    std::vector<std::thread> workers;
    for (unsigned i = 0; i < jobs; ++i) {
        try {
            workers.emplace_back([this] { work(); });
        } catch (const std::system_error&) {
            break;
        }
    }
    ExitStatus status = ExitStatus::Success;
    if (workers.empty()) {
        return {say(messages::OutOfMemory, "mapscripts-scan"), 0};
    }
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return holding_ == workers.size(); });
    started_ = true;
    changed_.notify_all();
    for (std::size_t index = 0; index < slots_.size(); ++index) {
        Slot& slot = slots_[index];
        changed_.wait(lock, [&] {
            return slot.stage == Stage::Done || slot.stage == Stage::AwaitingAnswer ||
                   (stop_ != 0 && slot.stage == Stage::Queued);
        });
        if (slot.stage == Stage::Queued) {
            break;
        }
        if (slot.stage == Stage::AwaitingAnswer) {
            ask(lock, index);
            changed_.wait(lock, [&] { return slot.stage == Stage::Done; });
        }
        printOutcome(options_.format, options_.all, targets_[index], slot.outcome);
        count(counts_, slot.outcome);
        status = std::max(status, statusOf(slot.outcome, targets_[index]));
    }
    counts_.notScanned = slots_.size() - counts_.files;
    printSummary(options_.format, counts_, stop_ != 0);
    console::flush();
    const int stop = stop_;
    finished_ = true;
    lock.unlock();
    for (std::thread& worker : workers) {
        worker.join();
    }
    return {status, stop};
}

// On the watcher's thread. While the main thread waits for an answer, no
// map is being written (a repair is asked for before it is made), and the
// main thread may wait for input for ever: the run is ended from here.
void Run::requestStop(int stop) {
    std::unique_lock lock(mutex_);
    // Once the summary is out, a signal takes its usual effect.
    if (finished_ && stop_ == 0) {
        endByStop(stop);
    }
    if (stop_ != 0) {
        return;
    }
    stop_ = stop;
    changed_.notify_all();
    if (!prompting_) {
        return;
    }
    takenOver_ = true;
    changed_.wait(lock, [&] { return writing_ == 0; });
    say(messages::NoAnswer, "");
    Outcome asked;
    asked.verdict = Verdict::Bugged;
    asked.foundBugged = true;
    count(counts_, asked);
    counts_.notScanned = slots_.size() - counts_.files;
    printSummary(options_.format, counts_, true);
    console::flush();
    endByStop(stop);
}

}  // namespace

RunEnd runScan(const Options& options, const std::vector<Target>& targets) {
    // JSON Lines and workflow commands are read by programs, which a prompt
    // among them would break: without a mode, only the text format asks.
    const bool mayAsk = options.format == Format::Text && console::inputIsInteractive();
    const Mode mode = options.mode.value_or(mayAsk ? Mode::Ask : Mode::Check);
    unsigned jobs = options.jobs != 0 ? options.jobs : std::max(1u, std::thread::hardware_concurrency());
    jobs = static_cast<unsigned>(std::min<std::size_t>(jobs, std::max<std::size_t>(targets.size(), 1)));
    Options used = options;
    used.jobs = jobs;
    Run run(used, mode, targets);
    const std::optional<StopWatch> watch =
        watchForStops({[](void* context, int stop) { static_cast<Run*>(context)->requestStop(stop); }, &run});
    const RunEnd end = run.run(jobs);
    if (watch) {
        stopWatching(*watch);
    }
    return end;
}

}  // namespace mapscripts::scan
