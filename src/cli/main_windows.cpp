// The Windows entry: the command line arrives as UTF-16, so that a map
// named in any script opens; the tool carries it on as UTF-8. Explorer
// starts it too, with what was dropped on it, alone on a console window of
// its own.

#include <algorithm>
#include <string_view>

#include "cli/command_line.h"
#include "console/console.h"
#include "console/say.h"
#include "container/file_access.h"

namespace {

// Several maps dropped on the tool, which would judge only the last: a
// script names a mode first, and no drop does.
[[nodiscard]] bool severalDropped(int argc, const char* const* argv) {
    if (argc <= 2 || !mapscripts::console::aloneOnItsConsole()) {
        return false;
    }
    return std::all_of(argv + 1, argv + argc,
                       [](const char* path) { return mapscripts::file_access::identityOfPath(path).has_value(); });
}

// A folder dropped on the tool, which takes a map: what can be listed is
// a folder.
[[nodiscard]] bool folderDropped(int argc, const char* const* argv) {
    const mapscripts::file_access::FolderVisitor ignoreEntries{
        [](void*, std::string_view, mapscripts::file_access::EntryKind) {}, nullptr};
    return argc == 2 && mapscripts::console::aloneOnItsConsole() &&
           mapscripts::file_access::listFolder(argv[1], ignoreEntries);
}

}  // namespace

int wmain(int argc, wchar_t** wideArgv) {
    return mapscripts::console::runProgram(argc, wideArgv, [](int utf8Argc, const char* const* argv) {
        namespace console = mapscripts::console;
        if (severalDropped(utf8Argc, argv)) {
            return static_cast<int>(mapscripts::say(mapscripts::messages::OneMapAtATime, ""));
        }
        if (folderDropped(utf8Argc, argv)) {
            return static_cast<int>(mapscripts::say(mapscripts::messages::FolderDroppedOnTheTool, argv[1]));
        }
        // A double-click: a person who never typed a command line, to whom
        // the usage says nothing.
        if (utf8Argc == 1 && console::aloneOnItsConsole()) {
            return static_cast<int>(
                mapscripts::say(mapscripts::messages::ToolDoubleClicked, console::besideThisProgram("README.txt").c_str()));
        }
        return static_cast<int>(mapscripts::runCommandLine(utf8Argc, argv));
    });
}
