#include "scan/folder_walk.h"

#include <algorithm>
#include <optional>
#include <set>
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

using Listing = std::vector<std::pair<std::string, EntryKind>>;

void addEntry(void* context, std::string_view name, EntryKind kind) {
    static_cast<Listing*>(context)->emplace_back(std::string(name), kind);
}

class Walk {
public:
    void path(const char* given) {
        const std::size_t before = targets_.size();
        if (!folder(given)) {
            file(given, true);
        } else if (targets_.size() == before) {
            targets_.push_back({given, true, TargetKind::FolderWithoutMaps});
        }
    }

    [[nodiscard]] std::vector<Target> targets() && { return std::move(targets_); }

private:
    // False when `path` cannot be listed as a folder; nothing is added then.
    bool folder(const std::string& path) {
        Listing listing;
        if (!file_access::listFolder(path.c_str(), {addEntry, &listing})) {
            return false;
        }
        // std::string compares its chars as unsigned: bytewise.
        std::sort(listing.begin(), listing.end(),
                  [](const auto& a, const auto& b) { return a.first < b.first; });
        for (const auto& [name, kind] : listing) {
            switch (kind) {
                case EntryKind::Folder:
                    if (name.front() != '.' && !folder(joined(path, name))) {
                        targets_.push_back({joined(path, name), false, TargetKind::UnlistedFolder});
                    }
                    break;
                case EntryKind::File:
                    if (namesAMap(name)) {
                        file(joined(path, name), false);
                    }
                    break;
                case EntryKind::Other: break;
            }
        }
        return true;
    }

    // A file whose identity cannot be had now is listed all the same: its
    // read says what became of it.
    void file(std::string path, bool named) {
        const std::optional<FileIdentity> identity = file_access::identityOfPath(path.c_str());
        if (identity && !seen_.insert(*identity).second) {
            return;
        }
        targets_.push_back({std::move(path), named, TargetKind::File});
    }

    std::vector<Target> targets_;
    std::set<FileIdentity> seen_;
};

}  // namespace

std::vector<Target> collectTargets(std::span<const char* const> paths) {
    Walk walk;
    for (const char* path : paths) {
        walk.path(path);
    }
    return std::move(walk).targets();
}

}  // namespace mapscripts::scan
