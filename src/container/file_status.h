#pragma once

// What became of the file work on a map: its read, its rewrite and the
// finishing of a rewrite cut short. Only the lists, with no file function,
// so that the judge and the page can word them without the file code.

#include <cstdint>
#include <cstdlib>
#include <memory>

namespace mapscripts {

enum class ReadStatus {
    Read,
    // Missing, unreadable, or not a regular file (a FIFO, a device, a
    // directory), which is refused before anything could block on it.
    CannotOpen,
    // Another program holds it open and lets nobody read it.
    HeldOpen,
    // The file's first bytes were refused, and it was read no further.
    NotGzip,
    OutOfMemory,
    // Another run of the tools was writing it for longer than they wait.
    InUse,
    // The same, for a program that is not one of the tools
    // (ReadResult::holder).
    InUseByAnotherProgram,
};

enum class StoreStatus {
    Stored,
    // The map could not be written in place, nor its original bytes put
    // back; the new file, written whole beside it, was renamed over it.
    // The map is the repair, in a new file: other hard links to the old
    // one keep the old bytes.
    StoredByRename,
    // The file could not be opened for update; it is untouched.
    CannotOpen,
    // Another run of the tools held the map for longer than they wait;
    // it is untouched. The same for a program that is not one of the tools
    // (StoreDetail::holder).
    InUse,
    InUseByAnotherProgram,
    // There was no room for the repair where the map lies (StoreDetail):
    // the map holds its original bytes.
    NoRoom,
    // It could not be opened for update for another program holds it open
    // and lets nobody write it, or for it may not be written (read-only);
    // it is untouched.
    HeldOpen,
    ReadOnly,
    // The file no longer holds what was loaded: another program wrote it
    // meanwhile, and its bytes are left as they are. Or, once the repair
    // was written, the path names another file, the file read back holds
    // other bytes than were written, or another program opened it for
    // writing while it was written: the file is now that program's, and
    // nothing more is written.
    Changed,
    // The file holds its original bytes: nothing was written (the new file
    // beside it could not be written, the file could not be read again to
    // make sure it is unchanged, or the rewrite could not have been undone
    // under the file-size limit), or no write changed a byte of it, or
    // writing failed and the original bytes are back.
    CannotWrite,
    // A name beside the map where the new file goes holds something that
    // this tool did not leave there (a folder, a link, another user's
    // file): the map is untouched, and so is that.
    BesideInTheWay,
    // Writing changed the file and failed, and neither the original bytes
    // nor the new file could be put in its place; or the repair was
    // written and could not be read back. The new file and the record, as
    // far as they were written, are left beside it for the next run that
    // may repair (finishInterruptedRewrite).
    CannotRestore,
};

enum class RecoveryStatus {
    // No rewrite was cut short; or one was, and left the map whole (its
    // original bytes, or all of the new ones), and what it left beside the
    // map is gone (only where it may write). The map is judged as it is.
    NothingLeft,
    // A rewrite was cut short in the map's overwrite: the new file beside
    // it is now in its place (by rename for StoredByRename).
    Finished,
    FinishedByRename,
    // The same, found where nothing may be written: the map is part new
    // and part old, and a run that may repair finishes it.
    CutShort,
    // The map is neither its old bytes, nor the new ones, nor a cut write
    // of the one over the other: another program changed it since. The
    // map and the files beside it are kept as they are.
    ChangedSince,
    // The name beside the map holds something that this tool did not
    // leave there, or a record whose new file is no repair: nothing of it
    // is read further, written into the map or removed.
    NotOwnBeside,
    // The name beside the map holds a file that begins as a repair of it
    // would, without a whole record: what a run cut short while it wrote
    // the file left, or another map. The map was not touched under it; a
    // repair of a bugged map replaces it when it is a start of that very
    // repair, and keeps it otherwise (NotOwnBeside).
    BegunBeside,
    // Version 1.4.0's pair beside the map (kOldRecordSuffix): the new file
    // and its record; or the record alone. Neither is read or touched.
    OldVersionRepair,
    OldVersionRecord,
    // The map could not be opened as the job needs, and is untouched: as
    // for a read or a rewrite, HeldOpen and ReadOnly say why where the
    // system does.
    CannotOpen,
    HeldOpen,
    ReadOnly,
    InUse,
    InUseByAnotherProgram,
    OutOfMemory,
    // Finishing it failed: the map holds what it held (CannotWrite), or
    // it was changed and could not be put right (CannotRestore); the files
    // beside it stay for the next run.
    CannotWrite,
    CannotRestore,
};

// A path allocated with malloc, and freed with it.
struct FreeName {
    void operator()(char* name) const { std::free(name); }
};
using Name = std::unique_ptr<char[], FreeName>;

// What a rewrite says beyond its status.
struct StoreDetail {
    // NoRoom: the bytes free on the map's file system, and the bytes that
    // the repair needs there.
    std::uint64_t freeBytes = 0;
    std::uint64_t neededBytes = 0;
    // InUseByAnotherProgram: that program's process id; 0 where the system
    // does not say.
    std::uint64_t holder = 0;
    // For a map reached through a symbolic link: where the link leads,
    // the map beside which the files of its repair lie and are named.
    // Null for a map that is no link.
    Name besideOf;
};

}  // namespace mapscripts
