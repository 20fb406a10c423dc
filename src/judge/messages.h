#pragma once

// The one table of what the tools say: every message but the report lines,
// each with the status that a run of `mapscripts` ends with after it. Every
// front end says its verdicts through it, so that the console, the scan and
// the page word a map alike.

#include <charconv>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace mapscripts {

// The process exit status; batch scripts rely on these values.
enum class ExitStatus {
    Success = 0,
    Bugged = 1,
    CannotOpen = 2,
    NotAMap = 3,
    Damaged = 4,
    CannotWrite = 5,
    OutOfMemory = 6,
};

// Every console message but the report lines, with the status that a run
// ends with after it. Each text's one conversion is %s, the map path (the
// program's name in the usage line); a '%' in the path prints as it is.
// A few say numbers after it, each at a %u (MessageNumbers).
struct Message {
    const char* text;
    ExitStatus status;
};

namespace messages {
inline constexpr Message Usage{"Usage:\n%s mapfile\n", ExitStatus::Success};
inline constexpr Message CannotOpen{"Can not open file: %s\n", ExitStatus::CannotOpen};
inline constexpr Message NotGzip{"%s is not gzip archive\n", ExitStatus::NotAMap};
inline constexpr Message NotFallout2Map{"%s is not Fallout2 map\n", ExitStatus::NotAMap};
// A Git LFS pointer checked out where the map should be: no map to judge,
// and a job that passed on it would have checked nothing.
inline constexpr Message LfsPointer{
    "%s is a Git LFS pointer, not the map: fetch the maps with git lfs pull (or actions/checkout with lfs: true)\n",
    ExitStatus::NotAMap};
inline constexpr Message NotBugged{"%s is not bugged\n", ExitStatus::Success};
inline constexpr Message Bugged{"%s is bugged\n", ExitStatus::Bugged};
// No line end: the answer is typed on the same line.
inline constexpr Message FixPrompt{"%s is bugged\nDo you want fix it? <y/n>", ExitStatus::Success};
// The scan's, which asks about one map after another: a repairs this map
// and every later one, q leaves this one and every later one.
inline constexpr Message ScanFixPrompt{"%s is bugged\nDo you want fix it? <y/n/a/q>", ExitStatus::Success};
// Input ended at the prompt without an answer: end the prompt's line and
// leave the map as it is, as a batch run in Check mode would.
inline constexpr Message NoAnswer{"\n", ExitStatus::Bugged};
inline constexpr Message Damaged{"%s is damaged\n", ExitStatus::Damaged};
inline constexpr Message Changed{"%s has changed since it was read\n", ExitStatus::CannotWrite};
inline constexpr Message CannotWrite{"Can not write file: %s\n", ExitStatus::CannotWrite};
inline constexpr Message CannotRestore{"Can not restore file: %s\n", ExitStatus::CannotWrite};
inline constexpr Message OutOfMemory{"Not enough memory for %s\n", ExitStatus::OutOfMemory};
// Another run of the tools held the map, reading or writing it, for longer
// than a run waits; the map is left as it is.
inline constexpr Message InUse{"%s is in use by another run of mapscripts\n", ExitStatus::CannotOpen};
// The same lock held by a program that is not one of the tools; %u is its
// process id. The tools' lock binds only those who ask for it.
inline constexpr Message InUseByAnotherProgram{"%s is in use by another program (process %u)\n",
                                               ExitStatus::CannotOpen};
// The scan's words for a repair that found no room on the map's file
// system, the new file beside it and, on a copy-on-write one, the
// overwrite; the numbers are KiB. mapscripts says CannotWrite, as it always
// did.
inline constexpr Message NoRoom{"no room beside %s for its repair: %u KiB free, %u KiB needed\n",
                                ExitStatus::CannotWrite};
// The overwrite and the put-back both failed, and the new file, written
// whole beside the map first, was renamed over it: the one difference.
inline constexpr Message RepairedAsNewFile{
    "%s is repaired, in a new file: other hard links to the map keep the old one\n", ExitStatus::Success};
// What a run that may repair says of a map whose repair was cut short (by
// SIGKILL, a crash or a power cut) and that it finished; what a check says
// of it; and what either says when another program changed the map since.
inline constexpr Message RepairFinished{"%s is repaired: a repair of it that was cut short is finished\n",
                                        ExitStatus::Success};
inline constexpr Message RepairCutShort{
    "%s is in the middle of a repair that was cut short: mapscripts f finishes it\n", ExitStatus::Damaged};
inline constexpr Message ChangedSinceCutShort{
    "%s has changed since a repair of it was cut short: it is kept, and so is the repair beside it (.mapscripts-new)\n",
    ExitStatus::CannotWrite};
// The second line after ChangedSinceCutShort: the way out. The file
// beside the map holds the repair of the map as it was, and its record.
inline constexpr Message KeepMapAsItIs{
    "To keep the map as it is now, delete %s.mapscripts-new: the next run judges it afresh\n", ExitStatus::CannotWrite};
// A file under the name where a repair writes its new file that is not
// one this tool left (a folder, a link, a FIFO, another user's file, a
// record of another map): it is never read into the map, nor removed.
inline constexpr Message NotOwnBeside{
    "%s.mapscripts-new is not a file that mapscripts left, and the map beside it was left as it was: move that file "
    "away to check or repair the map\n",
    ExitStatus::CannotWrite};
// A file under that name that begins as a repair of the map would, with
// no whole record after it: the start of a new file that a run cut short
// while it wrote it (the map untouched), another map, or version 1.4.0's
// whole repair whose record was deleted. None is read into the map.
inline constexpr Message BegunBeside{
    "%s.mapscripts-new is not a whole repair that mapscripts left, and the map beside it was left as it was: move "
    "that file away to check or repair the map (if the map is damaged, that file may be its repair, from "
    "mapscripts 1.4.0)\n",
    ExitStatus::CannotWrite};
// Version 1.4.0's pair beside a map: the whole new file with no record, and
// the record under .mapscripts-was, which names no file and so is never
// trusted. Both lines hold whether the map is a cut write of that repair
// (damaged) or whole (its original, the repair, or another program's save).
inline constexpr Message OldVersionRepair{
    "%s.mapscripts-new holds the repair that a run of mapscripts 1.4.0 left, and .mapscripts-was its record: the "
    "map and both files were left as they are\n",
    ExitStatus::CannotWrite};
// The second line after OldVersionRepair: the way out either way.
inline constexpr Message KeepOrDropOldVersionRepair{
    "If the map is damaged (move both files away to check it), rename %s.mapscripts-new over it; if not, delete "
    "that file; either way delete the .mapscripts-was\n",
    ExitStatus::CannotWrite};
// Version 1.4.0's record alone: its repair was removed, by that run once
// the map was whole or by the person.
inline constexpr Message OldVersionRecord{
    "%s.mapscripts-was is a record that a run of mapscripts 1.4.0 left, without its repair, and the map beside it "
    "was left as it was: delete that file to check or repair the map\n",
    ExitStatus::CannotWrite};
// The scan's line for a file left beside a map, by a repair cut short,
// whose map is no longer in its folder. It holds that map's repair and a
// record that binds it to that very file.
inline constexpr Message LeftFromGoneMap{
    "%s is left from a repair of a map that is no longer there: delete it, or put that map back beside it and "
    "repair it\n",
    ExitStatus::Success};
// The scan's usage text, on standard output for --help; after a usage
// error on standard error, and the scan ends with 2, as after a file it
// cannot open.
inline constexpr Message ScanUsage{
    "Usage:\n"
    "%s [--check | --fix | --ask] [--all | --quiet] [--format text|json|github] [--jobs N]\n"
    "    [--exclude PATTERN]... [--files-from FILE [-0]] PATH...\n"
    "Checks every map named, and every *.map file in the folders named, and repairs the bugged ones.\n"
    "  --check        judge only\n"
    "  --fix          repair every bugged map without asking\n"
    "  --ask          ask before each repair (without a mode: as text on a terminal; elsewhere, --check)\n"
    "  --all          list the maps that are not bugged too\n"
    "  -q, --quiet    list only the maps that need attention (none repaired), then the summary\n"
    "  --format F     text (the default), json (JSON Lines) or github (workflow commands)\n"
    "  --jobs N       maps judged at once (the default: one per core)\n"
    "  --exclude P    leave out the files and folders that P matches as a .gitignore line does, by\n"
    "                 their path from the current folder: * ? [...] within a name, ** across folders,\n"
    "                 a leading / anchors, a trailing / means folders, ! takes a pattern back\n"
    "  --files-from F also judge the PATHs in the file F (- for standard input), one a line\n"
    "  -0, --null     the PATHs in F end at NUL bytes, as git ls-files -z writes them\n"
    "  --textconv F   print what the file F holds, a fact a line, for git diff (and judge nothing)\n"
    "  -h, --help     print this help\n"
    "  -V, --version  print the version\n",
    ExitStatus::Success};
inline constexpr Message ScanUsageError{ScanUsage.text, ExitStatus::CannotOpen};
// The line before the usage after a usage error: what is wrong, as given.
inline constexpr Message ScanUnknownOption{"Unknown option: %s\n", ExitStatus::CannotOpen};
inline constexpr Message ScanWrongValue{"Wrong value: %s\n", ExitStatus::CannotOpen};
inline constexpr Message ScanMissingValue{"No value after %s\n", ExitStatus::CannotOpen};
inline constexpr Message ScanTwoModes{"Only one of --check, --fix and --ask may be given: %s\n", ExitStatus::CannotOpen};
inline constexpr Message ScanNoPath{"No PATH to scan\n", ExitStatus::CannotOpen};
inline constexpr Message ScanTextconvNotOneFile{"--textconv takes one FILE and no list\n", ExitStatus::CannotOpen};
// --version; %s is the version.
inline constexpr Message ScanVersion{"mapscripts-scan %s\n", ExitStatus::Success};
// What the scan says after it repaired a map: one that was stored under
// another gzip header now has the template's.
inline constexpr Message Repaired{"%s is repaired\n", ExitStatus::Success};
inline constexpr Message RepairedUnderMapHeader{"%s is repaired, and now has the map header\n", ExitStatus::Success};
// The scan's line for a bugged map whose repair was declined at the prompt.
inline constexpr Message Declined{"%s is left as it was\n", ExitStatus::Success};
// A map that another program holds open, sharing it with nobody, and one
// that may not be written: said plainly, for the person who must act.
inline constexpr Message HeldOpen{"%s is open in another program and was left as it was\n", ExitStatus::CannotOpen};
// The scan's words for a map that may not be written fit each system:
// Windows' Read-only attribute, Linux's permission bits and owner.
#ifdef _WIN32
inline constexpr Message ReadOnly{
    "%s is read-only and was left as it was: clear Read-only in its Properties to repair it\n",
    ExitStatus::CannotOpen};
#else
inline constexpr Message ReadOnly{
    "%s was left as it was: you may not write it: check its permissions and owner\n", ExitStatus::CannotOpen};
#endif
// A folder named to the scan in which it found no map file.
inline constexpr Message NoMapFiles{"No map files in %s\n", ExitStatus::Success};
// The same line for a bugged map that the scan was to ask about when its
// input had ended: still bugged, as a run in Check mode leaves it.
inline constexpr Message Unanswered{Declined.text, ExitStatus::Bugged};
// The scan's line when a signal or a closed console stopped it before
// every file was judged; %s is the count of files not judged.
inline constexpr Message Stopped{"Stopped before the end: %s not scanned\n", ExitStatus::Success};
// After the run, in a console window of the tool's own (a double-click in
// Explorer), before it waits for a key; the run's status stays as it was.
inline constexpr Message CloseWindowPrompt{"Press any key to close this window.", ExitStatus::Success};
// What a person who never opened a console meets first. Windows cut the
// command line of a drop that held more than it takes; %s is how many of
// the items arrived whole, and the status is a usage problem's.
inline constexpr Message DropCut{
    "Windows passed only the first %s of the items you dropped. Drop their folder instead.\n",
    ExitStatus::CannotOpen};
// Several maps dropped on mapscripts.exe, which takes one; nothing is
// checked.
inline constexpr Message OneMapAtATime{
    "mapscripts.exe takes one map at a time: drag several maps, or their folder, onto mapscripts-scan.exe.\n",
    ExitStatus::CannotOpen};
// A double-click, in place of the usage; %s is README.txt beside the
// program.
inline constexpr Message ScanDoubleClicked{
    "mapscripts-scan checks Fallout 2 maps for a known defect in their script section and repairs them.\n"
    "To use it, drag map files, or the folder that holds them (a mod's data\\maps), onto mapscripts-scan.exe in "
    "Explorer.\n"
    "It asks before it repairs a map, and this window stays open until you press a key.\n"
    "More in %s\n",
    ExitStatus::Success};
inline constexpr Message ToolDoubleClicked{
    "mapscripts checks one Fallout 2 map for a known defect in its script section and repairs it.\n"
    "To use it, drag a map file onto mapscripts.exe in Explorer; for several maps or folders, drag them onto "
    "mapscripts-scan.exe.\n"
    "More in %s\n",
    ExitStatus::Success};
// The page's own lines. A file the page could never hold, which the scan
// judges in pieces; a bugged map whose repaired file the page had not the
// memory to make; and a file that changed or went away between its check
// and the report or repair asked for after, which the page reads again.
inline constexpr Message PageTooLarge{"%s is too large for the page, which holds files under 2 GiB\n",
                                      ExitStatus::OutOfMemory};
inline constexpr Message PageCannotRepair{
    "Not enough memory for %s: repair it with the console tool, mapscripts-scan --fix\n", ExitStatus::OutOfMemory};
inline constexpr Message PageChangedSinceChecked{"%s has changed or gone since it was checked: choose it again\n",
                                                 ExitStatus::CannotOpen};
// The scan's last line, "Files: 12, bugged: 3, repaired: 2, damaged: 1,
// not maps: 2, could not be read: 1": each count follows its piece, and the
// last piece ends the line. Bugged counts the repaired maps too; could not
// be read counts files and folders that could not be opened or held.
inline constexpr std::string_view SummaryPieces[] = {
    "Files: ", ", bugged: ", ", repaired: ", ", damaged: ", ", not maps: ", ", could not be read: ", "\n"};
// Pieces put before the line's end: the bugged maps whose repair could not
// be written, where there are any, so that the line that scripts read stays
// as it was when every write went through; and, in a window of the scan's
// own, the maps still bugged at the end, so that nobody subtracts.
inline constexpr std::string_view SummaryNotWritten = ", could not be written: ";
// The maps left as they were for what lies beside them, where there are
// any: a person chooses what to keep.
inline constexpr std::string_view SummaryKeptBeside = ", kept for the files beside them: ";
inline constexpr std::string_view SummaryStillBugged = ", still bugged: ";

// In a console window of the tool's own, where a person reads what a
// script would not: a repair's result after a y or an n at mapscripts.exe's
// question, and a folder dropped on it.
inline constexpr Message ToolRepaired{"%s is repaired\n", ExitStatus::Success};
inline constexpr Message ToolDeclined{"%s is left as it was\n", ExitStatus::Success};
inline constexpr Message FolderDroppedOnTheTool{
    "%s is a folder: mapscripts.exe takes one map; drag the folder onto mapscripts-scan.exe, which checks every map "
    "in it.\n",
    ExitStatus::CannotOpen};
// Enter alone, or a line without an answer, at a question on a console or a
// terminal: the answers it takes, on a line of their own, where the answer
// is then typed.
inline constexpr Message TypeYesOrNo{"Type y or n: ", ExitStatus::Success};
inline constexpr Message TypeAnAnswer{"Type y, n, a or q: ", ExitStatus::Success};
// The last line before the wait for a key in a window of the tool's own: %s
// is the text file that holds what the window showed.
inline constexpr Message WindowLog{
    "What this window shows is kept in %s (to attach to a bug report).\n", ExitStatus::Success};

// The next step for a person: said in a window of the tool's own, on the
// line under the verdict it belongs to, never where a script or a CI job
// reads the lines. Each is keyed by outcome (nextStepOf in outcome.h).
namespace next_steps {
inline constexpr Message Damaged{
    "  Restore it from the mod's archive or from a backup: mapscripts cannot repair a damaged map.\n",
    ExitStatus::Success};
inline constexpr Message NotAMap{
    "  Drop only the map files of a Fallout 2 mod, from its data\\maps folder.\n", ExitStatus::Success};
inline constexpr Message CannotOpen{
    "  Check that the file is still there and that you may open it, then drop it again.\n", ExitStatus::Success};
inline constexpr Message CannotWrite{
    "  The map is as it was: check that its disk has room and that you may write in its folder, then drop it "
    "again.\n",
    ExitStatus::Success};
inline constexpr Message NoRoom{
    "  Its disk is full, and the map is as it was: make room on the disk, then drop the map again.\n",
    ExitStatus::Success};
inline constexpr Message CannotRestore{
    "  The map may be damaged: drop it again, and if it is not repaired then, restore it from the mod's archive "
    "or from a backup.\n",
    ExitStatus::Success};
inline constexpr Message Changed{
    "  Another program changed it meanwhile: close the mapper or the game, then drop it again.\n",
    ExitStatus::Success};
inline constexpr Message OutOfMemory{"  Close other programs, then drop it again.\n", ExitStatus::Success};
inline constexpr Message InUse{
    "  Another window of mapscripts works on it: let that one finish, then drop it again.\n", ExitStatus::Success};
inline constexpr Message InUseByAnotherProgram{
    "  Close the program that holds it (the mapper or the game), then drop it again.\n", ExitStatus::Success};
inline constexpr Message HeldOpen{"  Close the mapper or the game, then drop it again.\n", ExitStatus::Success};
inline constexpr Message ReadOnly{
    "  Clear Read-only in its Properties, and check that you may write in its folder, then drop it again.\n",
    ExitStatus::Success};
inline constexpr Message RepairCutShort{
    "  Drop it on mapscripts-scan.exe: it finishes the repair.\n", ExitStatus::Success};
inline constexpr Message NoMapFiles{
    "  A mod's maps lie in its data\\maps folder; the game's own are inside master.dat, which mapscripts does not "
    "open.\n",
    ExitStatus::Success};
}  // namespace next_steps
}  // namespace messages

