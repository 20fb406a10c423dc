#include "scan/scan_run.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <vector>

#include "console/console.h"
#include "console/say.h"
#include "container/map_file.h"
#include "judge/judge.h"
#include "judge/outcome.h"
#include "scan/folder_flush.h"
#include "scan/folder_walk.h"
#include "scan/result.h"
#include "scan/scan_output.h"
#include "scan/stop.h"
#include "scan/threads.h"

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
    // The prompt was shown for the map: an answer that decided for every
    // later map asks no more.
    bool asked = false;
    TargetResult result;
};

struct Answered {
    Decision decision;
    bool asked;
};

// A map whose memory ran out beside the other workers' maps is tried once
// more, alone: nothing to say of it yet unless this was its last try.
[[nodiscard]] std::optional<TargetResult> unlessRetried(const TargetResult& result, bool lastTry) {
    return result.outcome == Outcome::OutOfMemory && !lastTry ? std::nullopt : std::optional(result);
}

[[nodiscard]] TargetResult resultOf(const Judgement& judgement) {
    TargetResult result;
    result.outcome = outcomeOf(judgement.finding);
    result.foundBugged = judgement.finding == Finding::Bugged;
    result.form = storedFormOf(judgement);
    result.wrongBlocks = judgement.wrongBlocks;
    result.strayBlocks = judgement.strayBlocks;
    result.damagedAt = judgement.damagedAt;
    return result;
}

// One run: the workers take the targets in order, each one map at a time
// from its first read to its last write, so that no more than `jobs` maps
// are ever held at once; the main thread prints them in order and asks.
// At one job, or when no worker can be started, the main thread judges
// each map itself, with nothing handed to another thread and back.
class Run {
public:
    Run(const Settings& settings, const std::vector<Target>& targets)
        : settings_(settings), targets_(targets), slots_(targets.size()) {}

    [[nodiscard]] RunEnd run();
    void requestStop(int stop);
    void suspendWrites();
    void resumeWrites();

private:
    void work();
    void judgeOnMainThread(std::unique_lock<std::mutex>& lock, std::size_t index);
    void takeStopAskedByOutput();
    [[nodiscard]] TargetResult handle(std::size_t index, bool mayWait);
    [[nodiscard]] std::optional<TargetResult> attempt(std::size_t index, bool lastTry);
    [[nodiscard]] Answered decide(std::size_t index);
    [[nodiscard]] std::optional<TargetResult> finishCutShortRepair(std::size_t index);
    [[nodiscard]] std::optional<TargetResult> repair(std::size_t index, Judgement& judgement, TargetResult result,
                                                     bool lastTry);
    [[nodiscard]] Answered awaitAnswer(std::size_t index);
    void ask(std::unique_lock<std::mutex>& lock, std::size_t index);
    void waitToRunAlone(std::unique_lock<std::mutex>& lock);

    const Settings settings_;
    const std::vector<Target>& targets_;

    std::mutex mutex_;
    std::condition_variable changed_;
    // The main thread waits here for the map it prints next, printing_,
    // and is woken by that map alone: a worker done with another map, or
    // with its write, wakes nobody who does not wait for it.
    std::condition_variable printable_;
    std::size_t printing_ = 0;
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
    // The workers that could be started, known once started_ is set.
    unsigned workers_ = 0;
    // The process is to be suspended: no write starts meanwhile.
    bool suspended_ = false;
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
    // What a, q or the end of the input decided for every map from then on.
    std::optional<Decision> standing_;
    console::AnswerReader reader_;
    Counts counts_;
    // The workers' repairs share the flushes of their folders.
    SharedFolderFlush folderFlush_;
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
        const TargetResult result = handle(index, workers_ > 1);
        lock.lock();
        slots_[index].result = result;
        slots_[index].stage = Stage::Done;
        --active_;
        if (waitingAlone_ > 0) {
            changed_.notify_all();
        }
        if (index == printing_) {
            printable_.notify_one();
        }
    }
}

