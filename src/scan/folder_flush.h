#pragma once

// One flush of a folder for the maps of a batch: the workers that write the
// files beside maps of one folder at once ask for its flush, and a flush
// that begins after a worker asked covers it, so that one flush serves
// every worker that asked while the one before it ran. A worker asks once
// it has made its file's name, and flushes the file before it waits: a
// flush that another worker begins meanwhile covers it.

#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>

#include "container/map_file.h"

namespace mapscripts::scan {

class SharedFolderFlush {
public:
    // What the stores of a run are given (StoreOptions::folderFlusher).
    [[nodiscard]] const FolderFlusher& flusher() const { return flusher_; }

private:
    struct Folder {
        // Flushes are counted: `asked` is the number of the last one asked
        // for, `done` of the last one finished, and `failed` of the last one
        // that failed.
        std::uint64_t asked = 0;
        std::uint64_t done = 0;
        std::uint64_t failed = 0;
        bool flushing = false;
    };

    [[nodiscard]] std::uint64_t ask(const char* path);
    [[nodiscard]] bool wait(const char* path, std::uint64_t ticket);

    std::mutex mutex_;
    std::condition_variable finished_;
    // By the folder's path, as the map's path names it.
    std::map<std::string, Folder> folders_;
    const FolderFlusher flusher_{
        [](void* context, const char* path) { return static_cast<SharedFolderFlush*>(context)->ask(path); },
        [](void* context, const char* path, std::uint64_t ticket) {
            return static_cast<SharedFolderFlush*>(context)->wait(path, ticket);
        },
        this};
};

}  // namespace mapscripts::scan