// A message with `value` as its %s, in the three pieces that are printed
// one after the other: the value goes in as text, so that a '%' in a path
// is never read as a conversion, and nothing is allocated, so that a
// message can be said when memory has run out.
struct FilledMessage {
    std::string_view before;
    std::string_view value;
    std::string_view after;
};

[[nodiscard]] constexpr FilledMessage fillIn(const Message& message, std::string_view value) {
    const std::string_view text = message.text;
    const std::size_t at = text.find("%s");
    if (at == std::string_view::npos) {
        return {text, {}, {}};
    }
    return {text.substr(0, at), value, text.substr(at + 2)};
}

// The %s of a line said of a map: its path, or, for a line that names a
// file beside it by that path and the file's suffix, the path of the map
// beside which the files lie: where a link to it leads (besideOf, null for
// a map that is no link). That file is the one to move or delete.
[[nodiscard]] constexpr const char* pathSaid(const Message& line, const char* mapPath, const char* besideOf) {
    const bool namesFileBeside = std::string_view(line.text).find("%s.mapscripts-") != std::string_view::npos;
    return besideOf != nullptr && namesFileBeside ? besideOf : mapPath;
}

// The numbers a message says after its path, in order.
struct MessageNumbers {
    std::uint64_t values[2] = {};
    std::size_t count = 0;
};

// Hands `print` the pieces of `text`, the part of a message after its %s,
// with each %u given the next of `numbers`; nothing is allocated.
template <typename Print>
void fillInNumbers(std::string_view text, const MessageNumbers& numbers, Print print) {
    for (std::size_t next = 0;; ++next) {
        const std::size_t at = text.find("%u");
        if (at == std::string_view::npos) {
            print(text);
            return;
        }
        print(text.substr(0, at));
        char digits[24];
        const char* end =
            std::to_chars(digits, digits + sizeof digits, next < numbers.count ? numbers.values[next] : 0).ptr;
        print(std::string_view(digits, static_cast<std::size_t>(end - digits)));
        text.remove_prefix(at + 2);
    }
}

}  // namespace mapscripts