// Memory that ran out beside the other workers' maps may be there once
// they are done: the map is tried once more, alone.
TargetResult Run::handle(std::size_t index, bool mayWait) {
    if (std::optional<TargetResult> result = attempt(index, !mayWait)) {
        return *result;
    }
    std::unique_lock lock(mutex_);
    waitToRunAlone(lock);
    lock.unlock();
    const std::optional<TargetResult> result = attempt(index, true);
    lock.lock();
    alone_ = false;
    changed_.notify_all();
    return *result;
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
std::optional<TargetResult> Run::attempt(std::size_t index, bool lastTry) {
    const Target& target = targets_[index];
    TargetResult unread;
    switch (target.kind) {
        case TargetKind::UnlistedFolder: return unread;
        case TargetKind::FolderWithoutMaps: unread.outcome = Outcome::NoMapFiles; return unread;
        case TargetKind::File: break;
    }
    if (std::optional<TargetResult> recovered = finishCutShortRepair(index)) {
        return unlessRetried(*recovered, lastTry);
    }
    ReadResult read = readMapFile(target.path.c_str(), mayBeStoredMap);
    if (read.status != ReadStatus::Read) {
        unread.outcome = outcomeOf(read.status);
        unread.numbers = numbersOf(unread.outcome, StoreDetail{.holder = read.holder});
        return unlessRetried(unread, lastTry);
    }
    // The file's bytes stay in the judgement for the rewrite: an
    // uncompressed map is judged and repaired from them, without a copy.
    Judgement judgement = judgeStoredFile(std::move(read.file));
    TargetResult result = resultOf(judgement);
    if (!result.foundBugged) {
        return unlessRetried(result, lastTry);
    }
    const Answered answered = decide(index);
    const Decision decision = answered.decision;
    result.asked = answered.asked;
    if (decision == Decision::NoAnswer) {
        result.outcome = Outcome::Unanswered;
    }
    if (decision == Decision::Decline) {
        result.outcome = Outcome::Declined;
    }
    if (decision != Decision::Repair) {
        return result;
    }
    return repair(index, judgement, result, lastTry);
}

// A repair that another run began and that was cut short is finished
// first, by a run that may repair, without asking: it was asked for once.
// It counts as a write that a stop lets finish.
std::optional<TargetResult> Run::finishCutShortRepair(std::size_t index) {
    const bool mayRepair = settings_.mode != Mode::Check;
    {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return !suspended_; });
        ++writing_;
    }
    StoreDetail detail;
    const std::optional<Outcome> recovered =
        outcomeOf(finishInterruptedRewrite(targets_[index].path.c_str(), mayRepair, judgesAsRepairOf, &detail));
    const std::lock_guard lock(mutex_);
    --writing_;
    changed_.notify_all();
    if (!recovered) {
        return std::nullopt;
    }
    TargetResult result;
    result.outcome = *recovered;
    result.numbers = numbersOf(*recovered, detail);
    result.foundBugged = *recovered == Outcome::RepairFinished || *recovered == Outcome::RepairedAsNewFile;
    return result;
}

Answered Run::decide(std::size_t index) {
    switch (settings_.mode) {
        case Mode::Fix: return {Decision::Repair, false};
        case Mode::Ask: return awaitAnswer(index);
        case Mode::Check: break;
    }
    return {Decision::Unasked, false};
}

// The new file is built whole before the map file is opened for writing;
// a stop that came meanwhile leaves the map as it was.
std::optional<TargetResult> Run::repair(std::size_t index, Judgement& judgement, TargetResult result, bool lastTry) {
    const std::optional<FileBytes> replacement = buildRepairedStoredFile(judgement);
    if (!replacement) {
        result.outcome = Outcome::OutOfMemory;
        return unlessRetried(result, lastTry);
    }
    {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return !suspended_ || stop_ != 0; });
        if (stop_ != 0) {
            return result;
        }
        ++writing_;
    }
    StoreDetail detail;
    const StoreStatus written = rewriteMapFile(targets_[index].path.c_str(), judgement.file.view(),
                                               replacement->view(), {&folderFlush_.flusher(), &detail});
    const std::lock_guard lock(mutex_);
    --writing_;
    changed_.notify_all();
    result.outcome = outcomeOf(written, judgement.form);
    result.numbers = numbersOf(result.outcome, detail);
    return result;
}

