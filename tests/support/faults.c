/* Preloaded into the tool to make it meet, on demand, the faults that no
 * real file system or machine can be made to produce when a test wants
 * them. MAPSCRIPTS_FAULT names one:
 *   write                the first write puts half its bytes, the next one
 *                        fails with EIO
 *   write-always         the same, and every later write fails
 *   write-nothing-always every write fails with EIO before it puts a byte
 *   write-back-recovers  the first write puts half its bytes, the next two
 *                        fail with EIO, and every later one works
 *   write-tail-then-full the first write goes through, every later one
 *                        fails with ENOSPC, as a full copy-on-write file
 *                        system fails overwrites
 *   write-nothing-reread-fails
 *                        every write fails with EIO before it puts a byte,
 *                        and every read after the first write fails too
 *   stop-in-first-write  the first write puts half its bytes, and the tool
 *                        stops (SIGSTOP) until it is continued
 *   stop-after-first-write
 *                        the first write goes through, then the tool stops
 *   stop-at-flush        the tool stops before its first flush to the
 *                        device, every write done
 *   wait-in-first-write  the first write puts half its bytes, then makes
 *                        the file that MAPSCRIPTS_FAULT_GATE names and
 *                        waits, running, until the test removes it
 *   wait-at-folder:N     before its Nth open of a folder (the scan's walk),
 *                        the tool waits at the gate as above
 *   interrupting-signal  SIGUSR1 runs a handler that does nothing, set
 *                        without SA_RESTART: a read it interrupts fails
 *                        with EINTR, as under any program that sets one
 *   cut                  the first cut of the file fails with EIO
 *   flush                the first flush to the device fails with EIO
 *   reread-fails:N       the Nth read of a file opened for reading and
 *                        writing fails with EIO (the tool reads its map
 *                        that way only to compare it before writing)
 *   interrupt:CALL       every call of open, fstat, pread, pwrite,
 *                        ftruncate or fsync, as CALL says, is interrupted
 *                        once (fails with EINTR) before it goes through
 *   reread-fails-after-flush
 *                        every read of the map after its first flush fails
 *                        with EIO, as on a device that fails after a write
 *   beside-full          a write into a file beside the map puts half its
 *                        bytes, then every one fails with ENOSPC: the disk
 *                        is full before the map is touched
 *   rename-fails         every rename fails with EIO
 *   record               every write, cut, flush, creation, rename and
 *                        removal that goes through is appended to the file
 *                        that MAPSCRIPTS_FAULT_LOG names, one line each,
 *                        "CALL WHAT A B", WHAT being map, beside or folder:
 *                        "write WHAT OFFSET SIZE" followed by the SIZE bytes
 *                        written, "cut WHAT LENGTH 0", "flush WHAT 0 0",
 *                        "create beside 0 0", "remove beside 0 0",
 *                        "rename beside 0 0" (the file beside the map
 *                        renamed over it); for the tests that build every
 *                        state a power cut may leave of a run
 *   lease-break-before-write, lease-break-in-first-write, lease-break-at-flush
 *                        the tool makes the gate's file (as wait-in-first-write)
 *                        at its first read of the map opened for writing (once
 *                        its lease is taken), in its first write after half
 *                        the bytes, or before its first flush, and waits
 *                        there, running, until another program's open breaks
 *                        its lease on the map
 *   wait-for-a-stop-at-read
 *                        at its first read of a map, the tool makes the
 *                        gate's file and waits, running, until its thread
 *                        that waits for signals (the scan's, blocked in
 *                        rt_sigtimedwait) has woken and waits again: the
 *                        signal the test sent once the gate was there has
 *                        been taken and acted on
 *   cut-done-but-fails   the first cut of the map is made, and reports
 *                        EDQUOT, as a btrfs quota does
 *   folder-flush-fails   every flush of a folder fails with EIO
 *   flock-fails:ERRNO    every flock fails with ENOLCK or EINVAL, as on a
 *                        file system without such locks
 *   kill-at:N            the Nth write, cut, flush, rename or removal of any
 *                        file ends the tool by SIGKILL: a write at the last
 *                        page boundary before half its bytes, where the
 *                        kernel would stop it, the others before they are
 *                        made
 * A close of a descriptor that is not open ends the tool by SIGABRT,
 * whatever the fault: in a process with threads it could have closed
 * another thread's file.
 * Several faults may be named at once, separated by commas. The faults on
 * writes, reads, cuts and flushes meet the map file alone: not the files
 * that a rewrite writes beside it (their names hold ".mapscripts-"), nor a
 * folder. Everything else passes through to the C library. */
