#include "scan/scan_run.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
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
    // Its worker holds one of the `jobs` places for judging.
    bool judging = false;
    TargetResult result;
};

constexpr std::size_t kTargetsPerWake = 16;

// A target as the walk found it, and what became of it.
struct Entry {
    Target target;
    Slot slot;
};

struct Answered {
    Decision decision;
    bool asked;
};

// What the outcome's lines say beside the map's path, from what the file
// work told of it.
void tellOf(TargetResult& result, const StoreDetail& detail) {
    result.numbers = numbersOf(result.outcome, detail);
    if (detail.besideOf != nullptr) {
        result.besideOf = detail.besideOf.get();
    }
}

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

// One run: the main thread walks, and each target starts as soon as the
// walk finds it. The workers take the targets in order, each one map at a
// time from its first read to its last write, and no more than `jobs` of
// them judge at once; the main thread prints them in order and asks,
// between the walk's steps and after it. Where maps may be repaired there
// are as many workers again: a worker whose repair is built gives its
// place to the next map and writes while the disk keeps it waiting, so
// that the flushes of the repairs do not hold the judging up. No more than
// `jobs` maps are judged at once, and no more than as many again are
// written, each of these holding its file and its repair alone. At one
// job, or when no worker can be started, the main thread judges each map
// itself as the walk finds it, with nothing handed to another thread and
// back.
class Run {
public:
    explicit Run(const Settings& settings) : settings_(settings) {}

    [[nodiscard]] RunEnd run(const Options& options);
    void requestStop(int stop);
    void suspendWrites();
    void resumeWrites();

private:
    void found(Target target);
    // How many targets the walk has handed on, printed or not, and the one
    // at `index` of them, not yet printed.
    [[nodiscard]] std::size_t foundSoFar() const { return printing_ + entries_.size(); }
    [[nodiscard]] Entry& entryAt(std::size_t index) { return entries_[index - printing_]; }
    void handOnFound();
    void startWorkerFor(std::unique_lock<std::mutex>& lock);
    void endJudging(Slot& slot);
    void wakeWorkers();
    [[nodiscard]] bool printReady(std::unique_lock<std::mutex>& lock, bool mayWait);
    void work();
    void judgeOnMainThread(std::unique_lock<std::mutex>& lock, Entry& entry);
    void takeStopAskedByOutput();
    [[nodiscard]] TargetResult handle(Entry& entry, bool mayWait);
    [[nodiscard]] std::optional<TargetResult> attempt(Entry& entry, bool lastTry);
    [[nodiscard]] Answered decide(Entry& entry);
    [[nodiscard]] std::optional<TargetResult> finishCutShortRepair(Entry& entry);
    [[nodiscard]] std::optional<TargetResult> repair(Entry& entry, Judgement& judgement, TargetResult result,
                                                     bool lastTry);
    [[nodiscard]] Answered awaitAnswer(Entry& entry);
    void ask(std::unique_lock<std::mutex>& lock, Entry& entry);
    void waitToRunAlone(std::unique_lock<std::mutex>& lock);

    const Settings settings_;
    // Where no write of the output can ask for a stop, none is looked for.
    const bool outputMayAskStop_ = outputMayAskStop();

    std::mutex mutex_;
    std::condition_variable changed_;
    // The main thread waits here for the map it prints next, printing_,
    // and is woken by that map alone: a worker done with another map, or
    // with its write, wakes nobody who does not wait for it.
    std::condition_variable printable_;
    std::size_t printing_ = 0;
    // The workers wait here for a target to take (wakeWorkers), a stop or
    // the walk's end; nothing else wakes them.
    std::condition_variable workFound_;
    // The targets found so far from printing_ on: those printed go, so that
    // a long run holds only the targets between its printing and its walk.
    // A deque keeps each in its place as more come and others go. It is
    // read and changed under the mutex alone; an entry, once found, stays
    // where it is until it is printed.
    std::deque<Entry> entries_;
    // The main thread's alone: the targets found and not yet handed on to
    // entries_, and how many were.
    std::vector<Target> waiting_;
    std::size_t handedOn_ = 0;
    bool walked_ = false;
    std::size_t next_ = 0;
    std::vector<Thread> workers_;
    // Workers waiting for the walk to find a target.
    unsigned idle_ = 0;
    // No more workers are started once one could not be.
    bool noMoreWorkers_ = false;
    ExitStatus status_ = ExitStatus::Success;
    // Workers holding a map, those judging one (Slot::judging), and those
    // writing one.
    unsigned active_ = 0;
    unsigned judging_ = 0;
    unsigned writing_ = 0;
    // No map is found while a worker just started does not yet hold the
    // signals that end a run: one that reached it would end the process
    // during another's write.
    unsigned holding_ = 0;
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
        const auto mayTake = [&] {
            return next_ < foundSoFar() && !alone_ && waitingAlone_ == 0 && judging_ < settings_.jobs;
        };
        ++idle_;
        workFound_.wait(lock, [&] { return stop_ != 0 || (walked_ && next_ == foundSoFar()) || mayTake(); });
        --idle_;
        if (stop_ != 0 || !mayTake()) {
            return;
        }
        const std::size_t index = next_++;
        Entry& entry = entryAt(index);
        entry.slot.stage = Stage::Started;
        entry.slot.judging = true;
        ++active_;
        ++judging_;
        lock.unlock();
        const TargetResult result = handle(entry, true);
        lock.lock();
        entry.slot.result = result;
        entry.slot.stage = Stage::Done;
        if (entry.slot.judging) {
            endJudging(entry.slot);
        }
        --active_;
        if (waitingAlone_ > 0) {
            changed_.notify_all();
        }
        if (index == printing_) {
            printable_.notify_one();
        }
    }
}

