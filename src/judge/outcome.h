#pragma once

// What became of one map, in one table: each outcome's row holds what every
// front end says of it (its message, whose status is the exit status of
// `mapscripts`), the scan's JSON verdict, its GitHub annotation and the
// summary count it adds to. A front end reads the columns and restates
// none of them.

#include <cstdint>
#include <optional>
#include <string_view>

#include "container/file_status.h"
#include "judge/judge.h"
#include "judge/messages.h"

namespace mapscripts {

enum class Outcome : std::uint8_t {
    NotBugged,
    // Bugged and left as it was: checked, or stopped.
    Bugged,
    Repaired,
    // Repaired, and stored under the template's header now, not its own.
    RepairedUnderMapHeader,
    // The repair was declined at the prompt.
    Declined,
    // Bugged and left as it was: the input ended at its prompt or before.
    Unanswered,
    Damaged,
    NotGzip,
    NotFallout2Map,
    // A Git LFS pointer in the map's place.
    LfsPointer,
    // The file or folder could not be opened or read; or, for a repair,
    // the file could not be opened for writing.
    CannotOpen,
    // The repair was not written, and the file holds its original bytes.
    CannotWrite,
    // The repair was not written, and putting the original back failed.
    CannotRestore,
    // Another program wrote or replaced the file meanwhile.
    Changed,
    OutOfMemory,
    // A folder named to the scan holds no map file.
    NoMapFiles,
    // Another run of the tools held the map for longer than a run waits.
    InUse,
    // Neither the overwrite nor the put-back worked; the new file, written
    // whole beside the map first, was renamed over it.
    RepairedAsNewFile,
    // A repair that was cut short (SIGKILL, a crash, a power cut) is
    // finished; and the same map met by a check, which writes nothing.
    RepairFinished,
    RepairCutShort,
    // The map changed since a repair of it was cut short: both are kept.
    ChangedSinceCutShort,
    // Another program holds the map open and shares it with nobody; or, for
    // a repair, the map may not be written. Either way it is untouched.
    HeldOpen,
    ReadOnly,
    // The name beside the map where a repair writes its new file holds
    // something that this tool did not leave there: both are left as they
    // are.
    NotOwnBeside,
    // A program that is not one of the tools held the map's lock for longer
    // than a run waits.
    InUseByAnotherProgram,
    // No room for the repair where the map lies: it holds its original
    // bytes.
    NoRoom,
    // A file that a repair left beside a map, found in a folder where the
    // map no longer is (deleted, or renamed away).
    LeftFromGoneMap,
    // A file beside the map that begins as its repair would, with no whole
    // record: the map was left as it was, and so was the file.
    BegunBeside,
    // What version 1.4.0 left beside the map: its new file and record, or
    // its record alone. The map and both files are left as they are.
    OldVersionRepair,
    OldVersionRecord,
};

// A GitHub workflow command's level; None for an outcome that needs no
// attention, which the scan lists only when asked for every map.
enum class Annotation { None, Notice, Warning, Error };

// The count of the scan's summary that an outcome adds to, beside the
// files and the bugged maps, which every outcome and every bugged map add to.
// Unwritable counts a bugged map whose repair was not written; so does
// Unreadable for a map that was read and found bugged, and whose file could
// not be opened, held or had in memory for its repair. KeptBeside counts a
// map left as it was for the files beside it, which a person decides on.
enum class Tally { None, Repaired, Damaged, NotMaps, Unreadable, Unwritable, KeptBeside };

struct OutcomeRow {
    // The outcome's own name, as the enumeration spells it: the page keys
    // its advice and groups by it (page_entry.d.ts lists them all).
    std::string_view name;
    // The line said before the message, for an outcome that takes two.
    const Message* firstLine;
    const Message* message;
    // The JSON Lines verdict.
    std::string_view verdict;
    Annotation annotation;
    Tally tally;
    // A file met in a folder rather than named is no concern of the run's
    // status when it is no map: only a named one ends it with the message's.
    bool statusOnlyWhenNamed;
};

// The table. An outcome without its row is refused by the build (-Wswitch,
// warnings as errors); a row without all its columns too
// (-Wmissing-field-initializers).
[[nodiscard]] constexpr OutcomeRow rowOf(Outcome outcome) {
    using enum Annotation;
    switch (outcome) {
        case Outcome::NotBugged:
            return {"NotBugged", nullptr, &messages::NotBugged, "not bugged", None, Tally::None, false};
        case Outcome::Bugged: return {"Bugged", nullptr, &messages::Bugged, "bugged", Error, Tally::None, false};
        case Outcome::Repaired:
            return {"Repaired", nullptr, &messages::Repaired, "repaired", Notice, Tally::Repaired, false};
        case Outcome::RepairedUnderMapHeader:
            return {"RepairedUnderMapHeader", nullptr, &messages::RepairedUnderMapHeader,
                    "repaired", Notice, Tally::Repaired, false};
        case Outcome::Declined:
            return {"Declined", nullptr, &messages::Declined, "declined", Notice, Tally::None, false};
        case Outcome::Unanswered:
            return {"Unanswered", nullptr, &messages::Unanswered, "bugged", Error, Tally::None, false};
        case Outcome::Damaged: return {"Damaged", nullptr, &messages::Damaged, "damaged", Error, Tally::Damaged, false};
        case Outcome::NotGzip:
            return {"NotGzip", nullptr, &messages::NotGzip, "not a map", Warning, Tally::NotMaps, true};
        case Outcome::NotFallout2Map:
            return {"NotFallout2Map", nullptr, &messages::NotFallout2Map,
                    "not Fallout2 map", Warning, Tally::NotMaps, true};
        // An error wherever it is met: the maps were never checked.
        case Outcome::LfsPointer:
            return {"LfsPointer", nullptr, &messages::LfsPointer, "lfs pointer", Error, Tally::NotMaps, false};
        case Outcome::CannotOpen:
            return {"CannotOpen", nullptr, &messages::CannotOpen, "cannot open", Warning, Tally::Unreadable, false};
        case Outcome::CannotWrite:
            return {"CannotWrite", nullptr, &messages::CannotWrite, "cannot write", Error, Tally::Unwritable, false};
        case Outcome::CannotRestore:
            return {"CannotRestore", &messages::CannotWrite, &messages::CannotRestore,
                    "cannot restore", Error, Tally::Unwritable, false};
        case Outcome::Changed:
            return {"Changed", nullptr, &messages::Changed, "changed", Error, Tally::Unwritable, false};
        case Outcome::OutOfMemory:
            return {"OutOfMemory", nullptr, &messages::OutOfMemory, "out of memory", Warning, Tally::Unreadable, false};
        // A folder without maps is no file that failed.
        case Outcome::NoMapFiles:
            return {"NoMapFiles", nullptr, &messages::NoMapFiles, "no map files", Warning, Tally::None, false};
        case Outcome::InUse: return {"InUse", nullptr, &messages::InUse, "in use", Warning, Tally::Unreadable, false};
        case Outcome::RepairedAsNewFile:
            return {"RepairedAsNewFile", nullptr, &messages::RepairedAsNewFile,
                    "repaired", Notice, Tally::Repaired, false};
        case Outcome::RepairFinished:
            return {"RepairFinished", nullptr, &messages::RepairFinished, "repaired", Notice, Tally::Repaired, false};
        case Outcome::RepairCutShort:
            return {"RepairCutShort", nullptr, &messages::RepairCutShort, "cut short", Error, Tally::Damaged, false};
        // Both need the person's hand, and the second line says what to do.
        case Outcome::ChangedSinceCutShort:
            return {"ChangedSinceCutShort", &messages::ChangedSinceCutShort, &messages::KeepMapAsItIs,
                    "changed", Error, Tally::KeptBeside, false};
        case Outcome::NotOwnBeside:
            return {"NotOwnBeside", nullptr, &messages::NotOwnBeside, "in the way", Error, Tally::KeptBeside, false};
        case Outcome::BegunBeside:
            return {"BegunBeside", nullptr, &messages::BegunBeside, "in the way", Error, Tally::KeptBeside, false};
        case Outcome::OldVersionRepair:
            return {"OldVersionRepair", &messages::OldVersionRepair, &messages::KeepOrDropOldVersionRepair,
                    "left by 1.4.0", Error, Tally::KeptBeside, false};
        case Outcome::OldVersionRecord:
            return {"OldVersionRecord", nullptr, &messages::OldVersionRecord, "left by 1.4.0", Error,
                    Tally::KeptBeside, false};
        case Outcome::LeftFromGoneMap:
            return {"LeftFromGoneMap", nullptr, &messages::LeftFromGoneMap, "left over", Warning, Tally::None, false};
        case Outcome::HeldOpen:
            return {"HeldOpen", nullptr, &messages::HeldOpen, "held open", Warning, Tally::Unreadable, false};
        case Outcome::ReadOnly:
            return {"ReadOnly", nullptr, &messages::ReadOnly, "read-only", Warning, Tally::Unreadable, false};
        case Outcome::InUseByAnotherProgram:
            return {"InUseByAnotherProgram", nullptr, &messages::InUseByAnotherProgram, "in use", Warning,
                    Tally::Unreadable, false};
        case Outcome::NoRoom:
            return {"NoRoom", nullptr, &messages::NoRoom, "no room", Error, Tally::Unwritable, false};
    }
    // Only a number that names no outcome comes here: the tests walk the
    // table up to this empty row.
    return {{}, nullptr, nullptr, {}, None, Tally::None, false};
}

// The status of a run on that outcome alone: the message's, or 0 for a
// file that is no map and was met in a folder rather than named.
[[nodiscard]] constexpr ExitStatus statusOf(Outcome outcome, bool named) {
    const OutcomeRow row = rowOf(outcome);
    return row.statusOnlyWhenNamed && !named ? ExitStatus::Success : row.message->status;
}

// The line said under an outcome's lines to a person in a window of the
// tool's own: what to do next. Null for an outcome that asks nothing more,
// or whose lines say it already.
[[nodiscard]] constexpr const Message* nextStepOf(Outcome outcome) {
    namespace next = messages::next_steps;
    switch (outcome) {
        case Outcome::NotBugged:
        case Outcome::Bugged:
        case Outcome::Repaired:
        case Outcome::RepairedUnderMapHeader:
        case Outcome::Declined:
        case Outcome::Unanswered:
        case Outcome::LfsPointer:
        case Outcome::RepairedAsNewFile:
        case Outcome::RepairFinished:
        case Outcome::ChangedSinceCutShort:
        case Outcome::NotOwnBeside:
        case Outcome::BegunBeside:
        case Outcome::OldVersionRepair:
        case Outcome::OldVersionRecord:
        case Outcome::LeftFromGoneMap: return nullptr;
        case Outcome::Damaged: return &next::Damaged;
        case Outcome::NotGzip:
        case Outcome::NotFallout2Map: return &next::NotAMap;
        case Outcome::CannotOpen: return &next::CannotOpen;
        case Outcome::CannotWrite: return &next::CannotWrite;
        case Outcome::NoRoom: return &next::NoRoom;
        case Outcome::CannotRestore: return &next::CannotRestore;
        case Outcome::Changed: return &next::Changed;
        case Outcome::OutOfMemory: return &next::OutOfMemory;
        case Outcome::NoMapFiles: return &next::NoMapFiles;
        case Outcome::InUse: return &next::InUse;
        case Outcome::InUseByAnotherProgram: return &next::InUseByAnotherProgram;
        case Outcome::RepairCutShort: return &next::RepairCutShort;
        case Outcome::HeldOpen: return &next::HeldOpen;
        case Outcome::ReadOnly: return &next::ReadOnly;
    }
    return nullptr;
}

// What mapscripts says of an outcome: the scan's words for no room are
// its CannotWrite, which scripts have matched since its first version, and
// for a map it may not write its CannotOpen, which they have matched too.
[[nodiscard]] constexpr Outcome inToolWords(Outcome outcome) {
    switch (outcome) {
        case Outcome::NoRoom: return Outcome::CannotWrite;
        case Outcome::ReadOnly: return Outcome::CannotOpen;
        default: return outcome;
    }
}

// The numbers that the outcome's message says (MessageNumbers), from what
// the store told.
[[nodiscard]] MessageNumbers numbersOf(Outcome outcome, const StoreDetail& detail);

// The outcome of a judgement that leaves nothing more to do; Bugged for a
// bugged map, whose outcome is decided after.
[[nodiscard]] Outcome outcomeOf(Finding finding);
// The outcome of a read that failed; never Read.
[[nodiscard]] Outcome outcomeOf(ReadStatus status);
// The outcome of a repair's store, by the form the map was stored in.
[[nodiscard]] Outcome outcomeOf(StoreStatus status, StorageForm form);
// The outcome of finishing a repair that was cut short; nothing when nothing
// was left to finish, and the map is to be judged as it is.
[[nodiscard]] std::optional<Outcome> outcomeOf(RecoveryStatus status);

}  // namespace mapscripts