// A worker that waits for an answer holds its map but is not counted as
// active: a map that waits to run alone must not wait for a prompt that
// comes after it.
Answered Run::awaitAnswer(std::size_t index) {
    std::unique_lock lock(mutex_);
    Slot& slot = slots_[index];
    if (standing_ && slot.decision == Decision::Pending) {
        slot.decision = *standing_;
    }
    if (workers_ == 0 && slot.decision == Decision::Pending) {
        ask(lock, index);
    }
    if (slot.decision == Decision::Pending) {
        slot.stage = Stage::AwaitingAnswer;
        --active_;
        changed_.notify_all();
        printable_.notify_one();
        changed_.wait(lock, [&] { return slot.decision != Decision::Pending || stop_ != 0; });
        ++active_;
        slot.stage = Stage::Started;
    }
    return {slot.decision == Decision::Pending ? Decision::Unasked : slot.decision, slot.asked};
}

void Run::ask(std::unique_lock<std::mutex>& lock, std::size_t index) {
    Slot& slot = slots_[index];
    say(messages::ScanFixPrompt, targets_[index].path.c_str());
    console::flush();
    prompting_ = true;
    lock.unlock();
    const console::ReadAnswer read = console::readAnswer(reader_, console::Answers::AlsoAllOrQuit);
    lock.lock();
    prompting_ = false;
    while (takenOver_) {
        changed_.wait(lock);
    }
    slot.asked = true;
    switch (read.answer) {
        case console::Answer::Yes: slot.decision = Decision::Repair; break;
        case console::Answer::No: slot.decision = Decision::Decline; break;
        case console::Answer::All: standing_ = slot.decision = Decision::Repair; break;
        case console::Answer::Quit: standing_ = slot.decision = Decision::Decline; break;
        // Nothing more can be read: every later map is left as it was.
        case console::Answer::None: standing_ = slot.decision = Decision::NoAnswer; break;
    }
    // A terminal shows the line end typed after the answer; the line of an
    // answer typed ahead, or read from a pipe, is ended here.
    if (!read.onALineShown) {
        say(messages::NoAnswer, "");
    }
    changed_.notify_all();
}

// The map is judged, and repaired or asked for, here, as a worker would.
void Run::judgeOnMainThread(std::unique_lock<std::mutex>& lock, std::size_t index) {
    Slot& slot = slots_[index];
    slot.stage = Stage::Started;
    next_ = index + 1;
    lock.unlock();
    const TargetResult result = handle(index, false);
    lock.lock();
    slot.result = result;
    slot.stage = Stage::Done;
}

// The output is pushed out map by map, so that a closed pipe is met at
// the map whose lines it loses, and stops the run there as a signal would.
void Run::takeStopAskedByOutput() {
    console::flush();
    const int stop = scan::takeStopAskedByOutput();
    if (stop != 0 && stop_ == 0) {
        stop_ = stop;
        changed_.notify_all();
    }
}

