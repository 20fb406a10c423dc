// The platform's file layer as a walk over a tree of maps uses it: what a
// folder lists, when two names are the same file, and which file a lock
// that was waited for is on.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "container/file_access.h"

namespace {

namespace fs = std::filesystem;
using mapscripts::file_access::EntryKind;
using mapscripts::file_access::FolderVisitor;

// A fresh folder under /tmp for one test, removed with all it holds when the object goes out of
// scope. Copying is deleted because each copy's destructor would remove the same folder.
class Tree {
public:
    Tree() {
        char pattern[] = "/tmp/mapscripts-tree-XXXXXX";
        // mkdtemp writes the name it chose over the X's in place, so the pattern has to be a
        // writable array, and the root is read from it only afterwards.
        EXPECT_NE(mkdtemp(pattern), nullptr);
        root_ = pattern;
    }
    // remove_all deletes symbolic links themselves and does not follow them, so a link back up the
    // tree, such as maps/loop, cannot lead it astray.
    ~Tree() { fs::remove_all(root_); }
    Tree(const Tree&) = delete;
    Tree& operator=(const Tree&) = delete;

    // An empty name gives the root with a trailing slash, which is how a test lists the tree
    // itself.
    [[nodiscard]] std::string path(const std::string& name) const { return root_ + "/" + name; }
    void file(const std::string& name, const std::string& contents = "") const {
        const int fd = ::open(path(name).c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
        EXPECT_GE(fd, 0) << name;
        EXPECT_EQ(::write(fd, contents.data(), contents.size()), static_cast<ssize_t>(contents.size())) << name;
        ::close(fd);
    }

private:
    std::string root_;
};

using Listing = std::vector<std::pair<std::string, EntryKind>>;

// Collects what listFolder reports, sorted, so that a test can compare it with a fixed list
// whatever order the folder yields. `whole`, if given, receives listFolder's own result.
Listing listed(const std::string& folder, bool* whole = nullptr) {
    Listing entries;
    // The lambda captures nothing; it reaches the vector through the context pointer handed over
    // beside it.
    const FolderVisitor collect{[](void* context, std::string_view name, EntryKind kind) {
                                    // The name arrives as a view, so it is copied into a string
                                    // that outlives the callback.
                                    static_cast<Listing*>(context)->emplace_back(std::string(name), kind);
                                },
                                &entries};
    const bool listedWhole = mapscripts::file_access::listFolder(folder.c_str(), collect);
    if (whole != nullptr) {
        *whole = listedWhole;
    }
    // Pairs sort by the name's bytes: '.' comes before 'Z', and 'Z' before 'a', hence .git,
    // Zürich.MAP, a.map in the expected list.
    std::sort(entries.begin(), entries.end());
    return entries;
}

TEST(ListFolder, NamesEachEntryByWhatItIsWithoutFollowingLinksToFolders) {
    const Tree tree;
    tree.file("a.map");
    tree.file("Zürich.MAP");
    fs::create_directory(tree.path("maps"));
    fs::create_directory(tree.path(".git"));
    fs::create_symlink(tree.path("a.map"), tree.path("link-to-file.map"));
    fs::create_directory_symlink(tree.path("maps"), tree.path("link-to-folder"));
    // The target is relative to the link's own folder, so maps/loop leads back to the root: a walk
    // that entered it would never end.
    fs::create_directory_symlink("..", tree.path("maps/loop"));
    // Nothing named "gone" is ever created, so this link has no target to take a kind from.
    fs::create_symlink(tree.path("gone"), tree.path("dangling.map"));
    ASSERT_EQ(::mkfifo(tree.path("fifo.map").c_str(), 0644), 0);

    bool whole = false;
    EXPECT_EQ(listed(tree.path(""), &whole), (Listing{{".git", EntryKind::Folder},
                                                      {"Zürich.MAP", EntryKind::File},
                                                      {"a.map", EntryKind::File},
                                                      {"dangling.map", EntryKind::Other},
                                                      {"fifo.map", EntryKind::Other},
                                                      {"link-to-file.map", EntryKind::LinkToFile},
                                                      {"link-to-folder", EntryKind::Other},
                                                      {"maps", EntryKind::Folder}}));
    EXPECT_TRUE(whole);
    EXPECT_EQ(listed(tree.path("maps")), (Listing{{"loop", EntryKind::Other}}));
}

TEST(ListFolder, FailsOnWhatIsNoFolderItMayRead) {
    const Tree tree;
    tree.file("a.map");
    // Starts as true, so the first EXPECT_FALSE can pass only if the listing reported failure.
    bool whole = true;
    EXPECT_TRUE(listed(tree.path("a.map"), &whole).empty());
    EXPECT_FALSE(whole);
    EXPECT_TRUE(listed(tree.path("missing"), &whole).empty());
    EXPECT_FALSE(whole);
}

TEST(FileIdentity, IsTheSameThroughAHardLinkASymbolicLinkAndAnOpenFile) {
    const Tree tree;
    tree.file("a.map");
    tree.file("b.map");
    fs::create_hard_link(tree.path("a.map"), tree.path("hard.map"));
    fs::create_symlink(tree.path("a.map"), tree.path("soft.map"));
    using mapscripts::file_access::identityOfPath;
    const auto a = identityOfPath(tree.path("a.map").c_str());
    ASSERT_TRUE(a.has_value());
    EXPECT_EQ(identityOfPath(tree.path("hard.map").c_str()), a);
    EXPECT_EQ(identityOfPath(tree.path("soft.map").c_str()), a);
    EXPECT_NE(identityOfPath(tree.path("b.map").c_str()), a);
    EXPECT_FALSE(identityOfPath(tree.path("missing.map").c_str()).has_value());

    // Opened through the hard link's name but compared with the identity taken through a.map, so
    // the match cannot come from the path.
    const auto open = mapscripts::file_access::openRegularFile(tree.path("hard.map").c_str(),
                                                               mapscripts::file_access::Access::Read)
                          .file;
    ASSERT_TRUE(open.has_value());
    EXPECT_EQ(mapscripts::file_access::identityOf(*open), a);
    mapscripts::file_access::closeFile(*open);

    // A file renamed over the name is another file, though the name stays.
    fs::rename(tree.path("b.map"), tree.path("a.map"));
    // Both files existed side by side when `a` was taken, and hard.map still holds the old one, so
    // the two identities cannot coincide.
    EXPECT_NE(identityOfPath(tree.path("a.map").c_str()), a);
}

// The whole of an open file, as readAt gives it.
std::string readWhole(mapscripts::file_access::OpenFile file) {
    // One read of at most 4096 bytes, ample for the three-byte contents used here; a failed read
    // yields an empty string.
    std::string into(4096, '\0');
    const auto got =
        mapscripts::file_access::readAt(file, 0, {reinterpret_cast<std::uint8_t*>(into.data()), into.size()});
    EXPECT_TRUE(got.has_value());
    into.resize(got.value_or(0));
    return into;
}

// The number of this process's open descriptors on the file `identity`.
int descriptorsOn(const struct stat& identity) {
    int found = 0;
    for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
        struct stat status {};
        // stat follows the /proc link to the open file itself, so device and inode decide, not the
        // name. An entry whose stat fails, such as a descriptor closed since it was listed, is
        // passed over.
        if (::stat(entry.path().c_str(), &status) == 0 && status.st_dev == identity.st_dev &&
            status.st_ino == identity.st_ino) {
            ++found;
        }
    }
    return found;
}

// Another run that repairs a map by renaming a new file over it does so
// under its exclusive lock: a reader that opened the old file and waited
// for the lock must read the new one.
TEST(OpenLocked, AFileRenamedOverThePathWhileTheLockWasWaitedForIsOpenedAfresh) {
    const Tree tree;
    tree.file("a.map", "old");
    tree.file("new", "new");
    const int holder = ::open(tree.path("a.map").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(holder, 0);
    // An flock lock belongs to one opening of the file, so the reader thread's separate open
    // conflicts with it even within the same process.
    ASSERT_EQ(::flock(holder, LOCK_EX), 0);
    struct stat old {};
    // Taken before the rename, while the path still names the old file.
    ASSERT_EQ(::fstat(holder, &old), 0);

    mapscripts::file_access::LockedOpen opened{};
    std::thread reader([&] {
        opened = mapscripts::file_access::openLocked(tree.path("a.map").c_str(), mapscripts::file_access::Access::Read);
    });
    // The reader has the old file open, and waits for its lock.
    while (descriptorsOn(old) < 2) {
        // One descriptor is the holder's; a second on the same file means the reader has opened it
        // too.
        std::this_thread::yield();
    }
    // The rename must come before the close that releases the lock: the other way round, the
    // reader could get the lock while the path still named the old file, and rightly read "old".
    fs::rename(tree.path("new"), tree.path("a.map"));
    ::close(holder);
    // The reader thread writes `opened`, so it may be read only after the join.
    reader.join();

    ASSERT_EQ(opened.status, mapscripts::file_access::OpenStatus::Opened);
    EXPECT_EQ(readWhole(opened.file), "new");
    mapscripts::file_access::closeFile(opened.file);
}

}  // namespace
