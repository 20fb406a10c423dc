#include "scan/folder_walk.h"

#include <algorithm>
#include <atomic>
#include <map>
#include <optional>
#include <string_view>
#include <utility>

#include "container/file_access.h"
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

[[nodiscard]] bool namesAMap(std::string_view name) {
    constexpr std::string_view kSuffix = ".map";
    if (name.size() < kSuffix.size()) {
        return false;
    }
    const std::string_view end = name.substr(name.size() - kSuffix.size());
    return std::equal(end.begin(), end.end(), kSuffix.begin(), [](char a, char b) { return lowered(a) == b; });
}

using Listing = std::vector<std::pair<std::string, EntryKind>>;

void addEntry(void* context, std::string_view name, EntryKind kind) {
    static_cast<Listing*>(context)->emplace_back(std::string(name), kind);
}

class Walk {
public:
    Walk(std::span<const char* const> excludes, const std::atomic<int>& stop) : excludes_(excludes), stop_(stop) {}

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
            file(given, true);
            return;
        }
        entries(given, relative, std::move(listing));
        if (reached_ == before && stop_.load() == 0) {
            targets_.push_back({given, true, TargetKind::FolderWithoutMaps});
        }
    }

    [[nodiscard]] std::vector<Target> targets() && { return std::move(targets_); }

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
            if (stop_.load() != 0) {
                break;
            }
            const std::string entryRelative = relative.empty() ? name : relative + '/' + name;
            if (kind == EntryKind::Other || leftOut(excludes_, entryRelative, kind == EntryKind::Folder)) {
                continue;
            }
            if (kind == EntryKind::Folder) {
                if (name.front() != '.' && !folder(joined(path, name), entryRelative)) {
                    ++reached_;
                    targets_.push_back({joined(path, name), false, TargetKind::UnlistedFolder});
                }
            } else if (namesAMap(name)) {
                file(joined(path, name), false);
            }
        }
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