#define _GNU_SOURCE
#include <dirent.h>
#include <dlfcn.h>
#include <errno.h>
#include <signal.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <time.h>
#include <unistd.h>

static const char* fault(void) {
    const char* named = getenv("MAPSCRIPTS_FAULT");
    return named != NULL ? named : "";
}

/* The named fault that begins with `name` and ends there or at `end`
 * (':' for a parameter), or NULL. */
static const char* namedFault(const char* name, char end) {
    const size_t length = strlen(name);
    for (const char* named = fault(); *named != '\0';) {
        if (strncmp(named, name, length) == 0 &&
            (named[length] == end || (end == '\0' && named[length] == ','))) {
            return named + length;
        }
        const char* comma = strchr(named, ',');
        if (comma == NULL) {
            break;
        }
        named = comma + 1;
    }
    return NULL;
}

static int faultIs(const char* name) { return namedFault(name, '\0') != NULL; }

/* The number after "NAME:", or -1 when no such fault is named. */
static long long faultParameter(const char* name) {
    const char* parameter = namedFault(name, ':');
    return parameter != NULL ? strtoll(parameter + 1, NULL, 10) : -1;
}

static int interruptsCall(const char* call) {
    const char* parameter = namedFault("interrupt", ':');
    if (parameter == NULL) {
        return 0;
    }
    const size_t length = strlen(call);
    return strncmp(parameter + 1, call, length) == 0 && (parameter[1 + length] == '\0' || parameter[1 + length] == ',');
}

/* The descriptors of files other than the map: those beside it, and
 * folders. */
enum { kTrackedDescriptors = 1024 };
static char notTheMap[kTrackedDescriptors];

static int isMap(int fd) { return fd < 0 || fd >= kTrackedDescriptors || !notTheMap[fd]; }

