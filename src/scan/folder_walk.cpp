#include "scan/folder_walk.h"

#include <algorithm>
#include <atomic>
#include <map>
#include <optional>
#include <string_view>
#include <utility>

#include "container/file_access.h"

namespace mapscripts::scan {

namespace {

using file_access::EntryKind;
using file_access::FileIdentity;

#ifdef _WIN32
constexpr char kSeparator = '\\';
[[nodiscard]] bool isSeparator(char c) { return c == '\\' || c == '/'; }
#else
constexpr char kSeparator = '/';
[[nodiscard]] bool isSeparator(char c) { return c == '/'; }
#endif

[[nodiscard]] std::string joined(const std::string& folder, std::string_view name) {
    std::string path = folder;
    if (!path.empty() && !isSeparator(path.back())) {
        path += kSeparator;
    }
    path += name;
    return path;
}

[[nodiscard]] char lowered(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

[[nodiscard]] bool namesAMap(std::string_view name) {
    constexpr std::string_view kSuffix = ".map";
    if (name.size() < kSuffix.size()) {
        return false;
    }
    const std::string_view end = name.substr(name.size() - kSuffix.size());
    return std::equal(end.begin(), end.end(), kSuffix.begin(), [](char a, char b) { return lowered(a) == b; });
}

// The set "[...]" at the start of `pattern`: whether it holds `c`, and its
// length; a '[' that opens no whole set is a character of its own (0).
struct SetMatch {
    bool holds = false;
    std::size_t length = 0;
};

[[nodiscard]] SetMatch matchSet(std::string_view pattern, char c) {
    std::size_t at = 1;
    const bool negated = at < pattern.size() && (pattern[at] == '!' || pattern[at] == '^');
    at += negated ? 1 : 0;
    bool holds = false;
    // A ']' first is one of the set.
    for (bool first = true; at < pattern.size(); first = false) {
        if (pattern[at] == ']' && !first) {
            return {holds != negated, at + 1};
        }
        const char low = pattern[at];
        if (at + 2 < pattern.size() && pattern[at + 1] == '-' && pattern[at + 2] != ']') {
            const auto byte = [](char b) { return static_cast<unsigned char>(b); };
            holds = holds || (byte(low) <= byte(c) && byte(c) <= byte(pattern[at + 2]));
            at += 3;
        } else {
            holds = holds || low == c;
            at += 1;
        }
    }
    return {};
}

using Listing = std::vector<std::pair<std::string, EntryKind>>;

void addEntry(void* context, std::string_view name, EntryKind kind) {
    static_cast<Listing*>(context)->emplace_back(std::string(name), kind);
}

// The last name of a path; a separator at its end belongs to no name.
[[nodiscard]] std::string_view lastName(std::string_view path) {
    while (path.size() > 1 && isSeparator(path.back())) {
        path.remove_suffix(1);
    }
    std::size_t start = path.size();
    while (start > 0 && !isSeparator(path[start - 1])) {
        --start;
    }
    return path.substr(start);
}

class Walk {
public:
    Walk(std::span<const char* const> excludes, const std::atomic<int>& stop) : excludes_(excludes), stop_(stop) {}

    // A folder in which the walk met no file it judges, nor one that it
    // could not list, holds no map files, even when every map in it was
    // named before.
    void path(const char* given) {
        std::string_view asGiven = given;
        while (asGiven.size() > 2 && asGiven[0] == '.' && isSeparator(asGiven[1])) {
            asGiven.remove_prefix(2);
        }
        if (excluded(lastName(given), asGiven)) {
            return;
        }
        const std::size_t before = reached_;
        if (!folder(given, "")) {
            file(given, true);
        } else if (reached_ == before && stop_.load() == 0) {
            targets_.push_back({given, true, TargetKind::FolderWithoutMaps});
        }
    }

    [[nodiscard]] std::vector<Target> targets() && { return std::move(targets_); }

private:
    [[nodiscard]] bool excluded(std::string_view name, std::string_view path) const {
        return std::any_of(excludes_.begin(), excludes_.end(), [&](const char* pattern) {
            return globMatches(pattern, name) || globMatches(pattern, path);
        });
    }

    // False when `path` cannot be listed as a folder; nothing is added then.
    // `below` is its path below the folder named.
    bool folder(const std::string& path, const std::string& below) {
        Listing listing;
        if (!file_access::listFolder(path.c_str(), {addEntry, &listing})) {
            return false;
        }
        // std::string compares its chars as unsigned: bytewise.
        std::sort(listing.begin(), listing.end(),
                  [](const auto& a, const auto& b) { return a.first < b.first; });
        for (const auto& [name, kind] : listing) {
            if (stop_.load() != 0) {
                break;
            }
            const std::string entryBelow = below.empty() ? name : below + '/' + name;
            if (kind == EntryKind::Other || excluded(name, entryBelow)) {
                continue;
            }
            if (kind == EntryKind::Folder) {
                if (name.front() != '.' && !folder(joined(path, name), entryBelow)) {
                    ++reached_;
                    targets_.push_back({joined(path, name), false, TargetKind::UnlistedFolder});
                }
            } else if (namesAMap(name)) {
                file(joined(path, name), false);
            }
        }
        return true;
    }

    // A file whose identity cannot be had now is listed all the same: its
    // read says what became of it. A file named on the command line counts
    // as named wherever it was first reached.
    void file(std::string path, bool named) {
        ++reached_;
        const std::optional<FileIdentity> identity = file_access::identityOfPath(path.c_str());
        if (identity) {
            const auto [seen, isNew] = seen_.try_emplace(*identity, targets_.size());
            if (!isNew) {
                targets_[seen->second].named = targets_[seen->second].named || named;
                return;
            }
        }
        targets_.push_back({std::move(path), named, TargetKind::File});
    }

    std::span<const char* const> excludes_;
    const std::atomic<int>& stop_;
    std::vector<Target> targets_;
    // Every file and unlisted folder met, a file met again included.
    std::size_t reached_ = 0;
    // Each file's place in targets_.
    std::map<FileIdentity, std::size_t> seen_;
};

}  // namespace

bool globMatches(std::string_view pattern, std::string_view text) {
    // The classic backtracking over the last '*': linear in the text for
    // each star, without recursion.
    std::size_t p = 0;
    std::size_t t = 0;
    std::size_t starAt = std::string_view::npos;
    std::size_t resumeAt = 0;
    while (t < text.size()) {
        if (p < pattern.size() && pattern[p] == '*') {
            starAt = ++p;
            resumeAt = t;
            continue;
        }
        if (p < pattern.size()) {
            const char c = text[t];
            std::size_t advance = 0;
            if (pattern[p] == '[') {
                const SetMatch set = matchSet(pattern.substr(p), c);
                advance = set.length == 0 ? (c == '[' ? 1 : 0) : (set.holds && !isSeparator(c) ? set.length : 0);
            } else if (pattern[p] == '?') {
                advance = isSeparator(c) ? 0 : 1;
            } else if (pattern[p] == '\\' && p + 1 < pattern.size() && !isSeparator(pattern[p])) {
                advance = pattern[p + 1] == c ? 2 : 0;
            } else if (isSeparator(pattern[p])) {
                advance = isSeparator(c) ? 1 : 0;
            } else {
                advance = pattern[p] == c ? 1 : 0;
            }
            if (advance > 0) {
                p += advance;
                ++t;
                continue;
            }
        }
        // A star takes one more character, but never a separator.
        if (starAt == std::string_view::npos || isSeparator(text[resumeAt])) {
            return false;
        }
        p = starAt;
        t = ++resumeAt;
    }
    while (p < pattern.size() && pattern[p] == '*') {
        ++p;
    }
    return p == pattern.size();
}

std::vector<Target> collectTargets(std::span<const char* const> paths, std::span<const char* const> excludes,
                                   const std::atomic<int>& stop) {
    Walk walk(excludes, stop);
    for (const char* path : paths) {
        if (stop.load() != 0) {
            break;
        }
        walk.path(path);
    }
    return std::move(walk).targets();
}

}  // namespace mapscripts::scan
