#include "scan/folder_walk.h"

#include <algorithm>
#include <optional>
#include <set>
#include <string_view>
#include <utility>
#include <vector>

#include "container/file_access.h"
#include "container/map_file.h"
#include "scan/exclude.h"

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

[[nodiscard]] std::string_view nameOf(std::string_view name) { return name; }
[[nodiscard]] std::string_view nameOf(const std::pair<std::string, EntryKind>& entry) { return entry.first; }

[[nodiscard]] bool namesAMap(std::string_view name) {
    constexpr std::string_view kSuffix = ".map";
    if (name.size() < kSuffix.size()) {
        return false;
    }
    const std::string_view end = name.substr(name.size() - kSuffix.size());
    return std::equal(end.begin(), end.end(), kSuffix.begin(), [](char a, char b) { return lowered(a) == b; });
}

using Listing = std::vector<std::pair<std::string, EntryKind>>;

[[nodiscard]] bool lists(const Listing& sorted, std::string_view name) {
    return std::binary_search(sorted.begin(), sorted.end(), name,
                              [](const auto& a, const auto& b) { return nameOf(a) < nameOf(b); });
}

// Whether `name` in the sorted listing is what a repair leaves beside a
// map that the listing lacks: this version's new file, or version 1.4.0's
// record (its new file had this version's name).
[[nodiscard]] bool isLeftFromGoneMap(const Listing& listing, std::string_view name) {
    const std::string_view suffix = name.ends_with(kOldRecordSuffix) ? kOldRecordSuffix : kNewFileSuffix;
    if (name.size() <= suffix.size() || !name.ends_with(suffix)) {
        return false;
    }
    return !lists(listing, name.substr(0, name.size() - suffix.size()));
}

// Whether the regular file `name` of the sorted listing has nothing beside
// it under the names that a repair's files take.
[[nodiscard]] bool isListedAlone(const Listing& listing, std::string_view name, EntryKind kind) {
    if (kind != EntryKind::File) {
        return false;
    }
    std::string beside(name);
    for (const std::string_view suffix : kBesideSuffixes) {
        beside.resize(name.size());
        beside += suffix;
        if (lists(listing, beside)) {
            return false;
        }
    }
    return true;
}

void addEntry(void* context, std::string_view name, EntryKind kind) {
    static_cast<Listing*>(context)->emplace_back(std::string(name), kind);
}

class Walk {
public:
    Walk(std::span<const char* const> excludes, TargetSink sink) : excludes_(excludes), sink_(sink) {}

    // Each file that a PATH names counts as named wherever the walk first
    // reaches it, even in a folder walked before that PATH: known before
    // the walk begins, so that every target is told whole once found.
    void name(const char* given) {
        if (leftOutWithFolders(excludes_, pathForExcludes(given), false)) {
            return;
        }
        if (const std::optional<FileIdentity> identity = file_access::identityOfPath(given)) {
            named_.insert(*identity);
        }
    }

    // A folder in which the walk met no file it judges, nor one that it
    // could not list, holds no map files, even when every map in it was
    // named before.
    void path(const char* given) {
        const std::string relative = pathForExcludes(given);
        Listing listing;
        const bool isFolder = file_access::listFolder(given, {addEntry, &listing});
        if (leftOutWithFolders(excludes_, relative, isFolder)) {
            return;
        }
        const std::size_t before = reached_;
        if (!isFolder) {
            file(given, true, false);
            return;
        }
        entries(given, relative, std::move(listing));
        if (reached_ == before) {
            sink_.found(sink_.context, {given, true, TargetKind::FolderWithoutMaps});
        }
    }

private:
    // False when `path` cannot be listed as a folder; nothing is added then.
    // `relative` is its path as the excludes see it.
    bool folder(const std::string& path, const std::string& relative) {
        Listing listing;
        if (!file_access::listFolder(path.c_str(), {addEntry, &listing})) {
            return false;
        }
        entries(path, relative, std::move(listing));
        return true;
    }

    void entries(const std::string& path, const std::string& relative, Listing listing) {
        // std::string compares its chars as unsigned: bytewise.
        std::sort(listing.begin(), listing.end(),
                  [](const auto& a, const auto& b) { return a.first < b.first; });
        for (const auto& [name, kind] : listing) {
            const std::string entryRelative = relative.empty() ? name : relative + '/' + name;
            if (kind == EntryKind::Other || leftOut(excludes_, entryRelative, kind == EntryKind::Folder)) {
                continue;
            }
            if (kind == EntryKind::Folder) {
                if (name.front() != '.' && !folder(joined(path, name), entryRelative)) {
                    ++reached_;
                    sink_.found(sink_.context, {joined(path, name), false, TargetKind::UnlistedFolder});
                }
            } else if (namesAMap(name)) {
                file(joined(path, name), false, isListedAlone(listing, name, kind));
            } else if (isLeftFromGoneMap(listing, name)) {
                sink_.found(sink_.context, {joined(path, name), false, TargetKind::LeftFromGoneMap});
            }
        }
    }

    // A file whose identity cannot be had now is told all the same: its
    // read says what became of it.
    void file(std::string path, bool named, bool listedAlone) {
        ++reached_;
        const std::optional<FileIdentity> identity = file_access::identityOfPath(path.c_str());
        if (identity) {
            if (!seen_.insert(*identity).second) {
                return;
            }
            named = named || named_.contains(*identity);
        }
        sink_.found(sink_.context, {std::move(path), named, TargetKind::File, listedAlone});
    }

    std::span<const char* const> excludes_;
    TargetSink sink_;
    // Every file and unlisted folder met, a file met again included.
    std::size_t reached_ = 0;
    std::set<FileIdentity> seen_;
    std::set<FileIdentity> named_;
};

}  // namespace

void walkTargets(std::span<const char* const> paths, std::span<const char* const> excludes, TargetSink sink) {
    Walk walk(excludes, sink);
    for (const char* path : paths) {
        walk.name(path);
    }
    for (const char* path : paths) {
        walk.path(path);
    }
}

}  // namespace mapscripts::scan