// Under the mutex: a worker's map is judged, and its place goes to the
// next map.
void Run::endJudging(Slot& slot) {
    slot.judging = false;
    --judging_;
    workFound_.notify_one();
}

// Memory that ran out beside the other workers' maps may be there once
// they are done: the map is tried once more, alone.
TargetResult Run::handle(Entry& entry, bool mayWait) {
    if (std::optional<TargetResult> result = attempt(entry, !mayWait)) {
        return *result;
    }
    std::unique_lock lock(mutex_);
    waitToRunAlone(lock);
    lock.unlock();
    const std::optional<TargetResult> result = attempt(entry, true);
    lock.lock();
    alone_ = false;
    changed_.notify_all();
    workFound_.notify_all();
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
std::optional<TargetResult> Run::attempt(Entry& entry, bool lastTry) {
    const Target& target = entry.target;
    TargetResult unread;
    switch (target.kind) {
        case TargetKind::UnlistedFolder: return unread;
        case TargetKind::FolderWithoutMaps: unread.outcome = Outcome::NoMapFiles; return unread;
        case TargetKind::LeftFromGoneMap: unread.outcome = Outcome::LeftFromGoneMap; return unread;
        case TargetKind::File: break;
    }
    // A file begun beside the map gives way to the repair of a bugged map
    // when it is a start of that repair (or names itself in the way); beside
    // any other map it stays, and is named in place of the verdict.
    const std::optional<TargetResult> recovered = finishCutShortRepair(entry);
    const bool begunBeside = settings_.mode != Mode::Check && recovered && recovered->outcome == Outcome::BegunBeside;
    if (recovered && !begunBeside) {
        return unlessRetried(*recovered, lastTry);
    }
    ReadResult read = readMapFile(target.path.c_str(), mayBeStoredMap);
    if (read.status != ReadStatus::Read) {
        unread.outcome = outcomeOf(read.status);
        unread.numbers = numbersOf(unread.outcome, StoreDetail{.holder = read.holder, .besideOf = nullptr});
        return unlessRetried(unread, lastTry);
    }
    // The file's bytes stay in the judgement for the rewrite: an
    // uncompressed map is judged and repaired from them, without a copy.
    Judgement judgement = judgeStoredFile(std::move(read.file));
    TargetResult result = resultOf(judgement);
    if (!result.foundBugged) {
        return unlessRetried(begunBeside ? *recovered : result, lastTry);
    }
    const Answered answered = decide(entry);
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
    return repair(entry, judgement, result, lastTry);
}

// A repair that another run began and that was cut short is finished
// first, by a run that may repair, without asking: it was asked for once.
// It counts as a write that a stop lets finish.
// A check writes nothing there, and neither waits for a suspension nor
// holds one up. A map listed alone in its folder is not looked at again:
// as with the look beside the map before its lock, a repair cut short
// after the look is found by the next run.
std::optional<TargetResult> Run::finishCutShortRepair(Entry& entry) {
    if (entry.target.listedAlone) {
        return std::nullopt;
    }
    const bool mayRepair = settings_.mode != Mode::Check;
    if (mayRepair) {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return !suspended_; });
        ++writing_;
    }
    StoreDetail detail;
    const std::optional<Outcome> recovered =
        outcomeOf(finishInterruptedRewrite(entry.target.path.c_str(), mayRepair, judgesAsRepairOf, &detail));
    if (mayRepair) {
        const std::lock_guard lock(mutex_);
        --writing_;
        changed_.notify_all();
    }
    if (!recovered) {
        return std::nullopt;
    }
    TargetResult result;
    result.outcome = *recovered;
    tellOf(result, detail);
    result.foundBugged = *recovered == Outcome::RepairFinished || *recovered == Outcome::RepairedAsNewFile;
    return result;
}

