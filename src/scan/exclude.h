#pragma once

// What --exclude leaves out, with the meaning a .gitignore line has, so
// that one pattern works alike in a mod's CI, in a pre-commit hook and at
// the shell, for the folders walked and for the files named or listed.
//
// Every path is matched relative to the folder the run starts in: as
// given, its "." components, empty ones and its root left out (a path
// given from the root is matched from there). A pattern:
//   - without a '/' but at its end matches the last name, at any level;
//   - with one (a leading '/' only anchors it) matches the whole path;
//   - '*', '?' and "[...]" match within one name ("[!...]" or "[^...]" one
//     not in the set, a-z a range, a backslash the next character itself),
//     "**" as a whole name any number of folders ("a/**" what is inside a);
//   - ending in '/' matches folders alone;
//   - beginning with '!' takes back what an earlier pattern left out: of
//     the patterns that match, the last decides.
// A path is left out when it, or a folder it lies in, is: nothing inside a
// folder left out is judged, as git never looks inside an ignored folder.

#include <span>
#include <string>
#include <string_view>

namespace mapscripts::scan {

// A path as the patterns see it: its names joined by '/'.
[[nodiscard]] std::string pathForExcludes(std::string_view given);

// Whether the last of `patterns` that match the path, itself a folder or
// not, leaves it out. The folders above it are not looked at: the walk asks
// about each as it enters it, and leftOutWithFolders about a path named.
[[nodiscard]] bool leftOut(std::span<const char* const> patterns, std::string_view path, bool folder);

// Whether the path, or one of the folders it lies in, is left out.
[[nodiscard]] bool leftOutWithFolders(std::span<const char* const> patterns, std::string_view path, bool folder);

}  // namespace mapscripts::scan
