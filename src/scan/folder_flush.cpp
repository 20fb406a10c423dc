#include "scan/folder_flush.h"

#include <string_view>

#include "container/file_access.h"

namespace mapscripts::scan {

namespace {

// Folders are told apart by the path as given: two spellings of one folder
// flush it twice, which costs time only.
[[nodiscard]] std::string folderOf(const char* path) {
    const std::string_view mapPath = path;
    const std::size_t slash = mapPath.find_last_of('/');
    return std::string(slash == std::string_view::npos ? std::string_view() : mapPath.substr(0, slash));
}

}  // namespace

std::uint64_t SharedFolderFlush::ask(const char* path) {
    const std::string folderPath = folderOf(path);
    const std::lock_guard lock(mutex_);
    return ++folders_[folderPath].asked;
}

// A worker's names are on the device once a flush that began after it
// asked has finished; it fails when any flush that covered it failed, for
// a later one may not report what an earlier one lost.
bool SharedFolderFlush::wait(const char* path, std::uint64_t ticket) {
    const std::string folderPath = folderOf(path);
    std::unique_lock lock(mutex_);
    Folder& folder = folders_[folderPath];
    for (;;) {
        if (folder.done >= ticket) {
            return folder.failed < ticket;
        }
        if (!folder.flushing) {
            folder.flushing = true;
            const std::uint64_t covered = folder.asked;
            lock.unlock();
            const bool flushed = file_access::flushFolderOf(path);
            lock.lock();
            folder.flushing = false;
            folder.done = covered;
            if (!flushed) {
                folder.failed = covered;
            }
            finished_.notify_all();
            continue;
        }
        finished_.wait(lock);
    }
}

}  // namespace mapscripts::scan
