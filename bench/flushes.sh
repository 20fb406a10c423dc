#!/usr/bin/env bash
# What a repair's flushes cost against 1.3.0, which flushed the map alone:
# `mapscripts f` on a typical bugged map (mapgen's, of 200 kB of objects),
# and `mapscripts-scan --fix --jobs 15` of 300 bugged maps (150 to 449 kB
# of objects), each on an ext4 and a btrfs of its own, on loop devices over
# files in a temporary folder, so that every flush reaches a device. 1.3.0
# is built from its tag (or its release commit) into that folder, and goes
# with it. 1.3.0 and this build run in turn, in paired rounds, so that the
# machine's load meets both alike. The figures are printed beside the
# goals: `f` within 1.35 times 1.3.0's wall time, the scan within 1.10
# times. Then the flushes alone in the patterns a repair may follow
# (bench/flush_patterns.py), beside 1.3.0's.
#   bench/flushes.sh [RUNS]     RUNS paired rounds, 20 by default
# Root only, for the loop devices. It measures and prints; it never fails
# for being slow.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/ensure-tools.sh
ensure_build_tools
ensure_packages "command -v python3" python3
ensure_packages "command -v mkfs.btrfs" btrfs-progs
ensure_packages "command -v mkfs.ext4" e2fsprogs
runs=${1:-20}
dir=out/bench
if [ "$(id -u)" != 0 ]; then
    echo "only root may set up a loop device and mount a file system: nothing measured"
    exit 0
fi
build_preset bench --target mapscripts mapscripts-scan mapgen
tool=$PWD/$dir/mapscripts
scan=$PWD/$dir/mapscripts-scan

work=$(mktemp -d)
devices=()
cleanup() {
    for mount in "$work"/mnt-*; do
        [ -d "$mount" ] && { umount "$mount" 2>/dev/null || umount -l "$mount" 2>/dev/null || true; }
    done
    for device in "${devices[@]}"; do
        losetup -d "$device" 2>/dev/null || true
    done
    rm -rf "$work"
}
trap cleanup EXIT

old=$(git rev-parse -q --verify 'v1.3.0^{commit}' || git log --format=%H -1 --grep='^Version 1\.3\.0:' || true)
if [ -z "$old" ]; then
    echo "neither the tag v1.3.0 nor its release commit is in this checkout: nothing to compare with"
    exit 0
fi
echo "building 1.3.0 (${old:0:7}) in $work/v1.3.0..."
mkdir -p "$work/v1.3.0"
git archive "$old" | tar -x -C "$work/v1.3.0"
cmake -S "$work/v1.3.0" -B "$work/v1.3.0/out" -DCMAKE_BUILD_TYPE=Release -DMAPSCRIPTS_TESTS=OFF >/dev/null
cmake --build "$work/v1.3.0/out" -j "$(jobs_for_build)" --target mapscripts mapscripts-scan >/dev/null
oldTool=$work/v1.3.0/out/mapscripts
oldScan=$work/v1.3.0/out/mapscripts-scan

mkdir -p "$work/maps"
"$dir/mapgen" map "$work/typical.map" 200000 bugged 1
for index in $(seq 0 299); do
    "$dir/mapgen" map "$work/maps/bugged$index.map" $((150000 + 1000 * index)) bugged $((index + 1))
done

# mount_loop KIND: a fresh file system of that kind, mounted at
# $work/mnt-KIND.
mount_loop() {
    local image=$work/$1.img mount=$work/mnt-$1
    truncate -s 1G "$image"
    local device
    device=$(losetup --find --show "$image")
    devices+=("$device")
    case $1 in
        ext4) mkfs.ext4 -q -F "$device" ;;
        btrfs) mkfs.btrfs -q -f "$device" ;;
    esac
    mkdir -p "$mount"
    mount -t "$1" "$device" "$mount"
}

results=$dir/results
mkdir -p "$results"
for kind in ext4 btrfs; do
    mount_loop "$kind"
done
echo "measuring in $runs paired rounds (1.3.0 and now, in turn, in a random order each round)..."
python3 - "$runs" "$work" "$oldTool" "$oldScan" "$tool" "$scan" <<'PY'
import random, shutil, statistics, subprocess, sys, time
runs, work, oldTool, oldScan, tool, scan = int(sys.argv[1]), *sys.argv[2:]

def timed(prepare, command):
    subprocess.run(prepare, shell=True, check=True)
    start = time.perf_counter()
    subprocess.run(command, stdout=subprocess.DEVNULL, check=False)
    return (time.perf_counter() - start) * 1000

print("| file system | command | 1.3.0 (median) | now (median) | now / 1.3.0 | wanted | |")
print("|---|---|---|---|---|---|---|")
for kind in ("ext4", "btrfs"):
    mount = f"{work}/mnt-{kind}"
    # Each run repairs a fresh copy, on the device before the clock starts.
    single = f"cp {work}/typical.map {mount}/typical.map && sync -f {mount}"
    batch = f"rm -rf {mount}/fix && cp -R {work}/maps {mount}/fix && sync -f {mount}"
    cases = (
        ("`mapscripts f`, a typical map", single, (oldTool, tool), ["f", f"{mount}/typical.map"], 1.35),
        ("`mapscripts-scan --fix --jobs 15`, 300 bugged maps", batch, (oldScan, scan),
         ["--fix", "--jobs", "15", f"{mount}/fix"], 1.10),
    )
    for label, prepare, programs, args, goal in cases:
        times = ([], [])
        for _ in range(runs + 1):
            order = [0, 1]
            random.shuffle(order)
            for which in order:
                times[which].append(timed(prepare, [programs[which], *args]))
        # The first round warms the caches up and is not counted.
        old, new = (statistics.median(t[1:]) for t in times)
        print(f"| {kind} | {label} | {old:.1f} ms | {new:.1f} ms | {new / old:.2f} | at most {goal:.2f} | "
              f"{'met' if new / old <= goal else 'NOT met'} |")
    # The repairs must have been made, or the figures say nothing.
    if subprocess.run([scan, "--check", f"{mount}/fix"], stdout=subprocess.DEVNULL).returncode != 0:
        print(f"warning: the scan's --fix left maps bugged on {kind}")
PY
echo
echo "The flushes alone, with no map judged, in the patterns a repair may follow (bench/flush_patterns.py):"
echo "| file system | pattern | median | against 1.3.0's |"
echo "|---|---|---|---|"
for kind in ext4 btrfs; do
    python3 bench/flush_patterns.py "$work/maps" "$work/mnt-$kind" "$kind" "$runs"
done
echo "load: $(cut -d ' ' -f 1-3 /proc/loadavg)"
