#!/usr/bin/env bash
# How often SIGKILL, which no program can hold off, catches a repair while
# it writes the map file: kills "mapscripts f" at uniformly random moments
# of its run, on a typical and on a 64 MB bugged map, and counts the runs
# that left the file neither the original nor the repaired map (a cut
# write); then runs "mapscripts f" once more, as a user would, and counts
# what that left, and the runs that left files beside the map.
#   bench/kill_window.sh [RUNS]      RUNS kills per map, 50 by default
# It measures and prints; it never fails.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/ensure-tools.sh
ensure_build_tools
ensure_packages "command -v python3" python3
runs=${1:-50}
dir=out/bench
build_preset bench --target mapscripts mapgen
maps=$dir/maps
mkdir -p "$maps"
[ -s "$maps/typical-bugged.map" ] || "$dir/mapgen" map "$maps/typical-bugged.map" 300000 bugged
[ -s "$maps/bugged-64.map" ] || "$dir/mapgen" map "$maps/bugged-64.map" 64000000 bugged
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

python3 - "$PWD/$dir/mapscripts" "$scratch" "$runs" "$maps/typical-bugged.map" "$maps/bugged-64.map" <<'PY'
import os, random, shutil, signal, subprocess, sys, time
tool, scratch, runs, maps = sys.argv[1], sys.argv[2], int(sys.argv[3]), sys.argv[4:]
work = os.path.join(scratch, "work.map")
random.seed(20261218)
print("| map | file | one run | killed runs | left the original | left the repair | left a cut write | "
      "after one more run: original | repair | damaged | files left beside |")
print("|---|---|---|---|---|---|---|---|---|---|---|")
def clear():
    for name in os.listdir(scratch):
        if name.startswith("work.map."):
            os.remove(os.path.join(scratch, name))
def state(after, original, repaired):
    return "original" if after == original else "repaired" if after == repaired else "cut"
for source in maps:
    original = open(source, "rb").read()
    clear()
    shutil.copyfile(source, work)
    started = time.monotonic()
    subprocess.run([tool, "f", work], check=True, stdout=subprocess.DEVNULL)
    duration = time.monotonic() - started
    repaired = open(work, "rb").read()
    killed = {"original": 0, "repaired": 0, "cut": 0}
    next_run = {"original": 0, "repaired": 0, "cut": 0}
    left_beside = 0
    for _ in range(runs):
        clear()
        shutil.copyfile(source, work)
        process = subprocess.Popen([tool, "f", work], stdout=subprocess.DEVNULL)
        time.sleep(random.uniform(0, duration))
        process.send_signal(signal.SIGKILL)
        process.wait()
        killed[state(open(work, "rb").read(), original, repaired)] += 1
        subprocess.run([tool, "f", work], stdout=subprocess.DEVNULL)
        next_run[state(open(work, "rb").read(), original, repaired)] += 1
        left_beside += any(name.startswith("work.map.") for name in os.listdir(scratch))
    name = os.path.basename(source)
    print(f"| {name} | {len(original) / 2**20:.2f} MiB | {duration * 1000:.1f} ms | {runs} | "
          f"{killed['original']} | {killed['repaired']} | {killed['cut']} | "
          f"{next_run['original']} | {next_run['repaired']} | {next_run['cut']} | {left_beside} |")
PY