/* The record fault's log. */
static void logCall(const char* call, const char* what, long long a, long long b, const void* data, size_t size) {
    const char* path = getenv("MAPSCRIPTS_FAULT_LOG");
    if (!faultIs("record") || path == NULL) {
        return;
    }
    static int logFd = -1;
    if (logFd < 0) {
        logFd = (int)syscall(SYS_openat, AT_FDCWD, path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    }
    char line[128];
    const int length = snprintf(line, sizeof line, "%s %s %lld %lld\n", call, what, a, b);
    if (logFd < 0 || write(logFd, line, (size_t)length) != length ||
        (size > 0 && write(logFd, data, size) != (ssize_t)size)) {
        abort();
    }
}

static char isFolder[kTrackedDescriptors];

static void noteOpened(int fd, const char* path, int flags) {
    if (fd >= 0 && fd < kTrackedDescriptors) {
        notTheMap[fd] = strstr(path, ".mapscripts-") != NULL || (flags & O_DIRECTORY) != 0;
        isFolder[fd] = (flags & O_DIRECTORY) != 0;
    }
    if (fd >= 0 && (flags & O_CREAT) != 0) {
        logCall("create", "beside", 0, 0, NULL, 0);
    }
}

static const char* whatIs(int fd) {
    if (isMap(fd)) {
        return "map";
    }
    return fd < kTrackedDescriptors && isFolder[fd] ? "folder" : "beside";
}

/* kill-at:N counts the calls that change a file or its folder. A write is
 * cut after half its bytes. */
static int killsNow(void) {
    static long long changes;
    const long long at = faultParameter("kill-at");
    return at > 0 && ++changes == at;
}

static void killHere(void) { raise(SIGKILL); }

/* Each interrupted call goes through when it is made again: the odd calls
 * fail, the even ones are passed on. */
static int interruptNow(const char* call) {
    static int calls;
    if (!interruptsCall(call)) {
        return 0;
    }
    if (++calls % 2 == 1) {
        errno = EINTR;
        return 1;
    }
    return 0;
}

static void doNothing(int signal) { (void)signal; }

__attribute__((constructor)) static void setInterruptingSignal(void) {
    if (faultIs("interrupting-signal")) {
        struct sigaction action;
        memset(&action, 0, sizeof action);
        action.sa_handler = doNothing;
        sigemptyset(&action.sa_mask);
        sigaction(SIGUSR1, &action, NULL);
    }
}

/* The tool waits, stopped, for the test to act and continue it. */
static void stopHere(void) { raise(SIGSTOP); }

/* The tool waits, running, with the gate's file there, until it is gone. */
static void waitAtGate(void) {
    const char* gate = getenv("MAPSCRIPTS_FAULT_GATE");
    if (gate == NULL) {
        return;
    }
    close(creat(gate, 0644));
    const struct timespec pause = {0, 1000000};
    while (access(gate, F_OK) == 0) {
        nanosleep(&pause, NULL);
    }
}

/* The tool waits, running, with the gate's file there, until another
 * program's open of the map breaks its lease: the lease then reports what
 * it is to become, no longer a write lease. */
static void waitForLeaseBreak(int fd) {
    const char* gate = getenv("MAPSCRIPTS_FAULT_GATE");
    if (gate != NULL) {
        close(creat(gate, 0644));
    }
    const struct timespec pause = {0, 1000000};
    while (fcntl(fd, F_GETLEASE) == F_WRLCK) {
        nanosleep(&pause, NULL);
    }
}

/* What /proc/self/task/TID/syscall says the thread waits in (-1 for a
 * thread that runs), and how often it has waited so far. */
static long waitingCall(long thread) {
    char path[64];
    snprintf(path, sizeof path, "/proc/self/task/%ld/syscall", thread);
    FILE* file = fopen(path, "re");
    long call = -1;
    if (file != NULL) {
        if (fscanf(file, "%ld", &call) != 1) {
            call = -1;
        }
        fclose(file);
    }
    return call;
}

static long long waitsOf(long thread) {
    char path[64];
    snprintf(path, sizeof path, "/proc/self/task/%ld/status", thread);
    FILE* file = fopen(path, "re");
    long long waits = -1;
    char line[128];
    while (file != NULL && fgets(line, sizeof line, file) != NULL) {
        sscanf(line, "voluntary_ctxt_switches: %lld", &waits);
    }
    if (file != NULL) {
        fclose(file);
    }
    return waits;
}

/* The thread that waits for signals, once it waits. */
static long signalWaiter(void) {
    const struct timespec pause = {0, 1000000};
    for (;;) {
        long waiter = -1;
        DIR* tasks = opendir("/proc/self/task");
        for (struct dirent* task; tasks != NULL && (task = readdir(tasks)) != NULL;) {
            const long thread = strtol(task->d_name, NULL, 10);
            if (thread > 0 && waitingCall(thread) == SYS_rt_sigtimedwait) {
                waiter = thread;
            }
        }
        if (tasks != NULL) {
            closedir(tasks);
        }
        if (waiter > 0) {
            return waiter;
        }
        nanosleep(&pause, NULL);
    }
}

static void waitForAStop(void) {
    const long watcher = signalWaiter();
    const long long before = waitsOf(watcher);
    const char* gate = getenv("MAPSCRIPTS_FAULT_GATE");
    if (gate != NULL) {
        close(creat(gate, 0644));
    }
    const struct timespec pause = {0, 1000000};
    while (!(waitingCall(watcher) == SYS_rt_sigtimedwait && waitsOf(watcher) > before)) {
        nanosleep(&pause, NULL);
    }
}

/* dlsym hands functions over as object pointers; POSIX guarantees the copy. */
static void nextSymbol(const char* name, void* into, size_t size) {
    void* found = dlsym(RTLD_NEXT, name);
    memcpy(into, &found, size);
}

typedef ssize_t WriteFunction(int, const void*, size_t, off_t);
static int writes;

static ssize_t writeThrough(const char* symbol, int fd, const void* data, size_t size, off_t offset) {
    WriteFunction* real;
    nextSymbol(symbol, &real, sizeof real);
    if (interruptNow("pwrite")) {
        return -1;
    }
    if (killsNow()) {
        /* The kernel stops a write that SIGKILL meets at a page boundary. */
        const off_t pageEnd = (offset + (off_t)(size / 2)) & ~(off_t)4095;
        if (pageEnd > offset) {
            real(fd, data, (size_t)(pageEnd - offset), offset);
        }
        killHere();
    }
    if (!isMap(fd)) {
        if (faultIs("beside-full")) {
            static int besideWrites;
            if (++besideWrites == 1 && size > 1) {
                return real(fd, data, size / 2, offset);
            }
            errno = ENOSPC;
            return -1;
        }
        return real(fd, data, size, offset);
    }
    if (faultIs("stop-in-first-write") && ++writes == 1 && size > 1) {
        const ssize_t put = real(fd, data, size / 2, offset);
        stopHere();
        return put;
    }
    if (faultIs("lease-break-in-first-write") && ++writes == 1 && size > 1) {
        const ssize_t put = real(fd, data, size / 2, offset);
        waitForLeaseBreak(fd);
        return put;
    }
    if (faultIs("wait-in-first-write") && ++writes == 1 && size > 1) {
        const ssize_t put = real(fd, data, size / 2, offset);
        waitAtGate();
        return put;
    }
    if (faultIs("stop-after-first-write") && ++writes == 1) {
        const ssize_t put = real(fd, data, size, offset);
        stopHere();
        return put;
    }
    if (faultIs("write-tail-then-full") && ++writes > 1) {
        errno = ENOSPC;
        return -1;
    }
    if (faultIs("write-nothing-always") || faultIs("write-nothing-reread-fails")) {
        ++writes;
        errno = EIO;
        return -1;
    }
    if (faultIs("write") || faultIs("write-always") || faultIs("write-back-recovers")) {
        ++writes;
        if (writes == 1 && size > 1) {
            return real(fd, data, size / 2, offset);
        }
        if (writes == 2 || (writes == 3 && faultIs("write-back-recovers")) || faultIs("write-always")) {
            errno = EIO;
            return -1;
        }
    }
    return real(fd, data, size, offset);
}

static ssize_t writeWith(const char* symbol, int fd, const void* data, size_t size, off_t offset) {
    const ssize_t put = writeThrough(symbol, fd, data, size, offset);
    if (put > 0) {
        logCall("write", whatIs(fd), (long long)offset, (long long)put, data, (size_t)put);
    }
    return put;
}

ssize_t pwrite(int fd, const void* data, size_t size, off_t offset) {
    return writeWith("pwrite", fd, data, size, offset);
}
ssize_t pwrite64(int fd, const void* data, size_t size, off_t offset) {
    return writeWith("pwrite64", fd, data, size, offset);
}

typedef ssize_t ReadFunction(int, void*, size_t, off_t);
static int rereads;
static int mapFlushed;

static ssize_t readWith(const char* symbol, int fd, void* into, size_t size, off_t offset) {
    ReadFunction* real;
    nextSymbol(symbol, &real, sizeof real);
    if (interruptNow("pread")) {
        return -1;
    }
    if (!isMap(fd)) {
        return real(fd, into, size, offset);
    }
    static int stopWaited;
    if (faultIs("wait-for-a-stop-at-read") && !stopWaited) {
        stopWaited = 1;
        waitForAStop();
    }
    static int leaseWaited;
    if (faultIs("lease-break-before-write") && !leaseWaited && (fcntl(fd, F_GETFL) & O_ACCMODE) == O_RDWR) {
        leaseWaited = 1;
        waitForLeaseBreak(fd);
    }
    if (faultIs("reread-fails-after-flush") && mapFlushed) {
        errno = EIO;
        return -1;
    }
    const long long failing = faultParameter("reread-fails");
    if (failing > 0 && (fcntl(fd, F_GETFL) & O_ACCMODE) == O_RDWR && ++rereads == failing) {
        errno = EIO;
        return -1;
    }
    if (faultIs("write-nothing-reread-fails") && writes > 0) {
        errno = EIO;
        return -1;
    }
    return real(fd, into, size, offset);
}

ssize_t pread(int fd, void* into, size_t size, off_t offset) { return readWith("pread", fd, into, size, offset); }
ssize_t pread64(int fd, void* into, size_t size, off_t offset) { return readWith("pread64", fd, into, size, offset); }

typedef int OpenFunction(const char*, int, ...);

static int openWith(const char* symbol, const char* path, int flags, mode_t mode) {
    OpenFunction* real;
    nextSymbol(symbol, &real, sizeof real);
    static long long folders;
    if (interruptNow("open")) {
        return -1;
    }
    if ((flags & O_DIRECTORY) != 0 && ++folders == faultParameter("wait-at-folder")) {
        waitAtGate();
    }
    const int fd = real(path, flags, mode);
    noteOpened(fd, path, flags);
    return fd;
}

static mode_t modeArgument(int flags, va_list arguments) {
    return (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE ? (mode_t)va_arg(arguments, int) : 0;
}

int open(const char* path, int flags, ...) {
    va_list arguments;
    va_start(arguments, flags);
    const mode_t mode = modeArgument(flags, arguments);
    va_end(arguments);
    return openWith("open", path, flags, mode);
}
int open64(const char* path, int flags, ...) {
    va_list arguments;
    va_start(arguments, flags);
    const mode_t mode = modeArgument(flags, arguments);
    va_end(arguments);
    return openWith("open64", path, flags, mode);
}

typedef int StatFunction(int, struct stat*);

static int statWith(const char* symbol, int fd, struct stat* status) {
    StatFunction* real;
    nextSymbol(symbol, &real, sizeof real);
    if (interruptNow("fstat")) {
        return -1;
    }
    return real(fd, status);
}

int fstat(int fd, struct stat* status) { return statWith("fstat", fd, status); }
int fstat64(int fd, struct stat64* status) { return statWith("fstat64", fd, (struct stat*)status); }

typedef int CutFunction(int, off_t);
static int cuts;

static int cutWith(const char* symbol, int fd, off_t length) {
    CutFunction* real;
    nextSymbol(symbol, &real, sizeof real);
    if (interruptNow("ftruncate")) {
        return -1;
    }
    if (killsNow()) {
        killHere();
    }
    if (isMap(fd) && faultIs("cut") && ++cuts == 1) {
        errno = EIO;
        return -1;
    }
    const int cut = real(fd, length);
    if (cut == 0) {
        logCall("cut", whatIs(fd), (long long)length, 0, NULL, 0);
    }
    if (cut == 0 && isMap(fd) && faultIs("cut-done-but-fails") && ++cuts == 1) {
        errno = EDQUOT;
        return -1;
    }
    return cut;
}

int ftruncate(int fd, off_t length) { return cutWith("ftruncate", fd, length); }
int ftruncate64(int fd, off_t length) { return cutWith("ftruncate64", fd, length); }

typedef int FlushFunction(int);
static int flushes;

int fsync(int fd) {
    FlushFunction* real;
    nextSymbol("fsync", &real, sizeof real);
    if (interruptNow("fsync")) {
        return -1;
    }
    if (killsNow()) {
        killHere();
    }
    if (!isMap(fd)) {
        if (faultIs("folder-flush-fails") && fd < kTrackedDescriptors && isFolder[fd]) {
            errno = EIO;
            return -1;
        }
        const int flushed = real(fd);
        if (flushed == 0) {
            logCall("flush", whatIs(fd), 0, 0, NULL, 0);
        }
        return flushed;
    }
    if (faultIs("flush") && ++flushes == 1) {
        errno = EIO;
        return -1;
    }
    if (faultIs("stop-at-flush") && ++flushes == 1) {
        stopHere();
    }
    if (faultIs("lease-break-at-flush") && ++flushes == 1) {
        waitForLeaseBreak(fd);
    }
    const int flushed = real(fd);
    mapFlushed = mapFlushed || flushed == 0;
    if (flushed == 0) {
        logCall("flush", "map", 0, 0, NULL, 0);
    }
    return flushed;
}

typedef int RenameFunction(const char*, const char*);

int rename(const char* from, const char* to) {
    RenameFunction* real;
    nextSymbol("rename", &real, sizeof real);
    if (killsNow()) {
        killHere();
    }
    if (faultIs("rename-fails")) {
        errno = EIO;
        return -1;
    }
    const int renamed = real(from, to);
    if (renamed == 0) {
        logCall("rename", "beside", 0, 0, NULL, 0);
    }
    return renamed;
}

typedef int UnlinkFunction(const char*);

int unlink(const char* path) {
    UnlinkFunction* real;
    nextSymbol("unlink", &real, sizeof real);
    if (killsNow()) {
        killHere();
    }
    const int removed = real(path);
    if (removed == 0) {
        logCall("remove", "beside", 0, 0, NULL, 0);
    }
    return removed;
}

typedef int CloseFunction(int);

int close(int fd) {
    CloseFunction* real;
    nextSymbol("close", &real, sizeof real);
    if (fd >= 0 && fcntl(fd, F_GETFD) == -1 && errno == EBADF) {
        abort();
    }
    return real(fd);
}

typedef int FlockFunction(int, int);

int flock(int fd, int operation) {
    FlockFunction* real;
    nextSymbol("flock", &real, sizeof real);
    const char* failing = namedFault("flock-fails", ':');
    if (failing != NULL) {
        errno = strncmp(failing + 1, "EINVAL", 6) == 0 ? EINVAL : ENOLCK;
        return -1;
    }
    return real(fd, operation);
}
