"""Times commands in paired rounds on a shared machine: every round runs
each command once, in an order that turns from round to round, so that
what else the machine does falls on all of them alike; a ratio is the
median of the rounds' own ratios. A command is one or more programs
started at once (the floor split over the cores is one per core); its wall
time runs from the first start to the last end, its CPU time and peak
memory are its programs' own. Measures and prints; never fails
for being slow.

    python3 bench/paired_rounds.py PLAN.json

The plan lists the groups, each measured on its own:
    {"rounds": R, "peak_rss": PATH, "groups": [{"name": ..., "commands": {NAME: [[argv], ...]},
      "first_line": [NAME, ...]}], "goals": [...]}
and the goals compare two commands of a group (see `goal` below)."""

import json
import os
import statistics
import subprocess
import sys
import time


def run_once(programs, peak_rss):
    """Wall ms, CPU ms and the largest peak RSS in KiB of the programs run
    at once, their output thrown away. Each runs under peak_rss, which
    reports its peak: a child's own would count this script's memory too,
    which the kernel keeps as the child's peak from before its exec."""
    start = time.perf_counter()
    started = []
    for argv in programs:
        read, write = os.pipe()
        pid = os.posix_spawnp(peak_rss, [peak_rss, *argv], os.environ, file_actions=[(os.POSIX_SPAWN_DUP2, write, 1)])
        os.close(write)
        started.append((pid, read))
    cpu = 0.0
    rss = 0
    for pid, read in started:
        with os.fdopen(read) as reported:
            rss = max(rss, int(reported.read() or 0))
        _, _, usage = os.wait4(pid, 0)
        cpu += usage.ru_utime + usage.ru_stime
    return {"wall": (time.perf_counter() - start) * 1000, "cpu": cpu * 1000, "rss": rss}


def run_reading_first_line(programs):
    """The same for one program, with the time its first line of output
    took beside the whole run's."""
    (argv,) = programs
    start = time.perf_counter()
    process = subprocess.Popen(argv, stdout=subprocess.PIPE)
    process.stdout.readline()
    first = (time.perf_counter() - start) * 1000
    for _ in process.stdout:
        pass
    _, _, usage = os.wait4(process.pid, 0)
    wall = (time.perf_counter() - start) * 1000
    return {"wall": wall, "first": first, "cpu": (usage.ru_utime + usage.ru_stime) * 1000}


def measure(group, rounds, peak_rss):
    names = list(group["commands"])
    first_line = set(group.get("first_line", []))
    samples = {name: [] for name in names}
    for name in names:  # one warm-up run each, for the page cache
        run_once(group["commands"][name], peak_rss)
    for index in range(rounds):
        turned = names[index % len(names):] + names[:index % len(names)]
        for name in turned:
            programs = group["commands"][name]
            samples[name].append(run_reading_first_line(programs) if name in first_line else run_once(programs, peak_rss))
    return samples


def median(samples, key):
    return statistics.median(sample[key] for sample in samples)


def paired(samples, key, over, under):
    """The median of the rounds' ratios of `over` to `under`."""
    return statistics.median(a[key] / b[key] for a, b in zip(samples[over], samples[under]))


def main():
    with open(sys.argv[1]) as f:
        plan = json.load(f)
    rounds = plan["rounds"]
    measured = {}
    for group in plan["groups"]:
        print(f"measuring {group['name']} ({rounds} rounds)...", file=sys.stderr)
        measured[group["name"]] = measure(group, rounds, plan["peak_rss"])
    for group in plan["groups"]:
        samples = measured[group["name"]]
        print(f"#### {group['name']}")
        print()
        print("| command | wall (median) | CPU (user + system) | first line | peak RSS |")
        print("|---|---|---|---|---|")
        for name, runs in samples.items():
            first = f"{median(runs, 'first'):.1f} ms" if "first" in runs[0] else ""
            rss = f"{median(runs, 'rss') / 1024:.1f} MiB" if "rss" in runs[0] else ""
            print(f"| {name} | {median(runs, 'wall'):.1f} ms | {median(runs, 'cpu'):.1f} ms | {first} | {rss} |")
        print()
    print("| goal | measured (median of paired rounds) | wanted | |")
    print("|---|---|---|---|")
    for goal in plan["goals"]:
        samples = measured[goal["group"]]
        if goal["over"] not in samples or goal["under"] not in samples:
            print(f"| {goal['label']} | not measured: {goal['under']} is missing | {goal['wanted']} | |")
            continue
        ratio = paired(samples, goal["key"], goal["over"], goal["under"])
        met = "met" if ratio <= goal["at_most"] else "NOT met"
        print(f"| {goal['label']} | {ratio:.3f} times {goal['under']} ({goal['key']}) | "
              f"{goal['wanted']} | {met} |")


if __name__ == "__main__":
    main()