// Up to `jobs` workers, fewer when the system starts no more threads; none
// for one job.
RunEnd Run::run() {
    std::vector<Thread> workers;
    const unsigned wanted = settings_.jobs > 1 ? settings_.jobs : 0;
    workers.reserve(wanted);
    for (unsigned i = 0; i < wanted; ++i) {
        const std::optional<Thread> worker = startThread([](void* run) { static_cast<Run*>(run)->work(); }, this);
        if (!worker) {
            break;
        }
        workers.push_back(*worker);
    }
    ExitStatus status = ExitStatus::Success;
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return holding_ == workers.size(); });
    workers_ = static_cast<unsigned>(workers.size());
    started_ = true;
    changed_.notify_all();
    for (std::size_t index = 0; index < slots_.size(); ++index) {
        Slot& slot = slots_[index];
        printing_ = index;
        if (workers.empty() && stop_ == 0) {
            judgeOnMainThread(lock, index);
        }
        printable_.wait(lock, [&] {
            return slot.stage == Stage::Done || slot.stage == Stage::AwaitingAnswer ||
                   (stop_ != 0 && slot.stage == Stage::Queued);
        });
        if (slot.stage == Stage::Queued) {
            break;
        }
        if (slot.stage == Stage::AwaitingAnswer && standing_) {
            slot.decision = *standing_;
            changed_.notify_all();
            printable_.wait(lock, [&] { return slot.stage == Stage::Done; });
        } else if (slot.stage == Stage::AwaitingAnswer) {
            ask(lock, index);
            printable_.wait(lock, [&] { return slot.stage == Stage::Done; });
        }
        printResult(settings_.format, settings_.listing, targets_[index], slot.result);
        count(counts_, slot.result);
        status = std::max(status, statusOf(slot.result.outcome, targets_[index].named));
        takeStopAskedByOutput();
    }
    counts_.notScanned = slots_.size() - counts_.files;
    printSummary(settings_.format, counts_, stop_ != 0);
    takeStopAskedByOutput();
    const int stop = stop_;
    finished_ = true;
    lock.unlock();
    for (const Thread worker : workers) {
        joinThread(worker);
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
    printable_.notify_one();
    if (!prompting_) {
        return;
    }
    takenOver_ = true;
    console::endTheAnswerUnderWay();
    changed_.wait(lock, [&] { return writing_ == 0; });
    say(messages::NoAnswer, "");
    TargetResult asked;
    asked.outcome = Outcome::Bugged;
    asked.foundBugged = true;
    count(counts_, asked);
    counts_.notScanned = slots_.size() - counts_.files;
    printSummary(settings_.format, counts_, true);
    console::flush();
    endByStop(stop);
}

// On the watcher's thread: the writes under way finish first.
void Run::suspendWrites() {
    std::unique_lock lock(mutex_);
    suspended_ = true;
    changed_.wait(lock, [&] { return writing_ == 0; });
}

void Run::resumeWrites() {
    const std::lock_guard lock(mutex_);
    suspended_ = false;
    changed_.notify_all();
}

// What the watcher is told goes to the walk until the run begins, then to
// the run. The walk writes nothing, so a suspension waits for nothing
// there.
class Relay {
public:
    void request(int stop) {
        const std::lock_guard lock(mutex_);
        if (run_ != nullptr) {
            run_->requestStop(stop);
        } else if (walkStop_.load() == 0) {
            walkStop_.store(stop);
        }
    }

    void suspend() {
        const std::lock_guard lock(mutex_);
        if (run_ != nullptr) {
            run_->suspendWrites();
        }
    }

    void resume() {
        const std::lock_guard lock(mutex_);
        if (run_ != nullptr) {
            run_->resumeWrites();
        }
    }

    // A stop that came during the walk stops the run before its first map.
    void handOver(Run& run) {
        const std::lock_guard lock(mutex_);
        run_ = &run;
        if (walkStop_.load() != 0) {
            run.requestStop(walkStop_.load());
        }
    }

    [[nodiscard]] const std::atomic<int>& walkStop() const { return walkStop_; }

private:
    std::mutex mutex_;
    Run* run_ = nullptr;
    std::atomic<int> walkStop_{0};
};

}  // namespace

RunEnd runScan(const Options& options, bool inputIsInteractive, unsigned cores) {
    shareTheAllocatorsMemory();
    Relay relay;
    const std::optional<StopWatch> watch =
        watchForStops({[](void* context, int stop) { static_cast<Relay*>(context)->request(stop); },
                       [](void* context) { static_cast<Relay*>(context)->suspend(); },
                       [](void* context) { static_cast<Relay*>(context)->resume(); }, &relay});
    const std::vector<Target> targets = collectTargets(options.paths, options.excludes, relay.walkStop());
    Run run(resolveSettings(options, targets.size(), inputIsInteractive, cores), targets);
    relay.handOver(run);
    const RunEnd end = run.run();
    if (watch) {
        stopWatching(*watch);
    }
    return end;
}

}  // namespace mapscripts::scan
