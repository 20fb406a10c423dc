/*
 * Turns what the reading, judging, storing and recovery steps report into the one Outcome that the
 * table in the header has a row for. Each overload of outcomeOf is a plain mapping without state,
 * picked by the type of the status passed in. Several statuses from different steps meet in the
 * same outcome, so the caller's words do not depend on which step met the trouble. The numbers
 * that go into a message are worked out apart, from the outcome and the store's detail.
 */
#include "judge/outcome.h"

namespace mapscripts {

// Free room in whole KiB, rounded down; needed room rounded up.
MessageNumbers numbersOf(Outcome outcome, const StoreDetail& detail) {
    switch (outcome) {
        case Outcome::InUseByAnotherProgram: return {{detail.holder, 0}, 1};
        // A shortage of a single byte still shows as two different figures: 1024 bytes free and
        // 1025 needed give 1 and 2, where rounding both down would give 1 and 1.
        case Outcome::NoRoom: return {{detail.freeBytes / 1024, (detail.neededBytes + 1023) / 1024}, 2};
        // This default keeps -Wswitch quiet, so a new outcome whose message takes numbers has to
        // be added above by hand.
        default: return {};
    }
}

Outcome outcomeOf(Finding finding) {
    switch (finding) {
        case Finding::NotBugged: return Outcome::NotBugged;
        case Finding::Bugged: return Outcome::Bugged;
        case Finding::NotGzip: return Outcome::NotGzip;
        case Finding::NotFallout2Map: return Outcome::NotFallout2Map;
        case Finding::LfsPointer: return Outcome::LfsPointer;
        case Finding::Damaged: return Outcome::Damaged;
        // Leaves the switch for the return below, which also catches a number that names no
        // finding. With no default here, -Wswitch can point out a finding that was added without a
        // case.
        case Finding::OutOfMemory: break;
    }
    return Outcome::OutOfMemory;
}

Outcome outcomeOf(ReadStatus status) {
    switch (status) {
        case ReadStatus::NotGzip: return Outcome::NotGzip;
        case ReadStatus::OutOfMemory: return Outcome::OutOfMemory;
        case ReadStatus::InUse: return Outcome::InUse;
        case ReadStatus::InUseByAnotherProgram: return Outcome::InUseByAnotherProgram;
        case ReadStatus::HeldOpen: return Outcome::HeldOpen;
        // A Read passed in by mistake comes out as CannotOpen, a failure, rather than passing for
        // a verdict on the map.
        case ReadStatus::Read:
        case ReadStatus::CannotOpen: break;
    }
    return Outcome::CannotOpen;
}

Outcome outcomeOf(StoreStatus status, StorageForm form) {
    switch (status) {
        case StoreStatus::Stored:
            // The form counts only here: a store that ended in a rename gives RepairedAsNewFile
            // even for OtherGzip.
            return form == StorageForm::OtherGzip ? Outcome::RepairedUnderMapHeader : Outcome::Repaired;
        case StoreStatus::StoredByRename: return Outcome::RepairedAsNewFile;
        case StoreStatus::CannotOpen: return Outcome::CannotOpen;
        case StoreStatus::InUse: return Outcome::InUse;
        case StoreStatus::InUseByAnotherProgram: return Outcome::InUseByAnotherProgram;
        case StoreStatus::NoRoom: return Outcome::NoRoom;
        case StoreStatus::HeldOpen: return Outcome::HeldOpen;
        case StoreStatus::ReadOnly: return Outcome::ReadOnly;
        case StoreStatus::Changed: return Outcome::Changed;
        case StoreStatus::CannotWrite: return Outcome::CannotWrite;
        case StoreStatus::BesideInTheWay: return Outcome::NotOwnBeside;
        case StoreStatus::CannotRestore: break;
    }
    return Outcome::CannotRestore;
}

std::optional<Outcome> outcomeOf(RecoveryStatus status) {
    switch (status) {
        // Not an outcome at all, so the caller must test the optional before it looks up a row.
        case RecoveryStatus::NothingLeft: return std::nullopt;
        case RecoveryStatus::Finished: return Outcome::RepairFinished;
        case RecoveryStatus::FinishedByRename: return Outcome::RepairedAsNewFile;
        case RecoveryStatus::CutShort: return Outcome::RepairCutShort;
        case RecoveryStatus::ChangedSince: return Outcome::ChangedSinceCutShort;
        case RecoveryStatus::NotOwnBeside: return Outcome::NotOwnBeside;
        case RecoveryStatus::BegunBeside: return Outcome::BegunBeside;
        case RecoveryStatus::OldVersionRepair: return Outcome::OldVersionRepair;
        case RecoveryStatus::OldVersionRecord: return Outcome::OldVersionRecord;
        case RecoveryStatus::CannotOpen: return Outcome::CannotOpen;
        case RecoveryStatus::HeldOpen: return Outcome::HeldOpen;
        case RecoveryStatus::ReadOnly: return Outcome::ReadOnly;
        case RecoveryStatus::InUse: return Outcome::InUse;
        case RecoveryStatus::InUseByAnotherProgram: return Outcome::InUseByAnotherProgram;
        case RecoveryStatus::OutOfMemory: return Outcome::OutOfMemory;
        case RecoveryStatus::CannotWrite: return Outcome::CannotWrite;
        case RecoveryStatus::CannotRestore: break;
    }
    return Outcome::CannotRestore;
}

}  // namespace mapscripts