Answered Run::decide(Entry& entry) {
    switch (settings_.mode) {
        case Mode::Fix: return {Decision::Repair, false};
        case Mode::Ask: return awaitAnswer(entry);
        case Mode::Check: break;
    }
    return {Decision::Unasked, false};
}

// The new file is built whole before the map file is opened for writing;
// a stop that came meanwhile leaves the map as it was.
std::optional<TargetResult> Run::repair(Entry& entry, Judgement& judgement, TargetResult result, bool lastTry) {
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
        if (entry.slot.judging) {
            endJudging(entry.slot);
        }
    }
    StoreDetail detail;
    const StoreStatus written = rewriteMapFile(entry.target.path.c_str(), judgement.file.view(),
                                               replacement->view(), {&folderFlush_.flusher(), &detail});
    const std::lock_guard lock(mutex_);
    --writing_;
    changed_.notify_all();
    result.outcome = outcomeOf(written, judgement.form);
    tellOf(result, detail);
    return result;
}

// A worker that waits for an answer holds its map but is not counted as
// active: a map that waits to run alone must not wait for a prompt that
// comes after it.
Answered Run::awaitAnswer(Entry& entry) {
    std::unique_lock lock(mutex_);
    Slot& slot = entry.slot;
    if (standing_ && slot.decision == Decision::Pending) {
        slot.decision = *standing_;
    }
    if (workers_.empty() && slot.decision == Decision::Pending) {
        ask(lock, entry);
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

void Run::ask(std::unique_lock<std::mutex>& lock, Entry& entry) {
    Slot& slot = entry.slot;
    say(messages::ScanFixPrompt, entry.target.path.c_str());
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
void Run::judgeOnMainThread(std::unique_lock<std::mutex>& lock, Entry& entry) {
    Slot& slot = entry.slot;
    slot.stage = Stage::Started;
    ++next_;
    lock.unlock();
    const TargetResult result = handle(entry, false);
    lock.lock();
    slot.result = result;
    slot.stage = Stage::Done;
}

// On the main thread, from the walk. The targets found are handed on
// kTargetsPerWake at a time, so that a walk that finds small maps faster
// than the workers judge them takes the lock and wakes them once for many
// maps; the first two at once, for the first result, and at one job each
// as it is found, to be judged there. A stop ends no walk: what it still
// finds is counted among the targets not scanned.
void Run::found(Target target) {
    waiting_.push_back(std::move(target));
    if (settings_.jobs == 1 || handedOn_ < 2 || waiting_.size() >= kTargetsPerWake) {
        handOnFound();
    }
}

void Run::handOnFound() {
    std::unique_lock lock(mutex_);
    for (Target& target : waiting_) {
        entries_.push_back({std::move(target), {}});
    }
    handedOn_ += waiting_.size();
    waiting_.clear();
    if (stop_ != 0) {
        return;
    }
    startWorkerFor(lock);
    wakeWorkers();
    static_cast<void>(printReady(lock, false));
}

// A worker that finds no target waiting sleeps until some are: all are
// woken once kTargetsPerWake wait, one while fewer wait and no worker is
// busy (one that waits for an answer is not) or none judges (one that
// writes may wait long for the disk).
void Run::wakeWorkers() {
    if (idle_ == 0) {
        return;
    }
    if (foundSoFar() - next_ >= kTargetsPerWake) {
        workFound_.notify_all();
    } else if (active_ == 0 || judging_ == 0) {
        workFound_.notify_one();
    }
}

// Workers start as targets are found, never more than there are: the
// first waits for a second target, so that a run of one map hands it to
// no other thread. No target is found while a worker just started does
// not yet hold the signals. A run that may repair has twice `jobs`, half
// of them for the writes.
void Run::startWorkerFor(std::unique_lock<std::mutex>& lock) {
    if (settings_.jobs == 1 || foundSoFar() < 2) {
        return;
    }
    const std::size_t workers = settings_.mode == Mode::Check ? settings_.jobs : 2 * std::size_t{settings_.jobs};
    const std::size_t wanted = std::min<std::size_t>(workers, foundSoFar());
    while (!noMoreWorkers_ && workers_.size() < wanted) {
        const std::optional<Thread> worker =
            startThread([](void* context) { static_cast<Run*>(context)->work(); }, this);
        if (worker) {
            workers_.push_back(*worker);
        }
        noMoreWorkers_ = !worker;
    }
    changed_.wait(lock, [&] { return holding_ == workers_.size(); });
}

// Prints the targets that are done, in order, from printing_ on; during
// the walk (`mayWait` false) it stops at the first that is not, and asks
// nothing, so that a stop at a prompt finds every target counted. Where
// no worker judges, the main thread judges each in turn itself, during
// the walk only when it cannot come to a prompt. False once a stop ended
// the printing.
bool Run::printReady(std::unique_lock<std::mutex>& lock, bool mayWait) {
    const bool mainJudges = workers_.empty() && (mayWait || ((settings_.jobs == 1 || noMoreWorkers_) &&
                                                             settings_.mode != Mode::Ask));
    while (!entries_.empty()) {
        Entry& entry = entries_.front();
        Slot& slot = entry.slot;
        if (mainJudges && slot.stage == Stage::Queued && stop_ == 0) {
            judgeOnMainThread(lock, entry);
        }
        const auto printable = [&] {
            return slot.stage == Stage::Done || slot.stage == Stage::AwaitingAnswer ||
                   (stop_ != 0 && slot.stage == Stage::Queued);
        };
        if (!mayWait && (!printable() || slot.stage == Stage::AwaitingAnswer)) {
            return stop_ == 0;
        }
        printable_.wait(lock, printable);
        if (slot.stage == Stage::Queued) {
            return false;
        }
        if (slot.stage == Stage::AwaitingAnswer && standing_) {
            slot.decision = *standing_;
            changed_.notify_all();
            printable_.wait(lock, [&] { return slot.stage == Stage::Done; });
        } else if (slot.stage == Stage::AwaitingAnswer) {
            ask(lock, entry);
            printable_.wait(lock, [&] { return slot.stage == Stage::Done; });
        }
        printResult(settings_.format, settings_.listing, entry.target, slot.result);
        count(counts_, slot.result);
        status_ = std::max(status_, statusOf(slot.result.outcome, entry.target.named));
        takeStopAskedByOutput();
        entries_.pop_front();
        ++printing_;
    }
    return true;
}

// The output is pushed out map by map, so that a closed pipe is met at
// the map whose lines it loses, and stops the run there as a signal would.
void Run::takeStopAskedByOutput() {
    console::flush();
    const int stop = outputMayAskStop_ ? scan::takeStopAskedByOutput() : 0;
    if (stop != 0 && stop_ == 0) {
        stop_ = stop;
        changed_.notify_all();
        workFound_.notify_all();
    }
}

// Up to `jobs` workers, fewer when the system starts no more threads; none
// for one job.
RunEnd Run::run(const Options& options) {
    walkTargets(options.paths, options.excludes,
                {[](void* run, Target target) { static_cast<Run*>(run)->found(std::move(target)); }, this});
    handOnFound();
    std::unique_lock lock(mutex_);
    walked_ = true;
    workFound_.notify_all();
    static_cast<void>(printReady(lock, true));
    counts_.notScanned = foundSoFar() - counts_.files;
    printSummary(settings_.format, counts_, stop_ != 0);
    takeStopAskedByOutput();
    const int stop = stop_;
    finished_ = true;
    lock.unlock();
    for (const Thread worker : workers_) {
        joinThread(worker);
    }
    return {status_, stop};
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
    workFound_.notify_all();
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
    counts_.notScanned = foundSoFar() - counts_.files;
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

}  // namespace

RunEnd runScan(const Options& options, bool inputIsInteractive, unsigned cores) {
    shareTheAllocatorsMemory();
    // The run starts no more workers than it finds targets.
    Run run(resolveSettings(options, kMostJobs, inputIsInteractive, cores));
    const std::optional<StopWatch> watch =
        watchForStops({[](void* context, int stop) { static_cast<Run*>(context)->requestStop(stop); },
                       [](void* context) { static_cast<Run*>(context)->suspendWrites(); },
                       [](void* context) { static_cast<Run*>(context)->resumeWrites(); }, &run});
    const RunEnd end = run.run(options);
    if (watch) {
        stopWatching(*watch);
    }
    return end;
}

}  // namespace mapscripts::scan
