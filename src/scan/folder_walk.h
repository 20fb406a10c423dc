#pragma once

// What a scan judges, in the order it reports: each PATH as given, a
// folder replaced by the maps found in it.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace mapscripts::scan {

// One byte, so that a target with its flags takes no more room than its
// path and a word: a scan holds every target it found.
enum class TargetKind : std::uint8_t {
    File,
    // A folder met in the walk that could not be listed.
    UnlistedFolder,
    // A folder named on the command line in which the walk found no map:
    // said, so that a drop of the wrong folder does not end in silence.
    FolderWithoutMaps,
    // A file that a repair left beside a map (kNewFileSuffix, or version
    // 1.4.0's kOldRecordSuffix), in a folder that no longer holds the map.
    LeftFromGoneMap,
};

struct Target {
    // The PATH as given, joined with the entry names below it by the
    // platform's separator.
    std::string path;
    // Named on the command line rather than found in a folder: a file that
    // is no map then counts as it would for `mapscripts`.
    bool named;
    TargetKind kind;
    // A file that its folder's listing showed as a regular file, no link,
    // with no name beside it that a repair gives the files it leaves there
    // (kBesideSuffixes): nothing was left beside it when the walk listed
    // the folder.
    bool listedAlone = false;
};

// Receives each target as soon as the walk finds it, whole: nothing told
// is changed later.
struct TargetSink {
    void (*found)(void* context, Target target);
    void* context;
};

// Each PATH in turn: a folder that can be listed is searched recursively
// for files whose names end in ".map" in any case, its entries sorted by
// name bytewise, folders and files together. Links to folders are never
// followed, and folders whose names begin with '.' are skipped. Anything
// else is a file, judged whatever its name. A file reached twice, by two
// paths, a hard link or a link to it, is told once, at its first path,
// and counts as named when either path named it. Each target is told to
// `sink` as it is found, in the order the scan reports them.
//
// In a folder, a file under the name that a repair gives the file it leaves
// beside a map, and whose map the folder lacks, is told too
// (LeftFromGoneMap).
//
// A file or folder is left out, and a folder not entered, when the
// `excludes` leave it out, as exclude.h says.
void walkTargets(std::span<const char* const> paths, std::span<const char* const> excludes, TargetSink sink);

}  // namespace mapscripts::scan
