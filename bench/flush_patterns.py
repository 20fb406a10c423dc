"""What the flushes of a repair cost by themselves, with no map judged:
the files of MAPS copied into FOLDER, then each rewritten in place by 15
threads at once, as `mapscripts-scan --fix --jobs 15` rewrites them, in
the patterns of writes and flushes that a repair may follow. Each new file
is its map without its last 100 bytes, as a shrinking repair makes it. The
figures are the medians of RUNS runs, each on fresh copies put on the
device first; they say what a scan's flushes cost at the least, whatever
its judging costs beside them. Measures and prints; never fails for being
slow.

    python3 bench/flush_patterns.py MAPS FOLDER LABEL [RUNS]

It prints a table row for each pattern, LABEL (the file system's kind)
first.

The patterns:
  1.3.0         the map overwritten, cut and flushed, as 1.3.0 did it.
  this version  the new file made beside the map, its folder's flush asked
                for, the file written and flushed, the folder's flush
                waited for (shared: a flush that begins after a thread
                asked covers it), the map overwritten, cut and flushed, the
                new file removed.
  asked after   the same with the folder's flush asked for only once the
                file is flushed.
  no folder     the same without the folder's flush.
  batches       the threads in step, 15 maps at a time: every new file
                written and flushed, the folder flushed once, every map
                overwritten, cut and flushed, the new files removed."""

import os
import statistics
import sys
import threading
import time

THREADS = 15


class SharedFlush:
    """A folder's flush that every thread asking while one runs shares."""

    def __init__(self, folder):
        self.folder = folder
        self.changed = threading.Condition()
        self.asked = self.done = 0
        self.flushing = False

    def ask(self):
        with self.changed:
            self.asked += 1
            return self.asked

    def wait(self, ticket):
        with self.changed:
            while self.done < ticket:
                if self.flushing:
                    self.changed.wait()
                    continue
                self.flushing = True
                covered = self.asked
                self.changed.release()
                try:
                    os.fsync(self.folder)
                finally:
                    self.changed.acquire()
                self.flushing = False
                self.done = covered
                self.changed.notify_all()


def write_new(path, data, made=lambda: None):
    """The new file, written; `made` is called once its name is made."""
    fd = os.open(path, os.O_CREAT | os.O_EXCL | os.O_WRONLY, 0o644)
    made()
    os.write(fd, data)
    return fd


def overwrite(path, data):
    fd = os.open(path, os.O_WRONLY)
    os.pwrite(fd, data, 0)
    os.ftruncate(fd, len(data))
    return fd


def repair(pattern, path, data, folder_flush):
    if pattern != "1.3.0":
        tickets = []
        if pattern == "this version":
            fd = write_new(path + ".new", data, lambda: tickets.append(folder_flush.ask()))
        else:
            fd = write_new(path + ".new", data)
        os.fsync(fd)
        os.close(fd)
        if pattern == "asked after":
            tickets.append(folder_flush.ask())
        for ticket in tickets:
            folder_flush.wait(ticket)
    fd = overwrite(path, data)
    os.fsync(fd)
    os.close(fd)
    if pattern != "1.3.0":
        os.unlink(path + ".new")


def in_step(paths, news, folder):
    """The batches pattern: each thread its share of every batch, in step."""
    barrier = threading.Barrier(THREADS)

    def thread(index):
        for start in range(0, len(paths), THREADS):
            at = start + index
            mine = at < len(paths)
            if mine:
                fd = write_new(paths[at] + ".new", news[at])
                os.fsync(fd)
                os.close(fd)
            if barrier.wait() == 0:
                os.fsync(folder)
            barrier.wait()
            if mine:
                fd = overwrite(paths[at], news[at])
                os.fsync(fd)
                os.close(fd)
                os.unlink(paths[at] + ".new")

    return [threading.Thread(target=thread, args=(index,)) for index in range(THREADS)]


def run(pattern, originals, target):
    os.system(f"rm -rf '{target}'")
    os.makedirs(target)
    paths = []
    for index, data in enumerate(originals):
        path = os.path.join(target, f"{index:03}.map")
        with open(path, "wb") as f:
            f.write(data)
        paths.append(path)
    news = [data[:-100] for data in originals]
    folder = os.open(target, os.O_RDONLY)
    os.sync()
    if pattern == "batches":
        threads = in_step(paths, news, folder)
    else:
        folder_flush = SharedFlush(folder)
        next_map = iter(range(len(paths)))
        taking = threading.Lock()

        def worker():
            while True:
                with taking:
                    at = next(next_map, None)
                if at is None:
                    return
                repair(pattern, paths[at], news[at], folder_flush)

        threads = [threading.Thread(target=worker) for _ in range(THREADS)]
    start = time.perf_counter()
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    elapsed = (time.perf_counter() - start) * 1000
    os.close(folder)
    return elapsed


def main():
    maps, folder, label = sys.argv[1:4]
    runs = int(sys.argv[4]) if len(sys.argv) > 4 else 10
    originals = []
    for name in sorted(os.listdir(maps)):
        with open(os.path.join(maps, name), "rb") as f:
            originals.append(f.read())
    patterns = ("1.3.0", "this version", "asked after", "no folder", "batches")
    times = {pattern: [] for pattern in patterns}
    # In turn, round by round, so that the machine's load meets all alike.
    for _ in range(runs):
        for pattern in patterns:
            times[pattern].append(run(pattern, originals, os.path.join(folder, "patterns")))
    os.system(f"rm -rf '{os.path.join(folder, 'patterns')}'")
    old = statistics.median(times["1.3.0"])
    for pattern in patterns:
        median = statistics.median(times[pattern])
        print(f"| {label} | {pattern} | {median:.1f} ms | {median / old:.2f} |")


main()
